// Soak render: a long dense sixteen-channel song through the whole engine
// with the chain, the impulse-response reverb, the widener, the separate
// drum synthesizer and the doubling on, while a thread spins on every core.
//
// Three runs: offline waiting for the workers (no block may go out without
// their share), then paced as a sound card pulls it, with and without the
// load. A paced run renders each 512-frame block one block ahead of the
// card, on a thread of real-time priority when the system grants one (as
// sound servers give their clients), and counts the blocks that went out
// without the doubling or the reverb (the engine's late blocks) and the
// blocks finished after the card needed them (underruns).
//
// Usage: kiv_bench_soak [seconds=300] [SoundFont] [runs: any of o, l, q; default olq]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_thread.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_songs.h"
#include "tests/engine/kiv_rt_carico.h"

namespace {

using namespace kiv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int KBlock = 512;
constexpr double KBlockUs = KBlock * 1e6 / 44100.0;

// The offline output as the sound card's client: no waiting for workers.
class TUscitaReale : public test::TOfflineDriver {
public:
    TUscitaReale() : TOfflineDriver(KBlock) {}
    bool AttendeLavoratori() const override { return false; }
};

struct TEsito {
    double SongSeconds = 0, WallSeconds = 0;
    uint64_t Blocks = 0, Late = 0, Underruns = 0;
    double WorstUs = 0, P999Us = 0;
    bool RealTimePriority = false;
};

bool Avvia(TFluidSynthEngine& E, test::TOfflineDriver& Out, const std::string& Song, const std::string& SoundFont,
           const std::string& Ir)
{
    Out.ConservaCampioni(false);
    E.UscitaEsterna = &Out;
    TPlayerOptions Options = DefaultPlayerOptions();
    Options.StereoWiden = Options.DoubleMelodic = Options.MixGlue = Options.BassMulti = Options.TubeWarmth = true;
    E.MidiFixOptions = OpzioniMidiFix(Options, 0, 0);
    E.SetDspParams(DspOptionsFromSettings(Options));
    E.DryDrums = true;
    E.DoubleMelodic = true;
    E.SetIrFile(Ir);
    if (!E.Play(Song, SoundFont, 0, true, true)) {
        std::fprintf(stderr, "Play failed: %s\n", E.LastError.c_str());
        return false;
    }
    if (!E.IrActive || !E.DoublingActive || !E.ShadowWorker)
        std::fprintf(stderr, "warning: reverb %d, doubling %d, doubling worker %d\n", E.IrActive,
                     E.DoublingActive.load(), E.ShadowWorker != nullptr);
    return true;
}

void Tempi(test::TOfflineDriver& Out, TEsito& R)
{
    std::vector<int64_t> T = Out.TempiBlocchi();
    R.Blocks = T.size();
    if (T.empty()) return;
    std::sort(T.begin(), T.end());
    R.WorstUs = static_cast<double>(T.back());
    R.P999Us = static_cast<double>(T[std::min(T.size() - 1, T.size() * 999 / 1000)]);
}

bool Offline(const std::string& Song, const std::string& SoundFont, const std::string& Ir, double Seconds,
             TEsito& R)
{
    test::TOfflineDriver Out(KBlock);
    TFluidSynthEngine E;
    if (!Avvia(E, Out, Song, SoundFont, Ir)) return false;
    const auto T0 = Clock::now();
    {
        test::TCaricoMacchina Carico;
        R.SongSeconds = Out.RenderFinoAllaFine(Seconds + 5.0);
    }
    R.WallSeconds = std::chrono::duration<double>(Clock::now() - T0).count();
    R.Late = E.LateBlocks();
    Tempi(Out, R);
    E.Stop();
    return true;
}

timespec Piu(timespec T, int64_t Ns)
{
    T.tv_nsec += Ns;
    while (T.tv_nsec >= 1000000000L) {
        T.tv_nsec -= 1000000000L;
        ++T.tv_sec;
    }
    return T;
}

int64_t Differenza(const timespec& A, const timespec& B)
{
    return (A.tv_sec - B.tv_sec) * 1000000000LL + (A.tv_nsec - B.tv_nsec);
}

bool Cadenzato(const std::string& Song, const std::string& SoundFont, const std::string& Ir, double Seconds,
               bool Carico, TEsito& R)
{
    TUscitaReale Out;
    TFluidSynthEngine E;
    if (!Avvia(E, Out, Song, SoundFont, Ir)) return false;
    std::unique_ptr<test::TCaricoMacchina> Load;
    if (Carico) Load = std::make_unique<test::TCaricoMacchina>();
    const auto W0 = Clock::now();
    std::thread Audio([&] {
        R.RealTimePriority = PrioritaTempoReale();  // as FluidSynth's audio thread
        const int64_t Periodo = static_cast<int64_t>(KBlockUs * 1000.0);
        // The card plays block 0 one period from now.
        timespec T0{};
        clock_gettime(CLOCK_MONOTONIC, &T0);
        T0 = Piu(T0, Periodo);
        const int64_t Blocchi = static_cast<int64_t>(Seconds * 44100.0 / KBlock);
        for (int64_t N = 0; N < Blocchi && E.IsPlaying(); ++N) {
            // Block N starts one period before the card plays it.
            const timespec Inizio = Piu(T0, (N - 1) * Periodo);
            timespec Ora{};
            clock_gettime(CLOCK_MONOTONIC, &Ora);
            if (Differenza(Inizio, Ora) > 0) clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &Inizio, nullptr);
            Out.Render(KBlock);
            clock_gettime(CLOCK_MONOTONIC, &Ora);
            if (Differenza(Ora, Piu(T0, N * Periodo)) > 0) {
                ++R.Underruns;
                // The card goes on from now: the next deadlines move with it.
                T0 = Piu(Ora, -N * Periodo);
            }
        }
    });
    Audio.join();
    R.WallSeconds = std::chrono::duration<double>(Clock::now() - W0).count();
    Load.reset();
    R.SongSeconds = static_cast<double>(Out.Frames()) / 44100.0;
    R.Late = E.LateBlocks();
    Tempi(Out, R);
    E.Stop();
    return true;
}

