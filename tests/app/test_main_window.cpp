/*
 * Drives real TFMain windows through their handlers and checks the captions, button states, timers
 * and files that result. Finestra() builds the window and points its engine at an offline driver,
 * so song time moves on when a test renders audio, and the captions are then refreshed by calling
 * PlaybackTimerTick() by hand. Settings and language are read while the window is constructed, so
 * a test that depends on stored values writes them before calling Finestra(). Rows reach the list
 * through Riga(), which skips the checks on files, or through FormDropFiles() and LoadPlaylist(),
 * which are themselves under test.
 */
#include "app/kiv_player_main.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolTip>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_playlist.h"
#include "app/kiv_player_popup.h"
#include "engine/kiv_player_audioout.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_widgets.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/app/kiv_test_qt.h"

namespace kiv {
namespace {

// A file expected on the machine. The row selection test skips its playing half when it is absent;
// the other tests that start a song require a running transport, so they fail without it.
const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

void App() { test::AssicuraApp(); }

// toStdString() gives UTF-8, the encoding the expected captions with accents and the middle dot
// are compared in.
std::string T(const QLabel* L) { return L->text().toStdString(); }
std::string T(const QAbstractButton* B) { return B->text().toStdString(); }

// Two seconds at 120 bpm: four quarter notes on a piano.
std::string ScriviCanzone(const std::string& Path) {
    test::TrackBuilder Tempo;
    Tempo.Tempo(0, 500000).TimeSig(0, 4, 2).End(0);
    test::TrackBuilder M;
    M.Program(0, 0, 0);
    // A note sounds for 400 ticks and the next starts 80 ticks later, which makes a beat of 480.
    // The first delta is 0, so the last NoteOff falls at 3 * 480 + 400 = 1840 ticks, that is 1840
    // / 480 * 0.5 = 1.917 seconds.
    for (int Q = 0; Q < 4; ++Q) M.NoteOn(Q == 0 ? 0 : 80, 0, 60 + 2 * Q, 100).NoteOff(400, 0, 60 + 2 * Q);
    M.End(0);
    return test::SmfBuilder().Format(1).Division(480).Track(Tempo).Track(M).Write(Path);
}

// A private configuration folder (settings, language) for every window.
struct MainWindow : ::testing::Test {
    test::TempDir Dir;
    // Declared after Dir because its initialiser calls Dir.Path(). Members are destroyed in
    // reverse order, so the folder outlives the environment setting that points into it.
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    test::TOfflineDriver Out;  // outlives the window's engine, which closes it

    void SetUp() override {
        // Qt cannot build a widget without an application object, so this comes before any window.
        App();
        // Written to the private folder before a window exists, because the constructor takes its
        // language from there. Without it the Italian captions expected below would depend on the
        // default choice.
        SalvaImpostazioneLingua("it");
    }
    // The language belongs to the process and not to the window, so a test that ends in English
    // would hand it on to the next one.
    void TearDown() override { ImpostaLingua(0); }

