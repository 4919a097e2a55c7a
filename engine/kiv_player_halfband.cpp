#include "engine/kiv_player_halfband.h"

#include <cmath>
#include <numbers>

namespace kiv {
namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double X)
{
    double Sum = 1.0, Term = 1.0;
    for (int K = 1; K < 64 && Term > 1e-18 * Sum; ++K) {
        const double H = X / (2.0 * K);
        Term *= H * H;
        Sum += Term;
    }
    return Sum;
}

std::array<double, KHalfBandBranch> DesignHalfBand()
{
    // Windowed sinc with its cut-off at a quarter of the doubled rate; the
    // Kaiser beta trades the last dB of the top octave for the stop band.
    constexpr double Beta = 8.0;
    constexpr int32_t Half = KHalfBandBranch - 1;  // the filter spans -Half..Half
    std::array<double, KHalfBandBranch> Even{};
    double Sum = 0.0;
    for (int32_t Q = 0; Q < KHalfBandBranch; ++Q) {
        const int32_t N = 2 * Q - Half;  // odd
        const double Sinc = std::sin(std::numbers::pi * N / 2.0) / (std::numbers::pi * N);
        const double R = static_cast<double>(N) / Half;
        Even[Q] = Sinc * BesselI0(Beta * std::sqrt(1.0 - R * R)) / BesselI0(Beta);
    }
    // Exactly symmetric, and the branches add up to exactly 0.5, so that
    // either branch passes DC at unity gain.
    for (int32_t Q = 0; Q < KHalfBandBranch / 2; ++Q) Even[KHalfBandBranch - 1 - Q] = Even[Q];
    for (double C : Even) Sum += C;
    for (double& C : Even) C *= 0.5 / Sum;
    return Even;
}

} // namespace

const std::array<double, KHalfBandBranch> KHalfBandEven = DesignHalfBand();

} // namespace kiv
