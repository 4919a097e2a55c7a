// Layout of the main window: every control with its place, colours and
// Italian text (translated later by TraduciAlbero).
#include "app/kiv_player_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "app/kiv_player_listbox.h"
#include "platform/kiv_player_widgets.h"

namespace kiv {

namespace {

// Shared colours of the window, the panels and the text; Etichetta uses the last one unless told
// otherwise.
const uint32_t KColoreFinestra = 0x2C1510;
const uint32_t KColorePannello = 0x452920;
const uint32_t KColoreTesto = 0xF5F5F5;

void Colora(QWidget* W, QPalette::ColorRole Ruolo, uint32_t Colore) { ColoraWidget(W, Ruolo, ColoreQt(Colore)); }

// The parent owns the new widget and deletes it, as with every helper here. Coordinates are
// relative to that parent.
QWidget* Pannello(QWidget* Parent, const char* Nome, int L, int T, int W, int H, uint32_t Colore) {
    auto* P = new QWidget(Parent);
    // The object name is more than a label for debugging: MainHelpAnchor finds the help topic
    // through it.
    P->setObjectName(Nome);
    P->setGeometry(L, T, W, H);
    // A plain child widget does not paint its own background; without this the panel colour set
    // below would not be seen.
    P->setAutoFillBackground(true);
    Colora(P, QPalette::Window, Colore);
    return P;
}

void Carattere(QWidget* W, int Pixel, bool Grassetto) {
    QFont F = W->font();
    // Pixel 0 keeps the size inherited from the window, so only the weight changes.
    if (Pixel > 0) F.setPixelSize(Pixel);
    F.setBold(Grassetto);
    W->setFont(F);
}

// W or H 0: the label takes the size of its text, and keeps taking it when
// the text changes (a translated or a longer caption is never cut).
QLabel* Etichetta(QWidget* Parent, const char* Nome, int L, int T, int W, int H, const char* Testo,
                  bool Grassetto = false, int Pixel = 0, uint32_t Colore = KColoreTesto) {
    auto* E = new QLabel(QString::fromUtf8(Testo), Parent);
    E->setObjectName(Nome);
    // Titles come from file names and songs. As plain text, a "<b>" in one is shown as written and
    // not taken for formatting.
    E->setTextFormat(Qt::PlainText);
    Carattere(E, Pixel, Grassetto);
    Colora(E, QPalette::WindowText, Colore);
    // Both sizes must be given for a fixed box; if either is 0, the other is ignored as well. The
    // font is set before this point because the text is measured with it.
    if (W > 0 && H > 0) {
        E->setGeometry(L, T, W, H);
    } else {
        E->move(L, T);
        AdattaAlTesto(E);
    }
    return E;
}

QPushButton* Pulsante(QWidget* Parent, const char* Nome, int L, int T, int W, int H, const char* Testo) {
    auto* B = new QPushButton(QString::fromUtf8(Testo), Parent);
    B->setObjectName(Nome);
    B->setGeometry(L, T, W, H);
    return B;
}

QComboBox* Combo(QWidget* Parent, const char* Nome, int L, int T, int W, int H,
                 std::initializer_list<const char*> Voci) {
    auto* C = new QComboBox(Parent);
    C->setObjectName(Nome);
    for (const char* V : Voci) C->addItem(QString::fromUtf8(V));
    // H is only a minimum: callers ask for 19, and a style that needs more gets its own preferred
    // height, so the entry is not clipped.
    C->setGeometry(L, T, W, std::max(H, C->sizeHint().height()));
    // The first entry is selected from the start; an empty combo has none, which Qt writes as -1.
    C->setCurrentIndex(Voci.size() > 0 ? 0 : -1);
    return C;
}

QSlider* Barra(QWidget* Parent, const char* Nome, int L, int T, int W, int H) {
    auto* S = new QSlider(Qt::Horizontal, Parent);
    S->setObjectName(Nome);
    S->setRange(0, 16);
    // The default page step of 10 would jump over most of a range of 16; with 1, a click beside
    // the handle moves a single position.
    S->setPageStep(1);
    S->setValue(0);
    S->setGeometry(L, T, W, H);
    return S;
}

// Serves check boxes and radio buttons, which share the constructor taking text and parent. The
// top coordinate is T0 because T is already the type.
template <class T>
T* Casella(QWidget* Parent, const char* Nome, int L, int T0, int W, int H, const char* Testo = "") {
    auto* C = new T(QString::fromUtf8(Testo), Parent);
    C->setObjectName(Nome);
    C->setGeometry(L, T0, W, H);
    return C;
}

void Suggerimento(QWidget* W, const char* Testo) { W->setToolTip(QString::fromUtf8(Testo)); }

} // namespace

// Builds everything in an order that matters: window font first, then each panel before its
// children, then the anchors of the panels, and last the controls that are added or moved. The
// handlers use the pointers set here without testing most of them, so this has to run before any
// of them is called.
void TFMain::CreaControlli() {
    setObjectName("FMain");
    setWindowTitle("kiv-player");
    resize(1000, 764);
    // The minimum is 72 pixels lower than the initial height. The playlist and audio panels,
    // anchored at top and bottom, are the ones that give up that space.
    setMinimumSize(1000, 692);
    setAutoFillBackground(true);
    Colora(this, QPalette::Window, KColoreFinestra);
    Colora(this, QPalette::WindowText, KColoreTesto);
    // Set before any child exists: children inherit this font, and labels sized to their text are
    // measured with it as they are created.
    QFont F(QStringLiteral("Segoe UI"));
    // Sized in pixels, like the coordinates below, so that text and layout keep their proportions.
    F.setPixelSize(13);
    setFont(F);
    setAcceptDrops(true);  // dropped songs join the playlist

    // Panels leave 12 pixels at each side: 12 + 976 + 12 makes the window's 1000.
    pnlHeader = Pannello(this, "pnlHeader", 12, 10, 976, 52, KColorePannello);
    lblBrand = Etichetta(pnlHeader, "lblBrand", 16, 5, 0, 0, "kiv-player", true, 19);
    lblBrandTagline = Etichetta(pnlHeader, "lblBrandTagline", 17, 31, 134, 13, "THE NEW MIDI ERA", false, 11,
                                0xA4AD89);
    lblStatusDot = Etichetta(pnlHeader, "lblStatusDot", 302, 8, 13, 17, "●", false, 14, 0xC0D47C);
    lblTopStatus = Etichetta(pnlHeader, "lblTopStatus", 420, 9, 130, 15, "Motore audio: in attesa", false, 12,
                             0xCAC3C4);
    cbLanguage = Combo(pnlHeader, "cbLanguage", 160, 12, 77, 19, {"Auto", "Italiano", "English"});
    Suggerimento(cbLanguage, "Lingua / Language");
    btnOptions = Pulsante(pnlHeader, "btnOptions", 636, 10, 88, 32, "Opzioni");
    btnMirror = Pulsante(pnlHeader, "btnMirror", 732, 10, 80, 32, "Mirror");
    btnMirrorMain = Pulsante(pnlHeader, "btnMirrorMain", 820, 10, 140, 32, "Monitor principale");
    // The controls on the right of the header follow its right edge when it widens; brand and
    // language stay at the left. The casts give the list a single element type.
    for (QWidget* W : {static_cast<QWidget*>(lblStatusDot), static_cast<QWidget*>(lblTopStatus),
                       static_cast<QWidget*>(btnOptions), static_cast<QWidget*>(btnMirror),
                       static_cast<QWidget*>(btnMirrorMain)})
        AncoraWidget(W, akTop | akRight);

    pnlImport = Pannello(this, "pnlImport", 12, 72, 580, 96, 0x4A1422);
    lblImportTitle = Etichetta(pnlImport, "lblImportTitle", 16, 12, 0, 0, "Aggiungi brani alla playlist", true, 16);
    lblImportHint = Etichetta(pnlImport, "lblImportHint", 17, 44, 0, 0,
                              "Seleziona file MIDI, KAR, MP3 o video.\r\nPuoi aggiungere più brani insieme.", false,
                              12);
    btnChooseFiles = Pulsante(pnlImport, "btnChooseFiles", 404, 29, 160, 38, "Scegli i brani...");
    AncoraWidget(btnChooseFiles, akTop | akRight);

    // Begins 12 pixels after the import panel, which ends at 592, and ends at 988 like the header.
    pnlSelected = Pannello(this, "pnlSelected", 604, 72, 384, 96, KColorePannello);
    lblSelectedTitle = Etichetta(pnlSelected, "lblSelectedTitle", 16, 6, 352, 40, "Nessun brano selezionato", true,
                                 15, 0x14FF39);
    // The title may take two lines in its 40 pixels. AltezzaFontTitolo counts on this wrapping
    // when it picks the font size.
    lblSelectedTitle->setWordWrap(true);
    lblSelectedSubtitle = Etichetta(pnlSelected, "lblSelectedSubtitle", 17, 48, 352, 18,
                                    "Scegli o trascina un file per iniziare", false, 12);
    lblFormatTitle = Etichetta(pnlSelected, "lblFormatTitle", 17, 72, 0, 0, "Formato");
    lblFormatValue = Etichetta(pnlSelected, "lblFormatValue", 78, 72, 0, 0, "—");
    // This label and its combo are created here but end up in the import panel, near the end of
    // this method.
    lblMainStyle = Etichetta(pnlSelected, "lblMainStyle", 150, 72, 0, 0, "Stile", false, 12, 0xCAC3C4);
    // The row number is what gets stored as MidiStyle, with row 0 for no style. Inserting or
    // reordering entries would change the meaning of profiles already saved. cbMainStyleChange
    // also looks for the text "R&B" to turn on the treble boost.
    cbMainStyle = Combo(pnlSelected, "cbMainStyle", 190, 68, 113, 19,
                        {"Originale", "Rock", "Funk", "Pop", "Jazz", "Ballad", "Elettronica", "Blues",
                         "Disco / Dance", "Latin / Bossa", "Country / Folk", "Reggae / Ska", "House", "Hip Hop",
                         "R&B"});

    pnlPlaylist = Pannello(this, "pnlPlaylist", 12, 178, 580, 476, KColorePannello);
    lblPlaylistTitle = Etichetta(pnlPlaylist, "lblPlaylistTitle", 16, 14, 0, 0, "La tua playlist", true, 16);
    // Below the playlist buttons (14..46), which its longer texts would run under.
    lblPlaylistSubtitle =
        Etichetta(pnlPlaylist, "lblPlaylistSubtitle", 17, 50, 0, 0, "Organizza i brani della tua sessione");
    btnAddToPlaylist = Pulsante(pnlPlaylist, "btnAddToPlaylist", 466, 14, 98, 32, "+ Aggiungi");
    btnNewPlaylist = Pulsante(pnlPlaylist, "btnNewPlaylist", 206, 14, 74, 32, "Percorso");
    btnOpenPlaylist = Pulsante(pnlPlaylist, "btnOpenPlaylist", 284, 14, 50, 32, "Apri");
    btnSavePlaylist = Pulsante(pnlPlaylist, "btnSavePlaylist", 338, 14, 52, 32, "Salva");
    btnRemoveFromPlaylist = Pulsante(pnlPlaylist, "btnRemoveFromPlaylist", 394, 14, 68, 32, "Rimuovi");
    btnRemoveFromPlaylist->setEnabled(false);
    for (QPushButton* B :
         {btnAddToPlaylist, btnNewPlaylist, btnOpenPlaylist, btnSavePlaylist, btnRemoveFromPlaylist})
        Suggerimento(B, " ");
    AncoraWidget(btnAddToPlaylist, akTop | akRight);

    pnlAudio = Pannello(this, "pnlAudio", 604, 178, 384, 476, KColorePannello);
    lblAudioSubtitle = Etichetta(pnlAudio, "lblAudioSubtitle", 16, 14, 0, 0, "Personalizza il suono", true, 16);
    lblSoundFontTitle = Etichetta(pnlAudio, "lblSoundFontTitle", 16, 52, 0, 0, "SoundFont", true);
    // Has a fixed width, because a file name can be long and the button beside it starts at 272.
    // Its colour and weight are changed by the missing file warning.
    lblSoundFontName =
        Etichetta(pnlAudio, "lblSoundFontName", 16, 74, 240, 18, "Nessun file selezionato", false, 0, 0xA4AD89);
    btnChooseSoundFont = Pulsante(pnlAudio, "btnChooseSoundFont", 272, 56, 96, 32, "Scegli SF2");
    AncoraWidget(btnChooseSoundFont, akTop | akRight);
    lblMuteGuide =
        Etichetta(pnlAudio, "lblMuteGuide", 16, 115, 168, 18, "Muta guida: nessuno", false, 0, 0xE6E3EE);
    tbMuteGuide = Barra(pnlAudio, "tbMuteGuide", 188, 108, 180, 37);
    AncoraWidget(tbMuteGuide, akTop | akLeft | akRight);
    lblMuteAccompaniment =
        Etichetta(pnlAudio, "lblMuteAccompaniment", 16, 151, 168, 18, "Muta accomp.: nessuno");
    tbMuteAccompaniment = Barra(pnlAudio, "tbMuteAccompaniment", 188, 144, 180, 37);
    AncoraWidget(tbMuteAccompaniment, akTop | akLeft | akRight);
    lblLyricsTitle = Etichetta(pnlAudio, "lblLyricsTitle", 16, 190, 0, 0, "Visualizzazione testi MIDI/KAR", true);
    // The three buttons exclude each other just because they share a parent, which is Qt's default
    // for radio buttons. Another radio button placed directly in pnlAudio would join the same
    // group.
    rbLyricsWord = Casella<QRadioButton>(pnlAudio, "rbLyricsWord", 16, 212, 18, 18);
    rbLyricsPhrase = Casella<QRadioButton>(pnlAudio, "rbLyricsPhrase", 16, 238, 18, 18);
    rbLyricsRoll = Casella<QRadioButton>(pnlAudio, "rbLyricsRoll", 16, 264, 18, 18);
    // One mode has to be chosen from the start, as an exclusive group is otherwise empty until the
    // first click.
    rbLyricsPhrase->setChecked(true);
    lblLyricsWord = Etichetta(pnlAudio, "lblLyricsWord", 44, 213, 0, 0, "Parola per parola");
    lblLyricsPhrase = Etichetta(pnlAudio, "lblLyricsPhrase", 44, 239, 0, 0, "Frase per frase");
    lblLyricsRoll = Etichetta(pnlAudio, "lblLyricsRoll", 44, 265, 0, 0, "Scorrimento verticale (3 frasi)");
    chkLyricsCountdown = Casella<QCheckBox>(pnlAudio, "chkLyricsCountdown", 230, 212, 18, 18);
    chkLyricsCountdown->setChecked(true);
    lblLyricsCountdown = Etichetta(pnlAudio, "lblLyricsCountdown", 254, 213, 118, 30, "Avviso prossima riga");
    // The caption wraps within 118 by 30 pixels, since it has little room left before the panel's
    // edge at 384.
    lblLyricsCountdown->setWordWrap(true);
    // The boxes have no text of their own, so the captions beside them are separate labels; the
    // hand cursor marks them as clickable.
    for (QLabel* L : {lblLyricsWord, lblLyricsPhrase, lblLyricsRoll, lblLyricsCountdown})
        L->setCursor(Qt::PointingHandCursor);
    lblTransposeTitle = Etichetta(pnlAudio, "lblTransposeTitle", 16, 288, 0, 0, "Tonalità", true);
    btnTransposeDown = Pulsante(pnlAudio, "btnTransposeDown", 16, 318, 44, 32, "−");
    lblTransposeValue = Etichetta(pnlAudio, "lblTransposeValue", 68, 324, 116, 20, "Originale");
    // The width stays fixed and the text centred, so the value keeps its place between the two
    // buttons whatever its length: it ends at 184 and the next button starts at 192.
    lblTransposeValue->setAlignment(Qt::AlignCenter);
    btnTransposeUp = Pulsante(pnlAudio, "btnTransposeUp", 192, 318, 44, 32, "+");
    btnTransposeReset = Pulsante(pnlAudio, "btnTransposeReset", 248, 318, 96, 32, "Reset");
    lblReverbIrTitle = Etichetta(pnlAudio, "lblReverbIrTitle", 16, 366, 0, 0, "Riverbero", true);
    // Just a starting entry: FillReverbIrList clears the combo, puts "Nessuno" back as row 0 and
    // adds the files found.
    cbReverbIr = Combo(pnlAudio, "cbReverbIr", 100, 362, 268, 19, {"Nessuno"});
    AncoraWidget(cbReverbIr, akTop | akLeft | akRight);
    lblDrumKitTitle = Etichetta(pnlAudio, "lblDrumKitTitle", 16, 410, 0, 0, "Batteria", true);
    // Nine rows in the same order as DrumKitPrograms. cbDrumKitChange uses the row as an index
    // there, so row 5, "TR-808", selects program 25.
    cbDrumKit = Combo(pnlAudio, "cbDrumKit", 100, 406, 130, 19,
                      {"Come nel brano", "Standard", "Room", "Power (rock)", "Electronic", "TR-808", "Jazz",
                       "Brush", "Orchestra"});
    AncoraWidget(cbDrumKit, akTop | akLeft | akRight);
    chkDrumDry = Casella<QCheckBox>(pnlAudio, "chkDrumDry", 240, 408, 136, 18, "Senza riverbero");
    Suggerimento(chkDrumDry, "Batteria senza il riverbero a convoluzione (il sintetizzatore della batteria suona a "
                             "parte). Usa piu' memoria. Vale per questo brano.");
    AncoraWidget(chkDrumDry, akTop | akRight);

    // Ends at 754, leaving 10 pixels below it, the same margin as above the header.
    pnlPlayer = Pannello(this, "pnlPlayer", 12, 664, 976, 90, KColorePannello);
    lblPlayerStatus = Etichetta(pnlPlayer, "lblPlayerStatus", 16, 9, 860, 18, "Pronto quando vuoi");
    pbProgress = new QProgressBar(pnlPlayer);
    pbProgress->setObjectName("pbProgress");
    // A thousand steps over a bar of 760 pixels, so each step moves it by less than a pixel.
    pbProgress->setRange(0, 1000);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    // A click or a drag on the bar seeks.
    pbProgress->installEventFilter(this);
    pbProgress->setGeometry(98, 34, 760, 12);
    AncoraWidget(pbProgress, akLeft | akRight);
    lblPlaybackPosition = Etichetta(pnlPlayer, "lblPlaybackPosition", 16, 30, 76, 15, "00:00", false, 11);
    // Right-aligned and as wide as its text ("Duration 12:34" is wider than
    // "Durata 12:34"): its right edge stays where the design puts it.
    lblDuration = Etichetta(pnlPlayer, "lblDuration", 886, 30, 80, 15, "Durata --:--", false, 11);
    lblDuration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    AdattaAlTesto(lblDuration, true);
    AncoraWidget(lblDuration, akTop | akRight);
    btnPlay = Pulsante(pnlPlayer, "btnPlay", 360, 50, 80, 34, "Play");
    // Pixel 0 leaves the size alone and only makes the caption bold.
    Carattere(btnPlay, 0, true);
    btnPlay->setDefault(true);
    btnPause = Pulsante(pnlPlayer, "btnPause", 448, 50, 80, 34, "Pausa");
    btnPause->setEnabled(false);
    btnStop = Pulsante(pnlPlayer, "btnStop", 536, 50, 80, 34, "Stop");
    btnStop->setEnabled(false);

    // Window-level anchoring last, once the panels hold their children.
    AncoraWidget(pnlHeader, akTop | akLeft | akRight);
    // The import panel takes all the extra width while the one beside it just moves. In a window
    // 1200 wide it grows to 780 and ends at 792, the other starts at 804, and the gap of 12
    // remains.
    AncoraWidget(pnlImport, akTop | akLeft | akRight);
    AncoraWidget(pnlSelected, akTop | akRight);
    // The only panel that grows both ways; the audio panel gains height but keeps its width, and
    // the player stays at the bottom.
    AncoraWidget(pnlPlaylist, akTop | akLeft | akRight | akBottom);
    AncoraWidget(pnlAudio, akTop | akRight | akBottom);
    AncoraWidget(pnlPlayer, akLeft | akRight | akBottom);

    // Run-time controls of the playlist panel.
    edSearchPl = new QLineEdit(pnlPlaylist);
    edSearchPl->setObjectName("edSearchPl");
    // Fits between the subtitle, which starts at 50, and the list, which starts at 100.
    edSearchPl->setGeometry(16, 70, 548, 26);
    {
        // Works on a copy of the current palette, so the roles not named here keep their colours.
        QPalette P = edSearchPl->palette();
        P.setColor(QPalette::Base, ColoreQt(0x3C231B));
        P.setColor(QPalette::Text, ColoreQt(0xF9F2F0));
        // The style's placeholder colour is dark text, lost on this dark field.
        P.setColor(QPalette::PlaceholderText, ColoreQt(0xA4AD89));
        edSearchPl->setPalette(P);
    }
    AncoraWidget(edSearchPl, akLeft | akTop | akRight);
    lbPlaylist = new TKivListBox(pnlPlaylist);
    lbPlaylist->setObjectName("lbPlaylist");
    // Ends at 460, 16 pixels above the bottom of the panel, and anchoring on all four sides keeps
    // that margin.
    lbPlaylist->setGeometry(16, 100, 548, 360);
    lbPlaylist->SetColor(0x3C231B);
    lbPlaylist->SetFontColor(0xF9F2F0);
    // At this height about 16 songs are visible in the initial 360 pixels.
    lbPlaylist->SetItemHeight(22);
    AncoraWidget(lbPlaylist, akLeft | akTop | akRight | akBottom);
    // Tab goes from the search field straight to the results.
    setTabOrder(edSearchPl, lbPlaylist);

    // Run-time controls of the import panel (the style row moves in here).
    lblImportTitle->hide();
    lblImportHint->hide();
    // Hidden, not deleted: the pointers stay valid for code that still uses them, and the space
    // goes to the style row and its boxes.
    btnChooseFiles->hide();
    // Changing parent hides a widget in Qt and leaves its old coordinates meaningless in the new
    // panel. That is why the geometry is set again and show() is called, here and for the combo.
    lblMainStyle->setParent(pnlImport);
    lblMainStyle->setGeometry(16, 19, 50, 17);
    lblMainStyle->show();
    cbMainStyle->setParent(pnlImport);
    // Ends at 300, which leaves 20 pixels before the export button.
    cbMainStyle->setGeometry(70, 14, 230, 27);
    cbMainStyle->show();
    // Takes font and palette from lblMainStyle, so the boxes match the style row; the label must
    // already exist with its final look.
    auto CasellaImport = [this](const char* Nome, int T, const char* Testo) {
        auto* C = Casella<QCheckBox>(pnlImport, Nome, 16, T, 548, 24, Testo);
        C->setFont(lblMainStyle->font());
        C->setPalette(lblMainStyle->palette());
        return C;
    };
    chkMainRearrange = CasellaImport("chkMainRearrange", 54,
                                     "Riarrangiamento (nuove batteria, basso e accordi sugli accordi del brano)");
    // It stays hidden because its place, 54 to 78, overlaps the two boxes below; showing it would
    // call for a new layout. Its state can still be set and read.
    chkMainRearrange->hide();
    // Ends at 70, exactly where the next box begins. AggiornaKeepAbilitato disables it while no
    // style is chosen.
    chkMainKeep = CasellaImport("chkMainKeep", 46, "Mantieni gli strumenti del brano (stile conservativo)");
    Suggerimento(chkMainKeep, "Per MIDI gia' ben arrangiati: niente nuovi strumenti, batteria o riarrangiamento; "
                              "cambia solo un basso sintetico");
    // The last row of the panel: it ends at 94 of 96 pixels, so a further box would need a taller
    // panel.
    chkMainRitocco = CasellaImport("chkMainRitocco", 70, "Ritocco (crash, rullate, passaggi del basso, risposte al canto)");
    Suggerimento(chkMainRitocco, "Aggiunge piccoli tocchi: crash e rullata al cambio di sezione, nota di passaggio "
                                 "del basso prima del cambio d'accordo, brevi risposte strumentali nei buchi del canto");
    // Lies in the space freed by btnChooseFiles, so the two cannot be shown together as they are
    // placed.
    btnExportMidi = Pulsante(pnlImport, "btnExportMidi", 320, 12, 230, 30, "Esporta MIDI elaborato");
    {
        QPalette P = btnExportMidi->palette();
        // Takes the text colour of the window's active state, so the caption does not depend on
        // the button's own default colour.
        P.setColor(QPalette::ButtonText, palette().color(QPalette::Active, QPalette::Text));
        btnExportMidi->setPalette(P);
    }
}

} // namespace kiv
