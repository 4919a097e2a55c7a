/*
 * Shows the player options in a modal dialog and returns the edited set only if the user confirms.
 * ModificaOpzioni drives it: the constructor builds and fills the controls, LoadFromOptions writes
 * the current values into them, and after the dialog closes ControlsToOptions reads them back.
 * Settings without a control here travel through private fields. The object names given to the
 * controls tie the parts together, since conflict pairs and help anchors are looked up by them.
 * The audio output is the exception to the returned set: FormClose applies it directly.
 */
#include "app/kiv_player_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_main_internal.h"
#include "engine/kiv_player_audioout.h"
#include "engine/kiv_player_midiout.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_i18n_widgets.h"

namespace kiv {

namespace {

// Designed client size.
constexpr int KLarghezza = 1120;
// The bottom buttons start at 676 and are 34 high, so they end at 710, inside this height. A
// taller layout needs this value raised with it.
constexpr int KAltezza = 728;
const uint32_t KColoreSfondo = ColoreRGB(16, 21, 44);
const uint32_t KColoreTesto = ColoreRGB(245, 245, 245);
const uint32_t KColoreInfo = ColoreRGB(137, 173, 164);

QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& Q) { return Q.toStdString(); }

// The object name is more than a label for debugging: Casella, the conflict pairs and the help
// table find the box by it. The width of 600 is provisional, as AttachCheckLabels later cuts the
// box to its 22-pixel square.
QCheckBox* NuovaCasella(QWidget* Parent, const char* Nome, int L, int T, const std::string& Testo) {
    auto* C = new QCheckBox(Q(Testo), Parent);
    C->setObjectName(Nome);
    C->setGeometry(L, T, 600, 22);
    return C;
}

// Plain text format keeps a caption that contains angle brackets or an ampersand sequence from
// being read as rich text.
QLabel* NuovaEtichetta(QWidget* Parent, const char* Nome, int L, int T, int W, int H, const std::string& Testo,
                       uint32_t Colore) {
    auto* E = new QLabel(Q(Testo), Parent);
    E->setObjectName(Nome);
    E->setTextFormat(Qt::PlainText);
    ColoraWidget(E, QPalette::WindowText, ColoreQt(Colore));
    E->setGeometry(L, T, W, H);
    return E;
}

// In a dialog Qt would let a focused auto-default button take over the Enter key. Switching that
// off leaves Enter to btnOk, the one button made the default.
QPushButton* NuovoPulsante(QWidget* Parent, const char* Nome, int L, int T, int W, const std::string& Testo) {
    auto* B = new QPushButton(Q(Testo), Parent);
    B->setObjectName(Nome);
    B->setGeometry(L, T, W, 34);
    B->setAutoDefault(false);
    return B;
}

// Goes through position and size because QRect's right() and bottom() lie one pixel inside the
// real edge: x 0 and width 100 give right() 99.
TRett RettDi(const QRect& R) { return RettDaDimensioni(R.x(), R.y(), R.width(), R.height()); }

// "«Caption»" items joined with ", ".
void Accoda(std::string& Elenco, const std::string& Caption) {
    if (!Elenco.empty()) Elenco += ", ";
    Elenco += "«" + Caption + "»";
}

} // namespace

// Turns the control under the help menu into a section of the help page. An empty result means
// that the control has no section of its own, and it is also the answer for null.
std::string OptionsHelpAnchor(const QWidget* Control) {
    // The captions made by AttachCheckLabels have their box as buddy, so a right click on the text
    // leads to the same section as one on the box: the label of cbReverb gives opt-riverbero.
    if (const auto* L = qobject_cast<const QLabel*>(Control))
        if (L->buddy()) Control = L->buddy();
    if (!Control) return {};
    // The first column must match the object names set in CreaControlli letter by letter; a
    // mismatch raises no error and just yields an empty anchor. Several controls may share a
    // section. The MIDI output label is listed itself because it has no buddy.
    static const std::pair<const char*, const char*> Tabella[] = {
        {"cbMidiCleanup", "opt-pulizia"},
        {"cbInstrumentCorrections", "opt-strumenti"},
        {"tbGuitarLevel", "opt-strumenti"},
        {"cbHumanization", "opt-umanizzazione"},
        {"cbGroove", "opt-groove"},
        {"cbChannelBalance", "opt-bilanciamento"},
        {"cbReduceDoublings", "opt-doppi"},
        {"cbChoirToStrings", "opt-cori-archi"},
        {"cbPianoDynamics", "opt-piano"},
        {"cbDrumStereo", "opt-batteria"},
        {"cbWarnInstrumentRange", "opt-avviso-estensione"},
        {"cbReverb", "opt-riverbero"},
        {"cbChorus", "opt-chorus"},
        {"cbMastering", "opt-mastering"},
        {"cbPresence", "opt-presenza"},
        {"cbMixGlue", "opt-glue"},
        {"cbDoubleMelodic", "opt-raddoppio"},
        {"cbWindBreath", "opt-respiro"},
        {"cbMidiOutDevice", "opt-uscita-midi"},
        {"lblMidiOutDevice", "opt-uscita-midi"},
        {"cbBassMulti", "opt-bassi-multibanda"},
        {"cbTube", "opt-valvola"},
        {"cbStereoWiden", "opt-stereo"},
        {"cbBassBoost", "opt-bassi"},
        {"cbMidLowBoost", "opt-medio-bassi"},
        {"cbTrebleBoost", "opt-alti"},
        {"gbSound", "intro-dsp"},
        {"lblSoundInfo", "intro-dsp"},
        {"btnDefaults", "pulsanti"},
        {"btnSaveDefaults", "pulsanti"},
        {"btnCancel", "pulsanti"},
        {"btnOk", "pulsanti"},
    };
    const QString Nome = Control->objectName();
    for (const auto& [N, Ancora] : Tabella)
        if (Nome == QLatin1String(N)) return Ancora;
    return {};
}

