// The sound chain alone at 44.1 kHz in 512-frame blocks, as the audio driver
// calls it. core_pct is the share of one core the chain takes to keep up
// with real time; worst_block_us is the slowest block against its 11.6 ms.
// The chain carries the engine's stereo widener, whose design worker runs
// beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <numbers>
#include <random>
#include <vector>

#include "engine/kiv_player_dsp.h"
#include "engine/kiv_player_stereocompensato.h"
#include "prepare/kiv_player_playeroptions.h"

namespace {

using namespace kiv;

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 512;
constexpr size_t kFrames = 4 * 44100 / kBlock * kBlock;

// Something like a mix: a few partials over a bass line, and some noise.
std::vector<float> Music(uint32_t Seed)
{
    std::mt19937 Gen(Seed);
    std::normal_distribution<double> Noise(0.0, 0.02);
    std::vector<float> S(kFrames);
    for (size_t I = 0; I < kFrames; ++I) {
        const double T = I / kRate;
        double X = 0.25 * std::sin(2 * std::numbers::pi * 55 * T) + 0.12 * std::sin(2 * std::numbers::pi * 220 * T) +
                   0.08 * std::sin(2 * std::numbers::pi * 660 * T) + 0.05 * std::sin(2 * std::numbers::pi * 3300 * T);
        X *= 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * T);  // slow swell, so the dynamics stages work
        S[I] = static_cast<float>(X + Noise(Gen));
    }
    return S;
}

enum TConfig { kAllOff, kDefaults, kEverything, kEverythingWithDry, kPresenceOnly, kWidenOnly };

TDspOptions OptionsFor(TConfig C)
{
    if (C == kAllOff) return TDspOptions{};
    if (C == kDefaults) return DspOptionsFromSettings(DefaultPlayerOptions());
    if (C == kPresenceOnly || C == kWidenOnly) {
        TDspOptions O;
        O.Presence = C == kPresenceOnly;
        O.StereoWiden = C == kWidenOnly;
        return O;
    }
    TDspOptions O;
    O.Mastering = O.Presence = O.MixGlue = O.StereoWiden = O.BassBoost = O.TrebleBoost = O.MidLowBoost =
        O.BassMulti = O.TubeWarmth = true;
    StyleEqPreset(14, O);
    return O;
}

void BM_SoundChain(benchmark::State& State)
{
    const TConfig Config = static_cast<TConfig>(State.range(0));
    const std::vector<float> InL = Music(1), InR = Music(2), Dry = Music(3);
    std::vector<float> L(kBlock), R(kBlock);
    // As the engine builds it, with the widener and its design worker.
    TKivDsp Dsp(kRate, std::make_unique<TKivStereoCompensato>(kRate));
    Dsp.SetOptions(OptionsFor(Config));
    Dsp.Reset();
    const bool WithDry = Config == kEverythingWithDry;

    size_t At = 0;
    double Worst = 0.0, Busy = 0.0;
    for (auto _ : State) {
        std::memcpy(L.data(), InL.data() + At, kBlock * sizeof(float));
        std::memcpy(R.data(), InR.data() + At, kBlock * sizeof(float));
        const auto T0 = std::chrono::steady_clock::now();
        Dsp.Process(L.data(), R.data(), kBlock, WithDry ? Dry.data() + At : nullptr,
                    WithDry ? Dry.data() + At : nullptr);
        const auto T1 = std::chrono::steady_clock::now();
        const double Us = std::chrono::duration<double, std::micro>(T1 - T0).count();
        Worst = std::max(Worst, Us);
        Busy += Us;
        benchmark::DoNotOptimize(L.data());
        benchmark::ClobberMemory();
        At = (At + kBlock) % kFrames;
    }
    const double AudioUs = static_cast<double>(State.iterations()) * kBlock / kRate * 1e6;
    State.counters["core_pct"] = AudioUs > 0 ? 100.0 * Busy / AudioUs : 0.0;
    State.counters["worst_block_us"] = Worst;
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * kBlock);
}

BENCHMARK(BM_SoundChain)
    ->ArgName("config")
    ->Arg(kAllOff)
    ->Arg(kDefaults)
    ->Arg(kEverything)
    ->Arg(kEverythingWithDry)
    ->Arg(kPresenceOnly)
    ->Arg(kWidenOnly)
    ->Unit(benchmark::kMicrosecond);

// The widener's design worker: per 4096-sample block it runs two forward
// transforms and one inverse.
void BM_StereoDesignFft(benchmark::State& State)
{
    std::vector<double> Re(KStereoBlock), Im(KStereoBlock);
    const std::vector<float> In = Music(4);
    for (auto _ : State) {
        for (int32_t I = 0; I < KStereoBlock; ++I) Re[I] = In[I], Im[I] = 0.0;
        Fft4096(std::span<double, KStereoBlock>(Re), std::span<double, KStereoBlock>(Im), false);
        benchmark::DoNotOptimize(Re.data());
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * KStereoBlock);
}

BENCHMARK(BM_StereoDesignFft)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
