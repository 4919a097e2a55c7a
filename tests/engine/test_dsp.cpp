#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "engine/kiv_player_biquad.h"
#include "engine/kiv_player_dsp.h"
#include "engine/kiv_player_stereocompensato.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/fixtures/kiv_test_sanitizer.h"

// Counting allocator: the operators below count the calls made on a thread
// while that thread has armed the counter, so a test can show that a stretch
// of code neither allocates nor frees. Not under AddressSanitizer, which
// owns the operators itself.
namespace {
thread_local bool GCountArmed = false;
thread_local int64_t GCountedCalls = 0;

[[maybe_unused]] inline void CountCall()
{
    if (GCountArmed) ++GCountedCalls;
}
} // namespace

#if !KIV_TEST_ASAN
void* operator new(std::size_t Size)
{
    CountCall();
    if (void* P = std::malloc(Size == 0 ? 1 : Size)) return P;
    throw std::bad_alloc();
}

void* operator new(std::size_t Size, std::align_val_t Align)
{
    CountCall();
    const std::size_t A = static_cast<std::size_t>(Align);
    if (void* P = std::aligned_alloc(A, (std::max<std::size_t>(Size, 1) + A - 1) / A * A)) return P;
    throw std::bad_alloc();
}

void operator delete(void* P) noexcept
{
    if (P) CountCall();
    std::free(P);
}
void operator delete(void* P, std::size_t) noexcept { operator delete(P); }
void operator delete(void* P, std::align_val_t) noexcept { operator delete(P); }
void operator delete(void* P, std::size_t, std::align_val_t) noexcept { operator delete(P); }
#endif

namespace kiv {
namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 512;

using TSignal = std::vector<float>;

TSignal Sine(double Freq, double Amp, size_t Frames)
{
    TSignal S(Frames);
    for (size_t I = 0; I < Frames; ++I) S[I] = static_cast<float>(Amp * std::sin(2.0 * std::numbers::pi * Freq * I / kRate));
    return S;
}

TSignal Noise(double Amp, size_t Frames, uint32_t Seed)
{
    std::mt19937 Gen(Seed);
    std::uniform_real_distribution<double> D(-Amp, Amp);
    TSignal S(Frames);
    for (float& X : S) X = static_cast<float>(D(Gen));
    return S;
}

TSignal Add(const TSignal& A, const TSignal& B)
{
    TSignal S(A);
    for (size_t I = 0; I < S.size(); ++I) S[I] += B[I];
    return S;
}

// Runs the signal through the chain in audio-driver sized blocks. Before
// block k, BeforeBlock(k) may change the chain (options, kernels).
void RunBlocks(TKivDsp& Dsp, TSignal& L, TSignal& R, const TSignal* DryL = nullptr, const TSignal* DryR = nullptr,
         const std::function<void(size_t)>& BeforeBlock = {})
{
    size_t K = 0;
    for (size_t At = 0; At < L.size(); At += kBlock, ++K) {
        if (BeforeBlock) BeforeBlock(K);
        const int32_t N = static_cast<int32_t>(std::min<size_t>(kBlock, L.size() - At));
        Dsp.Process(L.data() + At, R.data() + At, N, DryL ? DryL->data() + At : nullptr,
                    DryR ? DryR->data() + At : nullptr);
    }
}

// Amplitude of the Freq component over [From, end), Hann-weighted.
double AmplitudeAt(const TSignal& S, double Freq, size_t From)
{
    std::complex<double> Sum = 0.0;
    double WSum = 0.0;
    const size_t N = S.size() - From;
    for (size_t I = 0; I < N; ++I) {
        const double W = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (I + 0.5) / N);
        const double Ph = 2.0 * std::numbers::pi * Freq * (From + I) / kRate;
        Sum += W * S[From + I] * std::complex<double>(std::cos(Ph), -std::sin(Ph));
        WSum += W;
    }
    return 2.0 * std::abs(Sum) / WSum;
}

double Db(double Ratio) { return 20.0 * std::log10(Ratio); }

double PeakAbs(const TSignal& S, size_t From = 0)
{
    double P = 0.0;
    for (size_t I = From; I < S.size(); ++I) P = std::max(P, static_cast<double>(std::fabs(S[I])));
    return P;
}

// Output amplitude at Freq of a sine of amplitude Amp on both channels.
double ChainAmplitude(const TDspOptions& O, double Freq, double Amp = 0.1, double Seconds = 1.5)
{
    TKivDsp Dsp(kRate);
    Dsp.SetOptions(O);
    const size_t Frames = static_cast<size_t>(Seconds * kRate);
    TSignal L = Sine(Freq, Amp, Frames), R = L;
    RunBlocks(Dsp, L, R);
    return AmplitudeAt(L, Freq, Frames / 2);
}

// The chain running with every colouring stage off: the limiter is exactly
// transparent at low level, so only the fixed tone EQ acts.
TDspOptions Baseline()
{
    TDspOptions O;
    O.Mastering = true;
    return O;
}

// ---------------------------------------------------------------------------
// Probes for the widener and the reverb kernel the chain hosts.

thread_local bool GInProcess = false;

struct TWidenerLog {
    int Resets = 0, PickUps = 0;
    int64_t Samples = 0;
};

class TProbeWidener : public TDspWidener {
public:
    TProbeWidener(TWidenerLog& Log, double Gain) : FLog(Log), FGain(Gain) {}
    void Reset() override { ++FLog.Resets; }
    void PickUp() override { ++FLog.PickUps; }
    void ProcessSample(double& L, double& R) override
    {
        ++FLog.Samples;
        L *= FGain;
        R *= FGain;
    }

private:
    TWidenerLog& FLog;
    double FGain;
};

struct TKernelLog {
    int Resets = 0;
    int ResetsInProcess = 0;
    int64_t Samples = 0;
    double MaxAbsIn = 0.0;
    bool Destroyed = false;
    bool DestroyedInProcess = false;
};

// Wet = Scale * input + Offset.
class TProbeKernel : public TDspReverbKernel {
public:
    TProbeKernel(TKernelLog& Log, double Scale, double Offset) : FLog(Log), FScale(Scale), FOffset(Offset) {}
    ~TProbeKernel() override
    {
        FLog.Destroyed = true;
        FLog.DestroyedInProcess = GInProcess;
    }
    void Reset() override
    {
        ++FLog.Resets;
        if (GInProcess) ++FLog.ResetsInProcess;
    }
    void ProcessSample(double InL, double InR, double& WetL, double& WetR) override
    {
        ++FLog.Samples;
        FLog.MaxAbsIn = std::max({FLog.MaxAbsIn, std::fabs(InL), std::fabs(InR)});
        WetL = FScale * InL + FOffset;
        WetR = FScale * InR + FOffset;
    }

private:
    TKernelLog& FLog;
    double FScale, FOffset;
};

