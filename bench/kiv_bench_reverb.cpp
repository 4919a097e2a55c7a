// The impulse-response reverb: loading a response (read, resample to
// 44.1 kHz, partition) and convolving with it.
//
// As a Google Benchmark program it measures the loading of a 2.35 s stereo
// 48 kHz response and the convolution per 1024-sample block (core_pct is the
// share of one core the reverb takes to keep up with real time).
//
// Two more modes serve bench/reverb-vs-ffmpeg, which runs the same work
// through ffmpeg's afir filter side by side:
//   kiv_bench_reverb --inputs DIR           writes DIR/music.wav (60 s of stereo
//                                           music, 44.1 kHz) and DIR/ir.wav (the
//                                           2.35 s stereo 48 kHz response)
//   kiv_bench_reverb --convolve MUSIC IR    loads IR and convolves MUSIC with it
//                                           on one thread; prints the seconds
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "engine/kiv_player_convoluzione.h"
#include "engine/kiv_player_irload.h"

namespace {

using namespace kiv;

constexpr double kRate = 44100.0;

// A deterministic noise source (SplitMix64), uniform in [-1, 1).
struct TNoise {
    uint64_t S;
    double Next()
    {
        uint64_t Z = (S += 0x9E3779B97F4A7C15ull);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<double>((Z ^ (Z >> 31)) >> 11) * 0x1p-52 - 1.0;
    }
};

// Something like a song: a bass line, chords with decaying envelopes, a
// melody, hi-hat noise and kicks, slightly different on the two sides.
void Music(double Seconds, std::vector<float>& L, std::vector<float>& R)
{
    const auto Frames = static_cast<size_t>(Seconds * kRate);
    L.assign(Frames, 0.0f);
    R.assign(Frames, 0.0f);
    TNoise N{7};
    const double Beat = 0.5;  // 120 bpm
    const double Roots[] = {55.0, 73.42, 61.74, 82.41};
    const double Melody[] = {440.0, 493.88, 523.25, 587.33, 659.26, 587.33, 523.25, 493.88};
    for (size_t I = 0; I < Frames; ++I) {
        const double T = I / kRate;
        const int B = static_cast<int>(T / Beat);
        const double InBeat = T - B * Beat;
        const double Root = Roots[(B / 4) % 4];
        const double Env = std::exp(-4.0 * InBeat);
        const double Bass = 0.3 * std::sin(2 * std::numbers::pi * Root * T) * Env;
        double Chord = 0.0;
        for (const double Ratio : {2.0, 2.52, 3.0}) Chord += 0.07 * std::sin(2 * std::numbers::pi * Root * Ratio * T);
        Chord *= std::exp(-1.5 * (T - (B / 2) * 2 * Beat));
        const double Mel = 0.12 * std::sin(2 * std::numbers::pi * Melody[B % 8] * T) * std::exp(-3.0 * InBeat);
        const double Hat = 0.05 * N.Next() * std::exp(-60.0 * std::fmod(T, Beat / 2));
        const double Kick = B % 2 == 0 ? 0.4 * std::sin(2 * std::numbers::pi * 50.0 * T) * std::exp(-25.0 * InBeat) : 0.0;
        L[I] = static_cast<float>(Bass + Kick + 0.8 * Chord + 1.1 * Mel + Hat);
        R[I] = static_cast<float>(Bass + Kick + 1.2 * Chord + 0.9 * Mel + 0.7 * Hat);
    }
}

// A hall-like response: decaying noise, darker as it goes, independent per side.
void Hall(double Seconds, double Rate, std::vector<float>& L, std::vector<float>& R)
{
    const auto Frames = static_cast<size_t>(Seconds * Rate);
    L.assign(Frames, 0.0f);
    R.assign(Frames, 0.0f);
    TNoise NL{11}, NR{12};
    double Ll = 0.0, Lr = 0.0;
    const double Decay = std::log(1000.0) / (1.9 * Rate);
    for (size_t I = 0; I < Frames; ++I) {
        const double A = 0.15 + 0.6 * std::exp(-static_cast<double>(I) / Rate);
        Ll += A * (NL.Next() - Ll);
        Lr += A * (NR.Next() - Lr);
        const double Env = std::exp(-Decay * static_cast<double>(I));
        L[I] = static_cast<float>(0.5 * Ll * Env);
        R[I] = static_cast<float>(0.5 * Lr * Env);
    }
}

void Put(std::string& B, uint32_t V, int Bytes)
{
    for (int I = 0; I < Bytes; ++I) B.push_back(static_cast<char>((V >> (8 * I)) & 0xFF));
}

// Stereo WAV, 16-bit PCM or 32-bit float.
bool WriteWav(const std::string& Path, const std::vector<float>& L, const std::vector<float>& R, uint32_t Rate,
              bool Float)
{
    const uint32_t Bytes = Float ? 4 : 2;
    const auto Frames = static_cast<uint32_t>(L.size());
    std::string B = "RIFF";
    Put(B, 36 + Frames * 2 * Bytes, 4);
    B += "WAVEfmt ";
    Put(B, 16, 4);
    Put(B, Float ? 3 : 1, 2);
    Put(B, 2, 2);
    Put(B, Rate, 4);
    Put(B, Rate * 2 * Bytes, 4);
    Put(B, 2 * Bytes, 2);
    Put(B, 8 * Bytes, 2);
    B += "data";
    Put(B, Frames * 2 * Bytes, 4);
    for (uint32_t I = 0; I < Frames; ++I)
        for (const float X : {L[I], R[I]}) {
            if (Float) {
                uint32_t U;
                std::memcpy(&U, &X, 4);
                Put(B, U, 4);
            } else {
                const auto V = static_cast<int32_t>(std::lrint(std::fmax(-1.0, std::fmin(1.0, X)) * 32767.0));
                Put(B, static_cast<uint32_t>(V), 2);
            }
        }
    std::ofstream F(Path, std::ios::binary | std::ios::trunc);
    F.write(B.data(), static_cast<std::streamsize>(B.size()));
    return static_cast<bool>(F);
}

// The 16-bit stereo files WriteWav makes (a fixed 44-byte header).
bool ReadMusic(const std::string& Path, std::vector<float>& L, std::vector<float>& R)
{
    std::ifstream F(Path, std::ios::binary | std::ios::ate);
    std::vector<char> D(F ? static_cast<size_t>(F.tellg()) : 0);
    F.seekg(0);
    F.read(D.data(), static_cast<std::streamsize>(D.size()));
    if (!F || D.size() < 44 || std::memcmp(D.data(), "RIFF", 4) != 0) return false;
    const size_t Frames = (D.size() - 44) / 4;
    L.resize(Frames);
    R.resize(Frames);
    for (size_t I = 0; I < Frames; ++I) {
        int16_t A, B;
        std::memcpy(&A, &D[44 + 4 * I], 2);
        std::memcpy(&B, &D[46 + 4 * I], 2);
        L[I] = A / 32768.0f;
        R[I] = B / 32768.0f;
    }
    return true;
}

const std::string& ResponseFile()
{
    static const std::string Path = [] {
        const std::string P = (std::filesystem::temp_directory_path() / "kiv_bench_reverb_ir.wav").string();
        std::vector<float> L, R;
        Hall(2.35, 48000.0, L, R);
        WriteWav(P, L, R, 48000, true);
        return P;
    }();
    return Path;
}

void BM_LoadResponse(benchmark::State& State)
{
    const std::string& File = ResponseFile();
    for (auto _ : State) {
        std::string Error;
        auto K = LoadIrWav(File, 44100, Error, TModoIr::Sincrono);
        if (!K) State.SkipWithError(Error.c_str());
        benchmark::DoNotOptimize(K.get());
    }
}
BENCHMARK(BM_LoadResponse)->Unit(benchmark::kMillisecond);

// One 1024-sample block through a kernel of the loaded 2.35 s response
// (1.2 s kept, 52 partitions), convolved in line.
void BM_ConvolveBlock(benchmark::State& State)
{
    std::string Error;
    auto K = LoadIrWav(ResponseFile(), 44100, Error, TModoIr::Sincrono);
    if (!K) {
        State.SkipWithError(Error.c_str());
        return;
    }
    std::vector<float> L, R;
    Music(4.0, L, R);
    size_t At = 0;
    double Sum = 0.0, Busy = 0.0;
    for (auto _ : State) {
        const auto T0 = std::chrono::steady_clock::now();
        for (int32_t I = 0; I < TIrKernel::BlockSize; ++I, At = (At + 1) % L.size()) {
            double WL, WR;
            K->ProcessSample(L[At], R[At], WL, WR);
            Sum += WL + WR;
        }
        Busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    }
    benchmark::DoNotOptimize(Sum);
    const double AudioS = static_cast<double>(State.iterations()) * TIrKernel::BlockSize / kRate;
    State.counters["core_pct"] = AudioS > 0 ? 100.0 * Busy / AudioS : 0.0;
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * TIrKernel::BlockSize);
}
BENCHMARK(BM_ConvolveBlock)->Unit(benchmark::kMicrosecond);

