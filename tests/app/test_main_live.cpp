// Changes made while a song plays: each prepares the song again and goes on
// from the same tick; a change that cannot be prepared leaves the song as
// it was. Played through the offline output, so positions are exact.
#include "app/kiv_player_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "app/kiv_player_listbox.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_i18n.h"
#include "tests/app/kiv_test_qt.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

// SoundFont that the songs are played with. It is set on each window after the song is selected,
// and the profile test compares the name shown for it.
const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string T(const QLabel* L) { return L->text().toStdString(); }
std::string T(const QAbstractButton* B) { return B->text().toStdString(); }

// Eight seconds at 120 bpm: a piano note on every beat, on channel 1 only.
std::string ScriviCanzone(const std::string& Path) {
    // Deltas are in ticks. With 480 to a quarter note and 500000 microseconds a quarter, one
    // second is 960 ticks, the figure behind every tick bound below.
    test::TrackBuilder M;
    M.Tempo(0, 500000).Program(0, 0, 0);
    // A note sounds for 440 ticks and the next starts 40 later, so starts fall on 480, 960 and so
    // on. The first has delta 0. Pitches run 60 to 64 and round again. Channel 0 here is channel 1
    // in the window and bit 0 in MuteMask.
    for (int Q = 0; Q < 16; ++Q) M.NoteOn(Q == 0 ? 0 : 40, 0, 60 + Q % 5, 100).NoteOff(440, 0, 60 + Q % 5);
    return test::SmfBuilder().Format(0).Division(480).Track(M.End(0)).Write(Path);
}

struct LiveChanges : ::testing::Test {
    test::TempDir Dir;
    // Keeps settings written under the XDG config directory inside this test's own folder. Dir has
    // to be declared first, since its path is read while this member is initialised.
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    test::TOfflineDriver Out;  // outlives the window's engine, which closes it
    int Aperture = 0;          // how many times a Play opened the output

    void SetUp() override {
        test::AssicuraApp();
        // Comes before any window is made, because the tests compare captions and status texts in
        // Italian, word for word.
        SalvaImpostazioneLingua("it");
        // Each opening of the output adds one, so a test can tell a change that prepared the song
        // again from one that was only saved.
        Out.OnApri = [this](TFluidSynthEngine&) { ++Aperture; };
    }
    // The language is set by a free function and not on a window, so a test that ends in another
    // one, as some here do, would pass it on to the next.
    void TearDown() override { ImpostaLingua(0); }

    // A window playing Song, one second in.
    std::unique_ptr<TFMain> InRiproduzione(const std::string& Song) {
        auto W = std::make_unique<TFMain>();
        // Set before Play, so that the engine renders into Out and time moves only when a test
        // asks for it.
        W->Engine->UscitaEsterna = &Out;
        // PlaylistPaths and the rows of the list box run in parallel: the path and its caption go
        // in together, at the same index.
        W->PlaylistPaths.push_back(Song);
        W->lbPlaylist->AddItem(std::filesystem::path(Song).filename().string());
        W->lbPlaylist->SetItemIndex(0);
        W->SelectTrack();
        // Follows SelectTrack because selecting a song applies its profile, which has a SoundFont
        // of its own and could replace one set earlier.
        W->SoundFontPath = KSoundFont;
        W->btnPlayClick();
        // EXPECT and not ASSERT: the fatal form returns without a value, which a function
        // returning a window cannot do.
        EXPECT_TRUE(W->btnStop->isEnabled()) << T(W->lblPlayerStatus);
        EXPECT_TRUE(Out.RenderSecondi(1.0));
        // Called by hand, since no event loop runs here to fire the timer. It brings the position
        // label up to the second just rendered.
        W->PlaybackTimerTick();
        return W;
    }
};