    std::unique_ptr<TFMain> Finestra() {
        auto W = std::make_unique<TFMain>();
        // Has to be set before the first Play, which opens the output. Two windows of one test
        // share the same driver.
        W->Engine->UscitaEsterna = &Out;
        return W;
    }
    // Adds a row and selects it without looking at the file, so a test can offer a missing or
    // unsupported song. The path list and the visible list are parallel, row for row, and must
    // grow together. No selection handler is called here: a test that needs ActiveSongPath sets it
    // or lets Play deal with the row.
    void Riga(TFMain& W, const std::string& Path) {
        W.PlaylistPaths.push_back(Path);
        W.lbPlaylist->AddItem(std::filesystem::path(Path).filename().string());
        W.lbPlaylist->SetItemIndex(W.lbPlaylist->Count() - 1);
    }
};

TEST_F(MainWindow, MainWindowBuildsItsControlsInItalianAndSwitchesToEnglish) {
    auto W = Finestra();
    EXPECT_EQ(W->size(), QSize(1000, 764));
    EXPECT_EQ(W->minimumSize(), QSize(1000, 692));
    EXPECT_EQ(W->windowTitle().toStdString(), "kiv-player " + VersioneApp());
    EXPECT_EQ(W->pnlPlayer->geometry(), QRect(12, 664, 976, 90));
    EXPECT_EQ(W->lbPlaylist->geometry(), QRect(16, 100, 548, 360));
    EXPECT_EQ(W->lbPlaylist->parentWidget(), W->pnlPlaylist);
    EXPECT_EQ(W->cbMainStyle->parentWidget(), W->pnlImport);
    EXPECT_EQ(W->pnlHeader->palette().color(QPalette::Window), ColoreQt(0x452920));
    EXPECT_EQ(W->lblSelectedTitle->palette().color(QPalette::WindowText), ColoreQt(0x14FF39));
    EXPECT_EQ(W->pbProgress->maximum(), 1000);
    // Entry 1 is Italian, the language SetUp() stored, and entry 2 is English.
    EXPECT_EQ(W->cbLanguage->currentIndex(), 1);

    EXPECT_EQ(T(W->lblPlayerStatus), "Pronto · FluidSynth si inizializza alla riproduzione");
    EXPECT_EQ(T(W->lblTopStatus), "Motore audio: in attesa");
    EXPECT_EQ(T(W->lblPlaylistTitle), "La tua playlist");
    EXPECT_EQ(T(W->lblDuration), "Durata --:--");
    EXPECT_EQ(T(W->lblPlaybackPosition), "00:00");
    EXPECT_FALSE(W->btnPause->isEnabled());
    EXPECT_FALSE(W->btnStop->isEnabled());
    EXPECT_FALSE(W->PlaybackTimer->isActive());
    EXPECT_TRUE(W->MonitorTimer->isActive());
    // The reserve SoundFont may or may not be installed beside the program, so the expected
    // caption follows the same lookup.
    const std::string Riserva = CercaCartellaApp("FluidR3 GM.sf2");
    if (std::filesystem::is_regular_file(Riserva))
        EXPECT_EQ(T(W->lblSoundFontName), "FluidR3 GM.sf2");
    else
        EXPECT_EQ(T(W->lblSoundFontName), "Nessun file selezionato");

    // Changing the index runs the combo box's handler, which stores the new code and rewrites the
    // captions of the open window at once.
    W->cbLanguage->setCurrentIndex(2);
    EXPECT_EQ(LeggiImpostazioneLingua(), "en");
    EXPECT_EQ(W->cbLanguage->currentIndex(), 2);
    EXPECT_EQ(T(W->lblPlaylistTitle), Traduci("La tua playlist"));
    // Traduci() could hand back the Italian key, and the comparison above would then hold with
    // nothing translated. The inequality rules that out.
    EXPECT_NE(T(W->lblPlaylistTitle), "La tua playlist");
    EXPECT_NE(T(W->btnPause), "Pausa");

    // A window opened in English starts in English.
    auto W2 = Finestra();
    EXPECT_EQ(T(W2->lblPlayerStatus), Traduci("Pronto · FluidSynth si inizializza alla riproduzione"));
    EXPECT_NE(T(W2->lblPlayerStatus), "Pronto · FluidSynth si inizializza alla riproduzione");
}

TEST_F(MainWindow, HintsShowBlackOnLightAfter400MsAndStayEightSeconds) {
    auto W = Finestra();
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), ColoreQt(0xE0F4FF));
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipText), QColor(Qt::black));
    // Qt asks the style of the widget for the delay before a hint, so the value is read the same
    // way here, in milliseconds.
    EXPECT_EQ(W->cbLanguage->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, W->cbLanguage), 400);

    W->show();
    // A help event sent straight to the control opens the hint at once, without a mouse or the 400
    // ms wait.
    QHelpEvent Aiuto(QEvent::ToolTip, QPoint(5, 5), W->cbLanguage->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(W->cbLanguage, &Aiuto);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text().toStdString(), "Lingua / Language");
    // The hint's own timer says when it hides.
    std::vector<int> Intervalli;
    // QToolTip does not tell how long a hint will stay. The test finds the visible QTipLabel, Qt's
    // own hint widget, and asks the event dispatcher which timers run for it. Eight seconds show
    // up as an interval of 8000.
    for (QWidget* X : QApplication::topLevelWidgets())
        if (X->inherits("QTipLabel") && X->isVisible())
            for (const auto& Timer : QAbstractEventDispatcher::instance()->registeredTimers(X))
                Intervalli.push_back(Timer.interval);
    EXPECT_NE(std::find(Intervalli.begin(), Intervalli.end(), 8000), Intervalli.end());
    // The hint is a top-level widget of its own, so hiding the window is not relied on to remove
    // it.
    QToolTip::hideText();
    W->hide();
}

TEST_F(MainWindow, OnAShortScreenTheWindowOpensShorterWithTheAudioRowsMovedUp) {
    auto W = Finestra();
    QScreen* Schermo = W->screen();
    ASSERT_NE(Schermo, nullptr);
    const int Area = Schermo->availableGeometry().height();
    const double D = W->logicalDpiX();
    // The design height in pixels of this screen: 764 at 96 dpi, and 764 * 120 / 96 = 955 at 120
    // dpi.
    const int Design = static_cast<int>(Arrotonda(764 * D / 96.0));
    W->show();
    // The screen that runs the test decides which half is checked. At 96 dpi an available height
    // of 1080 leaves 1028, enough for 764, while 768 leaves 716 and the window has to open
    // shorter.
    if (Area - 52 >= Design) {
        EXPECT_EQ(W->height(), 764);
        EXPECT_EQ(W->btnTransposeDown->y(), 318);
    } else {
        EXPECT_LT(W->height(), 764);
        // The usual minimum must come down together with the height, or it could push the window
        // back past the edge of the screen.
        EXPECT_EQ(W->minimumHeight(), W->height());
        EXPECT_LT(W->btnTransposeDown->y(), 318);
        // Moving the rows up is enough only if the last one still ends inside the audio panel.
        EXPECT_LE(W->chkDrumDry->geometry().bottom(), W->pnlAudio->height());
    }
    W->hide();
}