void ProcessOnce(TKivDsp& Dsp, TSignal& L, TSignal& R)
{
    GInProcess = true;
    Dsp.Process(L.data(), R.data(), static_cast<int32_t>(L.size()), nullptr, nullptr);
    GInProcess = false;
}

TDspOptions Everything()
{
    TDspOptions O;
    O.Mastering = O.Presence = O.MixGlue = O.StereoWiden = O.BassBoost = O.TrebleBoost = O.MidLowBoost =
        O.BassMulti = O.TubeWarmth = true;
    O.StyleLowDb = 1.0;
    O.StyleMidDb = -1.1;
    O.StyleHighDb = 4.5;
    return O;
}

// ---------------------------------------------------------------------------
// Options from the player settings

TEST(SoundChainOptions, SwitchesComeFromTheirOwnSettings)
{
    struct TCase {
        const char* Name;
        bool TPlayerOptions::*From;
        bool TDspOptions::*To;
    };
    const TCase Cases[] = {
        {"Mastering", &TPlayerOptions::Mastering, &TDspOptions::Mastering},
        {"Presence", &TPlayerOptions::Presence, &TDspOptions::Presence},
        {"MixGlue", &TPlayerOptions::MixGlue, &TDspOptions::MixGlue},
        {"StereoWiden", &TPlayerOptions::StereoWiden, &TDspOptions::StereoWiden},
        {"BassBoost", &TPlayerOptions::BassBoost, &TDspOptions::BassBoost},
        {"TrebleBoost", &TPlayerOptions::TrebleBoost, &TDspOptions::TrebleBoost},
        {"MidLowBoost", &TPlayerOptions::MidLowBoost, &TDspOptions::MidLowBoost},
        {"BassMulti", &TPlayerOptions::BassMulti, &TDspOptions::BassMulti},
        {"TubeWarmth", &TPlayerOptions::TubeWarmth, &TDspOptions::TubeWarmth},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TPlayerOptions P;
        for (const TCase& Off : Cases) P.*Off.From = false;
        P.*C.From = true;
        const TDspOptions D = DspOptionsFromSettings(P);
        for (const TCase& Other : Cases) EXPECT_EQ(D.*Other.To, &Other == &C) << Other.Name;
        EXPECT_TRUE(DspStagesActive(D));
    }
}

TEST(SoundChainOptions, StyleGainsOnlyWhenTheSongKeepsItsInstruments)
{
    struct TCase {
        int32_t Style;
        double Low, Mid, High;
    };
    const TCase Cases[] = {
        {0, 0, 0, 0},        {1, 0, 0, 0},          {2, 0.2, 0.4, -0.2},  {3, 0, 0, 0},
        {4, -0.4, 1.5, 0.6}, {5, 0, 0, 0},          {6, 0.4, -0.8, 2.1},  {7, 0, 0, 0},
        {8, 1.0, -1.1, 1.0}, {9, 0.3, 0.9, -4.5},   {10, -2.4, 2.3, 0.0}, {11, 0.7, -0.8, -2.7},
        {12, 0.0, -1.6, 1.3}, {13, 0.3, -1.1, -0.2}, {14, -0.2, 0.2, 4.5}, {15, 0, 0, 0},
        {-1, 0, 0, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << "style " << C.Style);
        TPlayerOptions P;
        P.MidiStyle = C.Style;
        P.MidiKeepInstr = true;
        const TDspOptions D = DspOptionsFromSettings(P);
        EXPECT_EQ(D.StyleLowDb, C.Low);
        EXPECT_EQ(D.StyleMidDb, C.Mid);
        EXPECT_EQ(D.StyleHighDb, C.High);

        P.MidiKeepInstr = false;
        const TDspOptions Plain = DspOptionsFromSettings(P);
        EXPECT_EQ(Plain.StyleLowDb, 0.0);
        EXPECT_EQ(Plain.StyleMidDb, 0.0);
        EXPECT_EQ(Plain.StyleHighDb, 0.0);

        // The preset overwrites whatever gains were there.
        TDspOptions Old;
        Old.StyleLowDb = Old.StyleMidDb = Old.StyleHighDb = 9.0;
        StyleEqPreset(C.Style, Old);
        EXPECT_EQ(Old.StyleLowDb, C.Low);
        EXPECT_EQ(Old.StyleHighDb, C.High);
    }
}

TEST(SoundChainOptions, ZeroedRecordSwitchesEverythingOff)
{
    EXPECT_FALSE(DspStagesActive(TDspOptions{}));
    for (double TDspOptions::*Gain : {&TDspOptions::StyleLowDb, &TDspOptions::StyleMidDb, &TDspOptions::StyleHighDb}) {
        TDspOptions O;
        O.*Gain = -0.2;
        EXPECT_TRUE(DspStagesActive(O));
    }
}

// ---------------------------------------------------------------------------
// Transparency and the dry pair

TEST(SoundChain, AllStagesOffLeavesTheBufferBitForBit)
{
    TKivDsp Dsp(kRate);
    Dsp.SetOptions(TDspOptions{});
    const TSignal InL = Noise(1.5, 9000, 1), InR = Noise(1.5, 9000, 2);
    TSignal L = InL, R = InR;
    RunBlocks(Dsp, L, R);
    EXPECT_EQ(L, InL);
    EXPECT_EQ(R, InR);

    // Everything switched off while playing: after a glide shorter than a
    // block the chain is transparent again.
    Dsp.SetOptions(Everything());
    L = InL, R = InR;
    RunBlocks(Dsp, L, R);
    Dsp.SetOptions(TDspOptions{});
    L = InL, R = InR;
    RunBlocks(Dsp, L, R);
    EXPECT_NE(L[0], InL[0]);
    EXPECT_TRUE(std::equal(L.begin() + kBlock, L.end(), InL.begin() + kBlock));
    EXPECT_TRUE(std::equal(R.begin() + kBlock, R.end(), InR.begin() + kBlock));
}

TEST(SoundChain, AllStagesOffAddsTheDryPairExactly)
{
    TKivDsp Dsp(kRate);
    const TSignal InL = Noise(0.8, 5000, 3), InR = Noise(0.8, 5000, 4);
    const TSignal DryL = Noise(0.8, 5000, 5), DryR = Noise(0.8, 5000, 6);
    TSignal L = InL, R = InR;
    RunBlocks(Dsp, L, R, &DryL, &DryR);
    EXPECT_EQ(L, Add(InL, DryL));
    EXPECT_EQ(R, Add(InR, DryR));

    // Half a dry pair is no dry pair.
    L = InL, R = InR;
    RunBlocks(Dsp, L, R, &DryL, nullptr);
    EXPECT_EQ(L, InL);
    RunBlocks(Dsp, L, R, nullptr, &DryR);
    EXPECT_EQ(R, InR);
}

