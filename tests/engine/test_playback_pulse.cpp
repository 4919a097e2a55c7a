// End to end through a real sound server: the test runner starts a
// PulseAudio daemon with a null sink "kivtest"; a song built here plays
// through the engine into it while parec records the sink's monitor.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/kiv_player_audioout.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_midiaudiobalance.h"
#include "platform/kiv_player_sistema.h"
#include "tests/fixtures/kiv_test_audio.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_songs.h"
#include "tests/engine/kiv_offline_driver.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"

extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::SmfBuilder;
using test::TrackBuilder;
using test::OnPath;
using test::PrivateSink;
using test::ReadWav;
using test::Recorder;

const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

void Sleep(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

// A new stream of the sound server may take a moment before it starts
// pulling audio: waits until the song has left its first block.
// The engine's output set to a null sink of the test's own (no other test's
// stream keeps it awake), and set back to the default at the end.
struct UscitaSuSinkPrivato {
    PrivateSink Sink;
    UscitaSuSinkPrivato()
    {
        AggiornaUscitaPredefinita();
        ImpostaUscitaAudio(Sink.Name());
    }
    ~UscitaSuSinkPrivato() { ImpostaUscitaAudio(""); }
    const std::string& Name() const { return Sink.Name(); }
};

// Where the position is once it has reached Goal (five seconds at the most),
// how long that took from Since, and the frames the server pulled by then.
struct Arrivo {
    double Secondi;
    int Tick;
    int64_t Frames;
};
Arrivo AttendiPosizione(TFluidSynthEngine& E, int Goal, std::chrono::steady_clock::time_point Since)
{
    const auto Passati = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
    };
    Arrivo A{0.0, E.GetCurrentTick(), E.FramesRendered()};
    while (A.Tick < Goal && Passati() < 5.0) {
        Sleep(2);
        A.Tick = E.GetCurrentTick();
        A.Frames = E.FramesRendered();
    }
    A.Secondi = Passati();
    return A;
}

bool WaitUntilMoving(TFluidSynthEngine& E, int TimeoutMs = 10000)
{
    for (int Waited = 0; Waited < TimeoutMs; Waited += 20) {
        if (E.GetCurrentTick() > 40) return true;
        Sleep(20);
    }
    return false;
}



// A song of Beats beats at 100 bpm (800 ticks a second; five beats are
// about three seconds) with piano, strings and drums.
std::string WriteSong(const std::string& Path, int Beats = 5)
{
    TrackBuilder T;
    T.Tempo(0, 600000).Program(0, 0, 0).Program(0, 1, 48);
    const int Melody[] = {60, 64, 67, 72, 67};
    for (int Q = 0; Q < Beats; ++Q) {
        T.NoteOn(Q == 0 ? 0 : 80, 0, Melody[Q % 5], 110).NoteOn(0, 1, 48, 80).NoteOn(0, 9, 36, 110);
        T.NoteOff(400, 0, Melody[Q % 5]).NoteOff(0, 1, 48).NoteOff(0, 9, 36);
    }
    T.End(0);
    return SmfBuilder().Format(0).Track(T).Write(Path);
}