int WriteInputs(const std::string& Dir)
{
    std::filesystem::create_directories(Dir);
    std::vector<float> L, R;
    Music(60.0, L, R);
    if (!WriteWav(Dir + "/music.wav", L, R, 44100, false)) return 1;
    Hall(2.35, 48000.0, L, R);
    if (!WriteWav(Dir + "/ir.wav", L, R, 48000, true)) return 1;
    return 0;
}

// What afir does for the same files: read both, bring the response to the
// music's rate, convolve, add the wet signal to the dry one.
int Convolve(const std::string& MusicFile, const std::string& IrFile)
{
    const auto T0 = std::chrono::steady_clock::now();
    std::vector<float> L, R;
    if (!ReadMusic(MusicFile, L, R)) {
        std::fprintf(stderr, "cannot read %s\n", MusicFile.c_str());
        return 1;
    }
    std::string Error;
    auto K = LoadIrWav(IrFile, 44100, Error, TModoIr::Sincrono);
    if (!K) {
        std::fprintf(stderr, "%s\n", Error.c_str());
        return 1;
    }
    const auto T1 = std::chrono::steady_clock::now();
    double Sum = 0.0;
    for (size_t I = 0; I < L.size(); ++I) {
        double WL, WR;
        K->ProcessSample(L[I], R[I], WL, WR);
        L[I] += static_cast<float>(WL);
        R[I] += static_cast<float>(WR);
        Sum += L[I] + R[I];
    }
    const auto T2 = std::chrono::steady_clock::now();
    std::printf("%.4f %.4f %.4f %g\n", std::chrono::duration<double>(T2 - T0).count(),
                std::chrono::duration<double>(T1 - T0).count(), std::chrono::duration<double>(T2 - T1).count(), Sum);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--inputs") == 0) return WriteInputs(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--convolve") == 0) return Convolve(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