TEST(SoundChain, DryPairSkipsTheColouringAndTheReverb)
{
    // Bass boost on, main silent, a low dry sine: the dry pair comes out as
    // with the bass boost off, and the reverb kernel never hears it.
    const size_t Frames = static_cast<size_t>(1.5 * kRate);
    const TSignal Dry = Sine(40, 0.2, Frames);
    auto Level = [&](bool Boost, TKernelLog& Log) {
        TKivDsp Dsp(kRate);
        TDspOptions O = Baseline();
        O.BassBoost = Boost;
        Dsp.SetOptions(O);
        Dsp.SetIrKernel(std::make_unique<TProbeKernel>(Log, 1.0, 0.0));
        TSignal L(Frames, 0.0f), R(Frames, 0.0f);
        RunBlocks(Dsp, L, R, &Dry, &Dry);
        return AmplitudeAt(L, 40, Frames / 2);
    };
    TKernelLog A, B;
    const double Plain = Level(false, A), Boosted = Level(true, B);
    EXPECT_NEAR(Db(Boosted / Plain), 0.0, 1e-6);
    EXPECT_GT(Plain, 0.15);
    EXPECT_EQ(B.MaxAbsIn, 0.0);
    EXPECT_GT(B.Samples, 0);
}

TEST(SoundChain, DryPairStillGoesThroughTheLimiter)
{
    TKivDsp Dsp(kRate);
    Dsp.SetOptions(Baseline());
    const size_t Frames = 20000;
    const TSignal Dry = Sine(100, 3.0, Frames);
    TSignal L = Sine(200, 0.5, Frames), R = L;
    RunBlocks(Dsp, L, R, &Dry, &Dry);
    EXPECT_LE(PeakAbs(L), 0.99f);
    EXPECT_GT(PeakAbs(L), 0.9);
}

TEST(SoundChain, SampleRateBelow8000RunsAt44100)
{
    for (double Rate : {0.0, -5.0, 7999.0}) {
        SCOPED_TRACE(Rate);
        TKivDsp Slow(Rate), Normal(kRate);
        EXPECT_EQ(Slow.SampleRate(), kRate);
        Slow.SetOptions(Everything());
        Normal.SetOptions(Everything());
        TSignal L1 = Noise(0.5, 4000, 7), R1 = Noise(0.5, 4000, 8);
        TSignal L2 = L1, R2 = R1;
        RunBlocks(Slow, L1, R1);
        RunBlocks(Normal, L2, R2);
        EXPECT_EQ(L1, L2);
        EXPECT_EQ(R1, R2);
    }
    EXPECT_EQ(TKivDsp(48000.0).SampleRate(), 48000.0);
}

TEST(SoundChain, BadBuffersAreIgnored)
{
    TKivDsp Dsp(kRate);
    Dsp.SetOptions(Everything());
    float One = 0.5f;
    Dsp.Process(nullptr, nullptr, 512, nullptr, nullptr);
    Dsp.Process(&One, nullptr, 1, nullptr, nullptr);
    Dsp.Process(&One, &One, 0, nullptr, nullptr);
    Dsp.Process(&One, &One, -3, &One, &One);
    EXPECT_EQ(One, 0.5f);
}

// ---------------------------------------------------------------------------
// Equaliser stages, measured on sines against the chain with every
// colouring stage off (which keeps the fixed tone EQ in both).

TEST(SoundChain, ToneEqColoursOnlyWhileTheChainRuns)
{
    TDspOptions Off;
    EXPECT_NEAR(Db(ChainAmplitude(Off, 5500) / 0.1), 0.0, 1e-4);
    EXPECT_NEAR(Db(ChainAmplitude(Off, 400) / 0.1), 0.0, 1e-4);
    // The tone curve dips the low mids and lifts the air band.
    EXPECT_LT(Db(ChainAmplitude(Baseline(), 400) / 0.1), -2.0);
    EXPECT_GT(Db(ChainAmplitude(Baseline(), 7000) / 0.1), 1.5);
}

TEST(SoundChain, EqStagesHitTheirFrequencies)
{
    struct TCase {
        const char* Name;
        std::function<void(TDspOptions&)> Set;
        double Freq, ExpectedDb, Tolerance;
    };
    // Cookbook shelves give half their gain at the corner frequency, peaks
    // their whole gain at the centre.
    const TCase Cases[] = {
        {"bass boost, far below", [](TDspOptions& O) { O.BassBoost = true; }, 20, 5.0, 0.4},
        {"bass boost, corner", [](TDspOptions& O) { O.BassBoost = true; }, 100, 2.5, 0.05},
        {"bass boost, highs", [](TDspOptions& O) { O.BassBoost = true; }, 4000, 0.0, 0.1},
        {"treble boost, corner", [](TDspOptions& O) { O.TrebleBoost = true; }, 3000, 2.5, 0.05},
        {"treble boost, air", [](TDspOptions& O) { O.TrebleBoost = true; }, 16000, 5.0, 0.5},
        {"treble boost, lows", [](TDspOptions& O) { O.TrebleBoost = true; }, 100, 0.0, 0.1},
        {"mid-low boost, centre", [](TDspOptions& O) { O.MidLowBoost = true; }, 300, 4.0, 0.05},
        {"mid-low boost, highs", [](TDspOptions& O) { O.MidLowBoost = true; }, 8000, 0.0, 0.1},
        {"style low, corner", [](TDspOptions& O) { O.StyleLowDb = 6.0; }, 200, 3.0, 0.05},
        {"style low, highs", [](TDspOptions& O) { O.StyleLowDb = 6.0; }, 8000, 0.0, 0.1},
        {"style mid, centre", [](TDspOptions& O) { O.StyleMidDb = -6.0; }, 1200, -6.0, 0.05},
        {"style high, corner", [](TDspOptions& O) { O.StyleHighDb = 4.5; }, 5000, 2.25, 0.05},
        {"style high, lows", [](TDspOptions& O) { O.StyleHighDb = 4.5; }, 150, 0.0, 0.1},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TDspOptions O = Baseline();
        C.Set(O);
        const double Gain = Db(ChainAmplitude(O, C.Freq) / ChainAmplitude(Baseline(), C.Freq));
        EXPECT_NEAR(Gain, C.ExpectedDb, C.Tolerance);
    }
}

TEST(SoundChain, StyleGainChangeRetunesTheFilterOnTheFly)
{
    // A song playing with one style, then another: the new gains are heard
    // within the same stream, without a reset.
    TKivDsp Dsp(kRate);
    TDspOptions A = Baseline();
    A.StyleMidDb = 6.0;
    TDspOptions B = Baseline();
    B.StyleMidDb = -6.0;
    Dsp.SetOptions(A);
    const size_t Frames = static_cast<size_t>(kRate);
    TSignal L = Sine(1200, 0.1, 2 * Frames), R = L;
    RunBlocks(Dsp, L, R, nullptr, nullptr, [&](size_t K) {
        if (K * kBlock == Frames / kBlock * kBlock) Dsp.SetOptions(B);
    });
    const TSignal First(L.begin() + Frames / 2, L.begin() + Frames / kBlock * kBlock);
    const TSignal Second(L.begin() + Frames + Frames / 2, L.end());
    const double Ref = ChainAmplitude(Baseline(), 1200);
    EXPECT_NEAR(Db(AmplitudeAt(First, 1200, 0) / Ref), 6.0, 0.1);
    EXPECT_NEAR(Db(AmplitudeAt(Second, 1200, 0) / Ref), -6.0, 0.1);
}