TEST(PlaybackPulse, ARealSongPlaysThroughTheEngineToTheSoundServer)
{
    if (!test::TestSinkReachable()) GTEST_SKIP() << "no sound server with the null sink kivtest";
    if (!OnPath("parec")) GTEST_SKIP() << "parec missing";
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"));
    const std::string Wav = Dir.File("out.wav");

    // The song goes to the chosen output, not to the server's default one.
    PrivateSink Sink;
    std::vector<std::string> Warnings;
    struct Restore {
        ~Restore()
        {
            ImpostaAvvisoUscitaAudio(nullptr);
            ImpostaUscitaAudio("");
        }
    } RestoreOutput;
    ImpostaAvvisoUscitaAudio([&](const std::string&, const std::string& Text) { Warnings.push_back(Text); });
    AggiornaUscitaPredefinita();
    ImpostaUscitaAudio(Sink.Name());

    Recorder Rec(Sink.Name(), Wav);
    ASSERT_TRUE(Rec.Started());
    Sleep(300);

    TFluidSynthEngine E;
    TDspOptions Chain;
    Chain.Mastering = Chain.Presence = Chain.MixGlue = Chain.BassMulti = true;
    E.SetDspParams(Chain);
    E.DryDrums = true;
    E.MidiFixOptions.ChannelBalance = true;
    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, true, true)) << E.LastError;
    EXPECT_TRUE(Warnings.empty());
    ASSERT_NE(E.Dsp, nullptr) << "the engine's own audio path with the sound chain";
    ASSERT_NE(E.AudioDriver, nullptr);
    ASSERT_NE(Fluid.fluid_settings_copystr, nullptr);
    char Device[128] = {};
    ASSERT_EQ(Fluid.fluid_settings_copystr(E.Settings, "audio.pulseaudio.device", Device, sizeof Device), 0);
    EXPECT_EQ(std::string(Device), Sink.Name());

    // Real time: the position follows the stream's own clock (the frames
    // the server pulled) at the song's tempo, 800 ticks a second; the
    // stream is paced by the server, never run ahead of the wall clock by
    // more than its buffer; and the position stands while paused. A loaded
    // machine may starve the server for a while, so the wall clock bounds
    // the pace only from above, and loosely from below.
    ASSERT_TRUE(WaitUntilMoving(E));
    const auto W0 = std::chrono::steady_clock::now();
    const int From = E.GetCurrentTick();
    const int64_t F0 = E.FramesRendered();
    Sleep(1000);
    const int Ticks = E.GetCurrentTick() - From;
    const double Streamed = static_cast<double>(E.FramesRendered() - F0) / 44100.0;
    const double Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - W0).count();
    ASSERT_GT(Streamed, 0.2) << "the server pulls the stream";
    EXPECT_NEAR(Ticks / Streamed, 800.0, 100.0) << Ticks << " ticks in " << Streamed << " s of audio";
    EXPECT_LT(Streamed, Wall + 0.25) << "paced by the server, not rendered freely";
    EXPECT_GT(Streamed, 0.25 * Wall);
    ASSERT_TRUE(E.Pause());
    Sleep(100);
    const int Paused = E.GetCurrentTick();
    Sleep(400);
    EXPECT_NEAR(E.GetCurrentTick(), Paused, 30);
    ASSERT_TRUE(E.Resume());

    const auto Start = std::chrono::steady_clock::now();
    while (E.IsPlaying() && std::chrono::steady_clock::now() - Start < std::chrono::seconds(30)) Sleep(25);
    EXPECT_FALSE(E.IsPlaying()) << "the player reached the song's end";
    E.Stop();
    Sleep(300);
    Rec.Stop();

    int Channels = 0;
    const std::vector<float> Samples = ReadWav(Wav, Channels);
    ASSERT_GT(Channels, 0);
    ASSERT_GT(Samples.size(), size_t(44100 * Channels)) << "at least a second was recorded";
    double Sum = 0, Loudest = 0;
    const size_t Window = 4410 * Channels;
    for (size_t W = 0; W + Window <= Samples.size(); W += Window) {
        double S = 0;
        for (size_t I = W; I < W + Window; ++I) S += double(Samples[I]) * Samples[I];
        Sum += S;
        Loudest = std::max(Loudest, std::sqrt(S / Window));
    }
    EXPECT_GT(std::sqrt(Sum / Samples.size()), 0.005) << "music, not silence";
    EXPECT_GT(Loudest, 0.03);
}

