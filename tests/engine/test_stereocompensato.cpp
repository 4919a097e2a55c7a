#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "engine/kiv_player_biquad.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_stereocompensato.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

constexpr double kRate = 44100.0;
constexpr int32_t kBlock = 512;
constexpr int32_t kDelay = 64;

struct TStereo {
    std::vector<double> L, R;
    size_t Size() const { return L.size(); }
};

std::vector<double> Noise(double Sigma, size_t Frames, uint32_t Seed)
{
    std::mt19937 Gen(Seed);
    std::normal_distribution<double> D(0.0, Sigma);
    std::vector<double> S(Frames);
    for (double& X : S) X = D(Gen);
    return S;
}

std::vector<double> Sine(double Freq, double Amp, size_t Frames, double Phase = 0.0)
{
    std::vector<double> S(Frames);
    for (size_t I = 0; I < Frames; ++I) S[I] = Amp * std::sin(2.0 * std::numbers::pi * Freq * I / kRate + Phase);
    return S;
}

// Left and right from a mid and a side signal.
TStereo FromMidSide(const std::vector<double>& Mid, const std::vector<double>& Side)
{
    TStereo S{std::vector<double>(Mid.size()), std::vector<double>(Mid.size())};
    for (size_t I = 0; I < Mid.size(); ++I) {
        S.L[I] = Mid[I] + Side[I];
        S.R[I] = Mid[I] - Side[I];
    }
    return S;
}

std::vector<double> MidOf(const TStereo& S)
{
    std::vector<double> M(S.Size());
    for (size_t I = 0; I < M.size(); ++I) M[I] = 0.5 * (S.L[I] + S.R[I]);
    return M;
}

std::vector<double> SideOf(const TStereo& S)
{
    std::vector<double> M(S.Size());
    for (size_t I = 0; I < M.size(); ++I) M[I] = 0.5 * (S.L[I] - S.R[I]);
    return M;
}

double Rms(const std::vector<double>& S, size_t From, size_t To)
{
    double Sum = 0.0;
    for (size_t I = From; I < To; ++I) Sum += S[I] * S[I];
    return std::sqrt(Sum / static_cast<double>(To - From));
}

double Power(const TStereo& S, size_t From, size_t To)
{
    double Sum = 0.0;
    for (size_t I = From; I < To; ++I) Sum += S.L[I] * S.L[I] + S.R[I] * S.R[I];
    return Sum / static_cast<double>(To - From);
}

double Db(double Ratio) { return 20.0 * std::log10(Ratio); }

// An offline widener: every block handed over is designed before the audio
// goes on, so the output does not depend on the worker's timing.
struct TOfflineWidener {
    TKivStereoCompensato W;
    explicit TOfflineWidener(double Rate = kRate) : W(Rate)
    {
        W.SetOffline(true);
        EXPECT_TRUE(W.WorkerRunning());
    }
    // As the sound chain drives it: PickUp at every block start, then the
    // block's frames. BeforeBlock(k) may act on the widener first.
    TStereo Run(const TStereo& In, const std::function<void(size_t)>& BeforeBlock = {})
    {
        TStereo Out = In;
        size_t K = 0;
        for (size_t At = 0; At < Out.Size(); At += kBlock, ++K) {
            if (BeforeBlock) BeforeBlock(K);
            W.PickUp();
            const size_t End = std::min(Out.Size(), At + kBlock);
            for (size_t I = At; I < End; ++I) W.ProcessSample(Out.L[I], Out.R[I]);
        }
        return Out;
    }
};

// Largest difference between Out and In delayed by the widener's 64 samples
// (zeros before), over [From, To).
double DistanceFromDelayed(const std::vector<double>& Out, const std::vector<double>& In, size_t From, size_t To)
{
    double Worst = 0.0;
    for (size_t I = From; I < To; ++I) {
        const double Expected = I >= kDelay ? In[I - kDelay] : 0.0;
        Worst = std::max(Worst, std::fabs(Out[I] - Expected));
    }
    return Worst;
}

// ---------------------------------------------------------------------------
// The design FFT