void Stampa(const char* Nome, const TEsito& R)
{
    std::printf("  %-34s %6.1f s of song in %6.1f s: %6llu blocks, %4llu late (no doubling or reverb), %4llu underruns, "
                "worst block %6.0f us, 99.9%% %5.0f us (budget %.0f us)%s\n",
                Nome, R.SongSeconds, R.WallSeconds, static_cast<unsigned long long>(R.Blocks),
                static_cast<unsigned long long>(R.Late), static_cast<unsigned long long>(R.Underruns), R.WorstUs,
                R.P999Us, KBlockUs, R.RealTimePriority ? ", real-time priority" : "");
    std::fflush(stdout);
}

} // namespace

int main(int Argc, char** Argv)
{
    const double Seconds = Argc > 1 ? std::atof(Argv[1]) : 300.0;
    const std::string SoundFont = Argc > 2 ? Argv[2] : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    const std::string Runs = Argc > 3 ? Argv[3] : "olq";
    const fs::path Ir = fs::path(Argv[0]).parent_path() / "ir" / "Sala.wav";
    if (!fs::exists(Ir)) {
        std::fprintf(stderr, "impulse response %s missing (build kiv_support)\n", Ir.c_str());
        return 1;
    }
    const fs::path Dir = fs::temp_directory_path() / ("kiv-bench-soak-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    const std::string Song = (Dir / "dense.mid").string();
    test::WriteFile(Song, test::DenseSong(static_cast<int>(Seconds * 2.0)));
    std::printf("Dense song of %.0f s, 16 channels; chain, reverb %s, widener, dry drums and doubling on; %u cores\n",
                Seconds, Ir.filename().c_str(), std::max(1u, std::thread::hardware_concurrency()));

    int Rc = 0;
    TEsito R;
    if (Runs.find('o') != std::string::npos) {
        if (!Offline(Song, SoundFont, Ir.string(), Seconds, R)) return 1;
        Stampa("offline, waiting, spinning cores", R);
        if (R.Late != 0) Rc = 3;
    }
    if (Runs.find('l') != std::string::npos) {
        R = {};
        if (!Cadenzato(Song, SoundFont, Ir.string(), Seconds, true, R)) return 1;
        Stampa("paced real time, spinning cores", R);
    }
    if (Runs.find('q') != std::string::npos) {
        R = {};
        if (!Cadenzato(Song, SoundFont, Ir.string(), Seconds, false, R)) return 1;
        Stampa("paced real time, no added load", R);
    }
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
    return Rc;
}