TEST(PlaybackPulse, ABandSongWithReverbWidenerAndDoublingRecordsWithoutADropout)
{
    if (!test::TestSinkReachable()) GTEST_SKIP() << "no sound server with the null sink kivtest";
    if (!OnPath("parec")) GTEST_SKIP() << "parec missing";
#ifndef KIV_IR_DIR
    GTEST_SKIP() << "built without the shipped impulse responses";
#else
    test::TempDir Dir;
    const std::string Song = Dir.File("band.mid");
    test::WriteFile(Song, test::BandSong(6));
    const std::string Wav = Dir.File("out.wav");

    const UscitaSuSinkPrivato Sink;
    Recorder Rec(Sink.Name(), Wav);
    ASSERT_TRUE(Rec.Started());
    Sleep(300);

    TFluidSynthEngine E;
    TPlayerOptions Options = DefaultPlayerOptions();
    Options.StereoWiden = true;
    Options.DoubleMelodic = true;
    E.MidiFixOptions = OpzioniMidiFix(Options, 0, 0);
    E.SetDspParams(DspOptionsFromSettings(Options));
    E.DryDrums = Options.DryDrums;
    E.DoubleMelodic = Options.DoubleMelodic;
    E.SetIrFile(std::string(KIV_IR_DIR) + "/Sala.wav");
    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, Options.Reverb, Options.Chorus)) << E.LastError;
    ASSERT_NE(E.AudioDriver, nullptr);
    ASSERT_TRUE(E.IrActive);
    ASSERT_TRUE(E.DoublingActive);
    const double SongSeconds = E.Finale.FineBrano;
    const auto Start = std::chrono::steady_clock::now();
    while (E.IsPlaying() && std::chrono::steady_clock::now() - Start < std::chrono::seconds(60)) Sleep(25);
    EXPECT_FALSE(E.IsPlaying()) << "the player reached the song's end";
    RecordProperty("late_blocks", std::to_string(E.LateBlocks()));
    E.Stop();
    Sleep(300);
    Rec.Stop();

    int Channels = 0;
    const std::vector<float> Samples = ReadWav(Wav, Channels);
    ASSERT_EQ(Channels, 2);
    std::vector<float> L, R;
    for (size_t I = 0; I + 1 < Samples.size(); I += 2) {
        L.push_back(Samples[I]);
        R.push_back(Samples[I + 1]);
    }
    // The song as recorded: from its first sound to its last.
    int64_t First = -1, Last = -1;
    for (int64_t I = 0; I < static_cast<int64_t>(L.size()); ++I)
        if (std::fabs(L[I]) > 1e-3 || std::fabs(R[I]) > 1e-3) {
            if (First < 0) First = I;
            Last = I;
        }
    ASSERT_GE(First, 0) << "something was recorded";
    EXPECT_GT(static_cast<double>(Last - First) / 44100.0, SongSeconds - 2.0) << "the whole song was recorded";
    EXPECT_GT(test::Rms(L, R, First, Last), 0.03) << "music, not a whisper";
    // Music all along: no run of silence longer than 50 ms (up to the fade,
    // which may end in a quiet moment).
    const int64_t FadeStart = First + static_cast<int64_t>(E.Finale.InizioFade * 44100.0);
    EXPECT_LT(test::SilenzioPiuLungo(L, R, First, std::min(FadeStart, Last), 1e-4), 2205)
        << "a dropout in the middle of the song";
#endif
}

