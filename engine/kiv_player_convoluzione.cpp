#include "engine/kiv_player_convoluzione.h"
#include "engine/kiv_player_temporeale.h"
#include "engine/kiv_player_thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace kiv {

namespace {

constexpr int32_t N = TIrKernel::BlockSize;
constexpr int32_t Bins = N + 1;  // bins 0..N of a 2N-point real transform

static_assert((N & (N - 1)) == 0, "the block size is a power of two");

// The hot loop of the block step: for each partition, the complex product
// of response and delay-line spectra (formed in single precision) added to
// the double accumulators, two partitions at a time so that the
// accumulators are read and written once per two. Compiled twice on
// x86-64 so that a processor with AVX2 gets wide vectors.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void SommaProdotti(double* __restrict AccRe, double* __restrict AccIm, const float* __restrict Hr,
                   const float* __restrict Hi, const float* __restrict Xr, const float* __restrict Xi,
                   int32_t Count)
{
    int32_t P = 0;
    for (; P + 2 <= Count; P += 2) {
        const size_t O = static_cast<size_t>(P) * Bins;
        const float *const A0 = Hr + O, *const A1 = A0 + Bins;
        const float *const B0 = Hi + O, *const B1 = B0 + Bins;
        const float *const C0 = Xr + O, *const C1 = C0 + Bins;
        const float *const D0 = Xi + O, *const D1 = D0 + Bins;
        for (int32_t K = 0; K < Bins; ++K) {
            AccRe[K] += static_cast<double>(A0[K] * C0[K] - B0[K] * D0[K]) +
                        static_cast<double>(A1[K] * C1[K] - B1[K] * D1[K]);
            AccIm[K] += static_cast<double>(A0[K] * D0[K] + B0[K] * C0[K]) +
                        static_cast<double>(A1[K] * D1[K] + B1[K] * C1[K]);
        }
    }
    for (; P < Count; ++P) {
        const size_t O = static_cast<size_t>(P) * Bins;
        for (int32_t K = 0; K < Bins; ++K) {
            AccRe[K] += static_cast<double>(Hr[O + K] * Xr[O + K] - Hi[O + K] * Xi[O + K]);
            AccIm[K] += static_cast<double>(Hr[O + K] * Xi[O + K] + Hi[O + K] * Xr[O + K]);
        }
    }
}

// Radix-2 complex transform of N points in place, no scaling, after the
// bit-reversal permutation. The first two stages (twiddles 1 and -i) are
// done together; the stage with half-size h keeps its h twiddles
// exp(-i*pi*j/h) at Cos/Sin[h - 1].
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void TrasformaN(double* __restrict Re, double* __restrict Im, const int32_t* __restrict BitRev,
                const double* __restrict Cos, const double* __restrict Sin)
{
    for (int32_t I = 0; I < N; ++I) {
        const int32_t J = BitRev[I];
        if (I < J) {
            std::swap(Re[I], Re[J]);
            std::swap(Im[I], Im[J]);
        }
    }
    for (int32_t S = 0; S < N; S += 4) {
        const double Ar = Re[S] + Re[S + 1], Ai = Im[S] + Im[S + 1];
        const double Br = Re[S] - Re[S + 1], Bi = Im[S] - Im[S + 1];
        const double Cr = Re[S + 2] + Re[S + 3], Ci = Im[S + 2] + Im[S + 3];
        // (x2 - x3) times -i
        const double Dr = Im[S + 2] - Im[S + 3], Di = Re[S + 3] - Re[S + 2];
        Re[S] = Ar + Cr;
        Im[S] = Ai + Ci;
        Re[S + 2] = Ar - Cr;
        Im[S + 2] = Ai - Ci;
        Re[S + 1] = Br + Dr;
        Im[S + 1] = Bi + Di;
        Re[S + 3] = Br - Dr;
        Im[S + 3] = Bi - Di;
    }
    for (int32_t H = 4; H < N; H *= 2) {
        const double* const C = Cos + H - 1;
        const double* const Sn = Sin + H - 1;
        for (int32_t S = 0; S < N; S += 2 * H) {
            double* const Ar = Re + S;
            double* const Ai = Im + S;
            double* const Br = Re + S + H;
            double* const Bi = Im + S + H;
            for (int32_t J = 0; J < H; ++J) {
                // w = cos - i sin
                const double Tr = Br[J] * C[J] + Bi[J] * Sn[J];
                const double Ti = Bi[J] * C[J] - Br[J] * Sn[J];
                Br[J] = Ar[J] - Tr;
                Bi[J] = Ai[J] - Ti;
                Ar[J] += Tr;
                Ai[J] += Ti;
            }
        }
    }
}

} // namespace