TEST_F(LiveChanges, EachChangeDuringPlaybackPreparesTheSongAgainAndGoesOnFromTheSameTick) {
    // One way of changing the song in play: Cambia does it, PreparatoCosi looks for it in the
    // options the engine was prepared with, and Stato is the expected status line, or null where
    // the text is not checked.
    struct Caso {
        const char* Cosa;
        std::function<void(TFMain&)> Cambia;
        std::function<bool(TFluidSynthEngine&)> PreparatoCosi;
        const char* Stato;
    };
    const Caso Casi[] = {
        {"transposition up", [](TFMain& W) { W.btnTransposeUpClick(); },
         [](TFluidSynthEngine& E) { return E.MidiFixOptions.Transpose == 1; },
         "Tonalità aggiornata durante la riproduzione"},
        {"mute of channel 1", [](TFMain& W) {
             // Moving the bar only starts a wait; calling the timer's handler directly applies the
             // change without waiting.
             W.tbMuteGuide->setValue(1);
             W.MuteApplyTimerTick();
         },
         [](TFluidSynthEngine& E) { return (E.MidiFixOptions.MuteMask & 1u) != 0; },
         "Mute aggiornato durante la riproduzione"},
        {"style", [](TFMain& W) {
             // Writing the option alone prepares nothing, so the call that applies it to the
             // playing song is made explicitly.
             W.Options.MidiStyle = 3;
             W.ReapplyDuringPlayback();
         },
         [](TFluidSynthEngine& E) { return E.MidiFixOptions.MidiStyle == 3; }, nullptr},
        {"options of the preparation", [](TFMain& W) {
             // A changed copy is handed over while W.Options still holds the old values, so the
             // handler receives the new set as a whole.
             TPlayerOptions O = W.Options;
             O.GuitarLevel = 9;
             W.OptionsChanged(O, false);
         },
         [](TFluidSynthEngine& E) { return E.MidiFixOptions.GuitarLevel == 9; },
         "Opzioni aggiornate durante la riproduzione"},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Cosa);
        // The path is the same in every round, so a setting saved for the song by one round may
        // still be there in the next. Each PreparatoCosi looks only at its own option, which keeps
        // the rounds apart.
        const std::string Song = ScriviCanzone(Dir.File("canzone.mid"));
        auto W = InRiproduzione(Song);
        const int Prima = W->Engine->GetCurrentTick();
        // One second is about 960 ticks. Being well past 800 is what lets the checks below tell
        // going on from starting over.
        ASSERT_GT(Prima, 800);
        const int AperturePrima = Aperture;
        C.Cambia(*W);
        // Exactly one: no opening would mean the change was not applied, and two that the song was
        // prepared twice for a single change.
        EXPECT_EQ(Aperture, AperturePrima + 1) << "one new preparation";
        EXPECT_TRUE(C.PreparatoCosi(*W->Engine));
        if (C.Stato) { EXPECT_EQ(T(W->lblPlayerStatus), C.Stato); }
        EXPECT_TRUE(W->PlaybackTimer->isActive());
        EXPECT_TRUE(W->btnStop->isEnabled());
        EXPECT_EQ(T(W->lblPlaybackPosition), "00:01");
        // A tenth of a second is 96 ticks. Going on from 960 gives about 1056, inside the 200
        // allowed; starting over would give about 96, which is below Prima and fails the first
        // check.
        ASSERT_TRUE(Out.RenderSecondi(0.1));
        const int Dopo = W->Engine->GetCurrentTick();
        EXPECT_GE(Dopo, Prima);
        EXPECT_LT(Dopo, Prima + 200) << "the song went on from where it was, not from its start";
        EXPECT_TRUE(W->Engine->IsPlaying());
        W->btnStopClick();
    }
}

