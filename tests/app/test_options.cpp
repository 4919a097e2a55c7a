// The options dialog: the exclusive sound options, the output lists, the
// options it carries through, its buttons and its help; and the main
// window's options button, which stores what the dialog hands back.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_main.h"
#include "app/kiv_player_options.h"
#include "app/kiv_player_settings.h"
#include "engine/kiv_player_audioout.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_midiout.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_ini.h"
#include "tests/app/kiv_test_qt.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Needed by the one case below that plays a song, which stops at its assertion if the file is not
// on the machine.
const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string T(const QLabel* L) { return L->text().toStdString(); }

// The 32 keys as the settings file writes them: equal text, equal options.
std::string Chiavi(const TPlayerOptions& O) {
    TIniFile Ini;
    // The comparison covers what the settings writer puts out, so an option that is not written
    // there would go unnoticed by the tests that use this text.
    WritePlayerOptions(Ini, "MidiOptions", O);
    return Ini.Testo();
}

// Every field away from its default.
TPlayerOptions Diverse() {
    TPlayerOptions O;
    // The first rows turn off what is on by default, and the later ones turn on what is off. A new
    // option belongs here too, or the round trip through the dialog would pass with its default.
    O.MidiCleanup = O.InstrumentCorrections = O.Humanization = O.Groove = O.ChannelBalance = false;
    O.ReduceDoublings = O.ChoirToStrings = O.PianoDynamics = O.DrumStereo = O.WarnInstrumentRange = false;
    O.Reverb = O.Mastering = O.Presence = O.WindBreath = O.MidiRearrange = O.DryDrums = false;
    O.Chorus = false;
    O.StereoWiden = O.TrebleBoost = O.MixGlue = O.MidiKeepInstr = O.MidiRitocco = O.DoubleMelodic = true;
    O.BassBoost = O.TubeWarmth = true;  // BassBoost excludes MidLowBoost and BassMulti: left off
    // Values with a range are kept inside it, because the dialog would limit them and the
    // comparison after the round trip would fail.
    O.GuitarLevel = 8;
    O.MidiStyle = 12;
    O.ReverbIr = "sala.wav";
    O.MidiOutDevice = "Synth:Porta";
    O.DrumKit = 25;
    return O;
}

// A MIDI sequencer that lists the given ports and opens none.
class TSequencerFinto final : public TSequencerMidi {
public:
    // Holds its own copy of the ports. A later change to the fixture's list is seen by the next
    // sequencer that is built, not by this one.
    explicit TSequencerFinto(std::vector<TPortaSequencer> P) : P_(std::move(P)) {}
    std::vector<TPortaSequencer> Porte() override { return P_; }
    bool Apri(const TPortaSequencer&) override { return false; }
    void Chiudi() override {}
    void Invia(const uint8_t*, int) override {}
    void Scarta() override {}

private:
    std::vector<TPortaSequencer> P_;
};

// The machine as the dialog sees it: MIDI ports, audio outputs with their
// default, and no chosen output; all put back at the end.
struct Opzioni : ::testing::Test {
    // A port is shown as "Synth:Porta" when it has a name of its own, and by its device alone,
    // "Expander", when that name is empty.
    std::vector<TPortaSequencer> Porte = {{20, 0, "Synth", "Porta"}, {21, 0, "Expander", ""}};
    TAudioOutList Uscite = {{0, "Casse", "casse", "Casse"}, {1, "Cuffie USB", "cuffie", "Cuffie USB"}};
    std::string Predefinita = "casse";

    void SetUp() override {
        test::AssicuraApp();
        ImpostaLingua(0);
        // The factory copies Porte each time it is called, so a test that changes the list has to
        // do so before it creates the dialog.
        ImpostaSequencerMidiPerTest([this] { return std::make_unique<TSequencerFinto>(Porte); });
        // The outputs are read from the fixture at each call. Both hooks hold its address and must
        // be removed before the fixture is destroyed.
        ImpostaEnumeratoreUscite([this](TAudioOutList& L, std::string& D) {
            L = Uscite;
            D = Predefinita;
        });
        // The default output is remembered from one refresh to the next, so it is read again once
        // the new enumerator is in place.
        AggiornaUscitaPredefinita();
        ImpostaUscitaAudio("");
    }
    void TearDown() override {
        ImpostaUscitaAudio("");
        ImpostaEnumeratoreUscite({});
        // Comes after the enumerator has been put back. In the other order the invented "casse"
        // would be remembered as the default for later tests.
        AggiornaUscitaPredefinita();
        ImpostaSequencerMidiPerTest(nullptr);
        ImpostaLingua(0);
    }
};