TEST_F(MainWindow, MuteAndTranspositionCaptionsShowWhatTheSongWillUse) {
    auto W = Finestra();
    EXPECT_EQ(T(W->lblMuteGuide), "Muta guida: canale " + std::to_string(W->tbMuteGuide->value()));
    EXPECT_EQ(T(W->lblTransposeValue), "Originale");
    EXPECT_FALSE(W->btnTransposeReset->isEnabled());

    // Trasposizione is the stored value and Atteso what remains after the limit for the kind of
    // file. A MIDI song stops at 12, so 14 becomes 12, and an MP3 stops at 3, so 12 becomes 3. The
    // caption has the singular for one semitone up or down and a word of its own for zero.
    struct Caso { const char* Brano; int Trasposizione; int Atteso; const char* Testo; };
    const Caso Casi[] = {
        {"a.kar", 1, 1, "+1 semitono"},     {"a.kar", -3, -3, "-3 semitoni"},
        {"a.mid", 14, 12, "+12 semitoni"},  {"a.mp3", 12, 3, "+3 semitoni"},
        {"a.mp3", -1, -1, "-1 semitono"},   {"a.mid", 0, 0, "Originale"},
    };
    for (const Caso& C : Casi) {
        // The limit is chosen by the extension of the active song, so the path is set before the
        // profile is applied. The file need not exist.
        W->ActiveSongPath = Dir.File(C.Brano);
        TTrackProfile P = DefaultTrackProfile();
        P.Transpose = C.Trasposizione;
        // Channel 0 means that nothing is muted, which the caption shows as "nessuno".
        P.MuteGuideChannel = 0;
        P.MuteAccompanimentChannel = 10;
        W->ApplyProfileToUi(P);
        EXPECT_EQ(W->Transpose, C.Atteso) << C.Brano << " " << C.Trasposizione;
        EXPECT_EQ(T(W->lblTransposeValue), C.Testo);
        // The Up button goes off exactly at the limit: at 12 for a.mid it is disabled, at -3 for
        // a.kar it stays enabled.
        EXPECT_EQ(W->btnTransposeUp->isEnabled(), C.Atteso < TransposeLimit(C.Brano));
        EXPECT_FALSE(W->ProfileDirty) << "applying a profile marks nothing to save";
    }
    EXPECT_EQ(T(W->lblMuteGuide), "Muta guida: nessuno");
    EXPECT_EQ(T(W->lblMuteAccompaniment), "Muta accomp.: canale 10");
}

TEST_F(MainWindow, AtStartTheTranspositionShowsTheStoredGlobalValue) {
    TTrackProfile P = DefaultTrackProfile();
    P.Transpose = -2;
    // Stored before the window is built, since construction is the moment when the global value is
    // read. No song is active here, so nothing else can supply the -2.
    ASSERT_TRUE(SaveSettings(P));
    auto W = Finestra();
    EXPECT_EQ(W->Transpose, -2);
    EXPECT_EQ(T(W->lblTransposeValue), "-2 semitoni");
    EXPECT_TRUE(W->btnTransposeReset->isEnabled());
    EXPECT_FALSE(W->ProfileDirty);
}

TEST_F(MainWindow, AProfileStyleOutOfRangeSelectsTheNearestEndOfTheStyleList) {
    auto W = Finestra();
    EXPECT_EQ(W->cbMainStyle->count(), 15);
    EXPECT_EQ(W->cbMainStyle->currentText().toStdString(), "Originale");
    // With 15 styles the valid indices run from 0 to 14. A stored 20 selects the last entry and -4
    // the first, so a damaged profile cannot leave the list without a selection.
    const std::pair<int, const char*> Casi[] = {{3, "Pop"}, {20, "R&B"}, {-4, "Originale"}};
    for (const auto& [Stile, Nome] : Casi) {
        TTrackProfile P = DefaultTrackProfile();
        P.Options.MidiStyle = Stile;
        W->ApplyProfileToUi(P);
        EXPECT_EQ(W->cbMainStyle->currentText().toStdString(), Nome) << Stile;
    }
}

TEST_F(MainWindow, SettingsNamingAMissingSoundFontFallBackToTheOneBesideTheProgram) {
    TTrackProfile P = DefaultTrackProfile();
    P.SoundFont = Dir.File("sparito.sf2");
    ASSERT_TRUE(SaveSettings(P));
    auto W = Finestra();
    const std::string Riserva = CercaCartellaApp("FluidR3 GM.sf2");
    // Both outcomes are valid, depending on whether the reserve file is installed. With it, the
    // path in use and the settings in memory both change.
    if (std::filesystem::is_regular_file(Riserva)) {
        EXPECT_EQ(W->SoundFontPath, Riserva);
        EXPECT_EQ(W->GlobalSettings.SoundFont, Riserva);
        EXPECT_EQ(T(W->lblSoundFontName), "FluidR3 GM.sf2");
        // Reading the file again shows that the user's own choice is still stored, so it can be
        // found again if the SoundFont returns.
        EXPECT_EQ(LoadSettings().SoundFont, Dir.File("sparito.sf2")) << "the fallback is not saved";
    } else {
        // Without a reserve the missing path is kept and the caption marks it, which tells the
        // user which file is wanted.
        EXPECT_EQ(W->SoundFontPath, Dir.File("sparito.sf2"));
        EXPECT_EQ(T(W->lblSoundFontName), "sparito.sf2 (non trovato)");
    }
}

TEST_F(MainWindow, PlayThatCannotStartShowsWhyAndLeavesTheTransportIdle) {
    const std::string Canzone = ScriviCanzone(Dir.File("canzone.mid"));
    struct Caso {
        std::string Path, SoundFont, Stato;
    };
    // Neither note.txt nor manca.mid is ever written. The first is still refused for its format,
    // which shows that the extension is looked at before the file. An empty Path adds no row, so
    // that Play has nothing selected.
    const Caso Casi[] = {
        {"", KSoundFont, "Aggiungi o seleziona prima un brano"},
        {Dir.File("note.txt"), KSoundFont, "Formato non supportato"},
        {Dir.File("manca.mid"), KSoundFont, ""},  // the engine's own text
        {Canzone, Dir.File("manca.sf2"), "SoundFont non trovato: " + Dir.File("manca.sf2")},
    };
    for (const Caso& C : Casi) {
        // A new window for each case, so that a status or a button state left by the previous
        // refusal cannot satisfy the checks.
        auto W = Finestra();
        if (!C.Path.empty()) Riga(*W, C.Path);
        W->SoundFontPath = C.SoundFont;
        W->btnPlayClick();
        // Read after the click, because the failed Play is what fills LastError.
        const std::string Atteso = C.Stato.empty() ? W->Engine->LastError : C.Stato;
        EXPECT_FALSE(Atteso.empty()) << C.Path;
        EXPECT_EQ(T(W->lblPlayerStatus), Atteso) << C.Path;
        EXPECT_FALSE(W->btnPause->isEnabled()) << C.Path;
        EXPECT_FALSE(W->btnStop->isEnabled()) << C.Path;
        EXPECT_FALSE(W->PlaybackTimer->isActive()) << C.Path;
        EXPECT_EQ(T(W->lblTopStatus), "Motore audio: in attesa") << C.Path;
        // rfind with position 0 tests for a prefix. The flag must be true for the last case and
        // false for the other refusals.
        EXPECT_EQ(W->StatusSoundFontMissing, C.Stato.rfind("SoundFont non trovato: ", 0) == 0) << C.Path;
    }
}

