// Offline render of a dense five-minute, sixteen-channel song through the
// whole playback engine (preparation at the player's defaults, separate
// drum synthesizer, doubling synthesizer, every stage of the sound chain,
// song-end fade) against FluidSynth's own command line on the same prepared
// file and SoundFont, plus the worst audio block against the 512-frame
// budget and the sound chain's own share of one core.
//
// Usage: kiv_bench_render [SoundFont] [seconds]

#include <fcntl.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "engine/kiv_player_dsp.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_midifile.h"
#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"

extern char** environ;

namespace {

using namespace kiv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

TEventoMidi Ev(int64_t Tick, uint8_t Status, uint8_t Ch, uint8_t D1, uint8_t D2)
{
    TEventoMidi E;
    E.Tick = Tick;
    E.Stato = Status;
    E.Canale = Ch;
    E.Dato1 = D1;
    E.Dato2 = D2;
    return E;
}

TEventoMidi Meta(int64_t Tick, uint8_t Type, std::vector<uint8_t> Data)
{
    TEventoMidi E;
    E.Tick = Tick;
    E.Stato = 0xFF;
    E.TipoMeta = Type;
    E.Dati = std::move(Data);
    return E;
}

// 120 bpm, 480 ticks per quarter, one track per channel: fifteen melodic
// parts (chords, arpeggios, sustained pads, a walking bass) and a drum kit in
// sixteenths, so that well over a hundred voices sound at once.
void WriteDenseSong(const std::string& Path, double SongSeconds)
{
    const int Ppq = 480;
    const int64_t Eighth = Ppq / 2;
    const int64_t Total = static_cast<int64_t>(SongSeconds * 2.0 * Ppq);  // 2 quarters a second
    const int Programs[16] = {0, 4, 24, 25, 33, 48, 49, 52, 56, 61, 65, 73, 80, 88, 19, 0};
    const int Chords[4][3] = {{0, 4, 7}, {9, 12, 16}, {5, 9, 12}, {7, 11, 14}};
    std::vector<TArrayEventi> Tracks(17);
    Tracks[0].push_back(Meta(0, 0x51, {0x07, 0xA1, 0x20}));
    Tracks[0].push_back(Meta(0, 0x58, {4, 2, 24, 8}));
    for (int Ch = 0; Ch < 16; ++Ch) {
        TArrayEventi& T = Tracks[Ch + 1];
        if (Ch != 9) T.push_back(Ev(0, 0xC0, Ch, Programs[Ch], 0));
        T.push_back(Ev(0, 0xB0, Ch, 7, 90));
        T.push_back(Ev(0, 0xB0, Ch, 10, static_cast<uint8_t>(16 + Ch * 6)));
        T.push_back(Ev(0, 0xB0, Ch, 91, 60));
        for (int64_t At = 0, Step = 0; At < Total; ++Step) {
            const int Bar = static_cast<int>(At / (4 * Ppq));
            const int* Chord = Chords[Bar % 4];
            const int Base = 48 + (Ch % 3) * 12;
            if (Ch == 9) {
                const int64_t Sixteenth = Ppq / 4;
                T.push_back(Ev(At, 0x90, 9, 42, 70));
                T.push_back(Ev(At + 60, 0x80, 9, 42, 0));
                if (Step % 4 == 0) T.push_back(Ev(At, 0x90, 9, 36, 110)), T.push_back(Ev(At + 100, 0x80, 9, 36, 0));
                if (Step % 8 == 4) T.push_back(Ev(At, 0x90, 9, 38, 100)), T.push_back(Ev(At + 100, 0x80, 9, 38, 0));
                At += Sixteenth;
            } else if (Ch >= 12) {  // pads: whole bars
                for (int K = 0; K < 3; ++K) {
                    T.push_back(Ev(At, 0x90, Ch, static_cast<uint8_t>(Base + Chord[K]), 60));
                    T.push_back(Ev(At + 4 * Ppq - 10, 0x80, Ch, static_cast<uint8_t>(Base + Chord[K]), 0));
                }
                At += 4 * Ppq;
            } else if (Ch == 4) {  // bass: quarters
                T.push_back(Ev(At, 0x90, Ch, static_cast<uint8_t>(36 + Chord[Step % 3]), 100));
                T.push_back(Ev(At + Ppq - 20, 0x80, Ch, static_cast<uint8_t>(36 + Chord[Step % 3]), 0));
                At += Ppq;
            } else {  // chords and arpeggios in eighths
                const int Notes = (Ch % 2 == 0) ? 3 : 1;
                for (int K = 0; K < Notes; ++K) {
                    const int Key = Base + Chord[(Step + K) % 3] + (Notes == 1 ? 12 : 0);
                    T.push_back(Ev(At, 0x90, Ch, static_cast<uint8_t>(Key), static_cast<uint8_t>(70 + (Step % 4) * 10)));
                    T.push_back(Ev(At + Eighth - 15, 0x80, Ch, static_cast<uint8_t>(Key), 0));
                }
                At += Eighth;
            }
        }
    }
    std::vector<uint8_t> File = {'M', 'T', 'h', 'd'};
    ScriviBE32(File, 6);
    ScriviBE16(File, 1);
    ScriviBE16(File, static_cast<uint16_t>(Tracks.size()));
    ScriviBE16(File, Ppq);
    for (TArrayEventi& T : Tracks) {
        int64_t End = 0;
        for (const TEventoMidi& E : T) End = std::max(End, E.Tick);
        for (size_t I = 0; I < T.size(); ++I) T[I].Ordine = static_cast<int32_t>(I);
        TEventoMidi Eot = Meta(End, 0x2F, {});
        Eot.Ordine = ordine::Ultimo;
        T.push_back(Eot);
        std::vector<uint8_t> Body;
        ScriviTraccia(Body, T);
        File.insert(File.end(), {'M', 'T', 'r', 'k'});
        ScriviBE32(File, static_cast<uint32_t>(Body.size()));
        File.insert(File.end(), Body.begin(), Body.end());
    }
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(File.data()), File.size());
}

