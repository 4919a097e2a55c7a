// The main window's life (create, destroy, language) and the playback road
// of a MIDI or KAR song: Play, Pause, Stop, the 25 ms tick and the status.
#include "app/kiv_player_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMimeData>
#include <QPointer>
#include <QProxyStyle>
#include <QToolTip>
#include <QUrl>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_main_internal.h"
#include "app/kiv_player_playlist.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_popup.h"
#include "app/kiv_player_textdisplay.h"
#include "app/kiv_player_update.h"
#include "platform/kiv_player_widgets.h"
#include "engine/kiv_player_audioout.h"
#include "engine/kiv_player_cdg.h"
#include "engine/kiv_player_gst.h"
#include "engine/kiv_player_diagnostica.h"
#include "engine/kiv_player_dsp.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_i18n_widgets.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_ottave.h"

namespace kiv {

using namespace interno;

namespace {

// Application hints: black text on a light background, shown 400 ms after
// the pointer rests and hidden after 8000 ms.
constexpr uint32_t KColoreSuggerimento = 0xE0F4FF;
constexpr int KAttesaSuggerimento = 400;
constexpr int KDurataSuggerimento = 8000;

// The application's own style with the hint delay changed.
class TStileSuggerimenti : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Answers the wake-up delay itself and passes every other hint to the base style, so the
    // application keeps its look.
    int styleHint(StyleHint Hint, const QStyleOption* Opzione, const QWidget* W,
                  QStyleHintReturn* Ritorno) const override {
        if (Hint == SH_ToolTip_WakeUpDelay) return KAttesaSuggerimento;
        return QProxyStyle::styleHint(Hint, Opzione, W, Ritorno);
    }
};

// Shows every widget's own hint for the same time (Qt's grows with the text).
class TDurataSuggerimenti : public QObject {
public:
    using QObject::QObject;

protected:
    // The filter sits on the application and sees events of all its objects. Returning false lets
    // an event go on as usual; returning true ends the ToolTip event here, so the widget does not
    // show the hint a second time with Qt's own duration.
    bool eventFilter(QObject* O, QEvent* E) override {
        if (E->type() != QEvent::ToolTip || !O->isWidgetType()) return false;
        auto* W = static_cast<QWidget*>(O);
        // A widget without a hint text is left to Qt, which may offer the event to its parent, and
        // one with a positive duration of its own keeps that duration.
        if (W->toolTip().isEmpty() || W->toolTipDuration() > 0) return false;
        QToolTip::showText(static_cast<QHelpEvent*>(E)->globalPos(), W->toolTip(), W, QRect(), KDurataSuggerimento);
        return true;
    }
};

// The hint settings are the application's: set once per run.
void ImpostaSuggerimenti() {
    // The cast finds out whether the style is already in place, so a second window does not wrap
    // it again. The proxy is given the style's name, not its pointer: it then builds a base of its
    // own and does not hold the style that setStyle replaces.
    if (!dynamic_cast<TStileSuggerimenti*>(QApplication::style()))
        QApplication::setStyle(new TStileSuggerimenti(QApplication::style()->name()));
    QPalette P = QToolTip::palette();
    P.setColor(QPalette::ToolTipBase, ColoreQt(KColoreSuggerimento));
    P.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(P);
    // A QPointer turns null when the filter is destroyed together with the application object, so
    // an application created later in the same process gets a new filter instead of a dangling
    // pointer.
    static QPointer<QObject> Filtro;
    if (!Filtro) {
        Filtro = new TDurataSuggerimenti(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(Filtro);
    }
}

} // namespace


// Drops the fraction of a second instead of rounding: 61999 gives "01:01". The precision .2 sets a
// minimum of two digits, not a maximum, so 6000000 gives "100:00".
std::string FormatMinSec(int64_t Ms) {
    if (Ms < 0) Ms = 0;
    const int64_t S = Ms / 1000;
    char Buf[48];
    std::snprintf(Buf, sizeof Buf, "%.2lld:%.2lld", static_cast<long long>(S / 60), static_cast<long long>(S % 60));
    return Buf;
}

bool IsMediaFile(const std::string& Path) {
    const std::string E = EstensioneMinuscola(Path);
    return E == ".mp4" || E == ".mov" || E == ".avi" || E == ".mp3" || E == ".cdg";
}

bool IsMidiFile(const std::string& Path) {
    const std::string E = EstensioneMinuscola(Path);
    return E == ".mid" || E == ".midi" || E == ".kar";
}

// Empty extras leave no separator behind, so callers may pass reports that have nothing to say:
// "A" with {"", "B"} gives "A · B". An empty Base would still be followed by the separator.
std::string UnisciStato(const std::string& Base, const std::vector<std::string>& Extra) {
    std::string R = Base;
    for (const std::string& T : Extra)
        if (!T.empty()) R += " · " + T;
    return R;
}

// The order is fixed: FormCreate uses the control pointers, which are null until CreaControlli has
// made the widgets.
TFMain::TFMain(QWidget* Parent) : QWidget(Parent) {
    CreaControlli();
    FormCreate();
}

// The clean-up runs in the destructor's body, while the child widgets and the members still exist;
// QWidget deletes the children only afterwards.
TFMain::~TFMain() { FormDestroy(); }

// Builds the window's state in stages: callbacks and timers, lyrics windows, saved settings,
// filling of the controls, menus, translation, and then the handlers that treat a change of a
// control as the user's wish. Moving a stage can make start-up look like user input or leave new
// widgets untranslated.
void TFMain::FormCreate() {
    ImpostaPopupOwner(this);
    InizializzaLingua();
    // A chosen audio output that has gone is told in a message. The players
    // may ask from another thread: the dialog is shown from the main
    // thread's queue, and only while this window lives.
    ImpostaAvvisoUscitaAudio([Finestra = QPointer<TFMain>(this)](const std::string& Titolo, const std::string& Testo) {
        // The two texts are captured by value because the queued call runs after this callback has
        // returned, when the caller's references may have ended. The window pointer is tested
        // inside the queued call, not when it is posted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [Finestra, Titolo, Testo] {
                if (Finestra) MostraPopup(Titolo, Testo, TTipoDialogo::Avviso, {TPulsante::OK});
            },
            Qt::QueuedConnection);
    });
    AggiornaUscitaPredefinita();
    MonitorCount = static_cast<int32_t>(QGuiApplication::screens().size());

    MonitorTimer = new QTimer(this);
    MonitorTimer->setInterval(2000);
    connect(MonitorTimer, &QTimer::timeout, this, [this] { MonitorWatchTick(); });
    MonitorTimer->start();

    setWindowTitle(Q("kiv-player " + VersioneApp()));
    TestoEtichetta(lblTopStatus, Traduci("Motore audio: in attesa"));

    Engine = std::make_unique<TFluidSynthEngine>();
    Engine->OnProgress = [this](int Percent) { PrepareProgress(Percent); };
    // Media playback (MP3, video, CD+G) and its player come with the media part.

    // Typing fields are not re-translated with the tree: their placeholder is set here.
    edSearchPl->setPlaceholderText(Q(Traduci("Cerca nella playlist (Invio = successivo)")));
    lbPlaylist->OnClick = [this] { lbPlaylistClick(); };
    lbPlaylist->OnDblClick = [this] { lbPlaylistDblClick(); };
    lbPlaylist->OnPlayClick = [this] { lbPlaylistDblClick(); };
    lbPlaylist->OnKeyDown = [this](int& Key, Qt::KeyboardModifiers Shift) { lbPlaylistKeyDown(Key, Shift); };
    ImpostaSuggerimenti();
    connect(btnChooseFiles, &QPushButton::clicked, this, [this] { btnChooseFilesClick(); });
    connect(btnAddToPlaylist, &QPushButton::clicked, this, [this] { btnChooseFilesClick(); });
    connect(btnRemoveFromPlaylist, &QPushButton::clicked, this, [this] { btnRemoveFromPlaylistClick(); });
    connect(btnOpenPlaylist, &QPushButton::clicked, this, [this] { btnOpenPlaylistClick(); });
    connect(btnSavePlaylist, &QPushButton::clicked, this, [this] { btnSavePlaylistClick(); });
    connect(btnNewPlaylist, &QPushButton::clicked, this, [this] { btnNewPlaylistClick(); });
    connect(edSearchPl, &QLineEdit::textChanged, this, [this] { edSearchPlChange(); });
    for (QPushButton* B : {btnNewPlaylist, btnOpenPlaylist, btnSavePlaylist, btnRemoveFromPlaylist, btnAddToPlaylist})
        ImpostaPulsantePlaylist(B);
    connect(btnMirror, &QPushButton::clicked, this, [this] { btnMirrorClick(); });
    connect(btnMirrorMain, &QPushButton::clicked, this, [this] { btnMirrorMainClick(); });
    connect(btnChooseSoundFont, &QPushButton::clicked, this, [this] { btnChooseSoundFontClick(); });
    // clicked is not emitted by setChecked, so a button checked from code does not come back here.
    // R is captured by value, which lets each button name itself as the sender.
    for (QRadioButton* R : {rbLyricsWord, rbLyricsPhrase, rbLyricsRoll})
        connect(R, &QRadioButton::clicked, this, [this, R] { rbLyricsClick(R); });
    RendiCliccabile(lblLyricsWord, [this] { SetLyricsMode(0); });
    RendiCliccabile(lblLyricsPhrase, [this] { SetLyricsMode(1); });
    RendiCliccabile(lblLyricsRoll, [this] { SetLyricsMode(2); });
    connect(chkLyricsCountdown, &QCheckBox::clicked, this, [this] { LyricsCountdownClick(chkLyricsCountdown); });
    RendiCliccabile(lblLyricsCountdown, [this] { LyricsCountdownClick(lblLyricsCountdown); });
    // The search field and the seek on the progress bar (media playback)
    // come with their parts.

    PlaybackTimer = new QTimer(this);
    // The timer is prepared here but not started: a successful Play starts it, and Stop, the end
    // of the song or a new Play stops it.
    PlaybackTimer->setInterval(25);
    connect(PlaybackTimer, &QTimer::timeout, this, [this] { PlaybackTimerTick(); });
    BlinkTimer = new QTimer(this);   // SoundFont warning blink
    BlinkTimer->setInterval(450);
    connect(BlinkTimer, &QTimer::timeout, this, [this] { SfBlinkTick(); });
    MuteTimer = new QTimer(this);    // delayed mute change
    MuteTimer->setInterval(450);
    MuteTimer->setSingleShot(true);

    LyricsWindow = new TTextDisplayForm(this);
    LyricsWindow->ConfiguraFinestra(false, Traduci("kiv-player · Testo · Monitor principale"));
    LyricsWindow->ShowText(Traduci("Pronto per mostrare i testi sincronizzati"));
    LyricsWindow->PosizionaSuMonitor(SecondMonitorIndex());
    MirrorWindow = new TTextDisplayForm(this);
    MirrorWindow->ConfiguraFinestra(true, Traduci("kiv-player · Mirror"));
    MirrorWindow->ShowText(Traduci("Pronto per mostrare i testi sincronizzati"));
    if (QGuiApplication::screens().size() > 1)
        MirrorWindow->PosizionaSuMonitor(SecondMonitorIndex());
    else
        MirrorWindow->PosizionaAngolo();
    PendingPause = false;

    // Holds the message from loading the settings until the end of this method, where it is
    // appended to the ready text; written to the status line now, it would be overwritten there.
    std::string StatoImpostazioni;
    GlobalSettings = LoadSettings(StatoImpostazioni);
    Options = GlobalSettings.Options;
    SoundFontPath = GlobalSettings.SoundFont;
    // When the chosen SoundFont is missing, the bundled one takes its place if it can be found. If
    // neither exists, SoundFontPath keeps the saved name.
    if (!FileEsistente(SoundFontPath)) {
        const std::string Riserva = CercaCartellaApp("FluidR3 GM.sf2");
        if (FileEsistente(Riserva)) {
            SoundFontPath = Riserva;
            GlobalSettings.SoundFont = Riserva;  // in force for this run, not saved
        }
    }

    // From here to the matching false, values come from the settings and not from the user. The
    // flag matters although most handlers are connected later, because SetLyricsMode, tbMuteChange
    // and UpdateTransposeCaption are called directly in between.
    ApplyingProfile = true;
    chkMainRearrange->setChecked(Options.MidiRearrange);
    chkMainKeep->setChecked(Options.MidiKeepInstr);
    lblMainKeep = EtichettaPerCasella(chkMainKeep, chkMainKeep->text().toStdString());
    lblDrumDry = EtichettaPerCasella(chkDrumDry, chkDrumDry->text().toStdString());
    ColoraWidget(lblDrumDry, QPalette::WindowText, ColoreQt(0xFFFFFF));
    chkMainRitocco->setChecked(Options.MidiRitocco);
    lblMainRitocco = EtichettaPerCasella(chkMainRitocco, chkMainRitocco->text().toStdString());
    // The inner max keeps the upper bound from falling below 0 when the list is empty, which
    // std::clamp does not allow. A saved style 7 in a list of 5 rows selects row 4.
    cbMainStyle->setCurrentIndex(std::clamp(Options.MidiStyle, 0, std::max(0, cbMainStyle->count() - 1)));
    AggiornaKeepAbilitato();
    CartellaIr = CercaCartellaApp("ir");
    FillReverbIrList();
    DrumKitToUi();

    OpenPlaylistPath.clear();
    SetSelectedTitle(Traduci("Nessun brano selezionato"));
    lblSelectedSubtitle->setText(Q(Traduci("Scegli o trascina un file per iniziare")));
    TestoEtichetta(lblFormatValue, "—");
    MostraNomeSoundFont();
    AggiornaLampeggioSf();

    FPosizione = {};
    // The negative duration means unknown and is shown as "--:--", while the position next to it
    // starts as "00:00".
    FDurata = {-1, false};
    MostraDidascalie();
    pbProgress->setValue(0);
    btnPause->setEnabled(false);
    btnStop->setEnabled(false);

    SetLyricsMode(1);
    tbMuteGuide->setValue(GlobalSettings.MuteGuideChannel);
    tbMuteAccompaniment->setValue(GlobalSettings.MuteAccompanimentChannel);
    // Called by hand because the sliders' valueChanged is connected further down, so setting the
    // two values has not reached it.
    tbMuteChange(nullptr);
    chkLyricsCountdown->setChecked(GlobalSettings.Countdown);
    SetLyricsMode(std::clamp(GlobalSettings.LyricsMode, 0, 2));
    UpdateTransposeCaption(0);
    UpdateTransposeCaption(GlobalSettings.Transpose);
    ApplyingProfile = false;

    // Adds the help and about entries to whichever menu it is given, as both menus end with them.
    // The help action is captured so that OpenMainHelp receives it as the sender.
    const auto VoceAiuto = [this](QMenu* Menu) {
        QAction* A = Menu->addAction(Q(Traduci("Aiuto")));
        connect(A, &QAction::triggered, this, [this, A] { OpenMainHelp(A); });
        connect(Menu->addAction(Q(Traduci("Informazioni su kiv-player"))), &QAction::triggered, this,
                [this] { ShowAbout(); });
    };
    HelpMenu = new QMenu(this);
    VoceAiuto(HelpMenu);
    PlaylistMenu = new QMenu(this);
    connect(PlaylistMenu, &QMenu::aboutToShow, this, [this] { PlaylistMenuPopup(); });
    miOpenSongFolder = PlaylistMenu->addAction(Q(Traduci("Apri la cartella del brano")));
    connect(miOpenSongFolder, &QAction::triggered, this, [this] { OpenSongFolder(); });
    VoceAiuto(PlaylistMenu);
    ImpostaMenuPopup(lbPlaylist, PlaylistMenu);
    AssegnaMenuHelp(this, HelpMenu);

    // Comes after the extra captions and the menus have been made, so that the walk through the
    // window's children can reach them too.
    TraduciAlbero(this);
    AttivaHintInStato();
    lblTopStatus->adjustSize();
    SyncLanguageCombo();
    connect(cbLanguage, &QComboBox::currentIndexChanged, this, [this] { cbLanguageChange(); });
    connect(btnOptions, &QPushButton::clicked, this, [this] { btnOptionsClick(); });
    connect(btnPlay, &QPushButton::clicked, this, [this] { btnPlayClick(); });
    connect(btnPause, &QPushButton::clicked, this, [this] { btnPauseClick(); });
    connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
    // These handlers are connected after the controls have taken their saved values; connected
    // earlier, filling the controls would run them as if the user had made each change.
    connect(cbMainStyle, &QComboBox::currentIndexChanged, this, [this] { cbMainStyleChange(); });
    connect(chkMainRearrange, &QCheckBox::toggled, this, [this] { chkMainRearrangeChange(); });
    connect(chkMainKeep, &QCheckBox::toggled, this, [this] { chkMainKeepChange(); });
    connect(chkMainRitocco, &QCheckBox::toggled, this, [this] { chkMainRitoccoChange(); });
    connect(cbReverbIr, &QComboBox::currentIndexChanged, this, [this] { cbReverbIrChange(); });
    connect(cbDrumKit, &QComboBox::currentIndexChanged, this, [this] { cbDrumKitChange(); });
    connect(chkDrumDry, &QCheckBox::toggled, this, [this] { chkDrumDryChange(); });
    connect(btnExportMidi, &QPushButton::clicked, this, [this] { btnExportMidiClick(); });
    connect(btnTransposeDown, &QPushButton::clicked, this, [this] { btnTransposeDownClick(); });
    connect(btnTransposeUp, &QPushButton::clicked, this, [this] { btnTransposeUpClick(); });
    connect(btnTransposeReset, &QPushButton::clicked, this, [this] { btnTransposeResetClick(); });
    // A drag of a mute bar is applied at its release, any other move 450 ms
    // after the last one.
    connect(MuteTimer, &QTimer::timeout, this, [this] { MuteApplyTimerTick(); });
    // The slider's pressed and released signals carry no mouse button, while the two mouse
    // handlers expect one, so the left button is passed. valueChanged hands over the bar itself,
    // which tells the handler which of the two moved.
    for (QSlider* Barra : {tbMuteGuide, tbMuteAccompaniment}) {
        connect(Barra, &QSlider::valueChanged, this, [this, Barra] { tbMuteChange(Barra); });
        connect(Barra, &QSlider::sliderPressed, this, [this] { tbMuteMouseDown(Qt::LeftButton); });
        connect(Barra, &QSlider::sliderReleased, this, [this] { tbMuteMouseUp(Qt::LeftButton); });
    }

    std::string Pronto = Traduci("Pronto · FluidSynth si inizializza alla riproduzione");
    if (!StatoImpostazioni.empty()) Pronto += " · " + StatoImpostazioni;
    SetStatus(Pronto);
    // The window is passed as the receiver of the result; FormDestroy ends the check with the same
    // pointer.
    AvviaControlloVersione(VersioneApp(), this);
}