// ---------------------------------------------------------------------------
// Non-linear stages

TEST(SoundChain, PresenceAddsHarmonicsToTheHighsOnly)
{
    TDspOptions On = Baseline();
    On.Presence = true;
    const size_t Frames = static_cast<size_t>(kRate);
    auto Render = [&](const TDspOptions& O, double Freq) {
        TKivDsp Dsp(kRate);
        Dsp.SetOptions(O);
        TSignal L = Sine(Freq, 0.3, Frames), R = L;
        RunBlocks(Dsp, L, R);
        return L;
    };
    // A 4 kHz tone gains a third harmonic at 12 kHz.
    const TSignal HighOn = Render(On, 4000), HighOff = Render(Baseline(), 4000);
    EXPECT_GT(Db(AmplitudeAt(HighOn, 12000, Frames / 2) / AmplitudeAt(HighOn, 4000, Frames / 2)), -40.0);
    EXPECT_LT(Db(AmplitudeAt(HighOff, 12000, Frames / 2) / AmplitudeAt(HighOff, 4000, Frames / 2)), -100.0);
    // A 200 Hz tone is left practically alone.
    const TSignal LowOn = Render(On, 200), LowOff = Render(Baseline(), 200);
    EXPECT_NEAR(Db(AmplitudeAt(LowOn, 200, Frames / 2) / AmplitudeAt(LowOff, 200, Frames / 2)), 0.0, 0.05);
    EXPECT_LT(Db(AmplitudeAt(LowOn, 600, Frames / 2) / AmplitudeAt(LowOn, 200, Frames / 2)), -70.0);
}

double TestSoftClip(double X)
{
    if (X > 3.0) return 1.0;
    if (X < -3.0) return -1.0;
    return X * (X * X + 27.0) / (9.0 * X * X + 27.0);
}

// The presence stage made the plain way, sample by sample at the base rate,
// followed by the chain's fixed tone EQ: what the chain gave before its curve
// ran at the doubled rate.
TSignal PresenceAtTheBaseRate(const TSignal& In)
{
    TBiquad Hp1, Hp2, T1, T2, T3;
    DesignHighPass(Hp1, kRate, 3000, 0.7071);
    DesignHighPass(Hp2, kRate, 3000, 0.7071);
    DesignPeaking(T1, kRate, 400, -2.5, 1.0);
    DesignPeaking(T2, kRate, 5500, +2.5, 0.6);
    DesignPeaking(T3, kRate, 1400, -2.0, 0.7);
    TSignal Out(In.size());
    for (size_t I = 0; I < In.size(); ++I) {
        double X = In[I];
        const double H = BiquadTickL(Hp2, BiquadTickL(Hp1, X));
        X += 2.5 * (TestSoftClip(12.0 * H) / 12.0 - H);
        Out[I] = static_cast<float>(BiquadTickL(T3, BiquadTickL(T2, BiquadTickL(T1, X))));
    }
    return Out;
}

TEST(SoundChain, PresenceAddsHarmonicsWithoutFoldingThemBack)
{
    // A tone of F Hz repeats every 44100 / Grid samples, so once the filters
    // have settled every line of the output, harmonic or folded back, lies
    // on a multiple of Grid Hz. Lines that are not multiples of F are the
    // folded ones.
    struct TCase {
        double Freq, Grid;
        double FoldedBefore;  // the strongest folded line made at the base rate
    };
    const TCase Cases[] = {
        {7000, 700, 9100},    // the fifth harmonic, 35 kHz, came back at 9.1 kHz
        {5250, 1050, 17850},  // the fifth, 26.25 kHz, at 17.85 kHz
    };
    TDspOptions On;
    On.Presence = true;
    const size_t Settle = 22050, Frames = Settle + 44100;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Freq);
        const TSignal In = Sine(C.Freq, 0.25, Frames);  // -12 dBFS
        TKivDsp Dsp(kRate);
        Dsp.SetOptions(On);
        TSignal L = In, R = In;
        RunBlocks(Dsp, L, R);
        const TSignal Before = PresenceAtTheBaseRate(In);

        const double Fund = AmplitudeAt(L, C.Freq, Settle), FundBefore = AmplitudeAt(Before, C.Freq, Settle);
        // The exciter itself is unchanged: the tone and the harmonics that
        // fit in the band come out as before.
        EXPECT_NEAR(Db(Fund / FundBefore), 0.0, 0.05);
        const double Third = Db(AmplitudeAt(L, 3 * C.Freq, Settle) / Fund);
        EXPECT_NEAR(Third, Db(AmplitudeAt(Before, 3 * C.Freq, Settle) / FundBefore), 1.5);
        EXPECT_GT(Third, -30.0);

        EXPECT_GT(Db(AmplitudeAt(Before, C.FoldedBefore, Settle) / FundBefore), -40.0);
        EXPECT_LT(Db(AmplitudeAt(L, C.FoldedBefore, Settle) / Fund), -60.0);
        double Worst = -400.0, WorstAt = 0.0;
        for (double F = C.Grid; F < kRate / 2; F += C.Grid) {
            if (std::fmod(F, C.Freq) == 0.0) continue;
            const double Line = Db(AmplitudeAt(L, F, Settle) / Fund);
            if (Line > Worst) Worst = Line, WorstAt = F;
        }
        // At the doubled rate the eleventh harmonic of 7 kHz, 77 kHz, still
        // folds back, to 11.2 kHz, about 55 dB down.
        EXPECT_LT(Worst, -50.0) << WorstAt << " Hz";
    }
}

TEST(SoundChain, TubeWarmthAddsEvenHarmonicsWithoutShiftingDc)
{
    TDspOptions On = Baseline();
    On.TubeWarmth = true;
    const size_t Frames = static_cast<size_t>(kRate);
    TKivDsp Dsp(kRate), Plain(kRate);
    Dsp.SetOptions(On);
    Plain.SetOptions(Baseline());
    TSignal L = Sine(500, 0.5, Frames), R = L, PL = L, PR = L;
    RunBlocks(Dsp, L, R);
    RunBlocks(Plain, PL, PR);
    const double Fund = AmplitudeAt(L, 500, Frames / 2);
    EXPECT_GT(Db(AmplitudeAt(L, 1000, Frames / 2) / Fund), -50.0);
    EXPECT_LT(Db(AmplitudeAt(PL, 1000, Frames / 2) / Fund), -100.0);
    double Mean = 0.0;
    for (size_t I = Frames / 2; I < Frames; ++I) Mean += L[I];
    Mean /= static_cast<double>(Frames - Frames / 2);
    EXPECT_LT(std::fabs(Mean), 1e-3);
}