// Centres a window in the work area and shrinks it to fit. For 1120 x 728 in an area of 1920 x
// 1040 at the origin, the result starts at 400, 156. In an area 1024 wide the width becomes 1024
// and the left edge is the area's own. Negative sizes count as zero.
TRett PosizioneOpzioni(const TRett& Area, int Width, int Height) {
    const int W = std::max(0, std::min(Width, Area.Width()));
    const int H = std::max(0, std::min(Height, Area.Height()));
    return RettDaDimensioni(Area.Left + (Area.Width() - W) / 2, Area.Top + (Area.Height() - H) / 2, W, H);
}

// The controls must exist before FormCreate, which translates, fills and connects them.
TFOptionsForm::TFOptionsForm(QWidget* Owner) : QDialog(Owner) {
    CreaControlli();
    FormCreate(Owner);
}

// Builds the layout at fixed design coordinates and connects the buttons. Lists, values and
// conflict handlers are left to FormCreate.
void TFOptionsForm::CreaControlli() {
    setObjectName("FOptionsForm");
    setWindowTitle(Q(Traduci("Opzioni MIDI/KAR")));
    setAutoFillBackground(true);
    ColoraWidget(this, QPalette::Window, ColoreQt(KColoreSfondo));
    ColoraWidget(this, QPalette::WindowText, ColoreQt(KColoreTesto));
    QFont F(QStringLiteral("Segoe UI"));
    F.setPixelSize(13);
    setFont(F);

    // The designed layout sits in a scroll area, so that on a monitor smaller
    // than the design the dialog can be as small as the work area and still
    // reach every control.
    auto* Disposizione = new QVBoxLayout(this);
    Disposizione->setContentsMargins(0, 0, 0, 0);
    FScorri = new QScrollArea(this);
    FScorri->setFrameShape(QFrame::NoFrame);
    FScorri->setWidgetResizable(false);
    FScorri->setAutoFillBackground(false);
    FScorri->viewport()->setAutoFillBackground(false);
    Disposizione->addWidget(FScorri);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    FContenuto = new QWidget;
    FContenuto->setObjectName("pnlContenuto");
    // The fixed size keeps the design coordinates valid whatever size the dialog takes; what does
    // not fit is reached by scrolling.
    FContenuto->setFixedSize(KLarghezza, KAltezza);
    FScorri->setWidget(FContenuto);
    QWidget* P = FContenuto;

    lblDescription = NuovaEtichetta(
        P, "lblDescription", 20, 14, 1080, 20,
        Traduci("Migliorie applicate alla riproduzione. Il file MIDI/KAR originale resta invariato."), KColoreInfo);

    gbMidi = new QGroupBox(Q(Traduci("Elaborazione MIDI")), P);
    gbMidi->setObjectName("gbMidi");
    gbMidi->setGeometry(16, 44, 680, 612);
    // Each row ties the member that receives the box to its object name and its untranslated
    // caption. The order of the rows is the order on screen, and a new row pushes everything under
    // it down by 30 pixels.
    const std::pair<QCheckBox**, std::pair<const char*, const char*>> Midi[] = {
        {&cbMidiCleanup, {"cbMidiCleanup", "Ripulisci eventi anomali e previeni note bloccate (note-on/off, sustain)"}},
        {&cbInstrumentCorrections,
         {"cbInstrumentCorrections", "Applica correzioni musicali specifiche per famiglia di strumenti"}},
        {&cbHumanization, {"cbHumanization", "Umanizza lievemente velocity ed esecuzione"}},
        {&cbGroove, {"cbGroove", "Applica groove leggero alle parti meccaniche"}},
        {&cbChannelBalance, {"cbChannelBalance", "Bilancia i livelli tra canali e famiglie strumentali"}},
        {&cbReduceDoublings, {"cbReduceDoublings", "Rileva e attenua parti duplicate all’unisono o all’ottava"}},
        {&cbPianoDynamics, {"cbPianoDynamics", "Rendi più regolari i salti di dinamica del pianoforte"}},
        {&cbDrumStereo, {"cbDrumStereo", "Correggi colpi doppi e panoramica anomala della batteria"}},
        {&cbWarnInstrumentRange,
         {"cbWarnInstrumentRange", "Avvisa se la trasposizione porta note fuori dal registro MIDI/strumento"}},
        {&cbDoubleMelodic,
         {"cbDoubleMelodic",
          "Raddoppia archi, pad, organi, fisarmonica, ottoni, sax, cori e chitarre (effetto ensemble)"}},
        {&cbWindBreath, {"cbWindBreath", "Dai ai fiati un “respiro” umano (soffio, vibrato naturale, legato, scoop)"}},
        {&cbChoirToStrings, {"cbChoirToStrings", "Trasforma cori in archi"}},
    };
    // Y runs down the group: twelve boxes from 36 bring the guitar slider to 396, the MIDI output
    // to 442, the audio output to 482 and the note to 528. The note ends at 568, within the
    // group's 612.
    int Y = 36;
    for (const auto& [Campo, Dati] : Midi) {
        *Campo = NuovaCasella(gbMidi, Dati.first, 16, Y, Traduci(Dati.second));
        Y += 30;
    }
    const std::string SuggerimentoChitarre = Traduci(
        "Livella gli accenti delle chitarre distorte (GM 29-31) dentro un accordo e agli ingressi dopo una pausa. "
        "5 = standard, 10 = livellamento pieno, 1 = quasi spento. Solo verso il basso: non alza i livelli.");
    lblGuitarLevel = NuovaEtichetta(gbMidi, "lblGuitarLevel", 18, Y + 6, 300, 20,
                                    Traduci("Intensità correzioni chitarre") + ": 5", KColoreTesto);
    tbGuitarLevel = new QSlider(Qt::Horizontal, gbMidi);
    tbGuitarLevel->setObjectName("tbGuitarLevel");
    tbGuitarLevel->setRange(1, 10);
    tbGuitarLevel->setPageStep(1);
    tbGuitarLevel->setTickPosition(QSlider::TicksBelow);
    tbGuitarLevel->setTickInterval(1);
    // Set before valueChanged is connected further down, which is why the label above is given its
    // ": 5" by hand.
    tbGuitarLevel->setValue(5);
    tbGuitarLevel->setGeometry(330, Y, 320, 32);
    for (QWidget* W : {static_cast<QWidget*>(lblGuitarLevel), static_cast<QWidget*>(tbGuitarLevel)})
        W->setToolTip(Q(SuggerimentoChitarre));
    Y += 46;
    lblMidiOutDevice = NuovaEtichetta(gbMidi, "lblMidiOutDevice", 18, Y + 4, 150, 20, Traduci("Uscita MIDI:"),
                                      KColoreTesto);
    cbMidiOutDevice = new QComboBox(gbMidi);
    cbMidiOutDevice->setObjectName("cbMidiOutDevice");
    cbMidiOutDevice->setGeometry(180, Y, 470, 28);
    Y += 40;
    lblAudioOut = NuovaEtichetta(gbMidi, "lblAudioOut", 18, Y + 4, 150, 20, Traduci("Uscita audio:"), KColoreTesto);
    cbAudioOut = new QComboBox(gbMidi);
    cbAudioOut->setObjectName("cbAudioOut");
    cbAudioOut->setGeometry(180, Y, 470, 28);
    const std::string SuggerimentoAudio = Traduci(
        "Dove escono i MIDI suonati dal programma, gli MP3, i video e i CDG. Parte dall'uscita attiva all'avvio e "
        "non cambia da sola (per esempio collegando un monitor HDMI). Vale fino alla chiusura del programma. "
        "L'uscita MIDI verso un expander esterno e' l'opzione qui sopra.");
    for (QWidget* W : {static_cast<QWidget*>(lblAudioOut), static_cast<QWidget*>(cbAudioOut)})
        W->setToolTip(Q(SuggerimentoAudio));
    Y += 46;
    lblMidiInfo = NuovaEtichetta(gbMidi, "lblMidiInfo", 18, Y, 640, 40,
                                 Traduci("Testi, tempi, metrica e sincronizzazione KAR vengono conservati. Gli "
                                         "avvisi di estensione non modificano le note."),
                                 KColoreInfo);
    lblMidiInfo->setWordWrap(true);

    gbSound = new QGroupBox(Q(Traduci("Suono e mix in tempo reale")), P);
    gbSound->setObjectName("gbSound");
    gbSound->setGeometry(708, 44, 396, 612);
    const std::pair<QCheckBox**, std::pair<const char*, const char*>> Suono[] = {
        {&cbReverb, {"cbReverb", "Riverbero"}},
        {&cbChorus, {"cbChorus", "Chorus"}},
        {&cbMastering, {"cbMastering", "Livellamento e protezione picchi"}},
        {&cbPresence, {"cbPresence", "Brillantezza armonica"}},
        {&cbMixGlue, {"cbMixGlue", "Compressione leggera del mix"}},
        {&cbStereoWiden, {"cbStereoWiden", "Allargamento stereo"}},
        {&cbBassBoost, {"cbBassBoost", "Rinforzo dei bassi"}},
        {&cbTrebleBoost, {"cbTrebleBoost", "Rinforzo degli alti"}},
        {&cbMidLowBoost, {"cbMidLowBoost", "Rinforzo delle medio-basse"}},
        {&cbBassMulti, {"cbBassMulti", "Bassi pieni multibanda"}},
        {&cbTube, {"cbTube", "Calore a valvola"}},
    };
    // Starts again at the top of the second group. Eleven boxes end at 366, so the note begins at
    // 378 and, being 120 high, ends at 498. The conflict messages appear in that same note.
    Y = 36;
    for (const auto& [Campo, Dati] : Suono) {
        *Campo = NuovaCasella(gbSound, Dati.first, 16, Y, Traduci(Dati.second));
        Y += 30;
    }
    lblSoundInfo = NuovaEtichetta(gbSound, "lblSoundInfo", 18, Y + 12, 360, 120,
                                  Traduci("Effetti e mix non creano file audio temporanei."), KColoreInfo);
    lblSoundInfo->setWordWrap(true);
    lblSoundInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    btnDefaults = NuovoPulsante(P, "btnDefaults", 16, 676, 140, Traduci("Predefinite"));
    btnSaveDefaults = NuovoPulsante(P, "btnSaveDefaults", 166, 676, 200, Traduci("Salva come predefinite"));
    btnCancel = NuovoPulsante(P, "btnCancel", 856, 676, 120, Traduci("Annulla"));
    btnOk = NuovoPulsante(P, "btnOk", 984, 676, 120, Traduci("Applica"));
    btnOk->setDefault(true);

    connect(tbGuitarLevel, &QSlider::valueChanged, this, [this] { tbGuitarLevelChange(); });
    connect(btnDefaults, &QPushButton::clicked, this, [this] { btnDefaultsClick(); });
    connect(btnSaveDefaults, &QPushButton::clicked, this, [this] { btnSaveDefaultsClick(); });
    // Each closing button passes its own result code to done(), which emits finished and so
    // reaches FormClose.
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(static_cast<int>(TRisultatoModale::Cancel)); });
    connect(btnOk, &QPushButton::clicked, this, [this] { done(static_cast<int>(TRisultatoModale::OK)); });
    // Connected to finished rather than to the buttons, so that Esc and the close box pass through
    // FormClose as well.
    connect(this, &QDialog::finished, this, [this](int R) { FormClose(R); });
}