// Qt sends a show event each time the window appears again after being hidden. The flag limits
// FormShow to the first one, so a later show keeps the place and size the user chose.
void TFMain::showEvent(QShowEvent* E) {
    QWidget::showEvent(E);
    if (FShown) return;
    FShown = true;
    FormShow();
}

void TFMain::FormShow() {
    DockMirror();
    QScreen* Schermo = screen();
    if (Schermo == nullptr) return;
    {
        // Centred on its monitor, its top-left corner inside the work area.
        const QRect Area = Schermo->availableGeometry();
        const QRect F = frameGeometry();
        move(std::max(Area.left(), Area.left() + (Area.width() - F.width()) / 2),
             std::max(Area.top(), Area.top() + (Area.height() - F.height()) / 2));
    }
    const double D = logicalDpiX();
    // Scales a design measure made for 96 dpi to the screen's density: at 120 dpi, S(764) is 955.
    const auto S = [D](int X) { return static_cast<int>(Arrotonda(X * D / 96.0)); };
    const QRect Area = Schermo->availableGeometry();
    const int H = S(764);
    const int P = S(476);
    // At the first show the window system may not have reported the frame yet, and the difference
    // is then 0; the scaled 40 pixels keep room for a title bar in that case.
    const int Cornice = std::max(frameGeometry().height() - height(), S(40));
    // The tallest client area that fits, with a small margin. At 96 dpi, a work area of 728 and a
    // frame of 40 leave 728 - 40 - 12 = 676, so a window of 764 has to lose 88.
    const int A = Area.height() - Cornice - S(12);
    const int N = std::min(H, A);
    // Shrinks only a window that still has its design height and does not fit; any other height is
    // left alone.
    if (height() != H || N >= H) return;
    const int Den = P - S(36);
    // Moves the audio panel's widgets closer together without changing their sizes. Continuing the
    // example, the panel's 476 shrinks by 88, the factor is (476 - 88 - 36) / (476 - 36) = 0.8,
    // and a widget at y 100 goes to 80. The test keeps the divisor above zero.
    if (Den > 0)
        for (QObject* O : pnlAudio->children())
            if (auto* W = qobject_cast<QWidget*>(O))
                W->move(W->x(), static_cast<int>(Arrotonda(static_cast<double>(W->y()) * (P + N - H - S(36)) / Den)));
    // The minimum has to come down first, because resize does not go below it.
    setMinimumHeight(N);
    resize(width(), N);
    move(x(), Area.top() + (Area.height() - frameGeometry().height()) / 2);
}

