#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/kiv_player_convoluzione.h"
#include "engine/kiv_player_dsp.h"

namespace kiv {
namespace {

constexpr int32_t N = TIrKernel::BlockSize;

std::vector<double> Noise(size_t Frames, uint32_t Seed)
{
    std::mt19937 Gen(Seed);
    std::uniform_real_distribution<double> D(-1.0, 1.0);
    std::vector<double> S(Frames);
    for (double& X : S) X = D(Gen);
    return S;
}

TSArr NoiseF(size_t Frames, uint32_t Seed)
{
    const std::vector<double> D = Noise(Frames, Seed);
    return TSArr(D.begin(), D.end());
}

TSArr UnitImpulse(size_t Length)
{
    TSArr H(Length, 0.0f);
    H[0] = 1.0f;
    return H;
}

struct TWet {
    std::vector<double> L, R;
};

// Feeds the input through the kernel sample by sample. Esterno: the block
// step runs right after each block is handed over; Worker: the render waits
// for the worker at each block end, so that it always keeps up.
TWet Convolvi(TIrKernel& K, const std::vector<double>& InL, const std::vector<double>& InR)
{
    TWet W;
    W.L.resize(InL.size());
    W.R.resize(InL.size());
    for (size_t I = 0; I < InL.size(); ++I) {
        K.ProcessSample(InL[I], InR[I], W.L[I], W.R[I]);
        if ((I + 1) % N == 0) K.AttendiBlocco();
    }
    return W;
}

// Direct convolution, delayed by Delay samples.
std::vector<double> Direct(const std::vector<double>& X, const TSArr& H, size_t Delay)
{
    std::vector<double> Y(X.size(), 0.0);
    for (size_t N0 = Delay; N0 < X.size(); ++N0) {
        const size_t Nx = N0 - Delay;
        double S = 0.0;
        for (size_t K = 0; K < H.size() && K <= Nx; ++K) S += static_cast<double>(H[K]) * X[Nx - K];
        Y[N0] = S;
    }
    return Y;
}

double Rms(const std::vector<double>& A)
{
    double S = 0.0;
    for (const double X : A) S += X * X;
    return std::sqrt(S / static_cast<double>(A.size()));
}

double RmsDiff(const std::vector<double>& A, const std::vector<double>& B)
{
    double S = 0.0;
    for (size_t I = 0; I < A.size(); ++I) S += (A[I] - B[I]) * (A[I] - B[I]);
    return std::sqrt(S / static_cast<double>(A.size()));
}

const char* Name(TModoIr M)
{
    return M == TModoIr::Sincrono ? "synchronous" : M == TModoIr::Worker ? "worker" : "external";
}

TEST(ConvolutionReverb, PartitionsCoverTheResponseInBlocksOf1024)
{
    const struct {
        int32_t Length;
        int32_t Partitions;
    } Cases[] = {{0, 1}, {1, 1}, {1024, 1}, {1025, 2}, {52920, 52}};
    for (const auto& C : Cases) {
        TIrKernel K(TSArr(std::max(C.Length, 1), 0.5f), nullptr, C.Length, TModoIr::Sincrono);
        EXPECT_EQ(K.Partitions(), C.Partitions) << C.Length;
    }
}

TEST(ConvolutionReverb, AUnitImpulseDelaysByOneBlockInLineAndTwoWithTheWorker)
{
    const std::vector<double> InL = Noise(6 * N, 1), InR = Noise(6 * N, 2);
    const struct {
        TModoIr Modo;
        size_t Delay;
    } Cases[] = {{TModoIr::Sincrono, 1024}, {TModoIr::Worker, 2048}, {TModoIr::Esterno, 2048}};
    for (const auto& C : Cases) {
        for (const bool Stereo : {false, true}) {
            SCOPED_TRACE(std::string(Name(C.Modo)) + (Stereo ? " stereo" : " mono"));
            const TSArr H = UnitImpulse(300);
            TIrKernel K(H, Stereo ? &H : nullptr, 300, C.Modo);
            ASSERT_EQ(K.Modo(), C.Modo);
            const TWet W = Convolvi(K, InL, InR);
            double Worst = 0.0;
            for (size_t I = 0; I < InL.size(); ++I) {
                // Each channel carries its own input: a mono response shares
                // its spectra, not the signal.
                const double EL = I < C.Delay ? 0.0 : InL[I - C.Delay];
                const double ER = I < C.Delay ? 0.0 : InR[I - C.Delay];
                Worst = std::max({Worst, std::fabs(W.L[I] - EL), std::fabs(W.R[I] - ER)});
            }
            EXPECT_LT(Worst, 1e-6);
        }
    }
}

TEST(ConvolutionReverb, ARandomResponseMatchesDirectConvolution)
{
    const size_t Frames = 9 * N;
    const std::vector<double> InL = Noise(Frames, 3), InR = Noise(Frames, 4);
    for (const int32_t Length : {1, 700, 1024, 1025, 3000, 4096}) {
        for (const TModoIr Modo : {TModoIr::Sincrono, TModoIr::Worker}) {
            SCOPED_TRACE(std::to_string(Length) + " " + Name(Modo));
            const TSArr HL = NoiseF(Length, 5), HR = NoiseF(Length, 6);
            TIrKernel K(HL, &HR, Length, Modo);
            const size_t Delay = Modo == TModoIr::Sincrono ? N : 2 * N;
            const TWet W = Convolvi(K, InL, InR);
            const std::vector<double> RefL = Direct(InL, HL, Delay), RefR = Direct(InR, HR, Delay);
            EXPECT_LT(RmsDiff(W.L, RefL), 1e-5 * Rms(RefL));
            EXPECT_LT(RmsDiff(W.R, RefR), 1e-5 * Rms(RefR));
        }
    }
}

// The block step is run by hand: block 1 is handed over but convolved only
// after block 2 has ended, so its result comes a block late.
TEST(ConvolutionReverb, ALateWorkerBlockIsDroppedAndTheTailKeepsItsPlace)
{
    const int32_t Length = 2500;
    const TSArr HL = NoiseF(Length, 7), HR = NoiseF(Length, 8);
    TIrKernel K(HL, &HR, Length, TModoIr::Esterno);
    const size_t Blocks = 9;
    const std::vector<double> InL = Noise(Blocks * N, 9), InR = Noise(Blocks * N, 10);

    TWet W;
    W.L.resize(InL.size());
    W.R.resize(InL.size());
    for (size_t I = 0; I < InL.size(); ++I) {
        K.ProcessSample(InL[I], InR[I], W.L[I], W.R[I]);
        // From the end of block 2 on, the worker runs what it was handed
        // (block 1 first, late) before the next block ends.
        const size_t Ended = (I + 1) % N == 0 ? (I + 1) / N : 0;
        if (Ended >= 2) {
            EXPECT_TRUE(K.EseguiBloccoRichiesto()) << Ended;
        }
    }

    // Block 2 found the worker busy: its input never reached the reverb.
    // Block 1's result, ready only after block 2 ended, is not played in
    // block 4 (its place was block 3); both blocks are silent.
    std::vector<double> LostL = InL, LostR = InR;
    std::fill(LostL.begin() + N, LostL.begin() + 2 * N, 0.0);
    std::fill(LostR.begin() + N, LostR.begin() + 2 * N, 0.0);
    std::vector<double> RefL = Direct(LostL, HL, 2 * N), RefR = Direct(LostR, HR, 2 * N);
    std::fill(RefL.begin() + 2 * N, RefL.begin() + 4 * N, 0.0);
    std::fill(RefR.begin() + 2 * N, RefR.begin() + 4 * N, 0.0);
    EXPECT_EQ(K.LateBlocks(), 2u) << "both silent blocks are counted as late";

    for (size_t B = 0; B < Blocks; ++B) {
        const std::vector<double> A(W.L.begin() + B * N, W.L.begin() + (B + 1) * N);
        const std::vector<double> E(RefL.begin() + B * N, RefL.begin() + (B + 1) * N);
        const std::vector<double> AR(W.R.begin() + B * N, W.R.begin() + (B + 1) * N);
        const std::vector<double> ER(RefR.begin() + B * N, RefR.begin() + (B + 1) * N);
        const double Scale = std::max(Rms(E), 1e-3);
        EXPECT_LT(RmsDiff(A, E), 1e-5 * Scale) << "block " << B;
        EXPECT_LT(RmsDiff(AR, ER), 1e-5 * std::max(Rms(ER), 1e-3)) << "block " << B;
    }
    K.Reset();
    EXPECT_EQ(K.LateBlocks(), 0u);
}

TEST(ConvolutionReverb, ResetLetsTheWorkerFinishItsBlockAndSilencesTheTail)
{
    // A long response, so that the worker is still at a block when the
    // reset comes; the rounds reset at different moments of it.
    const int32_t Length = 52920;
    const TSArr H = NoiseF(Length, 11);
    const std::vector<double> Loud = Noise(N, 12);
    for (const TModoIr Modo : {TModoIr::Worker, TModoIr::Esterno}) {
        SCOPED_TRACE(Name(Modo));
        TIrKernel K(H, nullptr, Length, Modo);
        for (int Round = 0; Round < 40; ++Round) {
            double L, R;
            for (int32_t I = 0; I < N; ++I) K.ProcessSample(Loud[I], -Loud[I], L, R);
            const auto Until = std::chrono::steady_clock::now() + std::chrono::microseconds(5 * Round);
            while (std::chrono::steady_clock::now() < Until) {
            }
            K.Reset();
            // From silence only silence may come: nothing of the loud block
            // may land in the cleared delay line afterwards.
            double Peak = 0.0;
            for (int32_t I = 0; I < 4 * N; ++I) {
                K.ProcessSample(0.0, 0.0, L, R);
                Peak = std::max({Peak, std::fabs(L), std::fabs(R)});
                if ((I + 1) % N == 0) K.AttendiBlocco();
            }
            ASSERT_EQ(Peak, 0.0) << "round " << Round;
        }
    }
}

} // namespace
} // namespace kiv