// The order matters here: texts are translated before one of them is remembered, lists are filled
// before values are selected in them, and the captions are split off before the help menu is
// assigned to the tree.
void TFOptionsForm::FormCreate(QWidget* Owner) {
    FOwner = Owner;
    TraduciAlbero(this);
    AdattaAllArea();
    SaveAsDefaults = false;
    FAggiornando = false;
    ConflictLog.clear();
    // Kept as the note's resting text. CheckConflictClick overwrites the label with its messages
    // and puts this back when there is nothing to report.
    SoundInfoCaption = S(lblSoundInfo->text());
    // Both lists must be filled before LoadFromOptions, which looks up the stored MIDI port among
    // the names collected here.
    FillMidiOutDevices();
    FillAudioOutDevices();
    LoadFromOptions(DefaultPlayerOptions());
    // One box can belong to several pairs. The property marks it as connected, since a second
    // connection would run CheckConflictClick twice for each change. A name without a box is
    // skipped.
    for (const TConflictPair& Coppia : ConflictPairs)
        for (const char* Nome : {Coppia.A, Coppia.B})
            if (QCheckBox* C = Casella(Nome); C && !C->property("kivConflitto").toBool()) {
                C->setProperty("kivConflitto", true);
                connect(C, &QCheckBox::toggled, this, [this, C] { CheckConflictClick(C); });
            }
    HelpMenu = new QMenu(this);
    QAction* Aiuto = HelpMenu->addAction(Q(Traduci("Aiuto")));
    connect(Aiuto, &QAction::triggered, this, [this, Aiuto] { OptionsHelpClick(Aiuto); });
    // Must come before the help menu is assigned, so that the new labels are already in the tree
    // and OptionsHelpAnchor can lead from them to their boxes.
    AttachCheckLabels(FContenuto);
    AssegnaMenuHelp(this, HelpMenu);
}

