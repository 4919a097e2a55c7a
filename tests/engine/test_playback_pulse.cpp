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
#include <string>
#include <thread>
#include <vector>

#include "engine/kiv_player_audioout.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_midiaudiobalance.h"
#include "platform/kiv_player_sistema.h"
#include "platform/kiv_player_pulse.h"
#include "tests/fixtures/kiv_test_audio.h"
#include "tests/fixtures/kiv_test_smf.h"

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
bool WaitUntilMoving(TFluidSynthEngine& E, int TimeoutMs = 10000)
{
    for (int Waited = 0; Waited < TimeoutMs; Waited += 20) {
        if (E.GetCurrentTick() > 40) return true;
        Sleep(20);
    }
    return false;
}


bool TestSinkReachable()
{
    std::vector<TPulseSink> Sinks;
    std::string Default;
    if (!ElencaSinkPulse(Sinks, Default, 2000)) return false;
    for (const TPulseSink& S : Sinks)
        if (S.Name == "kivtest") return true;
    return false;
}

// A song of about three seconds at 100 bpm with piano, strings and drums.
std::string WriteSong(const std::string& Path)
{
    TrackBuilder T;
    T.Tempo(0, 600000).Program(0, 0, 0).Program(0, 1, 48);
    const int Melody[] = {60, 64, 67, 72, 67};
    for (int Q = 0; Q < 5; ++Q) {
        T.NoteOn(Q == 0 ? 0 : 80, 0, Melody[Q], 110).NoteOn(0, 1, 48, 80).NoteOn(0, 9, 36, 110);
        T.NoteOff(400, 0, Melody[Q]).NoteOff(0, 1, 48).NoteOff(0, 9, 36);
    }
    T.End(0);
    return SmfBuilder().Format(0).Track(T).Write(Path);
}

TEST(PlaybackPulse, ARealSongPlaysThroughTheEngineToTheSoundServer)
{
    if (!TestSinkReachable()) GTEST_SKIP() << "no sound server with the null sink kivtest";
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

    // Real time: the position follows the clock, and stands while paused.
    ASSERT_TRUE(WaitUntilMoving(E));
    const int From = E.GetCurrentTick();
    Sleep(1000);
    const int OneSecond = E.GetCurrentTick() - From;
    EXPECT_GT(OneSecond, 500);
    EXPECT_LT(OneSecond, 1100);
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

TEST(PlaybackPulse, WithoutTheSoundChainTheSynthesizerPlaysOnFluidSynthsOwnDriver)
{
    if (!TestSinkReachable()) GTEST_SKIP() << "no sound server with the null sink kivtest";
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
