/*
 * Drives the playback engine through whole songs without a sound card and checks what it plays,
 * reports and leaves behind. The tests write small MIDI files into a temporary directory, hand
 * them to Play, then pull blocks through the offline output, which keeps the samples so that level
 * and peak can be measured over exact frame ranges. Options go into the engine before Play, and
 * the output object has to outlive the engine that uses it. Some state belongs to the whole
 * process: the FluidSynth library names, the KIV_NOPAR variable, the running threads and the
 * processed export copy. Tests that change the names or the variable do so through scoped objects
 * or explicit resets.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "engine/kiv_player_dsp.h"
#include "engine/kiv_player_fluidlib.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_midiaudiobalance.h"
#include "engine/kiv_player_temporeale.h"
#include "engine/kiv_player_thread.h"
#include "platform/kiv_player_sistema.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/engine/kiv_rt_hooks.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_wav.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::SmfBuilder;
using test::TOfflineDriver;
using test::TrackBuilder;

// Tests that expect Play to succeed need this file on the machine, because Play refuses a song
// whose SoundFont is missing.
const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// A tempo of 600000 microseconds per quarter gives 480 / 0.6 = 800 ticks per second; it holds only
// for songs written with that tempo and division.
constexpr int KTicksPerSecond = 800;  // 480 ticks per quarter at 100 bpm

// Linux lists one directory per thread of the process under /proc/self/task, so counting the
// entries counts the threads. If the directory cannot be opened the result is 0.
int ThreadCount()
{
    int N = 0;
    if (DIR* D = opendir("/proc/self/task")) {
        // Skips the "." and ".." entries, which would otherwise add two to the count.
        while (dirent* E = readdir(D))
            if (E->d_name[0] != '.') ++N;
        closedir(D);
    }
    return N;
}

// An empty path counts as absent, so the engine's path fields can be passed in even when the
// engine made no such file.
bool Exists(const std::string& P)
{
    // With an error code the query reports failure as false instead of throwing out of the test.
    std::error_code Ec;
    return !P.empty() && fs::exists(P, Ec);
}

// A song at 100 bpm: per quarter a piano note on channel 1, a string chord
// on channel 2 and a kick on channel 10, each 400 ticks long. Ends with the
// last note (Quarters * 480 - 80 ticks).
std::string WriteSong(const std::string& Path, int Quarters = 12)
{
    TrackBuilder Tempo;
    Tempo.Tempo(0, 600000).TimeSig(0, 4, 2).End(0);
    TrackBuilder M;
    M.Program(0, 0, 0).Program(0, 1, 48).Cc(0, 0, 7, 110).Cc(0, 1, 7, 90);
    // The eight keys repeat for longer songs: quarter 8 plays key 60 again.
    const int Melody[] = {60, 62, 64, 65, 67, 65, 64, 62};
    for (int Q = 0; Q < Quarters; ++Q) {
        const int K = Melody[Q % 8];
        // Delta times make the grid: every quarter but the first waits 80 ticks after the previous
        // note-off at 400, so quarters start at 0, 480, 960 and so on. The other three notes have
        // delta 0 and start together with the melody.
        M.NoteOn(Q == 0 ? 0 : 80, 0, K, 100).NoteOn(0, 1, 48, 70).NoteOn(0, 1, 55, 70).NoteOn(0, 9, 36, 110);
        M.NoteOff(400, 0, K).NoteOff(0, 1, 48).NoteOff(0, 1, 55).NoteOff(0, 9, 36);
    }
    M.End(0);
    // Format 1 with the tempo in a track of its own. With 12 quarters the last note ends at tick
    // 12 * 480 - 80 = 5680, which is 7.1 seconds.
    return SmfBuilder().Format(1).Division(480).Track(Tempo).Track(M).Write(Path);
}


// Plays on the offline output: a fresh engine with the chain off.
struct Bench {
    // Members are destroyed in reverse order of declaration, so this one must stay above the
    // engine.
    TOfflineDriver Out;  // outlives the engine, which closes it
    TFluidSynthEngine Engine;
    Bench() { Engine.UscitaEsterna = &Out; }
};

// A refused Play must leave no synth, no player, no temporary copy and no open output. The third
// case shows that an empty song path gets the same text as a missing one.
TEST(FluidSynthEngine, PlayRefusesMissingInputsWithTheirTexts)
{
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"));
    struct Case {
        std::string Song, SoundFont, Error;
    } Cases[] = {
        {Dir.File("missing.mid"), KSoundFont, "File MIDI non trovato"},
        {Song, Dir.File("missing.sf2"), "SoundFont non trovato: " + Dir.File("missing.sf2")},
        {"", KSoundFont, "File MIDI non trovato"},
    };
    // Taken before the loop and compared after it, when the engines of all three cases are
    // destroyed, so a thread left behind by any refusal shows up.
    const int Threads = ThreadCount();
    for (const Case& C : Cases) {
        Bench B;
        EXPECT_FALSE(B.Engine.Play(C.Song, C.SoundFont, 2, true, true));
        EXPECT_EQ(B.Engine.LastError, C.Error);
        EXPECT_EQ(B.Engine.Synth, nullptr);
        EXPECT_EQ(B.Engine.Player, nullptr);
        EXPECT_TRUE(B.Engine.PreparedTemp.empty());
        EXPECT_FALSE(B.Out.Aperto());
    }
    EXPECT_EQ(ThreadCount(), Threads);
}

TEST(FluidSynthEngine, PlayReportsAMissingOrIncompleteLibrary)
{
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"));
    // The library names are shared by the whole process, so the destructor puts the default list
    // back however the test is left; otherwise later tests would look for the wrong library.
    struct Restore {
        ~Restore() { ImpostaNomiLibreriaFluidPerTest({}); }
    } R;

    // Neither name can be loaded, so Play fails at the loading step and no library handle remains.
    ImpostaNomiLibreriaFluidPerTest({"libkiv_no_such_fluidsynth.so.3", "libkiv_no_such_fluidsynth.so.2"});
    {
        Bench B;
        EXPECT_FALSE(B.Engine.Play(Song, KSoundFont, 0, true, true));
        EXPECT_EQ(B.Engine.LastError, "Libreria FluidSynth non trovata");
        EXPECT_EQ(B.Engine.LibHandle, nullptr);
    }
    // A library without FluidSynth's entry points: refused at every Play.
    ImpostaNomiLibreriaFluidPerTest({"libm.so.6"});
    {
        Bench B;
        // The text is cleared before each attempt, so the second pass proves that the refusal is
        // made again and not just left over from the first.
        for (int I = 0; I < 2; ++I) {
            B.Engine.LastError.clear();
            EXPECT_FALSE(B.Engine.Play(Song, KSoundFont, 0, true, true));
            EXPECT_EQ(B.Engine.LastError, "API FluidSynth incompleta o non compatibile");
        }
        EXPECT_EQ(B.Engine.Synth, nullptr);
    }
    // The empty list brings the default names back. The Play below then shows that the earlier
    // failures do not stop a later engine from loading the real library.
    ImpostaNomiLibreriaFluidPerTest({});
    Bench B;
    EXPECT_TRUE(B.Engine.Play(Song, KSoundFont, 0, true, true)) << B.Engine.LastError;
}

// Two unreadable songs: plain text under a .kar name, and a MIDI header with no track after it.
// Both files exist, so Play gets past its missing-file check and fails at loading, before the
// output is opened.
TEST(FluidSynthEngine, PlayRefusesASongThePlayerCannotRead)
{
    test::TempDir Dir;
    const std::string Text = Dir.File("notes.kar");
    test::WriteFile(Text, {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g', ' ', 'a', 't', ' ', 'a', 'l', 'l'});
    const std::string HeaderOnly = SmfBuilder().Format(1).Write(Dir.File("empty.mid"));
    for (const std::string& Song : {Text, HeaderOnly}) {
        Bench B;
        EXPECT_FALSE(B.Engine.Play(Song, KSoundFont, 0, true, true)) << Song;
        EXPECT_EQ(B.Engine.LastError, "FluidSynth non riesce a caricare il file MIDI/KAR") << Song;
        EXPECT_FALSE(B.Out.Aperto());
        EXPECT_EQ(B.Engine.Player, nullptr);
        EXPECT_EQ(B.Engine.Synth, nullptr);
    }
}

// Each of these makes FluidSynth's player refuse the whole file, and a Play
// that succeeds would then be silence: the song must sound.
TEST(FluidSynthEngine, ASongWithEventsThePlayerRefusesStillPlays)
{
    // In each case the leading 10 is the delta time and the rest is the event itself. Raw puts
    // these bytes into the track as they are, so the first note lasts 10 + 400 ticks.
    const struct {
        const char* Name;
        Bytes Damage;  // between the first note's start and its end
    } Cases[] = {
        {"stray status 0xF4", {10, 0xF4, 0x01, 0x02}},
        {"escape 0xF7", {10, 0xF7, 0x03, 0x7E, 0x7F, 0xF7}},
        {"SMPTE offset of three bytes", {10, 0xFF, 0x54, 0x03, 1, 2, 3}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        test::TempDir Dir;
        TrackBuilder T;
        T.Tempo(0, 500000).Program(0, 0, 0).NoteOn(0, 0, 60, 110).Raw(C.Damage).NoteOff(400, 0, 60);
        T.NoteOn(0, 0, 62, 110).NoteOff(400, 0, 62).End(0);
        const std::string Song = SmfBuilder().Format(0).Track(T).Write(Dir.File("song.mid"));
        Bench B;
        ASSERT_TRUE(B.Engine.Play(Song, KSoundFont, 0, false, false)) << B.Engine.LastError;
        ASSERT_TRUE(B.Out.RenderSecondi(1.0));
        EXPECT_TRUE(B.Engine.IsPlaying());
        // The level is measured as well as the playing state, since a player that has lost its
        // file could still look started.
        EXPECT_GT(test::Rms(B.Out.Left(), B.Out.Right(), 0, B.Out.Frames()), 1e-3);
    }
}

TEST(FluidSynthEngine, AFailedAudioOutputLeavesNothingRunningAndNoTemporaryFile)
{
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"));
    {
        // FluidSynth loads SoundFonts on OpenMP's thread pool, which stays
        // for the process: let it be made before counting.
        Bench Warm;
        // This engine is gone at the closing brace, so only threads that belong to the process are
        // in the count taken next.
        ASSERT_TRUE(Warm.Engine.Play(Song, KSoundFont, 0, false, false)) << Warm.Engine.LastError;
    }
    const int Threads = ThreadCount();
    Bench B;
    // Balance, doubling, dry drums and the transposition by 3 together make Play build its
    // temporary files and extra synths, so the failure below has something to clean up.
    B.Engine.MidiFixOptions.ChannelBalance = true;
    B.Engine.DoubleMelodic = true;
    B.Engine.DryDrums = true;
    std::vector<std::string> Made;
    // The hook runs when the engine opens its output, after everything else is built. It copies
    // the paths at that moment, because the engine's own fields are expected to be empty once Play
    // has failed.
    B.Out.OnApri = [&](TFluidSynthEngine& E) {
        Made = {E.PreparedTemp, E.MidiFixOut, E.DrumContextFile};
        EXPECT_NE(E.ShadowSynth, nullptr);
        EXPECT_NE(E.DrySynth, nullptr);
    };
    B.Out.FallisciApertura(true);
    EXPECT_FALSE(B.Engine.Play(Song, KSoundFont, 3, true, true));
    EXPECT_EQ(B.Engine.LastError, "Impossibile aprire il dispositivo audio");
    // Three entries prove that the hook ran; without that the loop over the files would pass with
    // nothing checked.
    ASSERT_EQ(Made.size(), 3u);
    EXPECT_FALSE(Made[0].empty()) << "a transposed song has its own copy";
    for (const std::string& F : Made) EXPECT_FALSE(Exists(F)) << F;
    EXPECT_TRUE(B.Engine.PreparedTemp.empty() && B.Engine.MidiFixOut.empty() && B.Engine.DrumContextFile.empty());
    EXPECT_EQ(B.Engine.Synth, nullptr);
    EXPECT_EQ(B.Engine.ShadowSynth, nullptr);
    EXPECT_EQ(B.Engine.DrySynth, nullptr);
    EXPECT_EQ(B.Engine.ShadowWorker, nullptr);
    // The sound chain stays with the engine for the next song, and with it
    // the stereo widener's design worker; nothing else is left running.
    ASSERT_NE(B.Engine.Dsp, nullptr);
    EXPECT_EQ(ThreadCount(), Threads + 1);
}

TEST(FluidSynthEngine, TransportPausesResumesSeeksAndReportsThePosition)
{
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"), 16);
    Bench B;
    TFluidSynthEngine& E = B.Engine;
    EXPECT_EQ(E.GetBpm(), 120.0);
    EXPECT_EQ(E.GetCurrentTick(), 0);
    EXPECT_FALSE(E.Pause());
    EXPECT_FALSE(E.Resume());

    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, true, true)) << E.LastError;
    EXPECT_TRUE(E.LastError.empty());
    EXPECT_TRUE(E.IsPlaying());
    EXPECT_EQ(E.GetDivision(), 480);
    // 16 * 480 - 80 = 7600 ticks, the end of the last note.
    const int Length = 16 * 480 - 80;
    EXPECT_EQ(E.GetTotalTicks(), Length) << "known before the first block";
    ASSERT_TRUE(B.Out.RenderSecondi(1.0));
    EXPECT_EQ(E.GetTotalTicks(), Length);
    EXPECT_EQ(E.GetBpm(), 100.0);
    // One second is 800 ticks. The tolerance of 12 is a little more than one block of 512 frames,
    // which lasts 512 / 44100 * 800 = 9.3 ticks, so the position may be off by about a block.
    EXPECT_NEAR(E.GetCurrentTick(), KTicksPerSecond, 12);

    ASSERT_TRUE(E.Pause());
    EXPECT_FALSE(E.IsPlaying());
    EXPECT_TRUE(E.IsPaused());
    // A marker text: a Pause or Resume that has nothing to do returns false but must not overwrite
    // the last error. A successful Resume leaves it alone too.
    E.LastError = "untouched";
    EXPECT_FALSE(E.Pause());
    EXPECT_EQ(E.LastError, "untouched");
    // Read after the pause took effect, so the half second rendered next, worth 400 ticks of
    // playing, would show clearly if the song moved on.
    const int At = E.GetCurrentTick();
    ASSERT_TRUE(B.Out.RenderSecondi(0.5));
    EXPECT_NEAR(E.GetCurrentTick(), At, 12) << "the song stands still while paused";
    ASSERT_TRUE(E.Resume());
    EXPECT_FALSE(E.IsPaused());
    EXPECT_TRUE(E.IsPlaying());
    EXPECT_FALSE(E.Resume());
    EXPECT_EQ(E.LastError, "untouched");

    EXPECT_FALSE(E.Seek(-1));
    EXPECT_EQ(E.LastError, "FluidSynth non riesce a riposizionare il brano");
    ASSERT_TRUE(E.Seek(4000));
    ASSERT_TRUE(B.Out.RenderSecondi(0.1));
    // A tenth of a second after the seek is 80 ticks, so the position should be near 4080.
    EXPECT_NEAR(E.GetCurrentTick(), 4000 + KTicksPerSecond / 10, 16);
    // Seeking while paused keeps the pause.
    ASSERT_TRUE(E.Pause());
    ASSERT_TRUE(E.Seek(1000));
    EXPECT_TRUE(E.IsPaused());
    ASSERT_TRUE(E.Resume());
    ASSERT_TRUE(B.Out.RenderSecondi(0.1));
    EXPECT_NEAR(E.GetCurrentTick(), 1000 + KTicksPerSecond / 10, 16);

    E.Stop();
    EXPECT_FALSE(B.Out.Aperto());
    EXPECT_FALSE(E.IsPlaying());
    EXPECT_FALSE(E.IsPaused());
    // After Stop the getters give the values of an engine that never played: position 0, length 0,
    // division 0 and the default 120 bpm, not the song's 100. Seek is refused as well.
    EXPECT_EQ(E.GetCurrentTick(), 0);
    EXPECT_EQ(E.GetTotalTicks(), 0);
    EXPECT_EQ(E.GetDivision(), 0);
    EXPECT_EQ(E.GetBpm(), 120.0);
    EXPECT_FALSE(E.Seek(10));
}

TEST(FluidSynthEngine, SeekRightAfterPlayLandsOnTheAskedTick)
{
    // A loud note up to tick 3900, then silence, then a note from tick 6000.
    test::TempDir Dir;
    TrackBuilder T;
    // The first note covers ticks 0 to 3900 and the second starts at 3900 + 2100 = 6000, so the
    // seek target 4000 falls in the silence between them.
    T.Tempo(0, 600000).Program(0, 0, 0).Note(0, 0, 60, 120, 3900).Note(2100, 0, 72, 120, 400).End(0);
    const std::string Song = SmfBuilder().Format(0).Track(T).Write(Dir.File("seek.mid"));
    Bench B;
    TFluidSynthEngine& E = B.Engine;
    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, false, false)) << E.LastError;
    ASSERT_TRUE(E.Seek(4000));
    // No block has been rendered yet, so the asked tick must be reported at once and not only
    // after the player has acted on it.
    EXPECT_EQ(E.GetCurrentTick(), 4000);
    ASSERT_TRUE(B.Out.Render(512));
    EXPECT_GE(E.GetCurrentTick(), 4000);
    EXPECT_LE(E.GetCurrentTick(), 4000 + 12);
    ASSERT_TRUE(B.Out.RenderSecondi(3.0));
    const auto& L = B.Out.Left();
    const auto& R = B.Out.Right();
    // The note of the song start is never heard; the one at 6000 is.
    EXPECT_LT(test::Rms(L, R, 0, 44100 * 2 - 441 * 10), 1e-4);
    // The note sounds from 2.5 to 3.0 seconds after the seek; the window from 2.55 to 2.9 lies
    // inside it.
    EXPECT_GT(test::Rms(L, R, static_cast<int64_t>(44100 * 2.55), static_cast<int64_t>(44100 * 2.9)), 1e-3);
}

TEST(FluidSynthEngine, OfflineRenderEndsWithTheSongEndFadeReachingSilence)
{
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"), 12);
    Bench B;
    TFluidSynthEngine& E = B.Engine;
    TDspOptions Chain;
    Chain.Mastering = true;
    Chain.Presence = true;
    E.SetDspParams(Chain);
    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, true, true)) << E.LastError;
    ASSERT_TRUE(E.Finale.Attivo);
    const double End = E.Finale.FineBrano;
    // (12 * 480 - 80) / 800 = 5680 / 800 = 7.1 seconds.
    EXPECT_NEAR(End, (12 * 480 - 80) / double(KTicksPerSecond), 0.01);
    // The limit of 20 seconds leaves room for the player's late end report; a result below it
    // shows that the render stopped on the song's end and not on the limit.
    const double Rendered = B.Out.RenderFinoAllaFine(20.0, 1.0);
    EXPECT_FALSE(E.IsPlaying()) << "the player reached the song's end";
    // FluidSynth's player reports its end some seconds after the last event.
    EXPECT_LT(Rendered, 20.0);

    const auto& L = B.Out.Left();
    const auto& R = B.Out.Right();
    auto At = [](double S) { return static_cast<int64_t>(S * 44100.0); };
    // The reference level comes from before the fade starts and leaves out the first second.
    const double Body = test::Rms(L, R, At(1.0), At(E.Finale.InizioFade));
    EXPECT_GT(Body, 0.01);
    // With the end at 7.1 seconds this covers 6.7 to 7.0, late in the fade but before the silence.
    const double Late = test::Rms(L, R, At(End - 0.4), At(End - 0.1));
    EXPECT_LT(Late, Body * 0.5) << "the last moments are faded down";
    // From the song end on the output is silent, release and reverb tails
    // included.
    EXPECT_EQ(test::Picco(L, R, At(End) + 2 * 512, B.Out.Frames()), 0.0);
    // Shows that more than 0.9 seconds were really rendered past the end, so the peak check above
    // did not run over an empty range.
    EXPECT_GT(B.Out.Frames() - (At(End) + 2 * 512), At(0.9));
}

TEST(FluidSynthEngine, RenderWithTheWholeChainOnIsTheSameMusic)
{
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"), 8);
    // Returns its results through references because ASSERT macros need a function returning void.
    // A failed ASSERT leaves only this lambda, so the comparison of sizes further down is what
    // stops the test if one render broke off.
    auto Render = [&](bool ChainOn, std::vector<double>& Envelope, double& Peak) {
        Bench B;
        TDspOptions O;
        if (ChainOn) {
            O.Mastering = O.Presence = O.MixGlue = O.StereoWiden = O.BassBoost = O.TrebleBoost = true;
            O.MidLowBoost = O.BassMulti = O.TubeWarmth = true;
            StyleEqPreset(8, O);
            B.Engine.DryDrums = true;
            B.Engine.DoubleMelodic = true;
        }
        B.Engine.SetDspParams(O);
        ASSERT_TRUE(B.Engine.Play(Song, KSoundFont, 0, true, true)) << B.Engine.LastError;
        EXPECT_EQ(B.Engine.DryDrumsActive, ChainOn);
        EXPECT_EQ(B.Engine.DoublingActive, ChainOn);
        ASSERT_TRUE(B.Out.RenderSecondi(3.0));
        // The doubling worker's hand-over is back to idle after every block.
        EXPECT_EQ(B.Engine.ShadowState.load(), 0);
        const auto& L = B.Out.Left();
        const auto& R = B.Out.Right();
        for (float X : L) ASSERT_TRUE(std::isfinite(X));
        Envelope.clear();
        // One level per 2205 frames, or 50 ms, gives about 60 values for three seconds. A last
        // incomplete window is left out.
        for (int64_t F = 0; F + 2205 <= B.Out.Frames(); F += 2205) Envelope.push_back(test::Rms(L, R, F, F + 2205));
        Peak = test::Picco(L, R, 0, B.Out.Frames());
    };
    std::vector<double> On, Off;
    double PeakOn = 0, PeakOff = 0;
    Render(true, On, PeakOn);
    Render(false, Off, PeakOff);
    // The two envelopes are compared index by index below, so they must have the same length.
    ASSERT_EQ(On.size(), Off.size());
    double MeanOn = 0;
    for (double V : On) MeanOn += V / On.size();
    EXPECT_GT(MeanOn, 0.02) << "music, not silence";
    EXPECT_LE(PeakOn, 0.99) << "the limiter holds the peaks";
    EXPECT_GT(PeakOff, 0.0);
    // The loudness follows the same notes with the chain on and off.
    double Ma = 0, Mb = 0;
    for (size_t I = 0; I < On.size(); ++I) Ma += On[I] / On.size(), Mb += Off[I] / Off.size();
    double Sab = 0, Saa = 0, Sbb = 0;
    for (size_t I = 0; I < On.size(); ++I) {
        Sab += (On[I] - Ma) * (Off[I] - Mb);
        Saa += (On[I] - Ma) * (On[I] - Ma);
        Sbb += (Off[I] - Mb) * (Off[I] - Mb);
    }
    // This is the correlation of the two envelopes. Removing the means and dividing by the spreads
    // makes it independent of overall loudness: a render exactly twice as loud would still give 1.
    // The chain may change levels, but the rise and fall must match.
    EXPECT_GT(Sab / std::sqrt(Saa * Sbb), 0.5);
}

TEST(FluidSynthEngine, FluidSynthReverbIsHeardWhenSwitchedOn)
{
    // One short loud note, then two seconds of nothing.
    test::TempDir Dir;
    TrackBuilder T;
    // Controller 91 at 127 sets the channel's reverb send to full. The second note has velocity 0
    // and is silent; at tick 1700, or 2.125 seconds, it keeps the song going past the 1.5 seconds
    // rendered.
    T.Tempo(0, 600000).Program(0, 0, 0).Cc(0, 0, 91, 127).Note(0, 0, 64, 127, 100).Note(1600, 0, 64, 0, 10).End(0);
    const std::string Song = SmfBuilder().Format(0).Track(T).Write(Dir.File("verb.mid"));
    auto Tail = [&](bool Reverb) {
        Bench B;
        EXPECT_TRUE(B.Engine.Play(Song, KSoundFont, 0, Reverb, false)) << B.Engine.LastError;
        B.Out.RenderSecondi(1.5);
        // From 0.5 s (the note ended at 0.125 s) to 1.5 s.
        return test::Rms(B.Out.Left(), B.Out.Right(), 44100 / 2, B.Out.Frames());
    };
    const double Dry = Tail(false);
    const double Wet = Tail(true);
    EXPECT_GT(Wet, 1e-4);
    // The dry tail may still hold some release of the piano note, so the reverb is judged against
    // it and not by its level alone.
    EXPECT_GT(Wet, Dry * 3.0);
}

// A room-like response of Seconds, stereo at 44.1 kHz.
std::string WriteRoom(const std::string& Path, double Seconds)
{
    test::WavSpec S;
    S.Channels = 2;
    S.Bits = 24;
    const auto Frames = static_cast<size_t>(Seconds * 44100);
    // The frame count follows from the length, for example 0.5 seconds gives 22050 frames, and the
    // same length is passed on for the decay.
    test::WriteBytes(Path, test::MakeWav(S, test::DecayingNoise(Frames, 2, Seconds, 44100, 21)));
    return Path;
}

TEST(FluidSynthEngine, AChosenImpulseResponseReverberatesAndABadOneSaysWhy)
{
    // In line, so that every reverb block is there in the offline render.
    test::Ambiente NoPar("KIV_NOPAR", "1");
    test::TempDir Dir;
    TrackBuilder T;
    T.Tempo(0, 600000).Program(0, 0, 0).Note(0, 0, 64, 127, 100).Note(1600, 0, 64, 0, 10).End(0);
    const std::string Song = SmfBuilder().Format(0).Track(T).Write(Dir.File("verb.mid"));
    const std::string Room = WriteRoom(Dir.File("Stanza.wav"), 1.2);
    const std::string Bad = Dir.File("rotto.wav");
    // A hundred equal bytes have no RIFF header, so the file exists but cannot be read as a WAV.
    test::WriteBytes(Bad, test::Bytes(100, 'x'));

    // From 0.6 s (the note ended at 0.125 s) to 1.2 s.
    auto Tail = [](Bench& B) {
        // Start has already rendered 0.6 seconds, so measuring from the present frame count leaves
        // the note itself out of the tail.
        const int64_t From = B.Out.Frames();
        B.Out.RenderSecondi(0.6);
        return test::Rms(B.Out.Left(), B.Out.Right(), From, B.Out.Frames());
    };
    auto Start = [&](Bench& B, const std::string& Ir) {
        B.Engine.SetIrFile(Ir);
        ASSERT_TRUE(B.Engine.Play(Song, KSoundFont, 0, false, false)) << B.Engine.LastError;
        B.Out.RenderSecondi(0.6);
    };
    Bench Plain, Wet;
    Start(Plain, "");
    // The file is chosen before Play, while the engine has no chain yet, so the choice must be
    // remembered until there is one.
    Start(Wet, Room);  // loaded by Play, which creates the chain
    EXPECT_TRUE(Wet.Engine.IrActive);
    const double DryTail = Tail(Plain), WetTail = Tail(Wet);
    EXPECT_GT(WetTail, 1e-4);
    EXPECT_GT(WetTail, DryTail * 3.0);

    // While playing: a file that is no WAV leaves the chain without reverb
    // and says why; choosing the room again brings it back.
    Wet.Engine.SetIrFile(Bad);
    EXPECT_FALSE(Wet.Engine.IrActive);
    EXPECT_EQ(Wet.Engine.LastError, "Riverbero IR: File IR non e' un WAV valido");
    Wet.Out.RenderSecondi(0.1);
    // IrActive is expected to change with the call itself, but the chain is asked only after
    // another 0.1 seconds of blocks, which gives the audio side time to take over the change.
    EXPECT_FALSE(Wet.Engine.Dsp->HasIr());
    Wet.Engine.SetIrFile(Room);
    EXPECT_TRUE(Wet.Engine.IrActive);
    Wet.Out.RenderSecondi(0.1);
    EXPECT_TRUE(Wet.Engine.Dsp->HasIr());
    Wet.Engine.SetIrFile("");
    EXPECT_FALSE(Wet.Engine.IrActive);
}

TEST(FluidSynthEngine, ALateDoublingResultIsDroppedNotPlayedOutOfTime)
{
    // Silence for the first second: whatever comes out is the doubling mix.
    test::TempDir Dir;
    TrackBuilder T;
    // The only note starts at tick 1600, two seconds in. The test renders six blocks in all, about
    // 70 ms, so the song itself contributes exact silence.
    T.Tempo(0, 600000).Note(1600, 0, 60, 100, 100).End(0);
    const std::string Song = SmfBuilder().Format(0).Track(T).Write(Dir.File("late.mid"));
    Bench B;
    TFluidSynthEngine& E = B.Engine;
    E.DoubleMelodic = true;
    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, false, false)) << E.LastError;
    ASSERT_NE(E.ShadowWorker, nullptr);
    // A normal first block, so the late result below arrives in an engine that is already running
    // its hand-over.
    ASSERT_TRUE(B.Out.Render(512));
    // A result of an earlier block arrives now: full of a value no render
    // would give, and marked done.
    std::fill(E.ShadowBufL.begin(), E.ShadowBufL.end(), 0.5f);
    std::fill(E.ShadowBufR.begin(), E.ShadowBufR.end(), 0.5f);
    E.ShadowOk = true;
    E.ShadowSeqDone = 1;
    // Written last, after the buffers and the sequence number, because this state is what marks
    // the result as ready. Sequence 1 belongs to a block already past, which is how the engine can
    // tell that it is late.
    E.ShadowState = 2;
    // Empties the capture so that frames 0 to 512 below are exactly the block that met the late
    // result. A peak of 0.5 or anything else above zero would mean that it was mixed in.
    B.Out.Svuota();
    ASSERT_TRUE(B.Out.Render(512));
    EXPECT_EQ(test::Picco(B.Out.Left(), B.Out.Right(), 0, 512), 0.0);
    EXPECT_EQ(E.ShadowState.load(), 0) << "the late result was thrown away";
    // The next blocks dispatch and mix again (silently: nothing plays yet).
    ASSERT_TRUE(B.Out.Render(4 * 512));
    EXPECT_EQ(test::Picco(B.Out.Left(), B.Out.Right(), 0, B.Out.Frames()), 0.0);
    EXPECT_EQ(E.ShadowState.load(), 0);
}

TEST(FluidSynthEngine, BlocksOfAnySizeRenderWithTheDoublingWorkerOrInLine)
{
    // Past 4096 frames the doubling and drum buffers are too small: such a
    // block goes out without them (worker) or renders the doubling in chunks.
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"), 4);
    // 64 and 512 fit the 4096-frame buffers and 5000 does not; each size runs both with the worker
    // and in line, six renders in all.
    for (const int Frames : {64, 512, 5000}) {
        for (const bool InLine : {false, true}) {
            // Set before the engine exists, because Play decides whether to start the worker; the
            // check of ShadowWorker confirms that the setting was seen.
            test::Ambiente NoPar("KIV_NOPAR", InLine ? "1" : nullptr);
            // Declared before the engine for the same reason as in Bench: it has to be destroyed
            // after it.
            TOfflineDriver Out(Frames);
            TFluidSynthEngine E;
            E.UscitaEsterna = &Out;
            E.DoubleMelodic = true;
            E.DryDrums = true;
            ASSERT_TRUE(E.Play(Song, KSoundFont, 0, true, true)) << E.LastError;
            EXPECT_EQ(E.ShadowWorker == nullptr, InLine);
            ASSERT_TRUE(Out.RenderSecondi(1.0)) << Frames;
            for (float X : Out.Left()) ASSERT_TRUE(std::isfinite(X));
            EXPECT_GT(test::Rms(Out.Left(), Out.Right(), 0, Out.Frames()), 0.01) << Frames << " " << InLine;
            EXPECT_EQ(E.ShadowState.load(), 0);
        }
    }
}

// Scheduling class and real-time priority of this process's threads named
// Name (from /proc: fields 40 and 41 of stat, after the command in brackets).
std::vector<std::pair<int, int>> PrioritaThread(const std::string& Name)
{
    auto Leggi = [](const fs::path& P) {
        std::ifstream F(P);
        std::string Riga;
        std::getline(F, Riga);
        return Riga;
    };
    std::vector<std::pair<int, int>> R;
    for (const auto& T : fs::directory_iterator("/proc/self/task")) {
        // Linux keeps at most 15 characters of a thread's name, so a longer name would never match
        // here.
        if (Leggi(T.path() / "comm") != Name) continue;
        const std::string Stat = Leggi(T.path() / "stat");
        // The command in brackets may itself contain spaces or brackets, so the split starts after
        // the last closing bracket and the space behind it.
        std::istringstream In(Stat.substr(Stat.rfind(')') + 2));
        // With field 3 at index 0, field 40 (priority) is at index 37 and field 41 (policy) at 38.
        // The pair is stored as policy first, then priority.
        std::vector<std::string> F{std::istream_iterator<std::string>(In), {}};
        // F[0] is field 3 (state).
        if (F.size() > 38) R.emplace_back(std::stoi(F[38]), std::stoi(F[37]));
    }
    return R;
}

TEST(FluidSynthEngine, TheWorkersTheAudioFunctionWaitsForTakeTheAudioThreadsRealTimePriority)
{
    // Only where the system grants real-time priority to this process.
    bool Concessa = false;
    // Asked on a short-lived thread, so that the test's own thread does not keep real-time
    // scheduling afterwards.
    std::thread([&] { Concessa = PrioritaTempoReale(); }).join();
    if (!Concessa) GTEST_SKIP() << "no right to real-time priority here";

    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"), 4);
    Bench B;
    B.Engine.DoubleMelodic = true;
    B.Engine.SetIrFile(WriteRoom(Dir.File("room.wav"), 0.5));
    ASSERT_TRUE(B.Engine.Play(Song, KSoundFont, 0, true, true)) << B.Engine.LastError;
    ASSERT_TRUE(B.Out.RenderSecondi(0.5));
    const std::pair<int, int> Fifo{SCHED_FIFO, KPrioritaTempoReale};
    // The list is compared as a whole, so there must be exactly one thread of each name, and it
    // must run under SCHED_FIFO at the expected priority.
    for (const char* Nome : {"kiv-raddoppio", "kiv-riverbero"})
        EXPECT_EQ(PrioritaThread(Nome), (std::vector<std::pair<int, int>>{Fifo})) << Nome;
}

TEST(FluidSynthEngine, StopDeletesTheTemporaryFilesAndKeepsTheProcessedCopy)
{
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"));
    Bench B;
    TFluidSynthEngine& E = B.Engine;
    E.MidiFixOptions.ChannelBalance = true;
    E.DryDrums = true;
    ASSERT_TRUE(E.Play(Song, KSoundFont, 2, true, true)) << E.LastError;
    EXPECT_TRUE(E.BalanceActive);
    // Copied now because Stop empties the fields. An entry may be empty when that step made no
    // file, so the checks below allow for it.
    const std::vector<std::string> Made = {E.PreparedTemp, E.MidiFixOut, E.DrumContextFile};
    EXPECT_FALSE(E.PreparedTemp.empty());
    ASSERT_FALSE(E.DrumContextFile.empty());
    // When a drum context file exists, it is the one the player reads, ahead of the other copies.
    EXPECT_EQ(E.PlayerFile(), E.DrumContextFile);
    EXPECT_EQ(fs::path(E.DrumContextFile).parent_path(), CartellaTemp()) << "never beside the song";
    for (const std::string& F : Made) {
        if (!F.empty()) {
            EXPECT_TRUE(Exists(F)) << F;
        }
    }
    ASSERT_TRUE(B.Out.RenderSecondi(1.0));
    EXPECT_GT(test::Rms(B.Out.Left(), B.Out.Right(), 0, B.Out.Frames()), 0.01);
    // The export copy is the balanced export of the file played.
    {
        // The expected export goes into a second directory, because the last check of the test
        // counts the files beside the song.
        test::TempDir Elsewhere;
        // Repeats the export with the engine's own gains and compares the bytes, so a different
        // source file or different gains would show.
        ASSERT_TRUE(EsportaMidiBilanciato(E.PlayerFile(), Elsewhere.File("expected.mid"), E.BalanceGains));
        EXPECT_EQ(test::ReadFile(LastProcessedMidiPath()), test::ReadFile(Elsewhere.File("expected.mid")));
    }

    // A second Play releases the first one's files before it builds anew
    // (the new copies may reuse the freed names).
    ASSERT_TRUE(E.Play(Song, KSoundFont, 2, true, true)) << E.LastError;
    const std::vector<std::string> Second = {E.PreparedTemp, E.MidiFixOut, E.DrumContextFile};
    for (const std::string& F : Made) {
        // A name in use again belongs to the second playback and rightly exists; only names that
        // were not reused must be gone.
        if (std::find(Second.begin(), Second.end(), F) == Second.end()) {
            EXPECT_FALSE(Exists(F)) << F;
        }
    }
    E.Stop();
    for (const std::string& F : Made) EXPECT_FALSE(Exists(F)) << F;
    for (const std::string& F : Second) EXPECT_FALSE(Exists(F)) << F;
    EXPECT_TRUE(E.PreparedTemp.empty() && E.MidiFixOut.empty() && E.DrumContextFile.empty());
    EXPECT_TRUE(Exists(LastProcessedMidiPath())) << "the export copy outlives the playback";
    // The directory holds exactly one entry, the song.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 1)
        << "nothing was written beside the song";
}

TEST(FluidSynthEngine, ASongThatNeedsNoPreparationIsPlayedFromItsOwnFile)
{
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"));
    Bench B;
    // No transposition, no MIDI fixes and no dry drums are asked for, so there is no reason for a
    // copy and the player reads the user's file directly.
    ASSERT_TRUE(B.Engine.Play(Song, KSoundFont, 0, true, true)) << B.Engine.LastError;
    EXPECT_TRUE(B.Engine.PreparedTemp.empty());
    EXPECT_TRUE(B.Engine.MidiFixOut.empty());
    EXPECT_EQ(B.Engine.PlayerFile(), Song);
    B.Engine.Stop();
    EXPECT_TRUE(Exists(Song)) << "Release deletes only its own files";
}

TEST(FluidSynthEngine, TheAudioFunctionNeitherAllocatesNorLocksOnceThePlayerHasItsFile)
{
    // The counts mean something only when the real-time zones are marked and the hooks are active;
    // otherwise zeros would pass without proving anything.
    if (!ZoneTempoRealeMarcate() || !test::HookTempoRealeAttivi()) GTEST_SKIP() << "no real-time check in this build";
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"), 8);
    Bench B;
    TFluidSynthEngine& E = B.Engine;
    TDspOptions O;
    O.Mastering = O.Presence = O.MixGlue = O.StereoWiden = O.BassMulti = O.TubeWarmth = true;
    E.SetDspParams(O);
    E.DryDrums = true;
    E.DoubleMelodic = true;
    // The reverb on its worker: a block handed over in most audio blocks.
    E.SetIrFile(WriteRoom(Dir.File("room.wav"), 0.5));
    // The samples are not kept, since this test looks at the counts and not at the sound.
    B.Out.ConservaCampioni(false);
    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, true, true)) << E.LastError;
    ASSERT_TRUE(E.IrActive);
    // The first block reads the song file inside FluidSynth's player.
    ASSERT_TRUE(B.Out.Render(512));
    // Seeks before the counters are reset, so the first blocks counted are those right after a
    // seek. From tick 900 three seconds lead to tick 3300, still short of the song's end at 8 *
    // 480 - 80 = 3760.
    ASSERT_TRUE(E.Seek(900));
    test::AzzeraConteggi();
    ASSERT_TRUE(B.Out.RenderSecondi(3.0));
    // Only the engine's own zone is read, so whatever is counted under another zone does not fail
    // the test.
    const test::TConteggioZona C = test::ConteggioZona(TZonaTempoReale::Nostra);
    EXPECT_EQ(C.Allocazioni, 0u);
    EXPECT_EQ(C.Blocchi, 0u);
    // Prints the first violation only when something was counted, to show where to look.
    if (C.Allocazioni + C.Blocchi) test::StampaPrimaViolazione();
}

} // namespace
} // namespace kiv