// Sizes and places the dialog on the owner's screen, or on the primary one if there is no owner
// window. With no screen at all only the design size is set.
void TFOptionsForm::AdattaAllArea() {
    QScreen* Schermo = nullptr;
    if (FOwner && FOwner->window()) Schermo = FOwner->window()->screen();
    if (!Schermo) Schermo = QGuiApplication::primaryScreen();
    if (!Schermo) {
        setFixedSize(KLarghezza, KAltezza);
        return;
    }
    // The frame is known once the window is on screen; before that it counts
    // as none and the first show corrects the place.
    const QRect Cornice = frameGeometry();
    const int ExtraW = isVisible() ? Cornice.width() - width() : 0;
    const int ExtraH = isVisible() ? Cornice.height() - height() : 0;
    // The whole window, frame included, must fit the work area. With a frame adding 16 and 39
    // pixels, 1136 x 767 is placed; if the area is only 728 high, the height is cut to 728 and the
    // client part below gets 689.
    const TRett R = PosizioneOpzioni(RettDi(Schermo->availableGeometry()), KLarghezza + ExtraW, KAltezza + ExtraH);
    // setFixedSize excludes the frame, so its share is taken off again. The lower bound of 1
    // covers an area smaller than the frame itself.
    setFixedSize(std::max(1, R.Width() - ExtraW), std::max(1, R.Height() - ExtraH));
    setScreen(Schermo);
    move(R.Left, R.Top);
}