TEST(StereoWidenerFft, MatchesTheDirectTransformBothWays)
{
    std::mt19937 Gen(7);
    std::uniform_real_distribution<double> D(-1.0, 1.0);
    std::vector<double> Re(KStereoBlock), Im(KStereoBlock);
    for (int32_t I = 0; I < KStereoBlock; ++I) Re[I] = D(Gen), Im[I] = D(Gen);
    const std::vector<double> Re0 = Re, Im0 = Im;

    Fft4096(std::span<double, KStereoBlock>(Re), std::span<double, KStereoBlock>(Im), false);
    // X(k) = sum x(n) e^(-2 pi i k n / N), on a spread of bins.
    double Worst = 0.0;
    for (int32_t K : {0, 1, 2, 3, 5, 64, 511, 1000, 2047, 2048, 2049, 3000, 4095}) {
        std::complex<double> Sum = 0.0;
        for (int32_t N = 0; N < KStereoBlock; ++N) {
            const double Ph = -2.0 * std::numbers::pi * ((static_cast<int64_t>(K) * N) % KStereoBlock) / KStereoBlock;
            Sum += std::complex<double>(Re0[N], Im0[N]) * std::complex<double>(std::cos(Ph), std::sin(Ph));
        }
        Worst = std::max(Worst, std::abs(Sum - std::complex<double>(Re[K], Im[K])));
    }
    EXPECT_LT(Worst, 1e-9);

    Fft4096(std::span<double, KStereoBlock>(Re), std::span<double, KStereoBlock>(Im), true);
    double Back = 0.0;
    for (int32_t I = 0; I < KStereoBlock; ++I) Back = std::max({Back, std::fabs(Re[I] - Re0[I]), std::fabs(Im[I] - Im0[I])});
    EXPECT_LT(Back, 1e-12);
}

// ---------------------------------------------------------------------------
// What a listener hears

TEST(StereoWidener, MonoStaysCentredAndUntouched)
{
    // No side, nothing to widen or to make up for: the filters the worker
    // designs are the plain delay, and both channels stay identical.
    const size_t Frames = static_cast<size_t>(3 * kRate);
    const std::vector<double> Cases[] = {
        Noise(0.2, Frames, 1),
        [&] {
            std::vector<double> S = Sine(300, 0.4, Frames);
            const std::vector<double> High = Sine(5000, 0.2, Frames);
            for (size_t I = 0; I < Frames; ++I) S[I] += High[I];
            return S;
        }(),
    };
    for (const std::vector<double>& Mono : Cases) {
        TOfflineWidener W;
        const TStereo Out = W.Run({Mono, Mono});
        EXPECT_EQ(Out.L, Out.R);
        EXPECT_LT(DistanceFromDelayed(Out.L, Mono, 0, Frames), 1e-9);
    }
}

TEST(StereoWidener, SidesGetWiderWhileTheLoudnessStays)
{
    // After the glide the side is 1.5 times what it was against the mid,
    // and the filter takes back the power that adds.
    struct TCase {
        const char* Name;
        double Mid, Side;       // noise levels of independent mid and side
        double UnmadeUpDb;      // how much louder widening alone would be
    };
    const TCase Cases[] = {
        {"uncorrelated channels", 0.1, 0.1, 2.11},
        {"mostly centre", 0.1, 0.03, 0.43},
        {"side only", 0.0, 0.1, 3.52},
    };
    const size_t Frames = static_cast<size_t>(5 * kRate), From = static_cast<size_t>(3 * kRate);
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TStereo In = FromMidSide(Noise(C.Mid, Frames, 2), Noise(C.Side, Frames, 3));
        TOfflineWidener W;
        const TStereo Out = W.Run(In);
        const double Uncompensated = 10.0 * std::log10((C.Mid * C.Mid + 2.25 * C.Side * C.Side) /
                                                       (C.Mid * C.Mid + C.Side * C.Side));
        EXPECT_NEAR(Uncompensated, C.UnmadeUpDb, 0.01);
        EXPECT_NEAR(10.0 * std::log10(Power(Out, From, Frames) / Power(In, From, Frames)), 0.0, 0.25);

        const std::vector<double> InMid = MidOf(In), InSide = SideOf(In), OutMid = MidOf(Out), OutSide = SideOf(Out);
        if (C.Mid > 0.0) {
            const double Wider = (Rms(OutSide, From, Frames) / Rms(OutMid, From, Frames)) /
                                 (Rms(InSide, From, Frames) / Rms(InMid, From, Frames));
            EXPECT_NEAR(Wider, 1.5, 0.01);
        } else {
            // Nothing in the centre: the channels stay exact opposites.
            for (size_t I = 0; I < Frames; ++I) ASSERT_EQ(Out.L[I], -Out.R[I]) << I;
        }
    }
}