std::vector<std::string> Voci(const QComboBox* C) {
    std::vector<std::string> R;
    for (int I = 0; I < C->count(); ++I) R.push_back(C->itemText(I).toStdString());
    return R;
}

// A left click released on W, as the user's click.
void Clic(QWidget* W) {
    QMouseEvent Premi(QEvent::MouseButtonPress, QPointF(2, 2), W->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // On a release Qt reports the button that went up and, separately, those still held. The left
    // one is already up, hence NoButton.
    QMouseEvent Rilascia(QEvent::MouseButtonRelease, QPointF(2, 2), W->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                         Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers directly, so the effect of the click is there on return, even in a dialog
    // that was never shown.
    QApplication::sendEvent(W, &Premi);
    QApplication::sendEvent(W, &Rilascia);
}

// Bass boost excludes both the low-mid boost and the multiband bass, and chorus excludes stereo
// widening. The low-mid boost and the multiband bass may be on together.
TEST_F(Opzioni, ExclusiveSoundOptionsSwitchTheirPartnerOffAndBackOn) {
    // The boxes of the three pairs, in this order, as checked (1) or not (0).
    const char* KBox[] = {"cbBassBoost", "cbMidLowBoost", "cbBassMulti", "cbChorus", "cbStereoWiden"};
    struct TPasso {
        const char* Box;  // clicked by the user
        std::string Stato;
        std::string Info;  // "" = the dialog's own caption
    };
    struct TCaso {
        const char* Nome;
        std::string Iniziale;
        std::vector<TPasso> Passi;
    };
    const std::string Off1 = "«Rinforzo dei bassi» è in contrasto: disattivata «Rinforzo delle medio-basse», "
                             "«Bassi pieni multibanda».";
    // In the third case the bass boost switches the low-mid boost off, and the user's click on
    // that one switches the bass boost off in turn. Adding the multiband bass gives 01110. When
    // the low-mid boost is then cleared, the bass boost would return, but the multiband bass
    // excludes it, so the state is 00110. Clearing that as well gives 00010: the return that was
    // refused is dropped and not kept for later.
    const TCaso Casi[] = {
        {"both partners off, then both back on", "01110",
         {{"cbBassBoost", "10010", Off1},
          {"cbBassBoost", "01110", "Riattivata «Rinforzo delle medio-basse», «Bassi pieni multibanda»."}}},
        {"a partner taken back by hand forgets what switched it off", "01010",
         {{"cbBassBoost", "10010", "«Rinforzo dei bassi» è in contrasto: disattivata «Rinforzo delle medio-basse»."},
          {"cbMidLowBoost", "01010", "«Rinforzo delle medio-basse» è in contrasto: disattivata «Rinforzo dei bassi»."},
          {"cbMidLowBoost", "10010", "Riattivata «Rinforzo dei bassi»."},
          {"cbBassBoost", "00010", "Effetti e mix non creano file audio temporanei."}}},
        {"no partner comes back while another box excludes it", "01010",
         {{"cbBassBoost", "10010", ""},
          {"cbMidLowBoost", "01010", ""},
          {"cbBassMulti", "01110", ""},
          {"cbMidLowBoost", "00110", ""},
          {"cbBassMulti", "00010", ""}}},
        {"chorus and stereo widening", "00010",
         {{"cbStereoWiden", "00001", "«Allargamento stereo» è in contrasto: disattivata «Chorus»."},
          {"cbStereoWiden", "00010", "Riattivata «Chorus»."},
          {"cbChorus", "00000", ""},
          {"cbStereoWiden", "00001", ""}}},
    };
    for (const TCaso& C : Casi) {
        SCOPED_TRACE(C.Nome);
        TFOptionsForm D;
        TPlayerOptions O;
        // The digits of Iniziale stand in the order of KBox, so both must change together.
        O.BassBoost = C.Iniziale[0] == '1';
        O.MidLowBoost = C.Iniziale[1] == '1';
        O.BassMulti = C.Iniziale[2] == '1';
        O.Chorus = C.Iniziale[3] == '1';
        O.StereoWiden = C.Iniziale[4] == '1';
        D.LoadFromOptions(O);
        for (const TPasso& P : C.Passi) {
            SCOPED_TRACE(P.Box);
            // click() counts as the user's action and sets the exclusion going, which loading the
            // options does not.
            D.findChild<QCheckBox*>(P.Box)->click();
            std::string Stato;
            for (const char* B : KBox) Stato += D.findChild<QCheckBox*>(B)->isChecked() ? '1' : '0';
            EXPECT_EQ(Stato, P.Stato);
            // An empty Info means that the caption is not compared at that step.
            if (!P.Info.empty()) { EXPECT_EQ(T(D.lblSoundInfo), P.Info); }
        }
        // After the last step of this case no box may still be waiting to come back.
        if (std::string(C.Nome).starts_with("no partner")) { EXPECT_TRUE(D.ConflictLog.empty()); }
    }

    // A box of no pair leaves the others alone and the caption as it was.
    TFOptionsForm D;
    D.cbReverb->click();
    EXPECT_EQ(T(D.lblSoundInfo), "Effetti e mix non creano file audio temporanei.");
}

TEST_F(Opzioni, TheExclusionActsOnTheUsersChangesOnlyAndALoadForgetsIt) {
    TFOptionsForm D;
    TPlayerOptions O;
    O.Chorus = O.StereoWiden = true;  // a hand-edited file
    D.LoadFromOptions(O);
    // Loading shows the file as it stands, even with both partners on, and reading the controls
    // back returns the same pair. The rule applies from the user's next click.
    EXPECT_TRUE(D.cbChorus->isChecked());
    EXPECT_TRUE(D.cbStereoWiden->isChecked());
    TPlayerOptions Letto;
    D.ControlsToOptions(Letto);
    EXPECT_TRUE(Letto.Chorus && Letto.StereoWiden);

    // setChecked() does not count as a click, so it prepares the state without starting the
    // exclusion. The click on the next line does start it and leaves an entry in the log.
    D.cbMidLowBoost->setChecked(true);
    D.cbBassBoost->click();
    EXPECT_FALSE(D.ConflictLog.empty());
    D.LoadFromOptions(DefaultPlayerOptions());
    EXPECT_TRUE(D.ConflictLog.empty());
    EXPECT_EQ(T(D.lblSoundInfo), "Effetti e mix non creano file audio temporanei.");
    D.cbBassBoost->click();  // nothing was switched off by this load
    EXPECT_FALSE(D.cbMidLowBoost->isChecked());
}

TEST_F(Opzioni, EveryOptionGoesThroughTheDialogAndOutOfRangeValuesAreLimited) {
    TFOptionsForm D;
    const TPlayerOptions O = Diverse();
    D.LoadFromOptions(O);
    TPlayerOptions Letto;
    D.ControlsToOptions(Letto);
    // Compared as settings text, so that one check covers the options with a control and those the
    // dialog merely carries through, such as the reverb file.
    EXPECT_EQ(Chiavi(Letto), Chiavi(O));

    struct TCaso {
        int Stile, Chitarre, StileLetto, ChitarreLette;
    };
    // A style outside 0 to 14 goes back to 0, so 20 reads as 0. The main window's style list
    // behaves differently and takes the nearest end. The guitar level is limited to 1 to 10: 0
    // becomes 1 and 99 becomes 10.
    for (const TCaso& C : {TCaso{12, 5, 12, 5}, TCaso{20, 0, 0, 1}, TCaso{-1, 99, 0, 10}, TCaso{14, 10, 14, 10}}) {
        TPlayerOptions P;
        P.MidiStyle = C.Stile;
        P.GuitarLevel = C.Chitarre;
        D.LoadFromOptions(P);
        D.ControlsToOptions(Letto);
        EXPECT_EQ(Letto.MidiStyle, C.StileLetto) << C.Stile;
        EXPECT_EQ(Letto.GuitarLevel, C.ChitarreLette) << C.Chitarre;
    }
    // Moving the slider alone has to rewrite its caption.
    D.tbGuitarLevel->setValue(7);
    EXPECT_EQ(T(D.lblGuitarLevel), "Intensità correzioni chitarre: 7");
}

TEST_F(Opzioni, CaptionLabelsToggleTheirBoxUnlessItIsDisabled) {
    TFOptionsForm D;
    QLabel* L = nullptr;
    // The box has no text of its own. Its caption is a separate label tied to it as a buddy, and
    // that tie is how the test finds it.
    for (QLabel* E : D.findChildren<QLabel*>())
        if (E->buddy() == D.cbGroove) L = E;
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(T(L), "Applica groove leggero alle parti meccaniche");
    EXPECT_TRUE(D.cbGroove->text().isEmpty());
    EXPECT_TRUE(D.cbGroove->isChecked());
    Clic(L);
    EXPECT_FALSE(D.cbGroove->isChecked());
    // The box is off at this point, so a click that got through would turn it on and be noticed.
    D.cbGroove->setEnabled(false);
    Clic(L);
    EXPECT_FALSE(D.cbGroove->isChecked());

    // A caption click is the user's change: the exclusion follows it.
    for (QLabel* E : D.findChildren<QLabel*>())
        if (E->buddy() == D.cbStereoWiden) Clic(E);
    // A new dialog starts with chorus on and stereo widening off, so this one click has to change
    // both.
    EXPECT_TRUE(D.cbStereoWiden->isChecked());
    EXPECT_FALSE(D.cbChorus->isChecked());
}

TEST_F(Opzioni, TheOutputListsComeFromTheSystemAndKeepAChoiceThatIsNotConnected) {
    {
        TFOptionsForm D;
        // The internal synthesizer is entry 0, followed by the ports in the order the sequencer
        // gives them.
        EXPECT_EQ(Voci(D.cbMidiOutDevice), (std::vector<std::string>{"Interna (FluidSynth)", "Synth:Porta", "Expander"}));
        EXPECT_EQ(Voci(D.cbAudioOut), (std::vector<std::string>{"Automatica (uscita attiva all'avvio): Casse", "Casse",
                                                                 "Cuffie USB"}));
        // Runs parallel to the entries of the list. The empty id stands for the automatic choice,
        // whose text names the output that is active.
        EXPECT_EQ(D.AudioOutIds, (std::vector<std::string>{"", "casse", "cuffie"}));
        EXPECT_EQ(D.cbAudioOut->currentIndex(), 0);
        EXPECT_FALSE(D.cbAudioOut->isHidden());

        TPlayerOptions O;
        O.MidiOutDevice = "Expander";
        D.LoadFromOptions(O);
        EXPECT_EQ(D.cbMidiOutDevice->currentIndex(), 2);
        O.MidiOutDevice = "Tastiera:USB";  // stored, but unplugged
        D.LoadFromOptions(O);
        // The mark is for the eye alone. Reading the controls returns the stored name without it,
        // so pressing Apply with the keyboard unplugged does not lose the choice.
        EXPECT_EQ(D.cbMidiOutDevice->currentText().toStdString(), "Tastiera:USB (non collegata)");
        TPlayerOptions Letto;
        D.ControlsToOptions(Letto);
        EXPECT_EQ(Letto.MidiOutDevice, "Tastiera:USB");
        D.cbMidiOutDevice->setCurrentIndex(0);
        D.ControlsToOptions(Letto);
        // The internal synthesizer is stored as an empty name and not as the translated text of
        // its entry.
        EXPECT_EQ(Letto.MidiOutDevice, "");
    }
    // The chosen output is read when the dialog is built, so each choice is followed by a dialog
    // of its own.
    ImpostaUscitaAudio("cuffie");
    {
        TFOptionsForm D;
        EXPECT_EQ(D.cbAudioOut->currentIndex(), 2);
    }
    ImpostaUscitaAudio("hdmi");
    {
        TFOptionsForm D;
        EXPECT_EQ(D.cbAudioOut->currentText().toStdString(), "Uscita scelta (non collegata)");
        // An id that the system does not list gets an extra entry at the end, and its id is added
        // to the parallel list as well.
        EXPECT_EQ(D.AudioOutIds.back(), "hdmi");
    }
    // No outputs at start: no choice is offered.
    Uscite.clear();
    // Emptying the list is not enough, because the outputs found earlier are remembered until the
    // next refresh.
    AggiornaUscitaPredefinita();
    TFOptionsForm D;
    // isHidden() tells whether the control itself was hidden. isVisible() would be false for the
    // whole dialog, which is never shown here.
    EXPECT_TRUE(D.cbAudioOut->isHidden());
    EXPECT_TRUE(D.lblAudioOut->isHidden());
}

TEST_F(Opzioni, ThePortsAndTheListsAreShownInEnglish) {
    ImpostaLingua(1);
    // A device with a blank name and no port name gets a numbered one. It is set before the dialog
    // is built, which is when the ports are listed.
    Porte = {{20, 0, " ", ""}};
    TFOptionsForm D;
    EXPECT_EQ(D.windowTitle().toStdString(), "MIDI/KAR options");
    EXPECT_EQ(Voci(D.cbMidiOutDevice), (std::vector<std::string>{"Internal (FluidSynth)", "MIDI device 1"}));
    EXPECT_EQ(D.cbAudioOut->itemText(0).toStdString(), "Automatic (output active at startup): Casse");
    // The caption comes from the label beside the box, and the conflict message below uses this
    // same text.
    EXPECT_EQ(D.ControlCaption(D.cbBassBoost), "Bass boost");
    D.cbMidLowBoost->setChecked(true);
    D.cbBassBoost->click();
    EXPECT_EQ(T(D.lblSoundInfo), "«Bass boost» conflicts: turned off «Low-mid boost».");
}

TEST_F(Opzioni, DefaultsKeepTheMainWindowsChoicesAndTheAudioOutput) {
    TFOptionsForm D;
    D.LoadFromOptions(Diverse());
    // The audio output is not part of the options structure, and the Defaults button must leave it
    // where the user put it.
    D.cbAudioOut->setCurrentIndex(2);
    D.cbMidLowBoost->setChecked(true);
    D.cbBassBoost->click();
    D.btnDefaults->click();
    TPlayerOptions Letto;
    D.ControlsToOptions(Letto);
    // Starts from the defaults and puts back the five fields that the button does not reset: the
    // style, the three rearrangement choices and the reverb file.
    TPlayerOptions Atteso = DefaultPlayerOptions();
    Atteso.MidiStyle = 12;
    Atteso.MidiRearrange = false;
    Atteso.MidiKeepInstr = true;
    Atteso.MidiRitocco = true;
    Atteso.ReverbIr = "sala.wav";  // DrumKit, DryDrums and the MIDI output take their defaults
    EXPECT_EQ(Chiavi(Letto), Chiavi(Atteso));
    EXPECT_EQ(D.cbAudioOut->currentIndex(), 2);
    EXPECT_TRUE(D.ConflictLog.empty());
    EXPECT_EQ(T(D.lblSoundInfo), "Effetti e mix non creano file audio temporanei.");
}

TEST_F(Opzioni, ApplyHandsBackTheEditedOptionsAndCancelLeavesThem) {
    struct TCaso {
        const char* Pulsante;  // "" = Esc
        bool Applicate, Predefinite;
        std::string Uscita;
    };
    for (const TCaso& C : {TCaso{"Applica", true, false, "cuffie"}, TCaso{"Salva come predefinite", true, true, "cuffie"},
                           TCaso{"Annulla", false, false, ""}, TCaso{"", false, false, ""}}) {
        SCOPED_TRACE(C.Pulsante);
        // An accepted case leaves "cuffie" as the chosen output, which would hide a wrong result
        // in the next one.
        ImpostaUscitaAudio("");
        const std::string Bottone = C.Pulsante;
        // Prepared before the call, because ModificaOpzioni() does not return until the dialog is
        // closed. The button's name is copied into the handler, which runs inside that call.
        test::AlProssimoModale([Bottone](QDialog* Dlg) {
            auto* F = static_cast<TFOptionsForm*>(Dlg);
            F->cbHumanization->setChecked(false);
            F->tbGuitarLevel->setValue(9);
            F->cbAudioOut->setCurrentIndex(2);
            if (Bottone.empty()) {
                QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(Dlg, &Esc);
            } else if (QPushButton* B = test::Pulsante(Dlg, QString::fromStdString(Bottone))) {
                B->click();
            }
        });
        // Prima goes in and Nuove comes out. They start with different values, so a cancelled
        // dialog that copied the input would be noticed.
        TPlayerOptions Prima = Diverse(), Nuove = DefaultPlayerOptions();
        bool Predefinite = false;
        const bool Applicate = ModificaOpzioni(nullptr, Prima, Nuove, Predefinite);
        EXPECT_EQ(Applicate, C.Applicate);
        EXPECT_EQ(Predefinite, C.Predefinite);
        // The output takes effect when the dialog is accepted. With Cancel or Esc the choice made
        // in the list is dropped with the rest.
        EXPECT_EQ(UscitaAudioScelta(), C.Uscita);
        if (C.Applicate) {
            // Only the two edited fields may differ from the input, so options without a control
            // have to survive the dialog.
            TPlayerOptions Atteso = Diverse();
            Atteso.Humanization = false;
            Atteso.GuitarLevel = 9;
            EXPECT_EQ(Chiavi(Nuove), Chiavi(Atteso));
        } else {
            EXPECT_EQ(Chiavi(Nuove), Chiavi(DefaultPlayerOptions())) << "untouched";
        }
    }
}

TEST_F(Opzioni, HelpOpensTheOptionsPageAtTheControlsSection) {
    TFOptionsForm D;
    QLabel* Groove = nullptr;
    for (QLabel* E : D.findChildren<QLabel*>())
        if (E->buddy() == D.cbGroove) Groove = E;
    // A caption shares the section of its control, while the box of sound effects and its info
    // line lead to the introduction. An empty anchor means the page opens at the top, as it does
    // when no control is given.
    const std::pair<QWidget*, std::string> Casi[] = {
        {D.tbGuitarLevel, "opt-strumenti"},  {D.cbInstrumentCorrections, "opt-strumenti"},
        {Groove, "opt-groove"},              {D.cbMidiOutDevice, "opt-uscita-midi"},
        {D.lblMidiOutDevice, "opt-uscita-midi"}, {D.cbTube, "opt-valvola"},
        {D.gbSound, "intro-dsp"},            {D.lblSoundInfo, "intro-dsp"},
        {D.btnOk, "pulsanti"},               {D.cbMidLowBoost, "opt-medio-bassi"},
        {D.cbAudioOut, ""},                  {D.lblGuitarLevel, ""},
        {D.lblDescription, ""},              {nullptr, ""},
    };
    for (const auto& [W, Ancora] : Casi) EXPECT_EQ(OptionsHelpAnchor(W), Ancora) << (W ? W->objectName().toStdString() : "none");

    // Every control has the menu, and its item opens "opzioni.html".
    for (QWidget* W : D.findChildren<QWidget*>())
        if (W->isWidgetType() && W->window() == &D) { EXPECT_NE(MenuPopup(W), nullptr) << W->objectName().toStdString(); }
    std::vector<std::string> Messaggi;
    std::vector<QUrl> Aperti;
    // Both ways of answering are intercepted, so no browser and no message box opens. The previous
    // handlers are kept to be put back.
    const TMostraMessaggioHelp Prima = ImpostaMessaggioHelp([&](const std::string& M) { Messaggi.push_back(M); });
    const TApriUrl PrimaUrl = ImpostaApriUrl([&](const QUrl& U) {
        Aperti.push_back(U);
        return true;
    });
    // Opening the menu records which control it was opened for, and that must still be known after
    // the menu has been hidden, when its item is triggered.
    ApriMenuPopup(D.HelpMenu, D.tbGuitarLevel, 10, 10);
    D.HelpMenu->hide();
    EXPECT_EQ(ControlloDelMenu(D.HelpMenu->actions().at(0)), D.tbGuitarLevel);
    D.HelpMenu->actions().at(0)->trigger();
    // Put back before the assertion below, which can leave the test early. The handlers refer to
    // its local lists.
    ImpostaMessaggioHelp(Prima);
    ImpostaApriUrl(PrimaUrl);
    // Exactly one answer is allowed: the page when the help is installed, or else a message that
    // names it.
    ASSERT_EQ(Messaggi.size() + Aperti.size(), 1u);
    if (Aperti.empty()) {
        EXPECT_NE(Messaggi[0].find("opzioni.html"), std::string::npos) << Messaggi[0];
    } else {
        // The browser gets the bridge page, which sends it on to the section.
        std::ifstream F(Aperti[0].toLocalFile().toStdString());
        // The extra parentheses around the first iterator keep the line from being read as the
        // declaration of a function.
        const std::string Ponte((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
        EXPECT_NE(Ponte.find("opzioni.html#opt-strumenti"), std::string::npos) << Ponte;
    }
}

TEST(OptionsPlace, CentredInTheWorkAreaAndNeverLargerThanIt) {
    struct TCaso {
        TRett Area;
        TRett Atteso;
    };
    // The first area leaves (1600 - 1120) / 2 = 240 and (1000 - 728) / 2 = 136. In the second 801
    // / 2 is cut to 400 and 243 / 2 to 121, which are added to the area's corner at 1600 and 30.
    // In the last one the width is centred while the height is cut to 700.
    const TCaso Casi[] = {
        {RettDaDimensioni(0, 0, 1600, 1000), RettDaDimensioni(240, 136, 1120, 728)},
        {RettDaDimensioni(1600, 30, 1921, 971), RettDaDimensioni(2000, 151, 1120, 728)},  // halves towards zero
        {RettDaDimensioni(0, 0, 800, 600), RettDaDimensioni(0, 0, 800, 600)},
        {RettDaDimensioni(-1024, 40, 1024, 700), RettDaDimensioni(-1024, 40, 1024, 700)},
        {RettDaDimensioni(0, 0, 1280, 700), RettDaDimensioni(80, 0, 1120, 700)},
    };
    for (const TCaso& C : Casi) EXPECT_EQ(PosizioneOpzioni(C.Area, 1120, 728), C.Atteso) << C.Area.Left;
}

// The options button of the main window.
struct OptionsButton : Opzioni {
    test::TempDir Dir;
    // A pointer, so that SetUp() can set the variable after the base fixture has run and
    // TearDown() can release it at a chosen moment.
    std::unique_ptr<test::Ambiente> Config;
    test::TOfflineDriver Out;

    void SetUp() override {
        Opzioni::SetUp();
        // Comes before the language is saved, which would otherwise be written to the real
        // configuration of whoever runs the tests.
        Config = std::make_unique<test::Ambiente>("XDG_CONFIG_HOME", (Dir.Path() / "config").c_str());
        SalvaImpostazioneLingua("it");
    }
    void TearDown() override {
        Opzioni::TearDown();
        Config.reset();
    }
    std::unique_ptr<TFMain> Finestra() {
        auto W = std::make_unique<TFMain>();
        // Set before anything plays. The window must be destroyed before Out, which holds because
        // tests keep it in a local variable.
        W->Engine->UscitaEsterna = &Out;
        return W;
    }
    // Presses the options button and answers the dialog with Pulsante after
    // switching the stereo widening on.
    static void Opzioni_(TFMain& W, const char* Pulsante) { Rispondi_(W, "cbStereoWiden", Pulsante); }
    // The same with the check box named Casella.
    static void Rispondi_(TFMain& W, const char* Casella, const char* Pulsante) {
        const QString B = QString::fromUtf8(Pulsante);
        const QString Nome = QString::fromUtf8(Casella);
        // Armed before the button is pressed, since the click below returns only after the dialog
        // has closed. The two names are copied into the handler.
        test::AlProssimoModale([B, Nome](QDialog* Dlg) {
            if (auto* Box = Dlg->findChild<QCheckBox*>(Nome)) Box->click();
            if (QPushButton* P = test::Pulsante(Dlg, B)) P->click();
            else Dlg->reject();  // no such button: the test fails instead of waiting
        });
        W.btnOptions->click();
    }
    // Four beats of piano at 120 bpm.
    static std::string Canzone(const fs::path& Path) {
        fs::create_directories(Path.parent_path());
        test::TrackBuilder M;
        M.Tempo(0, 500000).Program(0, 0, 0);
        // A note starts 40 ticks after the previous one ends and lasts 440, so a beat is 480 ticks
        // and the last note ends at 3 * 480 + 440 = 1880.
        for (int Q = 0; Q < 4; ++Q) M.NoteOn(Q == 0 ? 0 : 40, 0, 60 + Q, 100).NoteOff(440, 0, 60 + Q);
        return test::SmfBuilder().Format(0).Division(480).Track(M.End(0)).Write(Path.string());
    }
};

TEST_F(OptionsButton, SavedDefaultsReadBackAsTheSameOptions) {
    auto W = Finestra();
    // Set in the window and not in the dialog, so they show that options already in use pass
    // through it into the settings file.
    W->Options.GuitarLevel = 3;
    W->Options.MidiOutDevice = "Synth:Porta";
    Opzioni_(*W, "Salva come predefinite");
    EXPECT_TRUE(W->Options.StereoWiden);
    // The helper clicked the stereo widening alone. Chorus went off through the exclusion, and
    // that has to reach the window as well.
    EXPECT_FALSE(W->Options.Chorus);
    EXPECT_EQ(T(W->lblPlayerStatus), "Opzioni salvate come predefinite");
    const TTrackProfile Letto = LoadSettings();
    EXPECT_EQ(Chiavi(Letto.Options), Chiavi(W->Options));
    EXPECT_EQ(Letto.Options.GuitarLevel, 3);

    // Cancel changes nothing, on screen or on disk.
    const std::string Prima = Chiavi(W->Options);
    // The helper switches the stereo widening back off before it cancels, so there is a real
    // change to throw away.
    Opzioni_(*W, "Annulla");
    EXPECT_EQ(Chiavi(W->Options), Prima);
    EXPECT_EQ(Chiavi(LoadSettings().Options), Prima);
}

// With a song active the options are the song's: "Applica" keeps them in
// its profile alone, "Salva come predefinite" in the profile and in the
// settings file, which songs without a profile then take. A playing song
// whose preparation reads the changed option is prepared again.
TEST_F(OptionsButton, WithASongActiveTheOptionsGoToItsProfileAndToTheDefaultsWhenSavedAsThem) {
    struct Caso {
        const char* Pulsante;
        const char* Casella;  // the box clicked in the dialog
        // When set, the song is started before the dialog opens, to check that the change reaches
        // it while it plays.
        bool Suona;
        bool Predefinite;  // the settings file takes them too
        const char* Stato;
    };
    const Caso Casi[] = {
        {"Salva come predefinite", "cbStereoWiden", false, true, "Opzioni salvate come predefinite"},
        {"Applica", "cbStereoWiden", false, false, "Opzioni MIDI/KAR salvate per il brano"},
        {"Salva come predefinite", "cbGroove", true, true, "Opzioni aggiornate durante la riproduzione"},
    };
    int N = 0;
    for (const Caso& C : Casi) {
        SCOPED_TRACE(std::string(C.Pulsante) + " " + C.Casella);
        // Each case with settings of its own.
        const fs::path Cartella = Dir.Path() / ("caso" + std::to_string(N++));
        // Replaces the fixture's folder for this round. It is declared before the window, so it is
        // still in force when the window is destroyed.
        const test::Ambiente Impostazioni("XDG_CONFIG_HOME", (Cartella / "config").c_str());
        // The new folder is empty, so the language has to be stored again for the Italian texts in
        // Casi.
        SalvaImpostazioneLingua("it");
        const std::string Brano = Canzone(Cartella / "brano.mid");
        const std::string Altro = Canzone(Cartella / "altro.mid");
        auto W = Finestra();
        W->SoundFontPath = KSoundFont;
        for (const std::string& S : {Brano, Altro}) {
            W->PlaylistPaths.push_back(S);
            W->lbPlaylist->AddItem(fs::path(S).filename().string());
        }
        W->lbPlaylist->SetItemIndex(0);
        // SelectTrack() makes the selected row the active song, which decides whether the options
        // go to a profile.
        W->SelectTrack();
        ASSERT_EQ(W->ActiveSongPath, Brano);
        int Aperture = 0;
        // An opening of the output stands for one preparation of a song. The difference between
        // two counts shows whether the song was prepared again.
        Out.OnApri = [&](TFluidSynthEngine&) { ++Aperture; };
        if (C.Suona) {
            W->btnPlayClick();
            ASSERT_TRUE(W->Engine->IsPlaying()) << T(W->lblPlayerStatus);
            // Some audio is rendered so that the options change in the middle of the song and not
            // before its first note.
            ASSERT_TRUE(Out.RenderSecondi(0.2));
        }
        const int AperturePrima = Aperture;
        const TPlayerOptions Prima = W->Options;
        // Read from disk before the dialog opens, so the case that must not touch the settings
        // file has something to be compared with.
        const std::string PredefinitePrima = Chiavi(LoadSettings().Options);

        Rispondi_(*W, C.Casella, C.Pulsante);
        ASSERT_NE(Chiavi(W->Options), Chiavi(Prima)) << "the dialog changed nothing";
        EXPECT_EQ(T(W->lblPlayerStatus), C.Stato);
        // Read back from the song's own file, with plain defaults as the base, so an option
        // missing from the profile would show as a difference.
        EXPECT_EQ(Chiavi(LoadTrackProfile(Brano, DefaultTrackProfile()).Options), Chiavi(W->Options))
            << "the song's profile";
        EXPECT_FALSE(W->ProfileDirty);
        const std::string Nuove = Chiavi(W->Options);
        EXPECT_EQ(Chiavi(LoadSettings().Options), C.Predefinite ? Nuove : PredefinitePrima) << "the settings file";
        if (C.Suona) {
            EXPECT_EQ(Aperture, AperturePrima + 1) << "one new preparation";
            // The new value must have reached the engine, and the next line makes sure that it did
            // change.
            EXPECT_EQ(W->Engine->MidiFixOptions.Groove, W->Options.Groove);
            EXPECT_NE(W->Options.Groove, Prima.Groove);
            EXPECT_TRUE(W->Engine->IsPlaying());
            // Stopped here so that the other song is selected with an idle transport, as in the
            // cases that do not play.
            W->btnStopClick();
        } else {
            EXPECT_EQ(Aperture, AperturePrima) << "nothing plays, nothing is prepared";
        }

        // A song without a profile takes the defaults.
        W->lbPlaylist->SetItemIndex(1);
        W->SelectTrack();
        ASSERT_EQ(W->ActiveSongPath, Altro);
        EXPECT_EQ(Chiavi(W->Options), C.Predefinite ? Nuove : PredefinitePrima);
        // Taking the defaults for a song must not write a profile for it, or later changes to the
        // defaults would no longer reach that song.
        EXPECT_FALSE(fs::exists(ProfileFileName(Altro)));
    }
}

TEST_F(OptionsButton, ASaveThatFailsIsTold) {
    auto W = Finestra();
    // The settings folder cannot be made: a file stands where it should go.
    std::ofstream(Dir.Path() / "bloccata") << "x";
    // Set after the window has been built with working settings, so the save is the step that
    // fails. A folder cannot be created below a regular file, whatever the rights of the user.
    const test::Ambiente Altrove("XDG_CONFIG_HOME", (Dir.Path() / "bloccata").c_str());
    Opzioni_(*W, "Salva come predefinite");
    EXPECT_TRUE(W->Options.StereoWiden) << "the options still apply";
    EXPECT_EQ(T(W->lblPlayerStatus), "Opzioni applicate, ma non è stato possibile salvarle");
}

} // namespace
} // namespace kiv