TEST_F(MainWindow, MidiSongPlaysPausesAndEndsWithRiproduzioneTerminata) {
    // The upper-case extension also checks that the format is recognised whatever the case of its
    // letters.
    const std::string Canzone = ScriviCanzone(Dir.File("Canzone.MID"));
    auto W = Finestra();
    Riga(*W, Canzone);
    W->SoundFontPath = KSoundFont;

    W->btnPlayClick();
    ASSERT_TRUE(W->btnStop->isEnabled()) << T(W->lblPlayerStatus);
    // Only the beginning is compared, since Play may join further notes to the status after a
    // middle dot.
    EXPECT_EQ(T(W->lblPlayerStatus).rfind("Riproduzione MIDI/KAR con FluidSynth", 0), 0u) << T(W->lblPlayerStatus);
    EXPECT_EQ(T(W->lblTopStatus), "Motore audio: FluidSynth");
    EXPECT_TRUE(W->PlaybackTimer->isActive());
    EXPECT_EQ(W->PlaybackTimer->interval(), 25);
    EXPECT_EQ(T(W->btnPause), "Pausa");
    EXPECT_EQ(T(W->lblDuration), "Durata 00:01");  // 1840 ticks at 120 bpm

    // A second Play while the first plays: inside it (the output opens in
    // the middle of Play) no tick runs and a Stop or tick from a handler is
    // held back.
    bool Aperto = false, TimerDurantePlay = true, InPlay = false;
    Out.OnApri = [&](TFluidSynthEngine&) {
        Aperto = true;
        TimerDurantePlay = W->PlaybackTimer->isActive();
        InPlay = W->InPlay();
        W->btnStopClick();
        W->PlaybackTimerTick();
    };
    W->btnPlayClick();
    // The handler refers to locals of this test, so it is taken off as soon as the Play it watches
    // has returned.
    Out.OnApri = nullptr;
    ASSERT_TRUE(Aperto);
    EXPECT_TRUE(InPlay);
    EXPECT_FALSE(TimerDurantePlay);
    EXPECT_FALSE(W->InPlay());
    EXPECT_TRUE(W->btnStop->isEnabled()) << "the Stop inside Play was ignored";
    EXPECT_TRUE(W->PlaybackTimer->isActive());
    EXPECT_EQ(T(W->lblPlayerStatus).rfind("Riproduzione MIDI/KAR con FluidSynth", 0), 0u);

    // One second out of 1.917 puts the bar near 1000 * 1.0 / 1.917 = 522. The wide bounds of 400
    // and 600 leave room for audio rendered in blocks.
    ASSERT_TRUE(Out.RenderSecondi(1.0));
    W->PlaybackTimerTick();
    EXPECT_EQ(T(W->lblPlaybackPosition), "00:01");
    EXPECT_GT(W->pbProgress->value(), 400);
    EXPECT_LT(W->pbProgress->value(), 600);

    W->btnPauseClick();
    EXPECT_EQ(T(W->btnPause), "Continua");
    // The tick while paused writes the pause status and must leave the timer running, so that the
    // captions move again after Continue without a restart.
    W->PlaybackTimerTick();
    EXPECT_EQ(T(W->lblPlayerStatus), "Riproduzione in pausa");
    EXPECT_TRUE(W->PlaybackTimer->isActive());
    W->btnPauseClick();
    EXPECT_EQ(T(W->btnPause), "Pausa");
    EXPECT_EQ(T(W->lblPlayerStatus), "Riproduzione MIDI/KAR con FluidSynth");

    Out.RenderFinoAllaFine(30.0, 0.2);
    // A precondition for what follows: if the engine were not past the last event, the check that
    // the position is held at the duration would prove nothing.
    ASSERT_GT(W->Engine->GetCurrentTick(), W->Engine->GetTotalTicks()) << "the song-end tail plays past the last event";
    // The end of the song is noticed by the tick, not by the engine's driver. This one call fills
    // the bar, stops the timer and disables Pause and Stop.
    W->PlaybackTimerTick();
    EXPECT_EQ(T(W->lblPlayerStatus), "Riproduzione terminata");
    EXPECT_EQ("Durata " + T(W->lblPlaybackPosition), T(W->lblDuration)) << "the position stops at the duration";
    EXPECT_EQ(W->pbProgress->value(), 1000);
    EXPECT_FALSE(W->PlaybackTimer->isActive());
    EXPECT_FALSE(W->btnPause->isEnabled());
    EXPECT_FALSE(W->btnStop->isEnabled());
    EXPECT_EQ(T(W->lblTopStatus), "Motore audio: FluidSynth");

    // The button is disabled by now, so the handler is called directly. A natural end leaves the
    // engine's name and the full bar on screen, and Stop is what clears them.
    W->btnStopClick();
    EXPECT_EQ(T(W->lblPlayerStatus), "Riproduzione arrestata");
    EXPECT_EQ(T(W->lblTopStatus), "Motore audio: in attesa");
    EXPECT_EQ(W->pbProgress->value(), 0);
}