// The real frame size is known only from here on. The window is moved or shrunk only if the frame
// sticks out of the work area; otherwise the first placement stands.
void TFOptionsForm::showEvent(QShowEvent* E) {
    QDialog::showEvent(E);
    const QRect Cornice = frameGeometry();
    QScreen* Schermo = FOwner && FOwner->window() ? FOwner->window()->screen() : QGuiApplication::primaryScreen();
    if (Schermo && !Schermo->availableGeometry().contains(Cornice)) AdattaAllArea();
}

// Gives each check box and group title a label of its own, so that its colour can be set through
// the palette. Only direct children are listed, and the list is taken before labels are added, so
// the new ones are not visited.
void TFOptionsForm::AttachCheckLabels(QWidget* Container) {
    const QList<QWidget*> Figli = Container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* W : Figli) {
        if (auto* C = qobject_cast<QCheckBox*>(W)) {
            auto* L = new QLabel(C->text(), Container);
            L->setObjectName("lbl" + C->objectName());
            L->setTextFormat(Qt::PlainText);
            L->setFont(C->font());
            ColoraWidget(L, QPalette::WindowText, palette().color(QPalette::WindowText));
            L->setToolTip(C->toolTip());
            L->setEnabled(C->isEnabled());
            // The buddy is what eventFilter, ControlCaption and OptionsHelpAnchor use to get from
            // the label to its box and back. Without it the text would no longer react to a click.
            L->setBuddy(C);
            L->setCursor(Qt::PointingHandCursor);
            L->move(C->x() + 24, C->y() + 3);
            AdattaAlTesto(L);
            L->installEventFilter(this);
            L->show();
            // Emptied only after the label has taken its copies. From here on the box's own text
            // is blank, so a caption must be asked for through ControlCaption.
            C->setText(QString());
            C->setToolTip(QString());
            C->resize(22, C->height());
        } else if (auto* G = qobject_cast<QGroupBox*>(W)) {
            auto* L = new QLabel(G->title(), G);
            L->setTextFormat(Qt::PlainText);
            QFont F = G->font();
            F.setBold(true);
            L->setFont(F);
            ColoraWidget(L, QPalette::WindowText, palette().color(QPalette::WindowText));
            L->move(20, 6);
            AdattaAlTesto(L);
            L->show();
            G->setTitle(QString());
            // The group's boxes are placed relative to the group, so the labels need it as their
            // container too. This is how the boxes on the panel's two groups are reached.
            AttachCheckLabels(G);
        }
    }
}

// Only a left release on a label whose buddy is a check box is consumed; the other labels and
// events take the normal path.
bool TFOptionsForm::eventFilter(QObject* O, QEvent* E) {
    if (E->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(E)->button() == Qt::LeftButton)
        if (auto* L = qobject_cast<QLabel*>(O); L && qobject_cast<QCheckBox*>(L->buddy())) {
            CheckLabelClick(L);
            return true;
        }
    return QDialog::eventFilter(O, E);
}

void TFOptionsForm::CheckLabelClick(QObject* Sender) {
    auto* L = qobject_cast<QLabel*>(Sender);
    auto* C = L ? qobject_cast<QCheckBox*>(L->buddy()) : nullptr;
    // click() is the user's click on the box: toggled, then its handlers.
    if (C && C->isEnabled()) C->click();
}

// Labels are searched first because AttachCheckLabels has emptied the boxes' own text. The
// control's own text is the answer only when no label points to it, as with the buttons.
std::string TFOptionsForm::ControlCaption(const QWidget* Control) const {
    if (!Control) return {};
    for (const QLabel* L : findChildren<QLabel*>())
        if (L->buddy() == Control) return S(L->text());
    if (const auto* B = qobject_cast<const QAbstractButton*>(Control)) return S(B->text());
    if (const auto* L = qobject_cast<const QLabel*>(Control)) return S(L->text());
    return {};
}

// Gives null for an unknown name, so callers test the result before using it.
QCheckBox* TFOptionsForm::Casella(const char* Nome) const { return findChild<QCheckBox*>(QLatin1String(Nome)); }

void TFOptionsForm::tbGuitarLevelChange() {
    lblGuitarLevel->setText(Q(Traduci("Intensità correzioni chitarre") + ": " + std::to_string(tbGuitarLevel->value())));
}

// MidiOutNames runs in step with the rows of the list: the same index gives the port's name. Row 0
// is the internal synthesizer, stored as an empty name. Whoever adds a row must add a name as
// well.
void TFOptionsForm::FillMidiOutDevices() {
    cbMidiOutDevice->clear();
    MidiOutNames.assign(1, std::string());
    cbMidiOutDevice->addItem(Q(Traduci("Interna (FluidSynth)")));
    for (const TMidiOutDeviceInfo& D : ListMidiOutDevices()) {
        cbMidiOutDevice->addItem(Q(D.Name));
        MidiOutNames.push_back(D.Name);
    }
    cbMidiOutDevice->setCurrentIndex(0);
}