// A live change (a transposition, a style, a mute) prepares the song again
// and puts it back where it was: the music goes on from there at once. The
// sound server is not asked for a new stream, which it may leave waiting for
// a couple of seconds before it pulls the first block (the null sink does,
// while it sleeps through the long block it took when its last stream left).
TEST(PlaybackPulse, ALiveChangeGoesOnFromWhereTheSongWasWithoutAPause)
{
    if (!test::TestSinkReachable()) GTEST_SKIP() << "no sound server with the null sink kivtest";
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"), 40);

    const UscitaSuSinkPrivato Sink;

    TFluidSynthEngine E;
    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, true, true)) << E.LastError;
    ASSERT_TRUE(WaitUntilMoving(E));
    for (int Semitones : {1, -2, 3}) {
        Sleep(400);
        const int At = E.GetCurrentTick();
        ASSERT_TRUE(E.Play(Song, KSoundFont, Semitones, true, true)) << E.LastError;
        ASSERT_TRUE(E.Seek(At)) << E.LastError;
        // A loaded machine may be slow to render, so the bound is generous;
        // a stream the server has not started yet takes seconds. 80 ticks
        // are a tenth of a second of the song.
        const auto [Took, Now, Frames] = AttendiPosizione(E, At + 80, std::chrono::steady_clock::now());
        RecordProperty("ms_to_80_ticks_" + std::to_string(Semitones), std::to_string(std::lround(Took * 1000.0)));
        EXPECT_LT(Took, 0.5) << "the position stood at " << At << " after the change to " << Semitones;
        // From the tick it was at, by the stream's own clock: what the server
        // pulled since the change, at 800 ticks a second (a few blocks of
        // slack for the blocks rendered before the position was handed over).
        EXPECT_NEAR(Now - At, static_cast<double>(Frames) * 800.0 / 44100.0, 40.0)
            << "from " << At << " to " << Now << " in " << Frames << " frames";
    }
    E.Stop();
    EXPECT_EQ(E.AudioDriver, nullptr) << "Stop closes the stream";
}

// The same on a song no one here wrote, at the player's defaults, with each
// kind of live change: a transposition, a mute, a style and an option of the
// preparation. Each goes on from the tick it was at, at the song's own pace.
TEST(PlaybackPulse, LiveChangesOfARealSongGoOnFromWhereItWas)
{
    if (!test::TestSinkReachable()) GTEST_SKIP() << "no sound server with the null sink kivtest";
    const std::string Song = "/usr/share/planetblupi/music/music003.mid";
    if (!std::filesystem::exists(Song)) GTEST_SKIP() << "no real songs installed";
    const UscitaSuSinkPrivato Sink;

    TPlayerOptions Options = DefaultPlayerOptions();
    TFluidSynthEngine E;
    E.MidiFixOptions = OpzioniMidiFix(Options, 0, 0);
    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, true, true)) << E.LastError;
    ASSERT_TRUE(WaitUntilMoving(E));
    // Each change stays for the ones after it.
    struct Cambio {
        const char* What;
        std::function<void(TPlayerOptions&, int&, int&)> Apply;  // the options, the mute bar, the key
    };
    int Mute = 0, Transpose = 0;
    const Cambio Cambi[] = {
        {"transposition", [](TPlayerOptions&, int&, int& T) { T = 2; }},
        {"mute", [](TPlayerOptions&, int& M, int&) { M = 4; }},
        {"style", [](TPlayerOptions& O, int&, int&) { O.MidiStyle = 1; }},
        {"option", [](TPlayerOptions& O, int&, int&) { O.Humanization = !O.Humanization; }},
    };
    for (const Cambio& C : Cambi) {
        SCOPED_TRACE(C.What);
        // The song's pace in ticks a second, from the half second before.
        const int T0 = E.GetCurrentTick();
        const auto S0 = std::chrono::steady_clock::now();
        Sleep(500);
        const int At = E.GetCurrentTick();
        const double Pace = (At - T0) / std::chrono::duration<double>(std::chrono::steady_clock::now() - S0).count();
        ASSERT_GT(Pace, 50.0);
        C.Apply(Options, Mute, Transpose);
        E.MidiFixOptions = OpzioniMidiFix(Options, Mute, 0);
        ASSERT_TRUE(E.Play(Song, KSoundFont, Transpose, true, true)) << E.LastError;
        ASSERT_TRUE(E.Seek(At)) << E.LastError;
        const auto [Took, Now, Frames] =
            AttendiPosizione(E, At + static_cast<int>(Pace / 10.0), std::chrono::steady_clock::now());
        EXPECT_LT(Took, 0.5) << "the position stood at " << At;
        // Not back at the start nor far ahead: a tenth of a second on, give
        // or take a few blocks.
        EXPECT_GE(Now, At);
        EXPECT_LE(Now, At + static_cast<int>(Pace * (Took + 0.1)) + 40);
    }
    E.Stop();
}