TEST(SoundChain, BassEnhancerLiftsTheLowsAndLeavesTheHighs)
{
    TDspOptions On = Baseline();
    On.BassMulti = true;
    const size_t Frames = static_cast<size_t>(1.5 * kRate);
    auto Render = [&](const TDspOptions& O, double Freq, double Amp) {
        TKivDsp Dsp(kRate);
        Dsp.SetOptions(O);
        TSignal L = Sine(Freq, Amp, Frames), R = L;
        RunBlocks(Dsp, L, R);
        return AmplitudeAt(L, Freq, Frames / 2);
    };
    auto Lift = [&](double Freq, double Amp) { return Db(Render(On, Freq, Amp) / Render(Baseline(), Freq, Amp)); };
    // A quiet bass line is lifted; a loud one is held back by the band's
    // compressor, so it gains less.
    EXPECT_GT(Lift(40, 0.03), 1.5);
    EXPECT_LT(Lift(40, 0.5), Lift(40, 0.03) - 0.5);
    // The highs are left alone.
    EXPECT_NEAR(Lift(3000, 0.2), 0.0, 0.05);

    // Harmonics of the bass appear, which is what makes it heard on small speakers.
    TKivDsp Dsp(kRate);
    Dsp.SetOptions(On);
    TSignal L = Sine(60, 0.2, Frames), R = L;
    RunBlocks(Dsp, L, R);
    EXPECT_GT(Db(AmplitudeAt(L, 180, Frames / 2) / AmplitudeAt(L, 60, Frames / 2)), -40.0);
}

TEST(SoundChain, BusCompressorActsAboveItsThresholdOnly)
{
    TDspOptions On = Baseline();
    On.MixGlue = true;
    // The compressor sees the signal after the tone EQ: the baseline level
    // is its input level.
    struct TCase {
        double Amp, MinDb, MaxDb;
    };
    const TCase Cases[] = {
        {0.005, -1e-6, 1e-6},  // -46 dBFS, far under the knee
        {0.03, -1.0, 0.0},    // around the knee
        {0.6, -13.0, -10.0},  // about 20 dB over: 3:1 takes off two thirds
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Amp);
        const double In = ChainAmplitude(Baseline(), 2000, C.Amp);
        const double Out = ChainAmplitude(On, 2000, C.Amp);
        EXPECT_GE(Db(Out / In), C.MinDb);
        EXPECT_LE(Db(Out / In), C.MaxDb);
    }
    // Twice the input over the threshold gives a third more output in dB.
    const double Louder = Db(ChainAmplitude(On, 2000, 0.6) / ChainAmplitude(On, 2000, 0.3));
    EXPECT_NEAR(Louder, Db(2.0) / 3.0, 0.3);
}

// ---------------------------------------------------------------------------
// Limiter

TEST(SoundChain, LimiterKeepsEverySampleUnderItsCeiling)
{
    const size_t Frames = static_cast<size_t>(2 * kRate);
    const TSignal LoudL = Add(Noise(2.5, Frames, 9), Sine(80, 2.0, Frames));
    const TSignal LoudR = Add(Noise(2.5, Frames, 10), Sine(3000, 1.0, Frames));
    for (bool Mastering : {true, false}) {
        SCOPED_TRACE(Mastering);
        TDspOptions O = Everything();
        O.Mastering = Mastering;
        TKivDsp Dsp(kRate);
        Dsp.SetOptions(O);
        TSignal L = LoudL, R = LoudR;
        RunBlocks(Dsp, L, R);
        if (Mastering) {
            EXPECT_LE(PeakAbs(L), 0.99f);
            EXPECT_LE(PeakAbs(R), 0.99f);
        } else {
            EXPECT_GT(std::max(PeakAbs(L), PeakAbs(R)), 1.0);
        }
    }
}

TEST(SoundChain, LimiterRecoversAfterALoudPassage)
{
    TKivDsp Dsp(kRate);
    Dsp.SetOptions(Baseline());
    const size_t Loud = static_cast<size_t>(0.5 * kRate), Quiet = static_cast<size_t>(3 * kRate);
    TSignal L = Sine(1000, 3.0, Loud);
    const TSignal Soft = Sine(1000, 0.1, Quiet);
    L.insert(L.end(), Soft.begin(), Soft.end());
    TSignal R = L;
    RunBlocks(Dsp, L, R);
    // Right after the loud passage the gain is still down...
    const TSignal Early(L.begin() + Loud, L.begin() + Loud + 2048);
    const double Ref = ChainAmplitude(Baseline(), 1000);
    EXPECT_LT(Db(AmplitudeAt(Early, 1000, 0) / Ref), -6.0);
    // ...and after a few release times it is back to unity.
    const TSignal Late(L.end() - 22050, L.end());
    EXPECT_NEAR(Db(AmplitudeAt(Late, 1000, 0) / Ref), 0.0, 0.01);
}

// ---------------------------------------------------------------------------
// Option hand-over

double MaxStep(const TSignal& S, size_t From, size_t To)
{
    double M = 0.0;
    for (size_t I = std::max<size_t>(From, 1); I < To; ++I) M = std::max(M, static_cast<double>(std::fabs(S[I] - S[I - 1])));
    return M;
}

