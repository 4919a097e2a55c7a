/*
 * Turns a corner frequency, a gain in dB and a Q into filter coefficients. Each design takes its
 * shared terms from Prepare, forms six raw coefficients and passes them to Store, which normalises
 * them. The functions keep no state of their own and check no arguments: Q must be above zero and
 * the frequency between zero and half the sample rate.
 */
#include "engine/kiv_player_biquad.h"

#include <cmath>
#include <numbers>

namespace kiv {
namespace {

struct TDesign {
    double CosW0, Alpha, A;
};

TDesign Prepare(double SampleRate, double Freq, double GainDb, double Q)
{
    const double W0 = 2.0 * std::numbers::pi * Freq / SampleRate;
    // The divisor is 40, not 20, because A is the square root of the linear gain: +12 dB gives
    // about 1.995, and A * A about 3.98.
    return {std::cos(W0), std::sin(W0) / (2.0 * Q), std::pow(10.0, GainDb / 40.0)};
}

// Dividing by A0 here lets BiquadTick run without a division per sample.
void Store(TBiquad& F, double B0, double B1, double B2, double A0, double A1, double A2)
{
    F.B0 = B0 / A0;
    F.B1 = B1 / A0;
    F.B2 = B2 / A0;
    F.A1 = A1 / A0;
    F.A2 = A2 / A0;
}

} // namespace

void DesignLowShelf(TBiquad& F, double SampleRate, double Freq, double GainDb, double Q)
{
    const TDesign D = Prepare(SampleRate, Freq, GainDb, Q);
    const double A = D.A, C = D.CosW0, K = 2.0 * std::sqrt(A) * D.Alpha;
    // At zero frequency the gain works out to A * A, and at half the sample rate to 1.
    Store(F, A * ((A + 1) - (A - 1) * C + K), 2 * A * ((A - 1) - (A + 1) * C), A * ((A + 1) - (A - 1) * C - K),
          (A + 1) + (A - 1) * C + K, -2 * ((A - 1) + (A + 1) * C), (A + 1) + (A - 1) * C - K);
}

void DesignHighShelf(TBiquad& F, double SampleRate, double Freq, double GainDb, double Q)
{
    const TDesign D = Prepare(SampleRate, Freq, GainDb, Q);
    const double A = D.A, C = D.CosW0, K = 2.0 * std::sqrt(A) * D.Alpha;
    // The low shelf with the sign of each cosine term flipped, so the boost moves to the top.
    Store(F, A * ((A + 1) + (A - 1) * C + K), -2 * A * ((A - 1) + (A + 1) * C), A * ((A + 1) + (A - 1) * C - K),
          (A + 1) - (A - 1) * C + K, 2 * ((A - 1) - (A + 1) * C), (A + 1) - (A - 1) * C - K);
}

void DesignPeaking(TBiquad& F, double SampleRate, double Freq, double GainDb, double Q)
{
    const TDesign D = Prepare(SampleRate, Freq, GainDb, Q);
    // With 0 dB, A is 1 and numerator equals denominator, so the signal passes unchanged.
    Store(F, 1 + D.Alpha * D.A, -2 * D.CosW0, 1 - D.Alpha * D.A, 1 + D.Alpha / D.A, -2 * D.CosW0, 1 - D.Alpha / D.A);
}

void DesignLowPass(TBiquad& F, double SampleRate, double Freq, double Q)
{
    const TDesign D = Prepare(SampleRate, Freq, 0.0, Q);
    const double C = D.CosW0;
    Store(F, (1 - C) / 2, 1 - C, (1 - C) / 2, 1 + D.Alpha, -2 * C, 1 - D.Alpha);
}

void DesignHighPass(TBiquad& F, double SampleRate, double Freq, double Q)
{
    const TDesign D = Prepare(SampleRate, Freq, 0.0, Q);
    const double C = D.CosW0;
    Store(F, (1 + C) / 2, -(1 + C), (1 + C) / 2, 1 + D.Alpha, -2 * C, 1 - D.Alpha);
}

} // namespace kiv