// AudioOutIds follows the rows in the same way, with an empty id in row 0 for the automatic
// choice. Where no output can be chosen, the controls are hidden and both lists stay empty.
void TFOptionsForm::FillAudioOutDevices() {
    const bool Disponibile = UscitaAudioDisponibile();
    lblAudioOut->setVisible(Disponibile);
    cbAudioOut->setVisible(Disponibile);
    AudioOutIds.clear();
    cbAudioOut->clear();
    if (!Disponibile) return;
    AudioOutIds.assign(1, std::string());
    std::string Automatica = Traduci("Automatica (uscita attiva all'avvio)");
    if (const std::string Nome = NomeUscitaPredefinita(); !Nome.empty()) Automatica += ": " + Nome;
    cbAudioOut->addItem(Q(Automatica));
    const std::string Scelta = UscitaAudioScelta();
    int Seleziona = 0;
    for (const TAudioOutDevice& D : ElencaUsciteAudio()) {
        cbAudioOut->addItem(Q(D.Caption));
        AudioOutIds.push_back(D.Id);
        // The row has just been added, so its index is the count less one.
        if (!Scelta.empty() && Scelta == D.Id) Seleziona = cbAudioOut->count() - 1;
    }
    // Row 0 is never a match for a chosen id, so 0 here means that the chosen output is not in the
    // list. It gets a row of its own; without it, confirming the dialog would switch the user to
    // the automatic output.
    if (!Scelta.empty() && Seleziona == 0) {
        cbAudioOut->addItem(Q(Traduci("Uscita scelta (non collegata)")));
        AudioOutIds.push_back(Scelta);
        Seleziona = cbAudioOut->count() - 1;
    }
    cbAudioOut->setCurrentIndex(Seleziona);
}

// Starts from the internal row, which is also the answer for an empty name. The search begins at 1
// because row 0 holds no port name.
void TFOptionsForm::SelectMidiOutDevice(const std::string& Name) {
    cbMidiOutDevice->setCurrentIndex(0);
    if (Name.empty()) return;
    for (size_t I = 1; I < MidiOutNames.size(); ++I)
        if (MidiOutNames[I] == Name) {
            cbMidiOutDevice->setCurrentIndex(static_cast<int>(I));
            return;
        }
    // A stored port that is not present stays chosen, marked as such.
    cbMidiOutDevice->addItem(Q(Name + Traduci(" (non collegata)")));
    // Keeps the names in step with the rows. It also lets a later load of the same missing port
    // find this row instead of adding a second one.
    MidiOutNames.push_back(Name);
    cbMidiOutDevice->setCurrentIndex(cbMidiOutDevice->count() - 1);
}

std::string TFOptionsForm::SelectedMidiOutDevice() const {
    const int I = cbMidiOutDevice->currentIndex();
    // An index of -1, which Qt gives for no selection, or one beyond the names counts as the
    // internal synthesizer.
    if (I < 0 || static_cast<size_t>(I) >= MidiOutNames.size()) return {};
    return MidiOutNames[static_cast<size_t>(I)];
}

// Paired with ControlsToOptions: an option added to one must be added to the other, or the dialog
// shows it without saving it, or saves it without showing it.
void TFOptionsForm::OptionsToControls(const TPlayerOptions& Opt) {
    cbMidiCleanup->setChecked(Opt.MidiCleanup);
    cbInstrumentCorrections->setChecked(Opt.InstrumentCorrections);
    cbHumanization->setChecked(Opt.Humanization);
    cbGroove->setChecked(Opt.Groove);
    cbChannelBalance->setChecked(Opt.ChannelBalance);
    cbReduceDoublings->setChecked(Opt.ReduceDoublings);
    cbChoirToStrings->setChecked(Opt.ChoirToStrings);
    cbPianoDynamics->setChecked(Opt.PianoDynamics);
    cbDrumStereo->setChecked(Opt.DrumStereo);
    cbWarnInstrumentRange->setChecked(Opt.WarnInstrumentRange);
    cbReverb->setChecked(Opt.Reverb);
    cbChorus->setChecked(Opt.Chorus);
    cbMastering->setChecked(Opt.Mastering);
    cbStereoWiden->setChecked(Opt.StereoWiden);
    cbBassBoost->setChecked(Opt.BassBoost);
    cbTrebleBoost->setChecked(Opt.TrebleBoost);
    cbMidLowBoost->setChecked(Opt.MidLowBoost);
    cbPresence->setChecked(Opt.Presence);
    cbMixGlue->setChecked(Opt.MixGlue);
    cbDoubleMelodic->setChecked(Opt.DoubleMelodic);
    cbWindBreath->setChecked(Opt.WindBreath);
    cbBassMulti->setChecked(Opt.BassMulti);
    cbTube->setChecked(Opt.TubeWarmth);
    // Held to the slider's range, so a stored 0 shows as 1. The caption is then refreshed by hand
    // because the slider sends no signal when its value does not change.
    tbGuitarLevel->setValue(std::clamp(Opt.GuitarLevel, 1, 10));
    tbGuitarLevelChange();
    // From here down to the drum fields, the values have no control in this dialog. They are kept
    // so that ControlsToOptions can return them. A style outside 0 to 14 becomes 0.
    FMidiStyle = Opt.MidiStyle >= 0 && Opt.MidiStyle <= 14 ? Opt.MidiStyle : 0;
    FMidiRearrange = Opt.MidiRearrange;
    FMidiKeepInstr = Opt.MidiKeepInstr;
    FMidiRitocco = Opt.MidiRitocco;
    FReverbIr = Opt.ReverbIr;
    FDrumKit = Opt.DrumKit;
    FDryDrums = Opt.DryDrums;
    SelectMidiOutDevice(Opt.MidiOutDevice);
}