TModoIr ModoIrDaAmbiente()
{
    const char* V = std::getenv("KIV_NOPAR");
    return V && *V ? TModoIr::Sincrono : TModoIr::Worker;
}

// ---------------------------------------------------------------------------
// The worker: sleeps on the kernel's wake-up word, runs each block handed
// over, and marks it done.

class TIrWorker {
public:
    explicit TIrWorker(TIrKernel& Kernel) : FKernel(Kernel) {}
    ~TIrWorker() { Stop(); }
    TIrWorker(const TIrWorker&) = delete;
    TIrWorker& operator=(const TIrWorker&) = delete;

    bool Start()
    {
        FRunning = AvviaThread(FThread, &TIrWorker::Body, this, "kiv-riverbero");
        return FRunning;
    }

    void Stop()
    {
        if (!FRunning) return;
        FTerminated.store(true);
        FKernel.WorkEvent.fetch_add(1, std::memory_order_release);
        FutexWake(FKernel.WorkEvent);
        pthread_join(FThread, nullptr);
        FRunning = false;
    }

private:
    static void* Body(void* Arg)
    {
        static_cast<TIrWorker*>(Arg)->Execute();
        return nullptr;
    }

    void Execute()
    {
        MascheraEccezioniFP();
        (void)PrioritaTempoReale();  // a late block plays silent
        TFlushDenormalsGuard Guard;
        for (;;) {
            const uint32_t Now = FKernel.WorkEvent.load(std::memory_order_acquire);
            if (FTerminated.load()) return;
            if (Now == FKernel.FEventSeen) {
                FutexWait(FKernel.WorkEvent, Now);
                continue;
            }
            FKernel.FEventSeen = Now;
            KIV_ZONA_TEMPO_REALE(Entra);
            FKernel.RunHandedOver();
        }
    }

    TIrKernel& FKernel;
    pthread_t FThread{};
    bool FRunning = false;
    std::atomic<bool> FTerminated{false};
};

// ---------------------------------------------------------------------------
// Construction

TIrKernel::TIrKernel(const TSArr& Left, const TSArr* Right, int32_t Length, TModoIr Modo)
    : FModo(Modo), FMono(Right == nullptr)
{
    size_t Have = Left.size();
    if (Right) Have = std::min(Have, Right->size());
    const int32_t L = std::max<int32_t>(1, static_cast<int32_t>(std::min<size_t>(std::max(Length, 0), Have)));
    FPartitions = (L + N - 1) / N;

    int32_t Bits = 0;
    while ((1 << Bits) < N) ++Bits;
    FBitRev.resize(N);
    for (int32_t I = 0; I < N; ++I) {
        int32_t R = 0;
        for (int32_t B = 0; B < Bits; ++B)
            if (I & (1 << B)) R |= 1 << (Bits - 1 - B);
        FBitRev[I] = R;
    }
    // Stage with half-size h keeps its h twiddles exp(-i*pi*j/h) at h - 1.
    FStageCos.resize(N);
    FStageSin.resize(N);
    for (int32_t H = 1; H < N; H *= 2)
        for (int32_t J = 0; J < H; ++J) {
            const double A = std::numbers::pi * J / H;
            FStageCos[H - 1 + J] = std::cos(A);
            FStageSin[H - 1 + J] = std::sin(A);
        }
    FSplitCos.resize(Bins);
    FSplitSin.resize(Bins);
    for (int32_t K = 0; K <= N; ++K) {
        const double A = std::numbers::pi * K / N;
        FSplitCos[K] = std::cos(A);
        FSplitSin[K] = std::sin(A);
    }
    FSplitCos[N / 2] = 0.0;
    FSplitSin[N / 2] = 1.0;
    FSplitCos[N] = -1.0;
    FSplitSin[N] = 0.0;

    FWorkRe.assign(N, 0.0);
    FWorkIm.assign(N, 0.0);
    FAccRe.assign(Bins, 0.0);
    FAccIm.assign(Bins, 0.0);

    const size_t Spectra = static_cast<size_t>(FPartitions) * Bins;
    for (TConvChan& C : FChan) {
        C.FdlRe.assign(Spectra, 0.0f);
        C.FdlIm.assign(Spectra, 0.0f);
        C.Window.assign(2 * N, 0.0);
        C.InBlock.assign(N, 0.0);
        C.OutBlock.assign(N, 0.0);
        C.WorkIn.assign(N, 0.0);
        C.WorkOut.assign(N, 0.0);
    }
    BuildSpectra(Left, L, FChan[0].IrRe, FChan[0].IrIm);
    if (Right) BuildSpectra(*Right, L, FChan[1].IrRe, FChan[1].IrIm);

    Reset();

    if (FModo == TModoIr::Worker) {
        FWorker = std::make_unique<TIrWorker>(*this);
        if (!FWorker->Start()) {
            // No thread to be had: the audio thread convolves instead.
            FWorker.reset();
            FModo = TModoIr::Sincrono;
        }
    }
}