TEST(StereoWidener, OnlyTheBandsWithSideContentAreTurnedDown)
{
    // A bass in the centre and cymbals out at the sides: the bass keeps its
    // level, and the cymbals are widened and turned down as far as that
    // takes back, so they keep theirs too. One gain for all bands would
    // take the bass down with them. Nothing of the side reaches the mono
    // sum.
    const size_t Frames = static_cast<size_t>(5 * kRate), From = static_cast<size_t>(3 * kRate);
    auto Band = [&](std::vector<double> S, bool Low) {
        TBiquad F[4];
        for (TBiquad& B : F) Low ? DesignLowPass(B, kRate, 500, 0.7071) : DesignHighPass(B, kRate, 6000, 0.7071);
        for (double& X : S)
            for (TBiquad& B : F) X = BiquadTickL(B, X);
        return S;
    };
    const std::vector<double> Mid = Band(Noise(0.2, Frames, 4), true), Side = Band(Noise(0.2, Frames, 5), false);
    TOfflineWidener W;
    const TStereo Out = W.Run(FromMidSide(Mid, Side));
    const std::vector<double> OutMid = MidOf(Out), OutSide = SideOf(Out);
    EXPECT_NEAR(Db(Rms(OutMid, From, Frames) / Rms(Mid, From, Frames)), 0.0, 0.2);
    EXPECT_NEAR(Db(Rms(OutSide, From, Frames) / Rms(Side, From, Frames)), 0.0, 0.3);
    EXPECT_LT(Db(Rms(Band(OutMid, false), From, Frames) / Rms(OutSide, From, Frames)), -80.0);
}

double MaxStep(const std::vector<double>& S, size_t From, size_t To)
{
    double M = 0.0;
    for (size_t I = std::max<size_t>(From, 1); I < To; ++I) M = std::max(M, std::fabs(S[I] - S[I - 1]));
    return M;
}

TEST(StereoWidener, EachNewFilterGlidesInWithoutAClick)
{
    // Two tones with their own place in the image. The first filter is taken
    // up at the block after the first 4096 samples; from there the output
    // moves to its new balance without a sample jumping further than the
    // steady sound on either side does.
    const size_t Frames = static_cast<size_t>(3 * kRate);
    TStereo In{Sine(440, 0.3, Frames), Sine(440, 0.3, Frames, 1.0)};
    const std::vector<double> Tone = Sine(2500, 0.1, Frames);
    for (size_t I = 0; I < Frames; ++I) In.L[I] += Tone[I];
    TOfflineWidener W;
    const TStereo Out = W.Run(In);
    const size_t PickUp = KStereoBlock, Late = Frames - static_cast<size_t>(0.3 * kRate);
    EXPECT_LT(DistanceFromDelayed(Out.L, In.L, 0, PickUp), 1e-12);  // unwidened until then
    for (const std::vector<double>* Ch : {&Out.L, &Out.R}) {
        const double Steady = std::max(MaxStep(*Ch, kDelay, PickUp), MaxStep(*Ch, Late, Frames));
        EXPECT_LE(MaxStep(*Ch, PickUp, Late), Steady * 1.05);
    }
    // And it did get wider.
    const double Before = Rms(SideOf(In), Late, Frames) / Rms(MidOf(In), Late, Frames);
    EXPECT_NEAR(Rms(SideOf(Out), Late, Frames) / Rms(MidOf(Out), Late, Frames) / Before, 1.5, 0.03);
}

TEST(StereoWidener, AResetForgetsTheMusicBeforeIt)
{
    const size_t Frames = static_cast<size_t>(2 * kRate);
    // A filter designed before the reset, waiting to be taken up, is never
    // heard: the next 4096 samples are the plain delay.
    {
        TOfflineWidener W;
        const TStereo Before = FromMidSide(Noise(0.1, KStereoBlock, 6), Noise(0.1, KStereoBlock, 7));
        W.Run(Before);
        W.W.Reset();
        const TStereo In = FromMidSide(Noise(0.1, Frames, 8), Noise(0.1, Frames, 9));
        const TStereo Out = W.Run(In);
        EXPECT_LT(DistanceFromDelayed(Out.L, In.L, 0, KStereoBlock), 1e-12);
        EXPECT_LT(DistanceFromDelayed(Out.R, In.R, 0, KStereoBlock), 1e-12);
        // The filters of the new music are taken up as usual.
        EXPECT_GT(DistanceFromDelayed(Out.L, In.L, KStereoBlock, Frames), 0.01);
    }
    // The spectra start again from the new music: after a loud song in the
    // centre, a quiet one out at the sides is made up for at once.
    {
        TOfflineWidener W;
        W.Run(FromMidSide(Noise(0.3, Frames, 10), Noise(0.01, Frames, 11)));
        W.W.Reset();
        const TStereo In = FromMidSide(std::vector<double>(Frames, 0.0), Noise(0.05, Frames, 12));
        const TStereo Out = W.Run(In);
        const size_t From = Frames - static_cast<size_t>(0.5 * kRate);
        EXPECT_NEAR(10.0 * std::log10(Power(Out, From, Frames) / Power(In, From, Frames)), 0.0, 0.3);
    }
}