TEST_F(LiveChanges, TheNewSoundIsTheChangedOneFromTheFirstBlock) {
    const std::string Song = ScriviCanzone(Dir.File("canzone.mid"));
    auto W = InRiproduzione(Song);
    // Frames() marks the start of the stretch to measure, so the second already rendered by
    // InRiproduzione stays out of the level.
    const int64_t Da = Out.Frames();
    ASSERT_TRUE(Out.RenderSecondi(0.5));
    const double Suono = test::Rms(Out.Left(), Out.Right(), Da, Out.Frames());
    // Proves that the song is audible before the mute; without it the comparison below would have
    // no meaningful level to refer to.
    ASSERT_GT(Suono, 1e-3);
    W->tbMuteGuide->setValue(1);  // the only channel of the song
    W->MuteApplyTimerTick();
    // Read after the change and before rendering, so the measured stretch begins with the very
    // first block of the new preparation.
    const int64_t Dopo = Out.Frames();
    ASSERT_TRUE(Out.RenderSecondi(0.5));
    // A hundredth of the level is 40 dB down. Notes of the old preparation still ringing into this
    // half second would count against it.
    EXPECT_LT(test::Rms(Out.Left(), Out.Right(), Dopo, Out.Frames()), Suono / 100);
    EXPECT_EQ(T(W->lblMuteGuide), "Muta guida: canale 1");
}

TEST_F(LiveChanges, APausedSongIsPausedAgainAtTheSameTick) {
    const std::string Song = ScriviCanzone(Dir.File("canzone.mid"));
    auto W = InRiproduzione(Song);
    W->btnPauseClick();
    ASSERT_TRUE(W->Engine->IsPaused());
    // The tick held by the pause. The new preparation has to come back to it, and it is the lower
    // bound once the pause is restored.
    const int Tick = W->Engine->GetCurrentTick();
    W->btnTransposeDownClick();
    EXPECT_EQ(W->Engine->MidiFixOptions.Transpose, -1);
    // Away from the start the pause is not restored at once: the window remembers the tick and
    // pauses in a later timer tick, after the output has run. The button already reads as paused
    // meanwhile.
    EXPECT_TRUE(W->PendingPause);
    EXPECT_EQ(W->PendingPauseTick, Tick);
    EXPECT_EQ(T(W->btnPause), "Continua");
    EXPECT_EQ(T(W->lblPlayerStatus), "Tonalità aggiornata · ripristino della pausa");
    // Rendering 0.05 seconds moves the song by about 48 ticks, after which the timer tick can
    // pause it. The limit of 100 leaves room for whole blocks.
    ASSERT_TRUE(Out.RenderSecondi(0.05));
    W->PlaybackTimerTick();
    EXPECT_TRUE(W->Engine->IsPaused());
    EXPECT_FALSE(W->PendingPause);
    EXPECT_GE(W->Engine->GetCurrentTick(), Tick);
    EXPECT_LT(W->Engine->GetCurrentTick(), Tick + 100);

    // Paused at the very start: paused again at once, the timer off.
    W->btnPlayClick();
    // Nothing is rendered between Play and Pause, so the song is still at tick 0, as the next
    // check requires.
    W->btnPauseClick();
    ASSERT_EQ(W->Engine->GetCurrentTick(), 0);
    // The transposition was left at -1 above, so the reset is a real change and not a repeat of
    // the same value.
    W->btnTransposeResetClick();
    EXPECT_EQ(W->Engine->MidiFixOptions.Transpose, 0);
    EXPECT_TRUE(W->Engine->IsPaused());
    EXPECT_FALSE(W->PlaybackTimer->isActive());
    EXPECT_EQ(T(W->lblPlayerStatus), "Tonalità aggiornata · riproduzione in pausa");
}