TEST_F(MainWindow, ASongTransposedDownWithNotesOutOfRangeWarnsInTheStatusLineAfterPlay) {
    // A bass at 28 and 30 and a piano at 2 and 3: five semitones down sink
    // both bass notes below the instrument and push the piano out of MIDI.
    test::TrackBuilder M;
    M.Tempo(0, 500000).Program(0, 1, 33).Program(0, 0, 0);
    // The four notes follow one another, 240 ticks each, on channel 1 for the bass and channel 0
    // for the piano.
    for (int K : {28, 30}) M.NoteOn(0, 1, K, 100).NoteOff(240, 1, K);
    for (int K : {2, 3}) M.NoteOn(0, 0, K, 100).NoteOff(240, 0, K);
    const std::string Canzone = test::SmfBuilder().Format(0).Track(M.End(0)).Write(Dir.File("Basso.mid"));
    auto W = Finestra();
    Riga(*W, Canzone);
    // Riga() added the row without making the song active, so the test names it before setting the
    // transposition that Play will use.
    W->ActiveSongPath = Canzone;
    W->SoundFontPath = KSoundFont;
    // Changes the transposition as well as its caption. The bass notes become 28 - 5 = 23 and 30 -
    // 5 = 25, and the piano notes 2 - 5 = -3 and 3 - 5 = -2, below the lowest MIDI key, 0. That
    // gives two of each in the warning.
    W->UpdateTransposeCaption(-5);

    const std::string Avviso = "Attenzione: 2 note fuori dal registro MIDI con questa tonalità · "
                               "note sotto l'estensione alzate d'ottava: bassi (2)";
    W->btnPlayClick();
    ASSERT_TRUE(W->btnStop->isEnabled()) << T(W->lblPlayerStatus);
    EXPECT_EQ(T(W->lblPlayerStatus), "Riproduzione MIDI/KAR con FluidSynth · " + Avviso);
    // Called by itself it replaces the whole line, so the playback text is no longer in front of
    // the warning.
    W->ShowRangeWarning();
    EXPECT_EQ(T(W->lblPlayerStatus), Avviso);

    // The same song and transposition with the option off: Play starts as before and its status
    // has nothing joined to it.
    W->Options.WarnInstrumentRange = false;
    W->btnPlayClick();
    ASSERT_TRUE(W->btnStop->isEnabled()) << T(W->lblPlayerStatus);
    EXPECT_EQ(T(W->lblPlayerStatus), "Riproduzione MIDI/KAR con FluidSynth");
    W->btnStopClick();
}

TEST_F(MainWindow, CaptionsWithoutASongCountTicksAndPreparationShowsItsPercent) {
    auto W = Finestra();
    W->UpdatePlaybackCaptions();
    EXPECT_EQ(T(W->lblPlaybackPosition), "0 tick");
    EXPECT_EQ(T(W->lblDuration), "Durata 0 tick");
    // With a total of 0 ticks there is no ratio to compute, so the bar has to stay at zero.
    EXPECT_EQ(W->pbProgress->value(), 0);

    W->PrepareProgress(42);
    EXPECT_EQ(T(W->lblPlayerStatus), "Preparazione audio... 42%");
}

TEST_F(MainWindow, TransportCaptionsFollowALanguageChange) {
    auto W = Finestra();
    W->UpdatePlaybackCaptions();  // no song yet: ticks
    // No caption is refreshed by hand after this. The change of language itself must build the
    // texts again from the numbers, including the plural "ticks".
    W->cbLanguage->setCurrentIndex(2);
    EXPECT_EQ(T(W->lblPlaybackPosition), "0 ticks");
    EXPECT_EQ(T(W->lblDuration), "Duration 0 ticks");
    W->cbLanguage->setCurrentIndex(1);
    EXPECT_EQ(T(W->lblDuration), "Durata 0 tick");

    Riga(*W, ScriviCanzone(Dir.File("canzone.mid")));
    W->SoundFontPath = KSoundFont;
    W->btnPlayClick();
    ASSERT_TRUE(W->btnStop->isEnabled()) << T(W->lblPlayerStatus);
    EXPECT_EQ(T(W->lblDuration), "Durata 00:01");
    // No timer tick is called between the change and the check, so a caption that waited for the
    // next tick would fail here.
    W->cbLanguage->setCurrentIndex(2);
    EXPECT_EQ(T(W->lblDuration), "Duration 00:01");
    // The duration stays after Stop, and still follows the language.
    W->btnStopClick();
    W->cbLanguage->setCurrentIndex(1);
    EXPECT_EQ(T(W->lblDuration), "Durata 00:01");
    // The length of the stopped song is still known, so the position goes back to minutes and
    // seconds and not to ticks.
    EXPECT_EQ(T(W->lblPlaybackPosition), "00:00");
}

// Makes an empty file, with its folders, and returns its path. Empty is enough for tests of the
// list, which accepts a song by its name and kind of file. An existing file is emptied.
std::string Tocca(const std::filesystem::path& P) {
    std::filesystem::create_directories(P.parent_path());
    std::FILE* F = std::fopen(P.c_str(), "wb");
    if (F) std::fclose(F);
    return P.string();
}