TEST(StereoWidener, ARateBelow8000CountsAs8000)
{
    const size_t Frames = static_cast<size_t>(kRate);
    const TStereo In = FromMidSide(Noise(0.1, Frames, 13), Noise(0.1, Frames, 14));
    TOfflineWidener Ref(8000.0);
    const TStereo Expected = Ref.Run(In);
    for (double Rate : {0.0, -1.0, 7999.0}) {
        SCOPED_TRACE(Rate);
        TOfflineWidener W(Rate);
        EXPECT_EQ(W.W.SampleRate(), 8000.0);
        const TStereo Out = W.Run(In);
        EXPECT_EQ(Out.L, Expected.L);
        EXPECT_EQ(Out.R, Expected.R);
    }
    TOfflineWidener Normal(kRate);
    EXPECT_NE(Normal.Run(In).L, Expected.L);
}

TEST(StereoWidener, TheEngineWidensASongWithItsSwitch)
{
    // A piano on the left and strings on the right, rendered by the engine
    // with the widener off and on: on, the sides are louder against the
    // centre and the whole is about as loud as before.
    test::TempDir Dir;
    test::TrackBuilder Tempo;
    Tempo.Tempo(0, 500000).End(0);
    test::TrackBuilder M;
    M.Program(0, 0, 0).Program(0, 1, 48).Cc(0, 0, 10, 16).Cc(0, 1, 10, 112).Cc(0, 0, 7, 110).Cc(0, 1, 7, 100);
    const int Keys[] = {60, 64, 67, 72, 67, 64};
    for (int Q = 0; Q < 14; ++Q)
        M.NoteOn(Q == 0 ? 0 : 60, 0, Keys[Q % 6], 100).NoteOn(0, 1, Keys[(Q + 3) % 6] - 12, 90)
            .NoteOff(420, 0, Keys[Q % 6]).NoteOff(0, 1, Keys[(Q + 3) % 6] - 12);
    M.End(0);
    const std::string Song = test::SmfBuilder().Format(1).Division(480).Track(Tempo).Track(M).Write(Dir.File("s.mid"));

    auto Render = [&](bool Wide, double& Width, double& Power) {
        test::TOfflineDriver Out;
        TFluidSynthEngine Engine;
        Engine.UscitaEsterna = &Out;
        TDspOptions O;
        O.Mastering = true;
        O.StereoWiden = Wide;
        Engine.SetDspParams(O);
        ASSERT_TRUE(Engine.Play(Song, "/usr/share/sounds/sf2/TimGM6mb.sf2", 0, false, false)) << Engine.LastError;
        ASSERT_TRUE(Out.RenderSecondi(6.0));
        const auto& L = Out.Left();
        const auto& R = Out.Right();
        double Mid = 0.0, Side = 0.0;
        for (int64_t I = static_cast<int64_t>(4 * kRate); I < Out.Frames(); ++I) {
            Mid += (L[I] + R[I]) * (L[I] + R[I]);
            Side += (L[I] - R[I]) * (L[I] - R[I]);
        }
        Width = std::sqrt(Side / Mid);
        Power = Mid + Side;
        Engine.Stop();
    };
    double PlainWidth = 0, PlainPower = 0, WideWidth = 0, WidePower = 0;
    Render(false, PlainWidth, PlainPower);
    Render(true, WideWidth, WidePower);
    ASSERT_GT(PlainWidth, 0.3);
    EXPECT_GT(WideWidth / PlainWidth, 1.25);
    EXPECT_NEAR(10.0 * std::log10(WidePower / PlainPower), 0.0, 1.0);
}

} // namespace
} // namespace kiv