TEST_F(LiveChanges, AChangeThatCannotBePreparedLeavesTheSongPlayingAsItWasAndSaysWhy) {
    const std::string Song = ScriviCanzone(Dir.File("canzone.mid"));
    auto W = InRiproduzione(Song);
    const int Tick = W->Engine->GetCurrentTick();
    // The playing song already has its SoundFont; only the next preparation uses this path, and no
    // such file was made. The failure therefore comes in the middle of playback.
    W->SoundFontPath = Dir.File("sparito.sf2");
    W->btnTransposeUpClick();
    EXPECT_EQ(T(W->lblPlayerStatus),
              "SoundFont non trovato: " + Dir.File("sparito.sf2") + " · la riproduzione continua come prima");
    EXPECT_TRUE(W->RipreparazioneFallita);
    EXPECT_TRUE(W->Engine->IsPlaying());
    // The engine must keep the options of the preparation still playing. Taking over the new value
    // before the preparation succeeds would make this 1.
    EXPECT_EQ(W->Engine->MidiFixOptions.Transpose, 0) << "the song plays as it did";
    EXPECT_TRUE(W->btnStop->isEnabled());
    EXPECT_TRUE(W->PlaybackTimer->isActive());
    ASSERT_TRUE(Out.RenderSecondi(0.1));
    // Both bounds matter: below Tick the song would have started again, and beyond 200 it would
    // have jumped, as 0.1 seconds is only 96 ticks.
    EXPECT_GE(W->Engine->GetCurrentTick(), Tick);
    EXPECT_LT(W->Engine->GetCurrentTick(), Tick + 200);
    // The mute handler keeps the reason in the status line as well.
    W->tbMuteGuide->setValue(2);
    W->MuteApplyTimerTick();
    // Only this part is searched for, since the reason comes before it. A plain "Mute aggiornato"
    // message written over it would hide the failure.
    EXPECT_NE(T(W->lblPlayerStatus).find("la riproduzione continua come prima"), std::string::npos);

    // In English the added text is English too.
    SalvaImpostazioneLingua("en");
    ImpostaLingua(1);
    EXPECT_EQ(Traduci("la riproduzione continua come prima"), "playback goes on as before");
}

TEST_F(LiveChanges, MuteBarsApplyOnceAtTheReleaseOfADragOrAfterTheLastKeyMove) {
    const std::string Song = ScriviCanzone(Dir.File("canzone.mid"));
    auto W = InRiproduzione(Song);
    const int AperturePrima = Aperture;
    W->tbMuteMouseDown(Qt::LeftButton);
    // Three moves in one drag: the label follows each of them, while the song waits for the
    // release and takes only the last, channel 5.
    for (int Canale : {2, 3, 5}) W->tbMuteAccompaniment->setValue(Canale);
    EXPECT_FALSE(W->MuteTimer->isActive()) << "nothing is applied while the bar is held";
    EXPECT_EQ(T(W->lblMuteAccompaniment), "Muta accomp.: canale 5");
    EXPECT_EQ(Aperture, AperturePrima);
    W->tbMuteMouseUp(Qt::LeftButton);
    EXPECT_EQ(Aperture, AperturePrima + 1);
    // Channels count from 1 on the bar and from bit 0 in the mask, so channel 5 is 1 << 4, that is
    // 16.
    EXPECT_EQ(W->Engine->MidiFixOptions.MuteMask & (1u << 4), 1u << 4);
    EXPECT_FALSE(W->MutePending);

    // Keys: each move restarts the 450 ms wait; its end applies the last one.
    W->tbMuteAccompaniment->setValue(6);
    // A second move inside the wait: channel 6 is passed over and a single preparation, with
    // channel 7, follows.
    W->tbMuteAccompaniment->setValue(7);
    EXPECT_TRUE(W->MuteTimer->isActive());
    EXPECT_EQ(W->MuteTimer->interval(), 450);
    EXPECT_TRUE(W->MuteTimer->isSingleShot());
    EXPECT_EQ(Aperture, AperturePrima + 1);
    // Stands for the end of the wait, so the test need not spend 450 ms on it.
    W->MuteApplyTimerTick();
    EXPECT_EQ(Aperture, AperturePrima + 2);
    EXPECT_EQ(W->Engine->MidiFixOptions.MuteMask & (1u << 6), 1u << 6);
    // The profile keeps the number shown on the bar, 7, where the engine's mask has bit 6.
    EXPECT_EQ(LoadTrackProfile(Song, DefaultTrackProfile()).MuteAccompanimentChannel, 7);

    // Nothing playing: saved for the song, not prepared.
    W->btnStopClick();
    // Position 0 of the bar means no channel, as the caption checked below shows.
    W->tbMuteAccompaniment->setValue(0);
    W->MuteApplyTimerTick();
    EXPECT_EQ(Aperture, AperturePrima + 2);
    EXPECT_EQ(T(W->lblPlayerStatus), "Mute salvati per il brano");
    EXPECT_EQ(T(W->lblMuteAccompaniment), "Muta accomp.: nessuno");
}