// FormCloseQuery may ask about an unsaved playlist. On a cancel the event is ignored and the
// window stays open with its playback untouched.
void TFMain::closeEvent(QCloseEvent* E) {
    bool CanClose = true;
    FormCloseQuery(CanClose);
    if (!CanClose) {
        E->ignore();
        return;
    }
    QWidget::closeEvent(E);
}

void TFMain::FormCloseQuery(bool& CanClose) { CanClose = AskSaveVisibleSongs(); }

void TFMain::FormDestroy() {
    // The version check reports to this window: it ends before anything goes.
    TerminaControlloVersione(this);
    ImpostaAvvisoUscitaAudio({});
    // The tick goes first because it reads the engine and writes to the lyrics windows, both of
    // which are taken down below.
    if (PlaybackTimer) PlaybackTimer->stop();
    if (Engine) Engine->Stop();
    if (MediaPlayer) MediaPlayer->Close();
    // The two windows are deleted now instead of with the other children, and their pointers are
    // cleared, so later code that tests them finds none.
    delete LyricsWindow;
    LyricsWindow = nullptr;
    delete MirrorWindow;
    MirrorWindow = nullptr;
    SaveActiveTrackProfile();
    // The engine's progress callback holds a pointer to this window, so the engine is released
    // while the window is still whole.
    Engine.reset();
    PlaylistPaths.clear();
}