TEST(SoundChain, SwitchingAStageWhilePlayingNeitherClicksNorWaits)
{
    // Each stage switched on and off again in the middle of a tone: the
    // change starts with the next block, and no sample jumps further than the
    // steady sound on either side of the switch does.
    struct TCase {
        const char* Name;
        std::function<void(TDspOptions&)> Set;
    };
    const TCase Cases[] = {
        {"Mastering", [](TDspOptions& O) { O.Mastering = true; }},
        {"Presence", [](TDspOptions& O) { O.Presence = true; }},
        {"MixGlue", [](TDspOptions& O) { O.MixGlue = true; }},
        {"BassBoost", [](TDspOptions& O) { O.BassBoost = true; }},
        {"TrebleBoost", [](TDspOptions& O) { O.TrebleBoost = true; }},
        {"MidLowBoost", [](TDspOptions& O) { O.MidLowBoost = true; }},
        {"BassMulti", [](TDspOptions& O) { O.BassMulti = true; }},
        {"TubeWarmth", [](TDspOptions& O) { O.TubeWarmth = true; }},
        {"style", [](TDspOptions& O) { O.StyleLowDb = 1.0, O.StyleMidDb = -1.1, O.StyleHighDb = 4.5; }},
        {"StereoWiden", [](TDspOptions& O) { O.StereoWiden = true; }},
        // The compressor's attack lets the first moments through louder than
        // its steady sound, so it is left out of the mixture.
        {"everything", [](TDspOptions& O) { O = Everything(), O.MixGlue = false; }},
    };
    const size_t Frames = 200 * kBlock, On = 60, Off = 130;
    const TSignal In = Add(Sine(440, 0.25, Frames), Sine(3500, 0.1, Frames));
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TDspOptions Stage;
        C.Set(Stage);
        TWidenerLog Log;
        TKivDsp Dsp(kRate, std::make_unique<TProbeWidener>(Log, 1.2));
        TSignal L = In, R = In;
        RunBlocks(Dsp, L, R, nullptr, nullptr, [&](size_t K) {
            if (K == On) Dsp.SetOptions(Stage);
            if (K == Off) Dsp.SetOptions(TDspOptions{});
        });
        EXPECT_TRUE(std::equal(L.begin(), L.begin() + On * kBlock, In.begin()));
        EXPECT_NE(L[On * kBlock + 1], In[On * kBlock + 1]);
        EXPECT_TRUE(std::all_of(L.begin(), L.end(), [](float X) { return std::isfinite(X); }));
        const double Before = MaxStep(L, 0, On * kBlock);
        const double During = MaxStep(L, (On + 20) * kBlock, Off * kBlock);
        const double Steady = std::max(Before, During) * 1.05;
        EXPECT_LE(MaxStep(L, On * kBlock - 1, (On + 20) * kBlock), Steady);
        EXPECT_LE(MaxStep(L, Off * kBlock - 1, (Off + 20) * kBlock), Steady);
    }
}

// Largest second difference: a slow tone bends very little from sample to
// sample, and a click, even a small one, bends it sharply.
double MaxBend(const TSignal& S, size_t From, size_t To)
{
    double M = 0.0;
    for (size_t I = std::max<size_t>(From, 2); I < To; ++I)
        M = std::max(M, static_cast<double>(std::fabs(S[I] - 2.0f * S[I - 1] + S[I - 2])));
    return M;
}

TEST(SoundChain, PresenceSwitchedWhilePlayingGlidesFromItsDelayedSound)
{
    // The stage is late by its filters' delay: it is fed that long before it
    // is heard, so that its glide starts from its delayed sound and not from
    // its empty filters.
    TKivDsp Dsp(kRate);
    TDspOptions On = Baseline();
    On.Presence = true;
    Dsp.SetOptions(Baseline());
    const size_t Blocks = 80, Start = 20, Stop = 50;
    TSignal L = Sine(200, 0.5, Blocks * kBlock), R = L;
    RunBlocks(Dsp, L, R, nullptr, nullptr, [&](size_t K) {
        if (K == Start) Dsp.SetOptions(On);
        if (K == Stop) Dsp.SetOptions(Baseline());
    });
    const double Steady = std::max({MaxBend(L, kBlock, Start * kBlock), MaxBend(L, (Stop - 10) * kBlock, Stop * kBlock),
                                    MaxBend(L, (Blocks - 10) * kBlock, Blocks * kBlock)});
    // The 10 ms linear glide between the plain and the delayed tone bends
    // it a little where it starts and ends, at most by its step per sample
    // times the largest difference of the two; a jump bends it far more.
    const double GlideKink = 2 * 0.5 / (0.01 * kRate);
    EXPECT_LE(MaxBend(L, Start * kBlock - 2, Stop * kBlock), Steady + GlideKink);
    EXPECT_LE(MaxBend(L, Stop * kBlock - 2, Blocks * kBlock), Steady + GlideKink);
    EXPECT_NE(L[Start * kBlock + 100], Sine(200, 0.5, Blocks * kBlock)[Start * kBlock + 100]);
}

TEST(SoundChain, ResendingTheSameOptionsDisturbsNothing)
{
    TDspOptions O = Everything();
    TWidenerLog WA, WB;
    TKivDsp A(kRate, std::make_unique<TProbeWidener>(WA, 1.0));
    TKivDsp B(kRate, std::make_unique<TProbeWidener>(WB, 1.0));
    A.SetOptions(O);
    B.SetOptions(O);
    const TSignal InL = Noise(0.5, 30000, 11), InR = Noise(0.5, 30000, 12);
    TSignal LA = InL, RA = InR, LB = InL, RB = InR;
    RunBlocks(A, LA, RA);
    RunBlocks(B, LB, RB, nullptr, nullptr, [&](size_t K) {
        if (K % 7 == 3) B.SetOptions(O);
    });
    EXPECT_EQ(LA, LB);
    EXPECT_EQ(RA, RB);
    EXPECT_EQ(WA.Resets, WB.Resets);
}

// ---------------------------------------------------------------------------
// Silence and denormals

bool AnySubnormal(const TSignal& S)
{
    return std::any_of(S.begin(), S.end(), [](float X) { return std::fpclassify(X) == FP_SUBNORMAL; });
}

TEST(SoundChain, SilenceDecaysToExactSilenceWithoutDenormals)
{
    // The log outlives the chain: the kernel writes to it when destroyed.
    TKernelLog Log;
    TKivDsp Dsp(kRate);
    Dsp.SetOptions(Everything());
    Dsp.SetIrKernel(std::make_unique<TProbeKernel>(Log, 0.5, 0.0));
    const size_t Tone = static_cast<size_t>(0.5 * kRate), Tail = static_cast<size_t>(4 * kRate);
    TSignal L = Sine(220, 0.5, Tone);
    L.resize(Tone + Tail, 0.0f);
    TSignal R = L;
    const TSignal Dry(L.size(), 0.0f);
    RunBlocks(Dsp, L, R, &Dry, &Dry);
    EXPECT_FALSE(AnySubnormal(L));
    EXPECT_FALSE(AnySubnormal(R));
    for (size_t I = L.size() - static_cast<size_t>(kRate); I < L.size(); ++I) {
        ASSERT_EQ(L[I], 0.0f) << I;
        ASSERT_EQ(R[I], 0.0f) << I;
    }
}

TEST(SoundChain, DenormalInputGivesNoDenormalOutput)
{
    TKivDsp Dsp(kRate);
    Dsp.SetOptions(Everything());
    TSignal L(8192), R(8192);
    for (size_t I = 0; I < L.size(); ++I) L[I] = R[I] = (I % 2 ? 1 : -1) * 1e-40f;
    ASSERT_TRUE(AnySubnormal(L));
    RunBlocks(Dsp, L, R);
    EXPECT_FALSE(AnySubnormal(L));
    EXPECT_FALSE(AnySubnormal(R));
}

#if defined(__SSE__) || defined(__x86_64__)
TEST(SoundChain, CallersFloatingPointModeIsRestored)
{
    // The control bits only: the low six are sticky exception flags.
    constexpr unsigned kControl = ~0x3Fu;
    const unsigned Before = _mm_getcsr() & kControl;
    ASSERT_EQ(Before & 0x8040u, 0u);
    TKivDsp Dsp(kRate);
    Dsp.SetOptions(Everything());
    TSignal L = Sine(100, 0.5, 1024), R = L;
    RunBlocks(Dsp, L, R);
    EXPECT_EQ(_mm_getcsr() & kControl, Before);
}
#endif