struct TResult {
    double AudioSeconds = 0, WallSeconds = 0;
    int64_t WorstUs = 0, P99Us = 0;
    double MeanUs = 0;
    size_t Blocks = 0;
    double Rtf() const { return WallSeconds > 0 ? AudioSeconds / WallSeconds : 0; }
};

// Plays Song offline through the engine with the whole chain on; PreparedCopy
// receives the file the player was given.
bool RenderEngine(const std::string& Song, const std::string& SoundFont, double SongSeconds,
                  const std::string& PreparedCopy, TResult& R, std::vector<float>* KeepL = nullptr,
                  std::vector<float>* KeepR = nullptr)
{
    test::TOfflineDriver Out(512);
    Out.ConservaCampioni(KeepL != nullptr);
    TFluidSynthEngine E;
    E.UscitaEsterna = &Out;
    TPlayerOptions Options = DefaultPlayerOptions();
    E.MidiFixOptions = OpzioniMidiFix(Options, 0, 0);
    TDspOptions Dsp{};
    Dsp.Mastering = Dsp.Presence = Dsp.MixGlue = Dsp.StereoWiden = Dsp.BassBoost = Dsp.TrebleBoost = true;
    Dsp.MidLowBoost = Dsp.BassMulti = Dsp.TubeWarmth = true;
    StyleEqPreset(8, Dsp);
    E.SetDspParams(Dsp);
    E.DryDrums = true;
    E.DoubleMelodic = true;
    const auto P0 = Clock::now();
    if (!E.Play(Song, SoundFont, 0, true, true)) {
        std::fprintf(stderr, "Play failed: %s\n", E.LastError.c_str());
        return false;
    }
    std::printf("  preparation before playback: %.2f s (file %s)\n", Seconds(Clock::now() - P0),
                fs::path(E.PlayerFile()).filename().c_str());
    if (!PreparedCopy.empty()) fs::copy_file(E.PlayerFile(), PreparedCopy, fs::copy_options::overwrite_existing);
    const auto T0 = Clock::now();
    Out.RenderSecondi(SongSeconds);
    R.WallSeconds = Seconds(Clock::now() - T0);
    R.AudioSeconds = static_cast<double>(Out.Frames()) / 44100.0;
    std::vector<int64_t> T = Out.TempiBlocchi();
    R.Blocks = T.size();
    if (!T.empty()) {
        // The first block reads the song file inside FluidSynth's player.
        R.MeanUs = std::accumulate(T.begin(), T.end(), 0.0) / T.size();
        std::vector<int64_t> S(T.begin() + 1, T.end());
        std::sort(S.begin(), S.end());
        R.WorstUs = S.empty() ? T[0] : S.back();
        R.P99Us = S.empty() ? T[0] : S[S.size() * 99 / 100];
        std::printf("  first block (file read): %lld us\n", static_cast<long long>(T[0]));
    }
    if (KeepL) *KeepL = Out.Left();
    if (KeepR) *KeepR = Out.Right();
    E.Stop();
    return true;
}