void TFMain::SyncLanguageCombo() {
    QPalette P = cbLanguage->palette();
    P.setColor(QPalette::Text, QApplication::palette().color(QPalette::Text));
    cbLanguage->setPalette(P);
    const std::string L = LeggiImpostazioneLingua();
    // Without the blocker, setting the index could call cbLanguageChange, which itself ends by
    // calling this method.
    const QSignalBlocker Blocco(cbLanguage);
    // Row 1 is Italian and row 2 English; any other stored value, "auto" included, selects row 0.
    cbLanguage->setCurrentIndex(L == "it" ? 1 : L == "en" ? 2 : 0);
}

void TFMain::cbLanguageChange() {
    // Holds the combo's signals back for the whole method, so work on its rows cannot start it
    // again. The blocker inside SyncLanguageCombo restores the state it found, which is still
    // blocked.
    const QSignalBlocker Blocco(cbLanguage);
    const int I = cbLanguage->currentIndex();
    if (I == 1) {
        SalvaImpostazioneLingua("it");
        ImpostaLingua(0);
    } else if (I == 2) {
        SalvaImpostazioneLingua("en");
        ImpostaLingua(1);
    } else {
        // The automatic choice is stored as such, not as the language it yields today. For this
        // run the system decides between 0, Italian, and 1, English.
        SalvaImpostazioneLingua("auto");
        ImpostaLingua(SistemaNonItaliano() ? 1 : 0);
    }
    TraduciAlbero(this);
    lblTopStatus->adjustSize();
    lblFormatValue->adjustSize();
    if (LyricsWindow) TraduciAlbero(LyricsWindow);
    if (MirrorWindow) TraduciAlbero(MirrorWindow);
    edSearchPl->setPlaceholderText(Q(Traduci("Cerca nella playlist (Invio = successivo)")));
    tbMuteChange(nullptr);
    {
        // The transposition caption in the new language; nothing to save.
        const TBandieraAttiva Guardia(ApplyingProfile);
        UpdateTransposeCaption(Transpose);
    }
    MostraDidascalie();
    SyncLanguageCombo();
}

