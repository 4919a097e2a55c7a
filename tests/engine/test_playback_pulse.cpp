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
#include "tests/fixtures/kiv_test_smf.h"

extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::SmfBuilder;
using test::TrackBuilder;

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

bool OnPath(const std::string& Program)
{
    const char* Path = std::getenv("PATH");
    std::string P = Path ? Path : "";
    size_t Start = 0;
    while (Start <= P.size()) {
        const size_t End = P.find(':', Start);
        const std::string Dir = P.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
        if (!Dir.empty() && access((fs::path(Dir) / Program).c_str(), X_OK) == 0) return true;
        if (End == std::string::npos) break;
        Start = End + 1;
    }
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

// A null sink of this test alone on the test server, so that what other
// tests play meanwhile does not reach the recording; the shared "kivtest"
// when the server will not load one.
class PrivateSink {
public:
    PrivateSink()
    {
        const std::string Want = "kivtest_e2e_" + std::to_string(getpid());
        const std::string Cmd = "pactl load-module module-null-sink sink_name=" + Want + " 2>/dev/null";
        if (FILE* P = popen(Cmd.c_str(), "r")) {
            char Buf[64] = {};
            if (fgets(Buf, sizeof Buf, P)) Module_ = std::atoi(Buf);
            if (pclose(P) == 0 && Module_ > 0) Name_ = Want;
        }
    }
    ~PrivateSink()
    {
        if (Module_ > 0) {
            const std::string Cmd = "pactl unload-module " + std::to_string(Module_) + " 2>/dev/null";
            if (std::system(Cmd.c_str()) != 0) { /* the server may be gone already */ }
        }
    }
    const std::string& Name() const { return Name_; }

private:
    int Module_ = 0;
    std::string Name_ = "kivtest";
};

// parec recording the test sink's monitor into a WAV file.
class Recorder {
public:
    Recorder(const std::string& Sink, const std::string& File)
    {
        std::vector<std::string> Args = {"parec", "-d", Sink + ".monitor", "--file-format=wav", File};
        std::vector<char*> Argv;
        for (std::string& A : Args) Argv.push_back(A.data());
        Argv.push_back(nullptr);
        Started_ = posix_spawnp(&Pid_, "parec", nullptr, nullptr, Argv.data(), environ) == 0;
    }
    ~Recorder() { Stop(); }
    bool Started() const { return Started_; }
    // Stops it cleanly, so that it finishes the WAV header.
    void Stop()
    {
        if (!Started_) return;
        Started_ = false;
        kill(Pid_, SIGINT);
        int Status = 0;
        for (int I = 0; I < 100; ++I) {
            if (waitpid(Pid_, &Status, WNOHANG) == Pid_) return;
            Sleep(20);
        }
        kill(Pid_, SIGKILL);
        waitpid(Pid_, &Status, 0);
    }

private:
    pid_t Pid_ = 0;
    bool Started_ = false;
};

// The samples of a 16-bit or float WAV as floats (all channels), tolerating
// a data length that was never filled in.
std::vector<float> ReadWav(const std::string& Path, int& Channels)
{
    const test::Bytes B = test::ReadFile(Path);
    std::vector<float> Out;
    Channels = 0;
    if (B.size() < 12 || std::memcmp(B.data(), "RIFF", 4) != 0 || std::memcmp(&B[8], "WAVE", 4) != 0) return Out;
    auto U16 = [&](size_t P) { return uint16_t(B[P] | (B[P + 1] << 8)); };
    auto U32 = [&](size_t P) { return uint32_t(B[P] | (B[P + 1] << 8) | (B[P + 2] << 16) | (uint32_t(B[P + 3]) << 24)); };
    int Format = 0, Bits = 0;
    size_t Pos = 12;
    while (Pos + 8 <= B.size()) {
        const uint32_t Len = U32(Pos + 4);
        const size_t Body = Pos + 8;
        if (std::memcmp(&B[Pos], "fmt ", 4) == 0 && Body + 16 <= B.size()) {
            Format = U16(Body);
            Channels = U16(Body + 2);
            Bits = U16(Body + 14);
        } else if (std::memcmp(&B[Pos], "data", 4) == 0) {
            size_t End = (Len == 0 || Len == 0xFFFFFFFFu || Body + Len > B.size()) ? B.size() : Body + Len;
            if (Format == 1 && Bits == 16) {
                for (size_t P = Body; P + 2 <= End; P += 2) Out.push_back(int16_t(U16(P)) / 32768.0f);
            } else if (Format == 3 && Bits == 32) {
                for (size_t P = Body; P + 4 <= End; P += 4) {
                    const uint32_t V = U32(P);
                    float F;
                    std::memcpy(&F, &V, 4);
                    Out.push_back(F);
                }
            }
            return Out;
        }
        Pos = Body + Len + (Len & 1);
    }
    return Out;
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