// A live change that cannot be prepared leaves nothing playing and no stream
// of the server open, whether it fails before the preparation or in it.
TEST(PlaybackPulse, ALiveChangeThatFailsLeavesNoStreamOpen)
{
    if (!test::TestSinkReachable()) GTEST_SKIP() << "no sound server with the null sink kivtest";
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"), 20);
    const std::string NotASong = Dir.File("not-a-song.mid");
    test::WriteFile(NotASong, test::Bytes{'M', 'T', 'h', 'd', 0, 0});
    const UscitaSuSinkPrivato Sink;
    for (const std::string& Bad : {Dir.File("missing.mid"), NotASong}) {
        TFluidSynthEngine E;
        ASSERT_TRUE(E.Play(Song, KSoundFont, 0, true, true)) << E.LastError;
        ASSERT_TRUE(WaitUntilMoving(E));
        EXPECT_FALSE(E.Play(Bad, KSoundFont, 1, true, true)) << Bad;
        EXPECT_FALSE(E.LastError.empty()) << Bad;
        EXPECT_EQ(E.AudioDriver, nullptr) << Bad;
        EXPECT_FALSE(E.IsPlaying()) << Bad;
    }
}

TEST(PlaybackPulse, WithoutTheSoundChainTheSynthesizerPlaysOnFluidSynthsOwnDriver)
{
    if (!test::TestSinkReachable()) GTEST_SKIP() << "no sound server with the null sink kivtest";
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"));
    test::Ambiente NoDsp("KIV_NODSP", "1");
    TFluidSynthEngine E;
    E.DryDrums = true;
    E.DoubleMelodic = true;
    E.MidiFixOptions.ChannelBalance = true;
    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, true, true)) << E.LastError;
    EXPECT_EQ(E.Dsp, nullptr);
    EXPECT_EQ(E.ShadowSynth, nullptr);
    EXPECT_EQ(E.DrySynth, nullptr);
    EXPECT_FALSE(E.BalanceActive);
    EXPECT_FALSE(E.DryDrumsActive);
    EXPECT_TRUE(WaitUntilMoving(E));
    E.Stop();
}

TEST(PlaybackPulse, AnAudioDeviceThatCannotBeOpenedFailsPlayCleanly)
{
    test::TempDir Dir;
    const std::string Song = WriteSong(Dir.File("song.mid"));
    // No sound server at this address; ALSA is tried next and fails where
    // there is no sound card.
    test::Ambiente Server("PULSE_SERVER", ("unix:" + Dir.File("no-server")).c_str());
    auto Listing = [] {
        std::vector<std::string> Names;
        std::error_code Ec;
        for (const auto& F : fs::directory_iterator(CartellaTemp(), Ec))
            if (F.path().filename() != fs::path(LastProcessedMidiPath()).filename())
                Names.push_back(F.path().filename().string());
        std::sort(Names.begin(), Names.end());
        return Names;
    };
    const std::vector<std::string> Before = Listing();
    TFluidSynthEngine E;
    E.MidiFixOptions.ChannelBalance = true;
    const bool Played = E.Play(Song, KSoundFont, 2, true, true);
    if (Played) {
        E.Stop();
        GTEST_SKIP() << "an ALSA device opened on this machine";
    }
    EXPECT_EQ(E.LastError, "Impossibile aprire il dispositivo audio");
    EXPECT_EQ(E.Synth, nullptr);
    EXPECT_EQ(E.AudioDriver, nullptr);
    EXPECT_TRUE(E.PreparedTemp.empty() && E.MidiFixOut.empty() && E.DrumContextFile.empty());
    EXPECT_EQ(Listing(), Before) << "no temporary file is left behind";
}

} // namespace
} // namespace kiv