TEST_F(LiveChanges, TranspositionWhileNothingPlaysIsSavedForTheNextPlay) {
    const std::string Song = ScriviCanzone(Dir.File("canzone.mid"));
    auto W = InRiproduzione(Song);
    W->btnStopClick();
    const int AperturePrima = Aperture;
    W->btnTransposeUpClick();
    EXPECT_EQ(T(W->lblPlayerStatus), "Tonalità salvata: +1 semitono · applicata al prossimo Play");
    EXPECT_EQ(Aperture, AperturePrima);
    // With the click above this makes 21 steps up, and the value stops at 12. The handler is
    // called directly, past the disabled button, so the limit has to hold in the handler itself.
    for (int I = 0; I < 20; ++I) W->btnTransposeUpClick();
    EXPECT_EQ(W->Transpose, 12);
    EXPECT_FALSE(W->btnTransposeUp->isEnabled());
    W->btnTransposeResetClick();
    EXPECT_EQ(T(W->lblPlayerStatus), "Tonalità originale");
    EXPECT_EQ(T(W->lblTransposeValue), "Originale");
    EXPECT_EQ(LoadTrackProfile(Song, DefaultTrackProfile()).Transpose, 0);

    // A language change writes the caption again in the new language.
    W->btnTransposeDownClick();
    W->cbLanguage->setCurrentIndex(2);
    EXPECT_EQ(T(W->lblTransposeValue), "-1" + Traduci(" semitono"));
    // Without this the caption check above would prove nothing: an untranslated text would equal
    // itself.
    EXPECT_NE(Traduci(" semitono"), " semitono");
    // Choosing a language rewrites the caption only; the transposition saved by the click must
    // stay.
    EXPECT_EQ(LoadTrackProfile(Song, DefaultTrackProfile()).Transpose, -1);
}