bool RunFluidSynthCli(const std::string& SoundFont, const std::string& Midi, const std::string& Wav, double& Wall)
{
    std::vector<std::string> Args = {"fluidsynth", "-ni", "-F", Wav, "-r", "44100", SoundFont, Midi};
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Fa;
    posix_spawn_file_actions_init(&Fa);
    posix_spawn_file_actions_addopen(&Fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t Pid;
    const auto T0 = Clock::now();
    const bool Spawned = posix_spawnp(&Pid, "fluidsynth", &Fa, nullptr, Argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&Fa);
    if (!Spawned) return false;
    int Status = 0;
    waitpid(Pid, &Status, 0);
    Wall = Seconds(Clock::now() - T0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

double WavSeconds(const std::string& Path)
{
    std::error_code Ec;
    const auto Size = fs::file_size(Path, Ec);
    return Ec ? 0.0 : static_cast<double>(Size - 44) / (44100.0 * 4.0);  // 16-bit stereo
}

void Report(const char* Name, const TResult& R)
{
    std::printf("  %-34s audio %7.1f s  wall %6.2f s  real-time factor %6.1fx\n", Name, R.AudioSeconds, R.WallSeconds,
                R.Rtf());
    std::printf("  %-34s blocks %zu  mean %.0f us  p99 %lld us  worst %lld us of 11610 us (%.0f %%)\n", "",
                R.Blocks, R.MeanUs, static_cast<long long>(R.P99Us), static_cast<long long>(R.WorstUs),
                100.0 * R.WorstUs / 11610.0);
}

} // namespace

int main(int Argc, char** Argv)
{
    const std::string SoundFont = Argc > 1 ? Argv[1] : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    const double SongSeconds = Argc > 2 ? std::atof(Argv[2]) : 300.0;
    const fs::path Dir = fs::temp_directory_path() / ("kiv-bench-render-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    const std::string Song = (Dir / "dense.mid").string();
    const std::string Prepared = (Dir / "prepared.mid").string();
    const std::string CliWav = (Dir / "fluidsynth.wav").string();
    WriteDenseSong(Song, SongSeconds);
    std::printf("Dense song: %.0f s, 16 channels, SoundFont %s\n", SongSeconds, SoundFont.c_str());

    std::printf("Engine, whole chain, synth.cpu-cores as the engine sets it:\n");
    TResult Engine;
    std::vector<float> L, R;
    if (!RenderEngine(Song, SoundFont, SongSeconds, Prepared, Engine, &L, &R)) return 1;
    Report("engine (default cores)", Engine);

    setenv("KIV_CORES", "1", 1);
    std::printf("Engine, whole chain, one core for FluidSynth:\n");
    TResult Engine1;
    if (!RenderEngine(Song, SoundFont, SongSeconds, "", Engine1)) return 1;
    Report("engine (KIV_CORES=1)", Engine1);
    unsetenv("KIV_CORES");

    std::printf("fluidsynth -ni -F out.wav -r 44100 on the prepared file:\n");
    TResult Cli;
    if (!RunFluidSynthCli(SoundFont, Prepared, CliWav, Cli.WallSeconds)) {
        std::printf("  fluidsynth command line not available\n");
    } else {
        Cli.AudioSeconds = WavSeconds(CliWav);
        std::printf("  %-34s audio %7.1f s  wall %6.2f s  real-time factor %6.1fx\n", "fluidsynth CLI", Cli.AudioSeconds,
                    Cli.WallSeconds, Cli.Rtf());
        std::printf("  cost ratio engine/fluidsynth (time per audio second): default cores %.2f, one core %.2f\n",
                    Cli.Rtf() / Engine.Rtf(), Cli.Rtf() / Engine1.Rtf());
    }

    // The sound chain alone, over the engine's own output, with a dry pair.
    {
        TKivDsp Dsp(44100.0);
        TDspOptions O{};
        O.Mastering = O.Presence = O.MixGlue = O.StereoWiden = O.BassBoost = O.TrebleBoost = true;
        O.MidLowBoost = O.BassMulti = O.TubeWarmth = true;
        StyleEqPreset(8, O);
        Dsp.SetOptions(O);
        Dsp.Reset();
        std::vector<float> DryL(512), DryR(512);
        const size_t N = L.size() / 512 * 512;
        const auto T0 = Clock::now();
        for (size_t At = 0; At < N; At += 512) {
            std::copy_n(&L[At], 512, DryL.data());
            std::copy_n(&R[At], 512, DryR.data());
            Dsp.Process(&L[At], &R[At], 512, DryL.data(), DryR.data());
        }
        const double Wall = Seconds(Clock::now() - T0);
        std::printf("Sound chain alone (all stages, dry pair): %.1f %% of one core at 44.1 kHz\n",
                    100.0 * Wall / (static_cast<double>(N) / 44100.0));
    }
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
    return 0;
}