TIrKernel::~TIrKernel()
{
    if (FWorker) FWorker->Stop();
}

void TIrKernel::BuildSpectra(const TSArr& Response, int32_t Length, TSArr& Re, TSArr& Im)
{
    Re.assign(static_cast<size_t>(FPartitions) * Bins, 0.0f);
    Im.assign(static_cast<size_t>(FPartitions) * Bins, 0.0f);
    TDArr Time(2 * N, 0.0);
    for (int32_t P = 0; P < FPartitions; ++P) {
        // The partition in the first half, zeros in the second.
        std::fill(Time.begin(), Time.end(), 0.0);
        for (int32_t I = 0; I < N && P * N + I < Length; ++I) Time[I] = Response[static_cast<size_t>(P) * N + I];
        ForwardReal(Time.data(), Re.data() + static_cast<size_t>(P) * Bins, Im.data() + static_cast<size_t>(P) * Bins);
    }
}

// ---------------------------------------------------------------------------
// Transforms

void TIrKernel::FftN(double* Re, double* Im, bool Inverse) const
{
    // The inverse is the forward transform with the real and imaginary
    // parts swapped.
    if (Inverse)
        TrasformaN(Im, Re, FBitRev.data(), FStageCos.data(), FStageSin.data());
    else
        TrasformaN(Re, Im, FBitRev.data(), FStageCos.data(), FStageSin.data());
}

// Bins 0..N of the 2N-point transform of a real signal, narrowed to single
// precision: the even samples as real and the odd ones as imaginary parts of
// an N-point transform, then split.
void TIrKernel::ForwardReal(const double* Time, float* Re, float* Im)
{
    double* const Zr = FWorkRe.data();
    double* const Zi = FWorkIm.data();
    for (int32_t I = 0; I < N; ++I) {
        Zr[I] = Time[2 * I];
        Zi[I] = Time[2 * I + 1];
    }
    FftN(Zr, Zi, false);
    for (int32_t K = 0; K <= N; ++K) {
        const int32_t A = K == N ? 0 : K;
        const int32_t B = K == 0 ? 0 : N - K;
        // Even part E = (Z[k] + conj Z[N-k]) / 2, odd part O = (Z[k] - conj Z[N-k]) / 2i.
        const double Er = 0.5 * (Zr[A] + Zr[B]);
        const double Ei = 0.5 * (Zi[A] - Zi[B]);
        const double Or = 0.5 * (Zi[A] + Zi[B]);
        const double Oi = -0.5 * (Zr[A] - Zr[B]);
        // X[k] = E + exp(-i pi k / N) O
        const double C = FSplitCos[K], S = FSplitSin[K];
        Re[K] = static_cast<float>(Er + C * Or + S * Oi);
        Im[K] = static_cast<float>(Ei + C * Oi - S * Or);
    }
    // A real signal has real bins 0 and N.
    Im[0] = 0.0f;
    Im[N] = 0.0f;
}