TEST_F(LiveChanges, OptionsThatThePreparationDoesNotReadChangeNothingInPlay) {
    const std::string Song = ScriviCanzone(Dir.File("canzone.mid"));
    auto W = InRiproduzione(Song);
    const int AperturePrima = Aperture;
    // A copy with two switches flipped, whatever their present values, so the test does not depend
    // on the defaults.
    TPlayerOptions O = W->Options;
    O.Reverb = !O.Reverb;
    O.StereoWiden = !O.StereoWiden;
    EXPECT_FALSE(OptionsNeedRepreparation(W->Options, O));
    W->OptionsChanged(O, false);
    EXPECT_EQ(Aperture, AperturePrima);
    EXPECT_EQ(W->Engine->DspOptions.StereoWiden, O.StereoWiden) << "the sound-chain switch takes effect at once";
    EXPECT_EQ(T(W->lblPlayerStatus), "Opzioni MIDI/KAR salvate per il brano");
    EXPECT_EQ(LoadTrackProfile(Song, DefaultTrackProfile()).Options.StereoWiden, O.StereoWiden);

    // Every option the preparation reads counts, each alone.
    const std::function<void(TPlayerOptions&)> Cambi[] = {
        [](TPlayerOptions& P) { P.MidiCleanup = !P.MidiCleanup; },
        [](TPlayerOptions& P) { P.InstrumentCorrections = !P.InstrumentCorrections; },
        [](TPlayerOptions& P) { P.Humanization = !P.Humanization; },
        [](TPlayerOptions& P) { P.Groove = !P.Groove; },
        [](TPlayerOptions& P) { P.ChannelBalance = !P.ChannelBalance; },
        [](TPlayerOptions& P) { P.ReduceDoublings = !P.ReduceDoublings; },
        [](TPlayerOptions& P) { P.ChoirToStrings = !P.ChoirToStrings; },
        [](TPlayerOptions& P) { P.GuitarLevel += 1; },
        [](TPlayerOptions& P) { P.PianoDynamics = !P.PianoDynamics; },
        [](TPlayerOptions& P) { P.DrumStereo = !P.DrumStereo; },
        [](TPlayerOptions& P) { P.DoubleMelodic = !P.DoubleMelodic; },
        [](TPlayerOptions& P) { P.WindBreath = !P.WindBreath; },
        [](TPlayerOptions& P) { P.MidiStyle += 1; },
        [](TPlayerOptions& P) { P.MidiRearrange = !P.MidiRearrange; },
        [](TPlayerOptions& P) { P.MidiKeepInstr = !P.MidiKeepInstr; },
        [](TPlayerOptions& P) { P.MidiRitocco = !P.MidiRitocco; },
        [](TPlayerOptions& P) { P.MidiOutDevice = "porta"; },
        [](TPlayerOptions& P) { P.DrumKit = 8; },
        [](TPlayerOptions& P) { P.DryDrums = !P.DryDrums; },
    };
    for (size_t I = 0; I < std::size(Cambi); ++I) {
        // Starts from the defaults in every round. With a shared object, an earlier change would
        // go on answering true and hide an option that the comparison misses.
        TPlayerOptions B = DefaultPlayerOptions();
        Cambi[I](B);
        EXPECT_TRUE(OptionsNeedRepreparation(DefaultPlayerOptions(), B)) << "change " << I;
    }
}

