// A memoryless curve run at twice the sample rate, so that the harmonics it
// makes above the band are filtered out instead of folding back into it: the
// input is upsampled through a half-band filter, the curve is applied to both
// samples, and the result goes through the same filter down to the base rate.
// Linear phase: the result is the curve's output THalfBandShaper::Delay
// samples late, and a signal that goes around the curve is delayed as much
// with TDelayLine.
//
// One instance per channel; used by the audio thread only, allocates nothing.
#pragma once

#include <array>
#include <cstdint>

namespace kiv {

// The half-band filter at the doubled rate: 111 taps, a Kaiser window, flat
// to 20 kHz and at least 80 dB down from 24.1 kHz for 44.1 kHz audio. Its
// even taps are the only non-zero ones besides the centre tap (0.5), and it
// is symmetric, so both polyphase branches are 56-tap filters of the base
// rate. KHalfBandEven[q] is the filter's tap 2q.
constexpr int32_t KHalfBandBranch = 56;
extern const std::array<double, KHalfBandBranch> KHalfBandEven;

// The last N samples of a signal, oldest first, in one contiguous run: each
// sample is written twice, N apart, so a dot product needs no wrap-around.
template <int32_t N>
class THistory {
public:
    void Clear() { FBuf.fill(0.0), FPos = 0; }
    void Push(double X)
    {
        FBuf[FPos] = X;
        FBuf[FPos + N] = X;
        if (++FPos == N) FPos = 0;
    }
    // Oldest first: Window()[N - 1] is the newest sample.
    const double* Window() const { return FBuf.data() + FPos; }
    // The sample pushed Ago pushes before the newest (0 = the newest).
    double Ago(int32_t Ago) const { return FBuf[FPos + N - 1 - Ago]; }

private:
    std::array<double, 2 * N> FBuf{};
    int32_t FPos = 0;
};

// A fixed delay of N samples.
template <int32_t N>
class TDelayLine {
public:
    void Clear() { FHist.Clear(); }
    double Tick(double X)
    {
        const double Out = FHist.Ago(N - 1);
        FHist.Push(X);
        return Out;
    }

private:
    THistory<N> FHist;
};

class THalfBandShaper {
public:
    // Samples of the base rate between an input and its shaped output.
    static constexpr int32_t Delay = KHalfBandBranch - 1;

    void Clear()
    {
        FIn.Clear();
        FEven.Clear();
        FOdd.Clear();
    }

    // One sample in, one sample of Curve(input) out, Delay samples late.
    template <class TCurve>
    double Tick(double X, TCurve&& Curve)
    {
        FIn.Push(X);
        // Up: the even branch interpolates between input samples (gain 2 for
        // the zeros stuffed in between); the odd branch is the centre tap, a
        // plain delay of the input.
        const double Between = 2.0 * Dot(FIn.Window());
        const double OnSample = FIn.Ago(Delay / 2);
        FEven.Push(Curve(Between));
        FOdd.Push(Curve(OnSample));
        // Down: the same filter on the curve's output, every other sample kept.
        return Dot(FEven.Window()) + 0.5 * FOdd.Ago(Delay / 2 + 1);
    }

private:
    static double Dot(const double* W)
    {
        // Four running sums, so the additions do not wait on each other.
        double S0 = 0.0, S1 = 0.0, S2 = 0.0, S3 = 0.0;
        for (int32_t Q = 0; Q < KHalfBandBranch; Q += 4) {
            S0 += KHalfBandEven[Q] * W[Q];
            S1 += KHalfBandEven[Q + 1] * W[Q + 1];
            S2 += KHalfBandEven[Q + 2] * W[Q + 2];
            S3 += KHalfBandEven[Q + 3] * W[Q + 3];
        }
        return (S0 + S1) + (S2 + S3);
    }
    static_assert(KHalfBandBranch % 4 == 0);

    THistory<KHalfBandBranch> FIn;        // the curve's input
    THistory<KHalfBandBranch> FEven;      // the curve on the interpolated samples
    THistory<Delay / 2 + 2> FOdd;         // the curve on the input samples
};

} // namespace kiv