// ---------------------------------------------------------------------------
// Reset

TEST(SoundChain, ResetMakesTheChainSoundLikeNewAndKeepsOptions)
{
    TKernelLog Log;
    TWidenerLog WLog;
    TKivDsp Used(kRate, std::make_unique<TProbeWidener>(WLog, 1.0));
    Used.SetOptions(Everything());
    Used.SetIrKernel(std::make_unique<TProbeKernel>(Log, 0.3, 0.0));
    TSignal L = Noise(2.0, 20000, 13), R = Noise(2.0, 20000, 14);
    RunBlocks(Used, L, R);
    const int ResetsBefore = Log.Resets, WidenerResets = WLog.Resets;
    Used.Reset();
    EXPECT_EQ(Log.Resets, ResetsBefore + 1);
    EXPECT_EQ(WLog.Resets, WidenerResets + 1);

    TKernelLog FreshLog;
    TWidenerLog FreshW;
    TKivDsp Fresh(kRate, std::make_unique<TProbeWidener>(FreshW, 1.0));
    Fresh.SetOptions(Everything());
    Fresh.SetIrKernel(std::make_unique<TProbeKernel>(FreshLog, 0.3, 0.0));
    const TSignal InL = Noise(0.4, 10000, 15), InR = Noise(0.4, 10000, 16);
    TSignal UL = InL, UR = InR, FL = InL, FR = InR;
    RunBlocks(Used, UL, UR);
    RunBlocks(Fresh, FL, FR);
    EXPECT_EQ(UL, FL);
    EXPECT_EQ(UR, FR);
}

// ---------------------------------------------------------------------------
// The widener the chain owns

TEST(SoundChain, WidenerRunsOnlyWithItsSwitchAndBeforeTheLimiter)
{
    TWidenerLog Log;
    TKivDsp Dsp(kRate, std::make_unique<TProbeWidener>(Log, 10.0));
    const int AtCreation = Log.Resets;
    EXPECT_GE(AtCreation, 1);
    Dsp.SetOptions(Baseline());
    TSignal L = Sine(500, 0.3, 4 * kBlock), R = L;
    RunBlocks(Dsp, L, R);
    EXPECT_EQ(Log.Samples, 0);
    EXPECT_EQ(Log.PickUps, 0);

    TDspOptions Wide = Baseline();
    Wide.StereoWiden = true;
    Dsp.SetOptions(Wide);
    EXPECT_EQ(Log.Resets, AtCreation);  // not before the audio thread takes the options
    L = Sine(500, 0.3, 4 * kBlock), R = L;
    RunBlocks(Dsp, L, R);
    EXPECT_EQ(Log.Resets, AtCreation + 1);
    EXPECT_EQ(Log.PickUps, 4);
    EXPECT_EQ(Log.Samples, 4 * kBlock);
    // The probe's tenfold gain is caught by the limiter after it.
    EXPECT_LE(PeakAbs(L), 0.99f);
    EXPECT_GT(PeakAbs(L), 0.9);

    // Switched off, it glides out within the next block and is left alone.
    Dsp.SetOptions(Baseline());
    RunBlocks(Dsp, L, R);
    EXPECT_EQ(Log.Resets, AtCreation + 1);
    EXPECT_GT(Log.Samples, 4 * kBlock);
    EXPECT_LE(Log.Samples, 5 * kBlock);
    const int64_t Heard = Log.Samples;
    RunBlocks(Dsp, L, R);
    EXPECT_EQ(Log.Samples, Heard);

    // Back on: a fresh start.
    Dsp.SetOptions(Wide);
    RunBlocks(Dsp, L, R);
    EXPECT_EQ(Log.Resets, AtCreation + 2);
}

TEST(SoundChain, WithoutAWidenerTheSwitchLeavesTheImageAlone)
{
    TDspOptions Wide = Baseline();
    Wide.StereoWiden = true;
    TKivDsp A(kRate), B(kRate);
    A.SetOptions(Wide);
    B.SetOptions(Baseline());
    TSignal LA = Noise(0.3, 5000, 17), RA = Noise(0.3, 5000, 18), LB = LA, RB = RA;
    RunBlocks(A, LA, RA);
    RunBlocks(B, LB, RB);
    EXPECT_EQ(LA, LB);
    EXPECT_EQ(RA, RB);
}

// ---------------------------------------------------------------------------
// The reverb kernel the chain hosts

TEST(SoundChain, KernelAloneRunsTheToneEqAndTheWetPath)
{
    // Options all off, a kernel that echoes its input: the chain runs, the
    // wet signal is mixed in at 0.26 above the wet high-pass.
    const size_t Frames = static_cast<size_t>(kRate);
    auto Level = [&](double Scale, double Offset, double Freq) {
        TKernelLog Log;
        TKivDsp Dsp(kRate);
        Dsp.SetIrKernel(std::make_unique<TProbeKernel>(Log, Scale, Offset));
        TSignal L = Sine(Freq, 0.1, Frames), R = L;
        RunBlocks(Dsp, L, R);
        EXPECT_EQ(Log.Samples, static_cast<int64_t>(Frames));
        return L;
    };
    const TSignal Silent = Level(0.0, 0.0, 8000);
    EXPECT_NEAR(Db(AmplitudeAt(Silent, 8000, Frames / 2) / ChainAmplitude(Baseline(), 8000)), 0.0, 1e-6);
    const TSignal Echo = Level(1.0, 0.0, 8000);
    EXPECT_NEAR(Db(AmplitudeAt(Echo, 8000, Frames / 2) / AmplitudeAt(Silent, 8000, Frames / 2)), Db(1.26), 0.05);
    // A constant wet offset is taken out by the wet high-pass.
    const TSignal Dc = Level(0.0, 0.5, 8000);
    double Worst = 0.0;
    for (size_t I = Frames / 2; I < Frames; ++I) Worst = std::max(Worst, static_cast<double>(std::fabs(Dc[I] - Silent[I])));
    EXPECT_LT(Worst, 1e-6);
}