void TFOptionsForm::LoadFromOptions(const TPlayerOptions& Opt) {
    SaveAsDefaults = false;
    {
        // While the flag is up CheckConflictClick does nothing, so loading shows the stored values
        // as they are, even if both boxes of a conflicting pair are on. The inner block ends the
        // guard as soon as the controls are set.
        const interno::TBandieraAttiva Guardia(FAggiornando);
        OptionsToControls(Opt);
    }
    // The log describes clicks made on the previous values; kept, it could switch boxes back on
    // that the new set has off.
    ConflictLog.clear();
    if (!SoundInfoCaption.empty()) lblSoundInfo->setText(Q(SoundInfoCaption));
}

// Reads the dialog without changing it, so it can run after the dialog has closed while the object
// still exists.
void TFOptionsForm::ControlsToOptions(TPlayerOptions& Opt) const {
    Opt.MidiCleanup = cbMidiCleanup->isChecked();
    Opt.InstrumentCorrections = cbInstrumentCorrections->isChecked();
    Opt.Humanization = cbHumanization->isChecked();
    Opt.Groove = cbGroove->isChecked();
    Opt.ChannelBalance = cbChannelBalance->isChecked();
    Opt.ReduceDoublings = cbReduceDoublings->isChecked();
    Opt.ChoirToStrings = cbChoirToStrings->isChecked();
    Opt.GuitarLevel = tbGuitarLevel->value();
    Opt.PianoDynamics = cbPianoDynamics->isChecked();
    Opt.DrumStereo = cbDrumStereo->isChecked();
    Opt.WarnInstrumentRange = cbWarnInstrumentRange->isChecked();
    Opt.Reverb = cbReverb->isChecked();
    Opt.Chorus = cbChorus->isChecked();
    Opt.Mastering = cbMastering->isChecked();
    Opt.StereoWiden = cbStereoWiden->isChecked();
    Opt.BassBoost = cbBassBoost->isChecked();
    Opt.TrebleBoost = cbTrebleBoost->isChecked();
    Opt.MidLowBoost = cbMidLowBoost->isChecked();
    Opt.Presence = cbPresence->isChecked();
    Opt.MixGlue = cbMixGlue->isChecked();
    Opt.MidiStyle = FMidiStyle;
    Opt.MidiRearrange = FMidiRearrange;
    Opt.MidiKeepInstr = FMidiKeepInstr;
    Opt.MidiRitocco = FMidiRitocco;
    Opt.DoubleMelodic = cbDoubleMelodic->isChecked();
    Opt.WindBreath = cbWindBreath->isChecked();
    Opt.BassMulti = cbBassMulti->isChecked();
    Opt.TubeWarmth = cbTube->isChecked();
    Opt.ReverbIr = FReverbIr;
    Opt.MidiOutDevice = SelectedMidiOutDevice();
    Opt.DrumKit = FDrumKit;
    Opt.DryDrums = FDryDrums;
}

// Tells whether a box may be switched on without meeting a conflict. The box can stand on either
// side of a pair and in several pairs, so the search goes on until a checked partner is found.
bool TFOptionsForm::ConflictPartnerChecked(const QCheckBox* Box) const {
    const QString Nome = Box->objectName();
    for (const TConflictPair& Coppia : ConflictPairs) {
        const char* Altro = Nome == QLatin1String(Coppia.A) ? Coppia.B : Nome == QLatin1String(Coppia.B) ? Coppia.A : nullptr;
        if (!Altro) continue;
        if (const QCheckBox* C = Casella(Altro); C && C->isChecked()) return true;
    }
    return false;
}