// Recognises the missing SoundFont warning by its translated beginning, so a caller must build
// that message from the same translated text for the blink to start. While saved colours exist,
// ApplicaLampeggio also runs for an ordinary text, so that it can react to the warning having
// gone.
void TFMain::SetStatus(const std::string& Text) {
    lblPlayerStatus->setText(Q(Text));
    const std::string Manca = Traduci("SoundFont non trovato: ");
    StatusSoundFontMissing = Text.rfind(Manca, 0) == 0;
    if (StatusSoundFontMissing) BlinkPhase = true;
    if (StatusSoundFontMissing || BlinkColoursSaved) ApplicaLampeggio();
}

void TFMain::PrepareProgress(int Percent) {
    // Writes the label directly instead of through SetStatus, so a percentage does not change the
    // state of the SoundFont warning.
    lblPlayerStatus->setText(Q(FormatoPercento(Traduci("Preparazione audio... %d%%"), Percent)));
    // Play keeps the main thread busy, so the label is drawn at once; an ordinary update would
    // wait for the event loop.
    lblPlayerStatus->repaint();
    // Repaints only: no click, key or tick may reach the engine mid-Play.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Starts the selected row. Media files leave early for PlayMedia; a MIDI or KAR song has its
// lyrics loaded, then the engine set up and started, and the timer runs only once the engine has
// succeeded. The first test refuses a second start while a preparation is under way.
void TFMain::btnPlayClick() {
    if (FInPlay) return;
    PendingPause = false;
    const int Riga = lbPlaylist->ItemIndex();
    // The list's row number is used as the index into PlaylistPaths, so both must keep the same
    // order. The upper bound also covers an empty list.
    if (Riga < 0 || Riga >= static_cast<int>(PlaylistPaths.size())) {
        SetStatus(Traduci("Aggiungi o seleziona prima un brano"));
        return;
    }
    // A copy, not a reference: events are processed during the preparation, and the path must stay
    // valid even if the list changes.
    const std::string Path = PlaylistPaths[static_cast<size_t>(Riga)];
    if (IsMediaFile(Path)) {
        SaveActiveTrackProfile();
        PlayMedia(Path);
        return;
    }
    if (MediaPlaying) ResetTransport(true);
    if (!IsMidiFile(Path)) {
        SetStatus(Traduci("Formato non supportato"));
        return;
    }
    DebugLog("btnPlay: prima SaveActiveTrackProfile");
    // The previous song's profile is saved before the new song's lyrics and engine settings are
    // put in place.
    SaveActiveTrackProfile();
    DebugLog("btnPlay: prima LoadMidiLyrics");
    LoadMidiLyrics(Path);
    DebugLog("btnPlay: dopo LoadMidiLyrics");

    // Hands the window's settings to the engine before it prepares the song; transposition, reverb
    // and chorus travel as arguments of Play instead.
    ImpostaMotore();

    if (Options.ChannelBalance && Options.MidiOutDevice.empty()) {
        SetStatus(Traduci("Preparazione audio..."));
        lblPlayerStatus->repaint();
    }

    // No tick may run and no input may arrive while the engine prepares.
    // The old playback, if any, is released by the engine's Play.
    PlaybackTimer->stop();
    bool Ok = false;
    {
        const TBandieraAttiva Guardia(FInPlay);
        Ok = Engine->Play(Path, SoundFontPath, Transpose, Options.Reverb, Options.Chorus);
    }
    // The timer is already stopped and Play has released the old playback, so there is nothing
    // left to pause or stop.
    if (!Ok) {
        btnPause->setEnabled(false);
        btnStop->setEnabled(false);
        SetStatus(Engine->LastError);
        return;
    }
    DebugLog("btnPlay: Play eseguito");
    // Reached only after a successful start, so the remembered set-up is one that has worked and
    // can be used to restore the song.
    RicordaAvvio(Path);
    PlaceLyricsWindows();
    AzzeraMonitorTick();
    TestoEtichetta(lblTopStatus, Traduci("Motore audio: FluidSynth"));

    UpdatePlaybackCaptions();
    PlaybackTimer->start();
    DebugLog("btnPlay: dopo timer on");

    std::vector<std::string> Rapporti = RapportiPreparazione();
    // Joined to the playing status rather than written before it, so the
    // user still sees it once playback has started.
    Rapporti.push_back(RangeWarning());
    btnPause->setEnabled(true);
    btnPause->setText(Q(Traduci("Pausa")));
    btnStop->setEnabled(true);
    SetStatus(UnisciStato(Traduci("Riproduzione MIDI/KAR con FluidSynth"), Rapporti));
}

std::string TFMain::RangeWarning() const {
    if (!Options.WarnInstrumentRange || Transpose == 0 || ActiveSongPath.empty() || IsMediaFile(ActiveSongPath))
        return {};
    return AvvisoEstensione(ActiveSongPath, Transpose);
}

void TFMain::ShowRangeWarning() {
    const std::string Msg = RangeWarning();
    if (!Msg.empty()) SetStatus(Msg);
}

// Refreshes the display from the engine's state; media songs take their own branch. No engine call
// is made while Play is preparing, since the song is not ready then.
void TFMain::PlaybackTimerTick() {
    if (MediaPlaying) {
        MediaTimerTick();
        return;
    }
    if (FInPlay || !Engine) return;
    // Waits until more than two divisions have played, so with a division of 480 the report comes
    // from tick 961 on. ReportShownFor holds the song already reported, which keeps it from coming
    // back at each tick.
    if (ReportShownFor != ActiveSongPath && Engine->DoublingActive &&
        Engine->GetCurrentTick() > 2 * Engine->GetDivision())
        ShowCorrectionsReport();
    // A pause asked for at a given tick is carried out once the song gets there. The flag is
    // cleared before the attempt, so a failed pause is reported once and not tried again 25 ms
    // later.
    if (PendingPause && Engine->GetCurrentTick() >= PendingPauseTick) {
        PendingPause = false;
        if (Engine->Pause()) {
            btnPause->setText(Q(Traduci("Continua")));
            SetStatus(Traduci("Tonalità aggiornata · riproduzione in pausa"));
        } else {
            SetStatus(Engine->LastError);
        }
    }
    // Measures how long the caption and lyrics work takes; MonitoraTick receives the milliseconds
    // together with the playback state.
    QElapsedTimer T0;
    T0.start();
    DebugLogEvery("Timer: prima UpdatePlaybackCaptions", 1);
    UpdatePlaybackCaptions();
    DebugLogEvery("Timer: prima UpdateLyrics", 1);
    UpdateLyrics(Engine->GetCurrentTick());
    DebugLogEvery("Timer: dopo UpdateLyrics", 1);
    MonitoraTick(Engine->GetCurrentTick(), Engine->GetBpm(), Engine->GetDivision(), Engine->IsPaused(),
                 T0.elapsed());
    // Tested before IsPlaying, so a paused song is not taken for a finished one. The timer goes on
    // running during the pause.
    if (Engine->IsPaused()) {
        SetStatus(Traduci("Riproduzione in pausa"));
        return;
    }
    // The song has reached its end by itself: the timer stops and the buttons return to rest, but
    // unlike Stop this leaves the position and the progress bar where they are.
    if (!Engine->IsPlaying()) {
        PlaybackTimer->stop();
        btnPause->setEnabled(false);
        btnStop->setEnabled(false);
        btnPause->setText(Q(Traduci("Pausa")));
        SetStatus(Traduci("Riproduzione terminata"));
    }
}

void TFMain::UpdatePlaybackCaptions() {
    if (!Engine || DebugSkip('C')) return;
    const int64_t Total = Engine->GetTotalTicks();
    int64_t Cur = Engine->GetCurrentTick();
    // Past its last event the song still plays its end tail: the position
    // shown stops at the duration.
    if (Total > 0) Cur = std::min(Cur, Total);
    const int Div = Engine->GetDivision();
    const double Bpm = Engine->GetBpm();
    // Ticks become milliseconds as ticks x 60000 / (division x tempo), with one tempo applied to
    // the whole length. With division 480 and 120 beats a minute, 96000 ticks are 100000 ms, shown
    // as "01:40", and tick 24000 is "00:25". Without a usable division or tempo the raw ticks are
    // shown.
    if (Div > 0 && Bpm > 0) {
        const double Den = static_cast<double>(Div) * Bpm;
        const int64_t DurMs = Arrotonda(static_cast<double>(static_cast<float>(Total) * 60000.0f) / Den);
        const int64_t PosMs = Arrotonda(static_cast<double>(static_cast<float>(Cur) * 60000.0f) / Den);
        FPosizione = {PosMs, false};
        FDurata = {DurMs, false};
    } else {
        FPosizione = {Cur, true};
        FDurata = {Total, true};
    }
    MostraDidascalie();
    // The bar counts in thousandths of the song: tick 24000 of 96000 gives 250. A song without
    // length stays at 0, which also avoids dividing by zero.
    int Pos = 0;
    if (Total > 0)
        Pos = static_cast<int>(std::clamp<int64_t>(Arrotonda(static_cast<double>(Cur) * 1000.0 / Total), 0, 1000));
    pbProgress->setValue(Pos);
}

// Only the duration treats a negative value as unknown; a negative position in milliseconds would
// be shown as "00:00".
void TFMain::MostraDidascalie() {
    const auto Testo = [](const TDidascalia& D) {
        return D.InTick ? std::to_string(D.Valore) + Traduci(" tick") : FormatMinSec(D.Valore);
    };
    lblPlaybackPosition->setText(Q(Testo(FPosizione)));
    lblDuration->setText(Q(FDurata.Valore < 0 ? Traduci("Durata --:--") : Traduci("Durata ") + Testo(FDurata)));
}

// One button both pauses and continues. Its caption changes only when the player or engine has
// obeyed, so after a failure it still names the action that can be tried again.
void TFMain::btnPauseClick() {
    if (FInPlay) return;
    if (MediaPlaying) {
        if (MediaPlayer->IsPlaying()) {
            if (MediaPlayer->Pause()) {
                btnPause->setText(Q(Traduci("Continua")));
                SetStatus(Traduci("Riproduzione in pausa"));
            } else {
                SetStatus(MediaPlayer->LastError);
            }
        } else if (MediaPlayer->Play()) {
            btnPause->setText(Q(Traduci("Pausa")));
            SetStatus(Traduci("Riproduzione con GStreamer · tonalità ") + lblTransposeValue->text().toStdString());
        } else {
            SetStatus(MediaPlayer->LastError);
        }
        return;
    }
    if (!Engine) return;
    // A press by the user replaces a pause still waiting for its tick; otherwise the song could
    // stop again shortly after being resumed.
    PendingPause = false;
    if (Engine->IsPaused()) {
        if (Engine->Resume()) {
            btnPause->setText(Q(Traduci("Pausa")));
            // Starting a timer that is already running merely restarts its interval, so this works
            // whether or not it was stopped.
            PlaybackTimer->start();
            SetStatus(Traduci("Riproduzione MIDI/KAR con FluidSynth"));
        } else {
            SetStatus(Engine->LastError);
        }
    } else if (Engine->Pause()) {
        btnPause->setText(Q(Traduci("Continua")));
        SetStatus(Traduci("Riproduzione in pausa"));
    } else {
        SetStatus(Engine->LastError);
    }
}

// Ends media and MIDI playback alike and brings lyrics, progress and buttons back to rest. It does
// nothing while Play is preparing a song.
void TFMain::btnStopClick() {
    if (FInPlay) return;
    DebugLog("btnStop: inizio");
    PendingPause = false;
    if (MediaPlaying) ResetTransport(true);
    DebugLog("btnStop: prima timer off");
    // If the timer ran on, its next tick would find the engine no longer playing and replace the
    // stopped message with the one for a finished song.
    PlaybackTimer->stop();
    DebugLog("btnStop: dopo timer off");
    if (Engine) Engine->Stop();
    DebugLog("btnStop: dopo Stop");
    SendLyricText("");
    LyricIndex = -1;
    pbProgress->setValue(0);
    // Only the position goes back to zero; the duration of the stopped song stays on show.
    FPosizione = {};
    MostraDidascalie();
    btnPause->setEnabled(false);
    btnPause->setText(Q(Traduci("Pausa")));
    btnStop->setEnabled(false);
    TestoEtichetta(lblTopStatus, Traduci("Motore audio: in attesa"));
    SetStatus(Traduci("Riproduzione arrestata"));
    if (MirrorWindow && MirrorWindow->isVisible()) MirrorWindow->hide();
}

} // namespace kiv