TEST_F(MainWindow, AddingSongsKeepsOnlyNewPlayableRegularFilesInNameOrder) {
    auto W = Finestra();
    const auto D = Dir.Path() / "brani";
    const std::string B = Tocca(D / "b.kar");
    const std::string A = Tocca(D / "a.mid");
    const std::string Upper = Tocca(D / "A.mid");  // another file: names compare exactly
    Tocca(D / "note.txt");
    // A folder with the name of a song, to show that the extension alone does not admit an entry.
    std::filesystem::create_directories(D / "cartella.mid");
    const std::string Cdg = Tocca(D / "canto.CDG");
    Tocca(D / "canto.mp3");
    Tocca(D / "riga\nrotta.mid");

    // Four refusals in one drop: a folder, an extension that is not played, a path that does not
    // exist and a name with a line break in it. A drop that adds nothing must leave the status
    // alone too.
    W->FormDropFiles({(D / "cartella.mid").string(), (D / "note.txt").string(), (D / "manca.mid").string(),
                      (D / "riga\nrotta.mid").string()});
    EXPECT_TRUE(W->PlaylistPaths.empty());
    EXPECT_EQ(T(W->lblPlayerStatus), "Pronto · FluidSynth si inizializza alla riproduzione");

    // Six paths give four rows. The blanks and the tab around the first are trimmed, so the last
    // one is its duplicate and is dropped, and canto.mp3 gives way to canto.CDG of the same name.
    W->FormDropFiles({"  " + B + "\t", A, Upper, (D / "canto.mp3").string(), Cdg, B});
    EXPECT_EQ(W->PlaylistPaths, (std::vector<std::string>{A, Upper, B, Cdg}));
    ASSERT_EQ(W->lbPlaylist->Count(), 4);
    EXPECT_EQ(W->lbPlaylist->Items()[2], "b.kar");
    // With nothing selected the first song given becomes the selection.
    EXPECT_EQ(W->SelectedSongPath(), B);
    EXPECT_EQ(T(W->lblSelectedTitle), "b.kar");
    EXPECT_EQ(T(W->lblFormatValue), "KAR");
    EXPECT_EQ(W->ActiveSongPath, B);
    EXPECT_EQ(T(W->lblPlayerStatus), "4 brani · ascolto al volo, non salvati in playlist");

    const std::string Z = Tocca(D / "z.midi");
    W->FormDropFiles({Z});
    // Adding sorts the rows again, so the selection has to be kept by song and not by row number.
    EXPECT_EQ(W->SelectedSongPath(), B);  // the selection stays on its song
}

TEST_F(MainWindow, RemovingSongsUpdatesStatusAndTheLastOneResetsTheCaptions) {
    auto W = Finestra();
    const auto D = Dir.Path() / "brani";
    const std::string A = Tocca(D / "a.mid");
    const std::string B = Tocca(D / "b.mid");
    W->FormDropFiles({A, B});
    ASSERT_EQ(W->SelectedSongPath(), A);
    EXPECT_TRUE(W->btnRemoveFromPlaylist->isEnabled());
    // The row that moves into the place of the removed one becomes the selection, and the captions
    // follow it to b.mid.
    W->btnRemoveFromPlaylistClick();
    EXPECT_EQ(T(W->lblPlayerStatus), "Brano rimosso · 1 brani");
    EXPECT_EQ(W->PlaylistPaths, std::vector<std::string>{B});
    EXPECT_EQ(T(W->lblSelectedTitle), "b.mid");
    // With no row left to move to, the active song and its title must be cleared, and the button
    // goes off.
    W->btnRemoveFromPlaylistClick();
    EXPECT_EQ(T(W->lblPlayerStatus), "Brano rimosso · 0 brani");
    EXPECT_EQ(W->lbPlaylist->Count(), 0);
    EXPECT_TRUE(W->ActiveSongPath.empty());
    EXPECT_EQ(T(W->lblSelectedTitle), "Nessun brano selezionato");
    EXPECT_FALSE(W->btnRemoveFromPlaylist->isEnabled());
    W->btnRemoveFromPlaylistClick();  // nothing selected: nothing happens
    EXPECT_EQ(T(W->lblPlayerStatus), "Brano rimosso · 0 brani");
}

TEST_F(MainWindow, LoadingAPlaylistFillsTheSortedListAndEditsRewriteIt) {
    auto W = Finestra();
    const auto D = Dir.Path() / "brani";
    const std::string A = Tocca(D / "a.mid");
    const std::string B = Tocca(D / "b.kar");
    const std::string Manca = (D / "manca.mid").string();
    const auto Pl = Dir.Path() / "serata_kiv_win.pli";
    std::string Stato;
    // Written out of order and with a song that does not exist. Loading sorts the rows and keeps
    // the missing one with a mark, whereas dropping that same path would refuse it.
    ASSERT_TRUE(ScriviPlaylist(Pl, {B, Manca, A}, Stato));

    ASSERT_TRUE(W->LoadPlaylist(Pl.string()));
    EXPECT_EQ(W->PlaylistPaths, (std::vector<std::string>{A, B, Manca}));
    EXPECT_EQ(W->lbPlaylist->Items()[2], "manca.mid (non trovato)");
    EXPECT_EQ(W->OpenPlaylistPath, Pl.string());
    EXPECT_EQ(T(W->lblPlaylistSubtitle), "serata_kiv_win.pli");
    EXPECT_EQ(T(W->lblPlayerStatus), "Playlist caricata · 3 brani");
    EXPECT_EQ(T(W->lblSelectedTitle), "a.mid");

    // A named playlist is written again on every change.
    W->btnRemoveFromPlaylistClick();
    // The longer text tells that the change also went to the open playlist file. For a list that
    // was never saved the status ends at the count.
    EXPECT_EQ(T(W->lblPlayerStatus), "Brano rimosso · 2 brani nella playlist");
    TPlaylistLetta Di;
    ASSERT_TRUE(LeggiPlaylist(Pl, Di));
    // The missing song is still written back, under its plain path and without the mark shown in
    // the list.
    EXPECT_EQ(Di.Paths, (std::vector<std::string>{B, Manca}));

    EXPECT_FALSE(W->LoadPlaylist((Dir.Path() / "altra.pli").string()));
    EXPECT_EQ(T(W->lblPlayerStatus), "La playlist non è compatibile con questo sistema");
    // altra.pli was never written. A load that fails must leave the rows already in the list as
    // they are.
    EXPECT_EQ(W->PlaylistPaths.size(), 2u);
}