// Keeps conflicting boxes from being on together. Switching one on turns its partners off and
// remembers which; switching it off again brings those partners back where nothing else stands
// against them.
void TFOptionsForm::CheckConflictClick(QCheckBox* Sender) {
    if (FAggiornando || !Sender) return;
    // The setChecked calls below fire toggled on the other boxes, which would enter this handler
    // again. The guard makes those inner calls return at once.
    const interno::TBandieraAttiva Guardia(FAggiornando);
    const std::string Nome = S(Sender->objectName());
    std::string Off, On;
    if (Sender->isChecked()) {
        // The user has taken this box back: what switched it off is forgotten.
        std::erase_if(ConflictLog, [&](const std::string& E) {
            // An entry "A>B" says that A switched B off. The part after the sign is compared, so
            // whatever switched off the box now checked is dropped from the log.
            const size_t P = E.find('>');
            return P != std::string::npos && E.substr(P + 1) == Nome;
        });
        for (const TConflictPair& Coppia : ConflictPairs) {
            const char* Altro = Nome == Coppia.A ? Coppia.B : Nome == Coppia.B ? Coppia.A : nullptr;
            if (!Altro) continue;
            QCheckBox* C = Casella(Altro);
            // Only a partner that was really on is logged. One that was already off was the user's
            // choice and must not come back later.
            if (!C || !C->isChecked()) continue;
            C->setChecked(false);
            ConflictLog.push_back(Nome + ">" + Altro);
            Accoda(Off, ControlCaption(C));
        }
        if (!Off.empty())
            lblSoundInfo->setText(Q("«" + ControlCaption(Sender) + Traduci("» è in contrasto: disattivata ") + Off + "."));
    } else {
        std::vector<std::string> Restano;
        for (const std::string& E : ConflictLog) {
            // The sign is part of the compared prefix, so a name that is merely the beginning of
            // another does not match. Entries caused by other boxes are kept for their own turn.
            if (E.rfind(Nome + ">", 0) != 0) {
                Restano.push_back(E);
                continue;
            }
            QCheckBox* C = Casella(E.substr(Nome.size() + 1).c_str());
            // A partner returns only if it is still off and no other box in conflict with it is
            // on. Its entry is used up in either case. With A>C and B>C logged, switching A off
            // leaves C off while B is on.
            if (C && !C->isChecked() && !ConflictPartnerChecked(C)) {
                C->setChecked(true);
                Accoda(On, ControlCaption(C));
            }
        }
        ConflictLog = std::move(Restano);
        if (!On.empty()) lblSoundInfo->setText(Q(Traduci("Riattivata ") + On + "."));
    }
    // Nothing was switched either way, so an older message gives way to the resting text.
    if (Off.empty() && On.empty()) lblSoundInfo->setText(Q(SoundInfoCaption));
}

// LoadFromOptions overwrites the private fields too. The style, rearrangement and reverb values
// saved here are not on show in this dialog, so they are put back and the button does not change
// them unseen.
void TFOptionsForm::btnDefaultsClick() {
    const int32_t Stile = FMidiStyle;
    const bool Riarrangia = FMidiRearrange, Mantieni = FMidiKeepInstr, Ritocco = FMidiRitocco;
    const std::string Ir = FReverbIr;
    LoadFromOptions(DefaultPlayerOptions());
    FMidiStyle = Stile;
    FMidiRearrange = Riarrangia;
    FMidiKeepInstr = Mantieni;
    FMidiRitocco = Ritocco;
    FReverbIr = Ir;
}

void TFOptionsForm::btnSaveDefaultsClick() {
    // Set before done(), which closes the dialog; ModificaOpzioni passes the flag on to its
    // caller. LoadFromOptions clears it, so it holds only for this last click.
    SaveAsDefaults = true;
    done(static_cast<int>(TRisultatoModale::Yes));
}

void TFOptionsForm::FormClose(int Result) {
    // Esc and the close box reject the dialog, which is Cancel.
    FRisultato = Result == static_cast<int>(TRisultatoModale::OK)    ? TRisultatoModale::OK
                 : Result == static_cast<int>(TRisultatoModale::Yes) ? TRisultatoModale::Yes
                                                                     : TRisultatoModale::Cancel;
    // A cancelled dialog leaves the audio output as it was. On confirmation the choice takes
    // effect here, as it is not part of TPlayerOptions and no caller receives it.
    if (FRisultato == TRisultatoModale::Cancel || !UscitaAudioDisponibile()) return;
    const int I = cbAudioOut->currentIndex();
    if (I >= 0 && static_cast<size_t>(I) < AudioOutIds.size()) ImpostaUscitaAudio(AudioOutIds[static_cast<size_t>(I)]);
}

void TFOptionsForm::OptionsHelpClick(QObject* Sender) {
    // The menu is shared by the whole dialog, so the control it was opened on is asked for at the
    // moment of the click. An empty anchor passes no section.
    ApriPaginaHelp("opzioni.html", OptionsHelpAnchor(ControlloDelMenu(Sender)));
}

// Returns true only for the apply and save-as-defaults buttons. On false neither Edited nor
// SaveAsDefaults has been written, so the caller must not use them as a result.
bool ModificaOpzioni(QWidget* Owner, const TPlayerOptions& Current, TPlayerOptions& Edited, bool& SaveAsDefaults) {
    TFOptionsForm Dlg(Owner);
    Dlg.LoadFromOptions(Current);
    Dlg.exec();
    const TRisultatoModale R = Dlg.ModalResult();
    if (R != TRisultatoModale::OK && R != TRisultatoModale::Yes) return false;
    // exec() has ended but Dlg still lives on the stack, so its controls can still be read here.
    Dlg.ControlsToOptions(Edited);
    SaveAsDefaults = Dlg.SaveAsDefaults;
    return true;
}

} // namespace kiv
