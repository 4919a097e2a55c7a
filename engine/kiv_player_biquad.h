// Second-order filters of the sound chain: the Audio EQ Cookbook designs and
// a transposed direct form II tick, in double precision.
#pragma once

namespace kiv {

// Coefficients already divided by a0, then the two state words of the left
// and of the right channel. One record filters both channels.
struct TBiquad {
    double B0 = 1.0, B1 = 0.0, B2 = 0.0, A1 = 0.0, A2 = 0.0;
    double L1 = 0.0, L2 = 0.0;
    double R1 = 0.0, R2 = 0.0;
};

// Each design replaces the five coefficients and leaves the states alone.
// alpha = sin(w0) / (2Q) for every kind, the shelves included.
void DesignLowShelf(TBiquad& F, double SampleRate, double Freq, double GainDb, double Q);
void DesignHighShelf(TBiquad& F, double SampleRate, double Freq, double GainDb, double Q);
void DesignPeaking(TBiquad& F, double SampleRate, double Freq, double GainDb, double Q);
void DesignLowPass(TBiquad& F, double SampleRate, double Freq, double Q);
void DesignHighPass(TBiquad& F, double SampleRate, double Freq, double Q);

inline double BiquadTick(const TBiquad& F, double& S1, double& S2, double X)
{
    const double Y = F.B0 * X + S1;
    S1 = F.B1 * X - F.A1 * Y + S2;
    S2 = F.B2 * X - F.A2 * Y;
    return Y;
}

inline double BiquadTickL(TBiquad& F, double X) { return BiquadTick(F, F.L1, F.L2, X); }
inline double BiquadTickR(TBiquad& F, double X) { return BiquadTick(F, F.R1, F.R2, X); }

inline void BiquadClear(TBiquad& F) { F.L1 = F.L2 = F.R1 = F.R2 = 0.0; }

} // namespace kiv