// The second half of the real signal whose bins 0..N are in the
// accumulators (the valid half of the circular result) into Out[0..N-1],
// through an N-point transform whose real parts give the even samples and
// the imaginary parts the odd ones.
void TIrKernel::InverseReal(double* Out)
{
    double* const Zr = FWorkRe.data();
    double* const Zi = FWorkIm.data();
    const double* const Yr = FAccRe.data();
    const double* const Yi = FAccIm.data();
    for (int32_t K = 0; K < N; ++K) {
        const int32_t B = N - K;
        // 2E = Y[k] + conj Y[N-k]; 2O = (Y[k] - conj Y[N-k]) exp(i pi k / N); Z = 2E + i 2O.
        const double Er = Yr[K] + Yr[B];
        const double Ei = Yi[K] - Yi[B];
        const double Dr = Yr[K] - Yr[B];
        const double Di = Yi[K] + Yi[B];
        const double C = FSplitCos[K], S = FSplitSin[K];
        const double Or = Dr * C - Di * S;
        const double Oi = Dr * S + Di * C;
        Zr[K] = Er - Oi;
        Zi[K] = Ei + Or;
    }
    FftN(Zr, Zi, true);
    // The unscaled inverse is 2N times the signal; 1 / 2N is exact in
    // single precision.
    constexpr double Scale = static_cast<double>(1.0f / static_cast<float>(2 * N));
    for (int32_t I = N / 2; I < N; ++I) {
        Out[2 * I - N] = Zr[I] * Scale;
        Out[2 * I + 1 - N] = Zi[I] * Scale;
    }
}

// ---------------------------------------------------------------------------
// Block step

void TIrKernel::ConvolveBlock(int Channel)
{
    TConvChan& C = FChan[Channel];
    double* const W = C.Window.data();
    std::memcpy(W, W + N, N * sizeof(double));
    std::memcpy(W + N, C.WorkIn.data(), N * sizeof(double));

    const size_t At = static_cast<size_t>(FSlot) * Bins;
    ForwardReal(W, C.FdlRe.data() + At, C.FdlIm.data() + At);

    // Partition p meets the input of p blocks ago, in slot Slot + p (mod P):
    // two runs of consecutive slots.
    std::fill(FAccRe.begin(), FAccRe.end(), 0.0);
    std::fill(FAccIm.begin(), FAccIm.end(), 0.0);
    const float* const Hr = SpecRe(Channel);
    const float* const Hi = SpecIm(Channel);
    const int32_t First = FPartitions - FSlot;
    SommaProdotti(FAccRe.data(), FAccIm.data(), Hr, Hi, C.FdlRe.data() + At, C.FdlIm.data() + At, First);
    if (FSlot > 0)
        SommaProdotti(FAccRe.data(), FAccIm.data(), Hr + static_cast<size_t>(First) * Bins,
                      Hi + static_cast<size_t>(First) * Bins, C.FdlRe.data(), C.FdlIm.data(), FSlot);

    InverseReal(C.WorkOut.data());
}

void TIrKernel::SilentBlock(bool First)
{
    FSlot = FSlot == 0 ? FPartitions - 1 : FSlot - 1;
    const size_t At = static_cast<size_t>(FSlot) * Bins;
    for (int Channel = 0; Channel < 2; ++Channel) {
        TConvChan& C = FChan[Channel];
        double* const W = C.Window.data();
        std::memcpy(W, W + N, N * sizeof(double));
        std::fill(W + N, W + 2 * N, 0.0);
        if (First) {
            ForwardReal(W, C.FdlRe.data() + At, C.FdlIm.data() + At);
        } else {
            std::fill_n(C.FdlRe.data() + At, Bins, 0.0f);
            std::fill_n(C.FdlIm.data() + At, Bins, 0.0f);
        }
    }
}

void TIrKernel::BlockStep(uint64_t Seq)
{
    // Blocks the audio side could not hand over are silence in the delay
    // line, so what follows them keeps its place in time.
    const uint64_t Missed = Seq > FLastSeq + 1 ? Seq - FLastSeq - 1 : 0;
    const uint64_t Silent = std::min<uint64_t>(Missed, static_cast<uint64_t>(FPartitions) + 1);
    for (uint64_t M = 0; M < Silent; ++M) SilentBlock(M == 0);
    FLastSeq = Seq;

    FSlot = FSlot == 0 ? FPartitions - 1 : FSlot - 1;
    ConvolveBlock(0);
    ConvolveBlock(1);
}

