// CD+G decoding of a 4-minute song (300 packets a second, every one a
// graphics command): the whole song at once, and played along in the main
// window's 25 ms ticks with a picture painted whenever it changed. The
// counter "play_%" is the time taken as a share of the song's play time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/kiv_player_cdg.h"

namespace {

constexpr double Secondi = 240.0;

// Mostly tile blocks (a third of them XOR, as highlighting lyrics does),
// with colour tables, presets and a scroll now and then.
const std::vector<uint8_t>& Canzone()
{
    static const std::vector<uint8_t> Dati = [] {
        std::mt19937 Rng(11);
        const size_t N = size_t(Secondi * kiv::TCdgDecoder::PacketsPerSecond);
        std::vector<uint8_t> B(N * 24, 0);
        for (size_t P = 0; P < N; ++P) {
            uint8_t* K = B.data() + P * 24;
            K[0] = 9;
            uint8_t* D = K + 4;
            const uint32_t Caso = Rng() % 1000;
            if (Caso < 3) {
                K[1] = Caso == 0 ? 1 : 2;  // memory or border preset
                D[0] = uint8_t(Rng() & 15);
            } else if (Caso < 8) {
                K[1] = Caso % 2 ? 20 : 24;  // scroll preset or copy
                D[0] = uint8_t(Rng() & 15);
                D[1] = uint8_t((1 + Rng() % 2) << 4);
                D[2] = uint8_t((Rng() % 3) << 4);
            } else if (Caso < 12) {
                K[1] = Caso % 2 ? 30 : 31;  // colour tables
                for (int I = 0; I < 16; ++I) D[I] = uint8_t(Rng() & 0x3F);
            } else {
                K[1] = Rng() % 3 == 0 ? 38 : 6;
                D[0] = uint8_t(Rng() & 15);
                D[1] = uint8_t(Rng() & 15);
                D[2] = uint8_t(Rng() % 18);
                D[3] = uint8_t(Rng() % 50);
                for (int I = 4; I < 16; ++I) D[I] = uint8_t(Rng() & 0x3F);
            }
        }
        return B;
    }();
    return Dati;
}

void QuotaDelBrano(benchmark::State& State)
{
    State.counters["play_%"] =
        benchmark::Counter(double(State.iterations()) * Secondi / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CdgDecodeSong(benchmark::State& State)
{
    kiv::TCdgDecoder D;
    D.LoadFromBytes(Canzone());
    for (auto _ : State) {
        D.Rewind();
        D.AdvanceTo(Secondi);
        benchmark::DoNotOptimize(D.Pixel(150, 100));
    }
    QuotaDelBrano(State);
}
BENCHMARK(BM_CdgDecodeSong)->Unit(benchmark::kMillisecond);

void BM_CdgPlaySongWithPictures(benchmark::State& State)
{
    kiv::TCdgDecoder D;
    D.LoadFromBytes(Canzone());
    kiv::TCdgBitmap Bmp;
    for (auto _ : State) {
        D.Rewind();
        for (double T = 0; T <= Secondi; T += 0.025) {
            D.AdvanceTo(T);
            if (D.Dirty()) D.RenderTo(&Bmp);
        }
        benchmark::DoNotOptimize(Bmp.Pixels.data());
    }
    QuotaDelBrano(State);
}
BENCHMARK(BM_CdgPlaySongWithPictures)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
