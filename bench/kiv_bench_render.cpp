// Offline render of a dense five-minute, sixteen-channel song through the
// whole playback engine at the player's defaults (preparation, channel
// balance, separate drum synthesizer, presence, limiter, song-end fade) with
// the instrument doubling, the stereo widener and a shipped impulse-response
// reverb on, against FluidSynth's own command line on the same prepared file
// and SoundFont; the worst audio block against the 512-frame budget, the
// blocks that went out without a worker's share, and the sound chain's own
// share of one core.
//
// With --songs it measures, on every song of a folder, the level the
// synthesizers give the chain and how hard the limiter works on it.
//
// Usage: kiv_bench_render [SoundFont] [seconds]
//        kiv_bench_render --songs FOLDER SoundFont...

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
#include <cmath>
#include <string>
#include <vector>

#include "engine/kiv_player_dsp.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_midifile.h"
#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets this process's environment.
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

// Data is the payload alone, without the length: a tempo passes just its three bytes.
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
    // For 300 s this gives 300 * 2 * 480 = 288000 ticks. It bounds where notes start; a last
    // bar-long pad may end after it.
    const int64_t Total = static_cast<int64_t>(SongSeconds * 2.0 * Ppq);  // 2 quarters a second
    const int Programs[16] = {0, 4, 24, 25, 33, 48, 49, 52, 56, 61, 65, 73, 80, 88, 19, 0};
    // Semitones above Base, one row per bar and repeating every four bars. With Base on a C they
    // are C major, A minor, F major and G major.
    const int Chords[4][3] = {{0, 4, 7}, {9, 12, 16}, {5, 9, 12}, {7, 11, 14}};
    std::vector<TArrayEventi> Tracks(17);
    // 0x07A120 is 500000 microseconds per quarter, which is 120 bpm. The next event is 4/4, its
    // denominator stored as a power of two.
    Tracks[0].push_back(Meta(0, 0x51, {0x07, 0xA1, 0x20}));
    Tracks[0].push_back(Meta(0, 0x58, {4, 2, 24, 8}));
    for (int Ch = 0; Ch < 16; ++Ch) {
        TArrayEventi& T = Tracks[Ch + 1];
        if (Ch != 9) T.push_back(Ev(0, 0xC0, Ch, Programs[Ch], 0));
        T.push_back(Ev(0, 0xB0, Ch, 7, 90));
        // Spreads the channels across the stereo field, from 16 for channel 0 to 106 for channel
        // 15.
        T.push_back(Ev(0, 0xB0, Ch, 10, static_cast<uint8_t>(16 + Ch * 6)));
        T.push_back(Ev(0, 0xB0, Ch, 91, 60));
        // Step counts notes of the channel's own length, since each branch moves At by a different
        // amount: sixteenths, bars, quarters or eighths.
        for (int64_t At = 0, Step = 0; At < Total; ++Step) {
            const int Bar = static_cast<int>(At / (4 * Ppq));
            const int* Chord = Chords[Bar % 4];
            const int Base = 48 + (Ch % 3) * 12;
            if (Ch == 9) {
                const int64_t Sixteenth = Ppq / 4;
                T.push_back(Ev(At, 0x90, 9, 42, 70));
                // Events aren't pushed in time order: this note-off at +60 comes before the kick's
                // note-on at +0. ScriviTraccia sorts them when the track is written.
                T.push_back(Ev(At + 60, 0x80, 9, 42, 0));
                if (Step % 4 == 0) T.push_back(Ev(At, 0x90, 9, 36, 110)), T.push_back(Ev(At + 100, 0x80, 9, 36, 0));
                // Step 4 and step 12 of a bar's sixteen are beats two and four.
                if (Step % 8 == 4) T.push_back(Ev(At, 0x90, 9, 38, 100)), T.push_back(Ev(At + 100, 0x80, 9, 38, 0));
                At += Sixteenth;
            } else if (Ch >= 12) {  // pads: whole bars
                for (int K = 0; K < 3; ++K) {
                    T.push_back(Ev(At, 0x90, Ch, static_cast<uint8_t>(Base + Chord[K]), 60));
                    // Ending 10 ticks before the bar line releases keys that the next chord
                    // strikes again, as the second and third chords share two notes.
                    T.push_back(Ev(At + 4 * Ppq - 10, 0x80, Ch, static_cast<uint8_t>(Base + Chord[K]), 0));
                }
                At += 4 * Ppq;
            } else if (Ch == 4) {  // bass: quarters
                T.push_back(Ev(At, 0x90, Ch, static_cast<uint8_t>(36 + Chord[Step % 3]), 100));
                T.push_back(Ev(At + Ppq - 20, 0x80, Ch, static_cast<uint8_t>(36 + Chord[Step % 3]), 0));
                At += Ppq;
            } else {  // chords and arpeggios in eighths
                // Even channels play the full chord and odd ones a single note, an octave higher.
                const int Notes = (Ch % 2 == 0) ? 3 : 1;
                for (int K = 0; K < Notes; ++K) {
                    // With three notes, K reaches all three chord tones whatever Step is; with
                    // one, Step walks through them. Channel 1 at step 4 of the first bar has Base
                    // 60 and tone 4 % 3 = 1, giving 60 + 4 + 12 = 76.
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
        // The latest tick has to be searched for, because the event pushed last needn't be the
        // latest. The end-of-track event then falls after no note-off's tick is left over.
        for (const TEventoMidi& E : T) End = std::max(End, E.Tick);
        // Numbers the events as they were pushed, so that those sharing a tick keep a defined
        // order, such as the program change before the first note. The end-of-track event gets
        // ordine::Ultimo instead.
        for (size_t I = 0; I < T.size(); ++I) T[I].Ordine = static_cast<int32_t>(I);
        TEventoMidi Eot = Meta(End, 0x2F, {});
        Eot.Ordine = ordine::Ultimo;
        T.push_back(Eot);
        std::vector<uint8_t> Body;
        // The track goes into its own buffer first, because the chunk header needs its finished
        // length.
        ScriviTraccia(Body, T);
        File.insert(File.end(), {'M', 'T', 'r', 'k'});
        ScriviBE32(File, static_cast<uint32_t>(Body.size()));
        File.insert(File.end(), Body.begin(), Body.end());
    }
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(File.data()), File.size());
}

// The impulse responses the build puts beside the program.
fs::path IrFolder()
{
    std::error_code Ec;
    // The link leads to the running program, so the folder is found from any working directory. If
    // it can't be read, "ir" is looked up in the current directory.
    const fs::path Exe = fs::read_symlink("/proc/self/exe", Ec);
    return Ec ? fs::path("ir") : Exe.parent_path() / "ir";
}

// The player's defaults, with the doubling, the widener and the hall
// response on.
void ConfiguraDefaults(TFluidSynthEngine& E, bool Chain = true)
{
    TPlayerOptions Options = DefaultPlayerOptions();
    Options.StereoWiden = true;
    Options.DoubleMelodic = true;
    // The preparation options don't depend on Chain, so runs with and without the chain prepare
    // the song alike. Both callers configure the engine before Play.
    E.MidiFixOptions = OpzioniMidiFix(Options, 0, 0);
    E.SetDspParams(Chain ? DspOptionsFromSettings(Options) : TDspOptions{});
    E.DryDrums = Options.DryDrums;
    E.DoubleMelodic = Options.DoubleMelodic;
    const fs::path Ir = IrFolder() / "Sala.wav";
    // A missing response file isn't an error: the render goes on without it, and the report prints
    // the reverb as OFF.
    if (Chain && fs::exists(Ir)) E.SetIrFile(Ir.string());
}

struct TResult {
    double AudioSeconds = 0, WallSeconds = 0;
    int64_t WorstUs = 0, P99Us = 0;
    double MeanUs = 0;
    size_t Blocks = 0;
    uint64_t LateBlocks = 0;
    bool Ir = false, Doubling = false;
    // Seconds of audio made per second of work: 300 s rendered in 6 s is 50. A wall time of zero
    // gives 0 and avoids the division.
    double Rtf() const { return WallSeconds > 0 ? AudioSeconds / WallSeconds : 0; }
};

// Plays Song offline through the engine with the whole chain on; PreparedCopy
// receives the file the player was given.
bool RenderEngine(const std::string& Song, const std::string& SoundFont, double SongSeconds,
                  const std::string& PreparedCopy, TResult& R, std::vector<float>* KeepL = nullptr,
                  std::vector<float>* KeepR = nullptr)
{
    test::TOfflineDriver Out(512);
    // KeepL alone decides whether samples are stored, so a caller that wants the right channel
    // must pass both pointers.
    Out.ConservaCampioni(KeepL != nullptr);
    // Declared after Out, the engine is destroyed first, so its pointer to the output stays valid
    // to the end of its life.
    TFluidSynthEngine E;
    E.UscitaEsterna = &Out;
    ConfiguraDefaults(E);
    const auto P0 = Clock::now();
    if (!E.Play(Song, SoundFont, 0, true, true)) {
        std::fprintf(stderr, "Play failed: %s\n", E.LastError.c_str());
        return false;
    }
    std::printf("  preparation before playback: %.2f s (file %s)\n", Seconds(Clock::now() - P0),
                fs::path(E.PlayerFile()).filename().c_str());
    // The copy is made while this engine still has the song open, because the command-line
    // comparison needs the file after the engine is gone.
    if (!PreparedCopy.empty()) fs::copy_file(E.PlayerFile(), PreparedCopy, fs::copy_options::overwrite_existing);
    // The clock starts after Play has returned, so preparation is printed separately and doesn't
    // lower the real-time factor.
    const auto T0 = Clock::now();
    Out.RenderSecondi(SongSeconds);
    R.WallSeconds = Seconds(Clock::now() - T0);
    R.AudioSeconds = static_cast<double>(Out.Frames()) / 44100.0;
    std::vector<int64_t> T = Out.TempiBlocchi();
    R.Blocks = T.size();
    if (!T.empty()) {
        // The first block reads the song file inside FluidSynth's player.
        R.MeanUs = std::accumulate(T.begin(), T.end(), 0.0) / T.size();
        // The worst block and the 99th percentile leave the first block out, though the mean
        // includes it. A render of 1000 blocks sorts 999 values and takes index 999 * 99 / 100 =
        // 989. With a single block nothing is left, and its own time stands in.
        std::vector<int64_t> S(T.begin() + 1, T.end());
        std::sort(S.begin(), S.end());
        R.WorstUs = S.empty() ? T[0] : S.back();
        R.P99Us = S.empty() ? T[0] : S[S.size() * 99 / 100];
        std::printf("  first block (file read): %lld us\n", static_cast<long long>(T[0]));
    }
    R.LateBlocks = E.LateBlocks();
    R.Ir = E.IrActive;
    R.Doubling = E.DoublingActive;
    if (KeepL) *KeepL = Out.Left();
    if (KeepR) *KeepR = Out.Right();
    E.Stop();
    return true;
}

bool RunFluidSynthCli(const std::string& SoundFont, const std::string& Midi, const std::string& Wav, double& Wall)
{
    std::vector<std::string> Args = {"fluidsynth", "-ni", "-F", Wav, "-r", "44100", SoundFont, Midi};
    std::vector<char*> Argv;
    // These pointers refer to the strings in Args, which must therefore stay alive and unchanged
    // until the child has been started. No shell is involved, so paths with spaces arrive whole.
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Fa;
    posix_spawn_file_actions_init(&Fa);
    // Output and errors both go to /dev/null, which keeps the player's messages out of the printed
    // results.
    posix_spawn_file_actions_addopen(&Fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t Pid;
    const auto T0 = Clock::now();
    // A non-zero result means the program couldn't be started. The file actions are released in
    // either case, before the early return.
    const bool Spawned = posix_spawnp(&Pid, "fluidsynth", &Fa, nullptr, Argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&Fa);
    if (!Spawned) return false;
    int Status = 0;
    waitpid(Pid, &Status, 0);
    // This time covers the whole child process: start, SoundFont loading, rendering and writing
    // the file.
    Wall = Seconds(Clock::now() - T0);
    return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

double WavSeconds(const std::string& Path)
{
    std::error_code Ec;
    const auto Size = fs::file_size(Path, Ec);
    // Takes a 44-byte header and four bytes per frame: 52920044 bytes make 300 s. A file that
    // can't be read counts as 0 s.
    return Ec ? 0.0 : static_cast<double>(Size - 44) / (44100.0 * 4.0);  // 16-bit stereo
}

void Report(const char* Name, const TResult& R)
{
    std::printf("  %-34s audio %7.1f s  wall %6.2f s  real-time factor %6.1fx\n", Name, R.AudioSeconds, R.WallSeconds,
                R.Rtf());
    // The budget is 512 / 44100 s, about 11610 us, so a worst block of 5805 us shows as 50 %.
    std::printf("  %-34s blocks %zu  mean %.0f us  p99 %lld us  worst %lld us of 11610 us (%.0f %%)\n", "",
                R.Blocks, R.MeanUs, static_cast<long long>(R.P99Us), static_cast<long long>(R.WorstUs),
                100.0 * R.WorstUs / 11610.0);
    std::printf("  %-34s late blocks %llu  (impulse-response reverb %s, doubling %s)\n", "",
                static_cast<unsigned long long>(R.LateBlocks), R.Ir ? "on" : "OFF", R.Doubling ? "on" : "OFF");
}

// The floor of 1e-9 turns silence into -180 dB where the logarithm of zero would be infinite. A
// value of 1 is 0 dB and 0.5 about -6.02 dB.
double Db(double X) { return 20.0 * std::log10(std::max(X, 1e-9)); }

// V is taken by value, so sorting doesn't disturb the caller's list. P runs from 0 to 1 and the
// index is rounded down: 0.95 of ten values gives 8.55 and picks index 8.
double Percentile(std::vector<double> V, double P)
{
    if (V.empty()) return 0.0;
    std::sort(V.begin(), V.end());
    return V[static_cast<size_t>(P * static_cast<double>(V.size() - 1))];
}

// One song, twice: with the sound chain off, the level the synthesizers give
// it (up to the fade); with the chain on, the limiter's gain at the end of
// every block while the song plays.
bool MisuraLimiter(const std::string& Song, const std::string& SoundFont)
{
    double PeakIn = 0.0, RmsIn = 0.0;
    std::vector<double> ReductionDb;
    uint64_t Late = 0;
    // Each pass builds a new output and engine, so nothing carries over from the run without the
    // chain to the one with it.
    for (const bool Chain : {false, true}) {
        test::TOfflineDriver Out(512);
        TFluidSynthEngine E;
        E.UscitaEsterna = &Out;
        ConfiguraDefaults(E, Chain);
        // Before the chain FluidSynth's own reverb stays off, as it is
        // while the impulse response plays.
        if (!E.Play(Song, SoundFont, 0, Chain, true)) {
            std::printf("  %-16s Play failed: %s\n", fs::path(Song).filename().c_str(), E.LastError.c_str());
            return false;
        }
        // In seconds, as the comparisons below show. A song without a fade gets a time far beyond
        // its end, so nothing is cut off.
        const double FadeAt = E.Finale.Attivo ? E.Finale.InizioFade : 1e9;
        // Gains are collected only with the chain on and only before the fade. The sign is turned
        // so that a reduction is positive: a gain of 0.5 is stored as about 6.02 dB.
        Out.AttornoAlBlocco = [&](bool Inside) {
            if (!Inside && Chain && E.Dsp && E.IsPlaying() && Out.Frames() / 44100.0 < FadeAt)
                ReductionDb.push_back(-Db(E.Dsp->LimiterGain()));
        };
        Out.RenderFinoAllaFine(600.0);
        // The callback refers to local variables, so it is removed once rendering is over and
        // before the engine stops.
        Out.AttornoAlBlocco = nullptr;
        if (!Chain) {
            // The fade may lie beyond what was rendered, so the range is cut to the frames that
            // exist.
            const int64_t To = std::min<int64_t>(Out.Frames(), static_cast<int64_t>(FadeAt * 44100.0));
            PeakIn = test::Picco(Out.Left(), Out.Right(), 0, To);
            RmsIn = test::Rms(Out.Left(), Out.Right(), 0, To);
        } else {
            Late = E.LateBlocks();
        }
        E.Stop();
    }
    // Reductions up to 0.01 dB count as none, which keeps rounding from marking a block as
    // limited. With no blocks collected the share is 0, not a division by zero.
    const double Over = ReductionDb.empty() ? 0.0
        : 100.0 * static_cast<double>(std::count_if(ReductionDb.begin(), ReductionDb.end(),
                                                    [](double D) { return D > 0.01; })) / ReductionDb.size();
    std::printf("  %-16s before the chain: peak %6.1f dBFS, RMS %6.1f dBFS | limiter reduction: median %5.2f dB, "
                "95th %5.2f dB, max %5.2f dB, blocks reducing %5.1f %% | late %llu\n",
                fs::path(Song).filename().c_str(), Db(PeakIn), Db(RmsIn), Percentile(ReductionDb, 0.5),
                Percentile(ReductionDb, 0.95), Percentile(ReductionDb, 1.0), Over,
                static_cast<unsigned long long>(Late));
    return true;
}

int MainSongs(const std::string& Folder, const std::vector<std::string>& SoundFonts)
{
    std::vector<std::string> Songs;
    std::error_code Ec;
    // Only the folder itself is read, not its subfolders. A folder that can't be opened yields an
    // empty list and ends in the "skipped" message with exit code 0.
    for (const auto& F : fs::directory_iterator(Folder, Ec)) {
        const std::string X = F.path().extension().string();
        if (F.is_regular_file() && (X == ".mid" || X == ".midi" || X == ".kar")) Songs.push_back(F.path().string());
    }
    // Directory order is unspecified; sorting makes the tables of two runs line up.
    std::sort(Songs.begin(), Songs.end());
    if (Songs.empty()) {
        std::printf("kiv_bench_render --songs: skipped, no MIDI song in %s\n", Folder.c_str());
        return 0;
    }
    for (const std::string& Sf : SoundFonts) {
        if (!fs::exists(Sf)) {
            std::printf("SoundFont %s: skipped, missing\n", Sf.c_str());
            continue;
        }
        std::printf("SoundFont %s, player defaults + doubling, widener, hall response:\n", Sf.c_str());
        // The result is ignored on purpose of the loop: a song that fails prints its error and the
        // next one is still measured.
        for (const std::string& Song : Songs) MisuraLimiter(Song, Sf);
    }
    return 0;
}

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc > 1 && std::string(Argv[1]) == "--songs") {
        if (Argc < 4) {
            std::fprintf(stderr, "usage: kiv_bench_render --songs FOLDER SoundFont...\n");
            return 2;
        }
        return MainSongs(Argv[2], std::vector<std::string>(Argv + 3, Argv + Argc));
    }
    const std::string SoundFont = Argc > 1 ? Argv[1] : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    const double SongSeconds = Argc > 2 ? std::atof(Argv[2]) : 300.0;
    // The process number keeps two runs at the same time from sharing a folder.
    const fs::path Dir = fs::temp_directory_path() / ("kiv-bench-render-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    const std::string Song = (Dir / "dense.mid").string();
    const std::string Prepared = (Dir / "prepared.mid").string();
    const std::string CliWav = (Dir / "fluidsynth.wav").string();
    WriteDenseSong(Song, SongSeconds);
    std::printf("Dense song: %.0f s, 16 channels, SoundFont %s\n", SongSeconds, SoundFont.c_str());

    std::printf("Engine at the player's defaults with doubling, widener and reverb, synth.cpu-cores as the engine sets it:\n");
    TResult Engine;
    std::vector<float> L, R;
    // This run has to come first: it leaves the prepared file for the command-line comparison and
    // the samples for the sound chain test.
    if (!RenderEngine(Song, SoundFont, SongSeconds, Prepared, Engine, &L, &R)) return 1;
    Report("engine (default cores)", Engine);

    // Set before RenderEngine creates its engine, and removed afterwards so that later work isn't
    // held to it. The empty copy name below leaves the first run's prepared file in place.
    setenv("KIV_CORES", "1", 1);
    std::printf("The same, one core for FluidSynth:\n");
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
        // Dividing the factors this way compares cost: at 60x for the command line and 40x for the
        // engine, the ratio is 1.5, meaning the engine needs half as much time again.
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
        // Rounds down to whole blocks, so a shorter remainder is left out of both the work and the
        // time it is compared with.
        const size_t N = L.size() / 512 * 512;
        const auto T0 = Clock::now();
        for (size_t At = 0; At < N; At += 512) {
            // Process overwrites L and R in place, so the dry pair has to be copied before the
            // call.
            std::copy_n(&L[At], 512, DryL.data());
            std::copy_n(&R[At], 512, DryR.data());
            Dsp.Process(&L[At], &R[At], 512, DryL.data(), DryR.data());
        }
        const double Wall = Seconds(Clock::now() - T0);
        // Three seconds of work on 300 s of audio would show as 1.0 %.
        std::printf("Sound chain alone (all stages, dry pair): %.1f %% of one core at 44.1 kHz\n",
                    100.0 * Wall / (static_cast<double>(N) / 44100.0));
    }
    std::error_code Ec;
    // With the error code, a folder that can't be deleted doesn't turn a finished measurement into
    // a failure.
    fs::remove_all(Dir, Ec);
    return 0;
}