void TIrKernel::RunHandedOver()
{
    BlockStep(FWorkSeq);
    FDoneSeq = FWorkSeq;
    WorkState.exchange(2, std::memory_order_acq_rel);
    if (FModo == TModoIr::Worker) FutexWake(WorkState);
}

// ---------------------------------------------------------------------------
// Audio side

void TIrKernel::ProcessSample(double InL, double InR, double& WetL, double& WetR)
{
    WetL = FChan[0].OutBlock[FPos];
    WetR = FChan[1].OutBlock[FPos];
    FChan[0].InBlock[FPos] = InL;
    FChan[1].InBlock[FPos] = InR;
    if (++FPos < N) return;
    FPos = 0;
    EndOfBlock();
}

void TIrKernel::EndOfBlock()
{
    const uint64_t Seq = ++FBlockSeq;
    if (FModo == TModoIr::Sincrono) {
        for (TConvChan& C : FChan) std::copy(C.InBlock.begin(), C.InBlock.end(), C.WorkIn.begin());
        BlockStep(Seq);
        for (TConvChan& C : FChan) std::copy(C.WorkOut.begin(), C.WorkOut.end(), C.OutBlock.begin());
        return;
    }

    // An offline render lets the worker finish the block it is on.
    if (FOffline && FWorker)
        while (WorkState.load(std::memory_order_acquire) == 1) FutexWait(WorkState, 1);

    // Only the result of the block handed over at the previous block end is
    // played; anything older came too late for its place and is dropped.
    int32_t State = 2;
    const bool Fresh = WorkState.compare_exchange_strong(State, 0, std::memory_order_acq_rel) && FDoneSeq + 1 == Seq;
    // The first block after a reset has nothing to play yet.
    if (!Fresh && Seq > 1) FLateBlocks.fetch_add(1, std::memory_order_relaxed);
    for (TConvChan& C : FChan) {
        if (Fresh)
            std::copy(C.WorkOut.begin(), C.WorkOut.end(), C.OutBlock.begin());
        else
            std::fill(C.OutBlock.begin(), C.OutBlock.end(), 0.0);
    }

    State = 0;
    if (!WorkState.compare_exchange_strong(State, 1, std::memory_order_acq_rel)) return;  // still busy: block lost
    for (TConvChan& C : FChan) std::copy(C.InBlock.begin(), C.InBlock.end(), C.WorkIn.begin());
    FWorkSeq = Seq;
    WorkEvent.fetch_add(1, std::memory_order_release);
    if (FModo == TModoIr::Worker) FutexWake(WorkEvent);
}

// ---------------------------------------------------------------------------
// Control side

bool TIrKernel::EseguiBloccoRichiesto()
{
    if (FModo != TModoIr::Esterno) return false;
    const uint32_t Now = WorkEvent.load(std::memory_order_acquire);
    if (Now == FEventSeen) return false;
    FEventSeen = Now;
    RunHandedOver();
    return true;
}

void TIrKernel::AttendiBlocco()
{
    if (FModo == TModoIr::Esterno) {
        EseguiBloccoRichiesto();
        return;
    }
    if (!FWorker) return;
    while (WorkState.load(std::memory_order_acquire) == 1) FutexWait(WorkState, 1);
}

void TIrKernel::Reset()
{
    // Clearing under a block the worker is convolving would race it.
    AttendiBlocco();
    WorkState.exchange(0, std::memory_order_acq_rel);
    FSlot = 0;
    FPos = 0;
    FBlockSeq = FWorkSeq = FDoneSeq = FLastSeq = 0;
    FLateBlocks.store(0, std::memory_order_relaxed);
    for (TConvChan& C : FChan) {
        std::fill(C.FdlRe.begin(), C.FdlRe.end(), 0.0f);
        std::fill(C.FdlIm.begin(), C.FdlIm.end(), 0.0f);
        std::fill(C.Window.begin(), C.Window.end(), 0.0);
        std::fill(C.InBlock.begin(), C.InBlock.end(), 0.0);
        std::fill(C.OutBlock.begin(), C.OutBlock.end(), 0.0);
        std::fill(C.WorkIn.begin(), C.WorkIn.end(), 0.0);
        std::fill(C.WorkOut.begin(), C.WorkOut.end(), 0.0);
    }
}

} // namespace kiv