TEST_F(MainWindow, SelectingARowSetsTheSongCaptionsAndBrowsingWhilePlayingOnlyShowsStatus) {
    auto W = Finestra();
    const auto D = Dir.Path() / "brani";
    std::filesystem::create_directories(D);
    const std::string A = ScriviCanzone((D / "a.mid").string());
    const std::string B = Tocca(D / "b.kar");
    W->FormDropFiles({A, B});
    // Moving the index is not yet the user's click, so the handler is called after it to select
    // the song.
    W->lbPlaylist->SetItemIndex(1);
    W->lbPlaylistClick();
    EXPECT_EQ(W->ActiveSongPath, B);
    EXPECT_EQ(T(W->lblSelectedTitle), "b.kar");
    EXPECT_EQ(T(W->lblSelectedSubtitle), "Pronto per la preparazione");
    EXPECT_EQ(T(W->lblFormatValue), "KAR");

    // What comes before needs no sound and has been checked already, so only the playing part is
    // skipped.
    if (!std::filesystem::exists(KSoundFont)) GTEST_SKIP() << "no SoundFont";
    W->SoundFontPath = KSoundFont;
    W->lbPlaylist->SetItemIndex(0);
    // The handler takes the key by reference and sets it to 0 when it has used it. That is why it
    // must be a variable and can be checked afterwards.
    int Invio = Qt::Key_Return;
    W->lbPlaylistKeyDown(Invio, Qt::NoModifier);
    EXPECT_EQ(Invio, 0);
    ASSERT_TRUE(W->BranoInRiproduzione());
    EXPECT_EQ(W->ActiveSongPath, A);
    W->lbPlaylist->SetItemIndex(1);
    W->lbPlaylistClick();
    EXPECT_EQ(T(W->lblPlayerStatus), "Invio o doppio click per riprodurre: b.kar");
    EXPECT_EQ(W->ActiveSongPath, A);
    EXPECT_EQ(T(W->lblSelectedTitle), "a.mid");
    int ShiftInvio = Qt::Key_Return;
    W->lbPlaylistKeyDown(ShiftInvio, Qt::ShiftModifier);
    // Enter together with Shift is not a request to play: the key comes back unchanged and the
    // song in use stays the same.
    EXPECT_EQ(ShiftInvio, Qt::Key_Return);
    EXPECT_EQ(W->ActiveSongPath, A);
    W->btnStopClick();
}

TEST_F(MainWindow, ASongWhoseProfileCannotBeReadIsSelectedAndPlayedWithTheDefaults) {
    auto W = Finestra();
    const auto D = Dir.Path() / "brani";
    std::filesystem::create_directories(D);
    const std::string A = ScriviCanzone((D / "a.mid").string());
    const std::string B = ScriviCanzone((D / "b.mid").string());
    TTrackProfile Proprio = DefaultTrackProfile();
    // A value other than the default, so that a transposition left over from a.mid would show when
    // b.mid is selected.
    Proprio.Transpose = 5;
    ASSERT_TRUE(SaveTrackProfile(A, Proprio));
    // A profile whose reading fails with an I/O error, for root as well.
    std::filesystem::create_symlink("/proc/self/mem", B + ".kiv.ini");
    // Makes sure the link really produces a failing read. If it gave an empty profile instead, the
    // checks below would pass without testing the failure.
    ASSERT_ANY_THROW(LoadTrackProfile(B, W->GlobalSettings));

    W->FormDropFiles({A, B});
    ASSERT_EQ(W->ActiveSongPath, A);
    EXPECT_EQ(W->Transpose, 5);
    W->lbPlaylist->SetItemIndex(1);
    ASSERT_NO_THROW(W->lbPlaylistClick());
    EXPECT_EQ(W->ActiveSongPath, B);
    EXPECT_EQ(T(W->lblSelectedTitle), "b.mid");
    EXPECT_EQ(W->Transpose, W->GlobalSettings.Transpose);
    const std::string Stato = T(W->lblPlayerStatus);
    EXPECT_EQ(Stato.rfind("Impossibile leggere il profilo del brano, uso le impostazioni predefinite: ", 0), 0u) << Stato;
    EXPECT_NE(Stato.find("b.mid.kiv.ini"), std::string::npos) << Stato;

    // The play request from the list selects it the same way and plays it.
    W->lbPlaylist->SetItemIndex(0);
    // Going back to a.mid brings its 5 semitones in again, so the double click has to replace them
    // with the default once more.
    W->lbPlaylistClick();
    W->SoundFontPath = KSoundFont;
    W->lbPlaylist->SetItemIndex(1);
    ASSERT_NO_THROW(W->lbPlaylistDblClick());
    EXPECT_EQ(W->ActiveSongPath, B);
    EXPECT_EQ(W->Transpose, W->GlobalSettings.Transpose);
    EXPECT_TRUE(W->BranoInRiproduzione()) << T(W->lblPlayerStatus);
    EXPECT_EQ(W->PlaylistPaths, (std::vector<std::string>{A, B}));
    W->btnStopClick();
}