TEST(SoundChain, KernelsAreInstalledAtABlockStartAndFreedOffTheAudioThread)
{
    TKernelLog First, Second, Third;
    TKivDsp Dsp(kRate);
    EXPECT_FALSE(Dsp.HasIr());
    Dsp.SetIrKernel(std::make_unique<TProbeKernel>(First, 1.0, 0.0));
    EXPECT_TRUE(Dsp.HasIr());
    // A second hand-over before any block: the first is dropped unheard.
    Dsp.SetIrKernel(std::make_unique<TProbeKernel>(Second, 1.0, 0.0));
    EXPECT_TRUE(First.Destroyed);
    EXPECT_EQ(First.Samples, 0);

    // Reset once, on the thread that hands it over; the audio thread that
    // installs it clears nothing.
    TSignal L = Sine(300, 0.2, kBlock), R = L;
    ProcessOnce(Dsp, L, R);
    EXPECT_EQ(Second.Resets, 1);
    EXPECT_EQ(Second.ResetsInProcess, 0);
    EXPECT_EQ(Second.Samples, kBlock);

    // Replaced: the old kernel is retired by the audio thread but not freed there.
    Dsp.SetIrKernel(std::make_unique<TProbeKernel>(Third, 1.0, 0.0));
    ProcessOnce(Dsp, L, R);
    EXPECT_FALSE(Second.Destroyed);
    EXPECT_EQ(Second.Samples, kBlock);
    EXPECT_EQ(Third.Samples, kBlock);

    // Switched off: the next block has no reverb, and with no stage on the
    // chain glides back to transparent within it.
    Dsp.SetIrKernel(nullptr);
    EXPECT_TRUE(Second.Destroyed);
    EXPECT_FALSE(Second.DestroyedInProcess);
    EXPECT_TRUE(Dsp.HasIr());  // still installed until the next block
    const TSignal In = Sine(300, 0.2, kBlock);
    L = In, R = In;
    ProcessOnce(Dsp, L, R);
    EXPECT_EQ(Third.Samples, kBlock);
    EXPECT_FALSE(Third.Destroyed);
    EXPECT_FALSE(Dsp.HasIr());
    L = In, R = In;
    ProcessOnce(Dsp, L, R);
    EXPECT_EQ(L, In);
}

// ---------------------------------------------------------------------------
// Real-time rules

TEST(SoundChain, ProcessNeverAllocatesOrFrees)
{
    if (KIV_TEST_ASAN) GTEST_SKIP() << "allocations are counted without AddressSanitizer only";
    TKernelLog KLog;
    TWidenerLog WLog;
    TKivDsp Dsp(kRate, std::make_unique<TProbeWidener>(WLog, 1.0));
    Dsp.SetOptions(Everything());
    const size_t Frames = 64 * kBlock;
    const TSignal InL = Noise(1.5, Frames, 19), InR = Noise(1.5, Frames, 20), Dry = Noise(0.5, Frames, 21);
    TSignal L = InL, R = InR;
    int64_t Counted = 0;
    for (size_t K = 0; K < Frames / kBlock; ++K) {
        // Every kind of hand-over lands between blocks: options, style
        // retuning, widener switches, a kernel swap.
        if (K % 8 == 2) {
            TDspOptions O = Everything();
            O.StyleMidDb = static_cast<double>(K);
            O.StereoWiden = K % 16 == 2;
            Dsp.SetOptions(O);
        }
        if (K == 5) Dsp.SetIrKernel(std::make_unique<TProbeKernel>(KLog, 0.5, 0.0));
        GCountedCalls = 0;
        GCountArmed = true;
        Dsp.Process(L.data() + K * kBlock, R.data() + K * kBlock, kBlock, Dry.data() + K * kBlock,
                    Dry.data() + K * kBlock);
        GCountArmed = false;
        Counted += GCountedCalls;
    }
    EXPECT_EQ(Counted, 0);
    EXPECT_GT(KLog.Samples, 0);
    EXPECT_GT(WLog.Samples, 0);

    // The counter itself works.
    GCountedCalls = 0;
    GCountArmed = true;
    auto Probe = std::make_unique<int>(1);
    Probe.reset();
    GCountArmed = false;
    EXPECT_EQ(GCountedCalls, 2);
}

TEST(SoundChain, TheStereoWidenerSwitchesInAndOutWithoutClicksOrAllocations)
{
    // The engine's widener in the chain, offline so that its filters arrive
    // at fixed blocks. A tone placed off centre: switched on, the image
    // widens to 1.5 times its side and the level is made up for; on and off
    // the sound never jumps and the audio thread never allocates.
    auto Widener = std::make_unique<TKivStereoCompensato>(kRate);
    Widener->SetOffline(true);
    ASSERT_TRUE(Widener->WorkerRunning());
    TKivDsp Dsp(kRate, std::move(Widener));
    TDspOptions Plain = Baseline(), Wide = Baseline();
    Wide.StereoWiden = true;
    Dsp.SetOptions(Plain);
    const size_t Blocks = 400, On = 20, Off = 340, Frames = Blocks * kBlock;
    const TSignal InL = Sine(440, 0.3, Frames);
    TSignal InR(Frames);
    for (size_t I = 0; I < Frames; ++I) InR[I] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440 * I / kRate + 1.0));
    TSignal L = InL, R = InR;
    int64_t Counted = 0;
    for (size_t K = 0; K < Blocks; ++K) {
        if (K == On) Dsp.SetOptions(Wide);
        if (K == Off) Dsp.SetOptions(Plain);
        GCountedCalls = 0;
        GCountArmed = true;
        Dsp.Process(L.data() + K * kBlock, R.data() + K * kBlock, kBlock, nullptr, nullptr);
        GCountArmed = false;
        Counted += GCountedCalls;
    }
    EXPECT_EQ(Counted, 0);

    auto Width = [&](const TSignal& A, const TSignal& B, size_t From, size_t To) {
        double Mid = 0.0, Side = 0.0, Sum = 0.0;
        for (size_t I = From; I < To; ++I) {
            Mid += (A[I] + B[I]) * (A[I] + B[I]);
            Side += (A[I] - B[I]) * (A[I] - B[I]);
            Sum += A[I] * A[I] + B[I] * B[I];
        }
        return std::pair{std::sqrt(Side / Mid), Sum};
    };
    const auto [WideNow, PowerNow] = Width(L, R, (Off - 40) * kBlock, Off * kBlock);
    const auto [WideBefore, PowerBefore] = Width(L, R, (On - 10) * kBlock, On * kBlock);
    const auto [WideAfter, PowerAfter] = Width(L, R, (Blocks - 10) * kBlock, Frames);
    EXPECT_NEAR(WideNow / WideBefore, 1.5, 0.01);
    EXPECT_NEAR(10.0 * std::log10((PowerNow / 40) / (PowerBefore / 10)), 0.0, 0.2);
    EXPECT_NEAR(WideAfter / WideBefore, 1.0, 0.01);

    for (const TSignal* Ch : {&L, &R}) {
        const double Steady = std::max({MaxStep(*Ch, kBlock, On * kBlock), MaxStep(*Ch, (Off - 40) * kBlock, Off * kBlock),
                                        MaxStep(*Ch, (Blocks - 10) * kBlock, Frames)}) * 1.05;
        EXPECT_LE(MaxStep(*Ch, On * kBlock - 1, Off * kBlock), Steady);
        EXPECT_LE(MaxStep(*Ch, Off * kBlock - 1, Frames), Steady);
    }
}

} // namespace
} // namespace kiv