TEST_F(LiveChanges, EverySongKeepsItsOwnSettingsInItsProfileEveryControlIncluded) {
    const std::string A = ScriviCanzone(Dir.File("a.mid"));
    const std::string B = ScriviCanzone(Dir.File("b.mid"));
    // Values picked to differ from what the controls show for a song without a profile, so a
    // control that is not applied stands out when A is selected.
    TTrackProfile PA = DefaultTrackProfile();
    PA.SoundFont = KSoundFont;
    PA.Transpose = -4;
    PA.MuteGuideChannel = 3;
    PA.MuteAccompanimentChannel = 11;
    PA.LyricsMode = 2;
    PA.Countdown = false;
    PA.Options.MidiStyle = 4;
    PA.Options.MidiRearrange = false;
    PA.Options.MidiKeepInstr = true;
    PA.Options.MidiRitocco = true;
    PA.Options.ReverbIr = "Sala.wav";
    PA.Options.DrumKit = 25;
    PA.Options.DryDrums = false;
    PA.Options.GuitarLevel = 8;
    // Saved before the window exists, so the settings can reach the controls only by being read
    // back from the profile.
    ASSERT_TRUE(SaveTrackProfile(A, PA));

    TFMain W;
    // The box lists names without extension, while the profile holds "Sala.wav"; the two have to
    // be matched in both directions.
    W.cbReverbIr->addItem("Chiesa");
    W.cbReverbIr->addItem("Sala");
    for (const std::string& S : {A, B}) {
        W.PlaylistPaths.push_back(S);
        W.lbPlaylist->AddItem(std::filesystem::path(S).filename().string());
    }
    // Setting the index by itself is not enough: SelectTrack is the step that applies the profile
    // of the row.
    const auto Seleziona = [&](int Riga) {
        W.lbPlaylist->SetItemIndex(Riga);
        W.SelectTrack();
    };
    // Run twice, before and after the visit to B, so both selections of A are held to the same
    // values.
    const auto ControlliDiA = [&] {
        EXPECT_EQ(T(W.lblSoundFontName), "TimGM6mb.sf2");
        EXPECT_EQ(T(W.lblTransposeValue), "-4 semitoni");
        EXPECT_EQ(W.tbMuteGuide->value(), 3);
        EXPECT_EQ(W.tbMuteAccompaniment->value(), 11);
        EXPECT_EQ(T(W.lblMuteAccompaniment), "Muta accomp.: canale 11");
        EXPECT_TRUE(W.rbLyricsRoll->isChecked());
        EXPECT_FALSE(W.chkLyricsCountdown->isChecked());
        EXPECT_EQ(W.cbMainStyle->currentIndex(), 4);
        EXPECT_FALSE(W.chkMainRearrange->isChecked());
        EXPECT_TRUE(W.chkMainKeep->isChecked());
        EXPECT_TRUE(W.chkMainKeep->isEnabled()) << "a style is chosen";
        EXPECT_TRUE(W.chkMainRitocco->isChecked());
        EXPECT_EQ(W.cbReverbIr->currentText().toStdString(), "Sala");
        // The stored 25 is a kit number and not a row of the box, so the kit is checked by its
        // caption.
        EXPECT_EQ(W.cbDrumKit->currentText().toStdString(), "TR-808");
        EXPECT_FALSE(W.chkDrumDry->isChecked());
        EXPECT_EQ(W.Options.GuitarLevel, 8);
        // Filling the controls from a profile must not count as a change by the user, or merely
        // selecting a song would leave it waiting to be saved.
        EXPECT_FALSE(W.ProfileDirty);
    };
    Seleziona(0);
    ControlliDiA();
    // The way back, from controls to profile. ReverbIr has to regain its extension and DrumKit its
    // number from what the boxes show.
    const TTrackProfile Letto = W.ProfileFromUi();
    EXPECT_EQ(Letto.SoundFont, PA.SoundFont);
    EXPECT_EQ(Letto.Transpose, PA.Transpose);
    EXPECT_EQ(Letto.MuteGuideChannel, PA.MuteGuideChannel);
    EXPECT_EQ(Letto.MuteAccompanimentChannel, PA.MuteAccompanimentChannel);
    EXPECT_EQ(Letto.LyricsMode, PA.LyricsMode);
    EXPECT_EQ(Letto.Countdown, PA.Countdown);
    EXPECT_EQ(Letto.Options.ReverbIr, PA.Options.ReverbIr);
    EXPECT_EQ(Letto.Options.DrumKit, PA.Options.DrumKit);
    EXPECT_EQ(Letto.Options.MidiKeepInstr, PA.Options.MidiKeepInstr);

    // B has no profile: the defaults, no style, so keeping instruments is off.
    Seleziona(1);
    EXPECT_EQ(T(W.lblTransposeValue), "Originale");
    EXPECT_EQ(W.cbMainStyle->currentIndex(), 0);
    EXPECT_FALSE(W.chkMainKeep->isEnabled());
    EXPECT_EQ(W.cbReverbIr->currentIndex(), 0);
    EXPECT_EQ(W.cbDrumKit->currentIndex(), 0);
    EXPECT_TRUE(W.chkDrumDry->isChecked());
    EXPECT_FALSE(std::filesystem::exists(ProfileFileName(B))) << "nothing changed, nothing written";
    // The first real change is what creates B's profile; until then only the defaults stood behind
    // the controls.
    W.btnTransposeUpClick();
    const TTrackProfile SuB = LoadTrackProfile(B, DefaultTrackProfile());
    EXPECT_EQ(SuB.Transpose, 1);

    // Back to A: its own settings again, untouched by B's change.
    Seleziona(0);
    ControlliDiA();
    EXPECT_EQ(LoadTrackProfile(A, DefaultTrackProfile()).Transpose, -4);
    Seleziona(1);
    EXPECT_EQ(T(W.lblTransposeValue), "+1 semitono");
}

} // namespace
} // namespace kiv