TEST_F(MainWindow, AChosenAudioOutputThatHasGoneIsToldInAMessageFromTheMainThread) {
    // The machine has one output; the one chosen in the options is gone.
    ImpostaEnumeratoreUscite([](TAudioOutList& L, std::string& Predefinita) {
        L = {TAudioOutDevice{0, "Casse", "casse", "Casse"}};
        Predefinita = "casse";
    });
    auto W = Finestra();
    // The id is not in the list above, which is how an unplugged output looks to the program.
    ImpostaUscitaAudio("cuffie");
    // Starts with a text the call cannot leave in place, so the empty string below must be its
    // answer.
    std::string Id = "?";
    // The player asks for the output from a thread of its own. join() ends that thread before the
    // checks, so the absence of a dialog is not a matter of timing.
    std::thread([&Id] { Id = IdUscitaAudio(); }).join();
    EXPECT_EQ(Id, "");  // the system output plays
    EXPECT_EQ(ModelessPopup(), nullptr) << "no dialog is made on the player's thread";
    // The notice waits in the main thread's event queue, and the dialog is built when that queue
    // is processed.
    QApplication::processEvents();
    // QPointer turns null when the dialog is destroyed, which lets the test look at it again once
    // the window is gone.
    QPointer<QDialog> Avviso = ModelessPopup();
    ASSERT_NE(Avviso, nullptr);
    EXPECT_EQ(Avviso->windowTitle().toStdString(), "Uscita audio");
    const auto* Messaggio = Avviso->findChild<QPlainTextEdit*>("Messaggio");
    ASSERT_NE(Messaggio, nullptr);
    EXPECT_EQ(Messaggio->toPlainText().toStdString(),
              "L'uscita audio scelta non è più collegata: uso l'uscita di sistema. "
              "Puoi sceglierne un'altra nelle Opzioni.");

    // Once the window is gone no message is left to come.
    W.reset();
    EXPECT_EQ(Avviso, nullptr);
    ImpostaUscitaAudio("cuffie");
    // The fallback to the system output still works without a window. Only the notice has nobody
    // left to show it.
    EXPECT_EQ(IdUscitaAudio(), "");
    QApplication::processEvents();
    EXPECT_EQ(ModelessPopup(), nullptr);
    ImpostaUscitaAudio("");
    // The enumerator and the chosen output belong to the process, so both are put back for the
    // tests that follow.
    ImpostaEnumeratoreUscite({});
}

TEST_F(MainWindow, FileDialogsHaveTheirTitlesAndTheSongDialogOpensWhereSongsWereLastChosen) {
    // Set before the window exists, so that the music folder is looked up under the temporary home
    // and not under the real one.
    test::Ambiente Casa{"HOME", (Dir.Path() / "casa").c_str()};
    auto W = Finestra();
    const auto Altrove = Dir.Path() / "altrove";
    std::filesystem::create_directories(Altrove);
    const std::string A = ScriviCanzone((Altrove / "a.mid").string());

    std::string Titolo, Cartella;
    // Notes the dialog's title and folder, then picks File (or cancels).
    const auto Guarda = [&](const std::string& File) {
        Titolo.clear();
        Cartella.clear();
        // The handler runs later, inside the dialog's own loop, after Guarda() has returned. File
        // is therefore captured by value, since the argument may be a temporary, while Titolo and
        // Cartella live until the end of the test.
        test::AlProssimoModale([&, File](QDialog* D) {
            Titolo = D->windowTitle().toStdString();
            auto* F = qobject_cast<QFileDialog*>(D);
            if (F) Cartella = F->directory().absolutePath().toStdString();
            if (F && !File.empty()) {
                F->selectFile(QString::fromStdString(File));
                D->accept();
            } else {
                // Closes the dialog when there is nothing to pick or when it is not a file dialog.
                // Left open, it would hold the test inside the click.
                D->reject();
            }
        });
    };
    Guarda("");
    W->btnChooseSoundFontClick();
    EXPECT_EQ(Titolo, "Scegli SoundFont");

    Guarda(A);
    W->btnChooseFilesClick();
    EXPECT_EQ(Titolo, "Scegli uno o più brani");
    EXPECT_EQ(Cartella, MusicFolder().string()) << "the first time: the music folder";
    EXPECT_EQ(W->PlaylistPaths, std::vector<std::string>{A});
    // The second opening is cancelled, so the folder it shows can only come from the songs picked
    // before.
    Guarda("");
    W->btnChooseFilesClick();
    EXPECT_EQ(Cartella, Altrove.string()) << "then the folder of the last songs";
}

TEST(MainWindowTexts, MinutesSecondsAndJoinedStatus) {
    // Milliseconds are cut, not rounded, so 999 is still 00:00, and negative times count as zero.
    // Minutes do not turn into hours: 6005000 ms are 6005 seconds, or 100 * 60 + 5.
    const std::pair<int64_t, const char*> Casi[] = {
        {-5, "00:00"}, {0, "00:00"}, {999, "00:00"}, {60000, "01:00"}, {6005000, "100:05"}};
    for (const auto& [Ms, Atteso] : Casi) EXPECT_EQ(FormatMinSec(Ms), Atteso) << Ms;

    // Empty parts are left out together with their separator, so a caller can pass its notes
    // without checking which ones are set.
    EXPECT_EQ(UnisciStato("Riproduzione", {}), "Riproduzione");
    EXPECT_EQ(UnisciStato("Riproduzione", {"", "Riarrangiamento non applicato: x", "", "ritocco"}),
              "Riproduzione · Riarrangiamento non applicato: x · ritocco");

    // These look at the extension alone, in any case of letters. MIDI and media are separate
    // kinds: .mid is not a media file.
    EXPECT_TRUE(IsMidiFile("a/B.MID"));
    EXPECT_TRUE(IsMidiFile("b.kar"));
    EXPECT_FALSE(IsMidiFile("c.txt"));
    EXPECT_TRUE(IsMediaFile("d.Mp3"));
    EXPECT_FALSE(IsMediaFile("e.mid"));
}

} // namespace
} // namespace kiv
