/*
 * Splits each stereo frame into mid and side, strengthens the side and runs both channels through
 * a 129-tap filter that a worker thread keeps redesigning from the signal. ProcessSample gathers
 * 4096 frames, HandOverBlock passes them on through BlockState, and the worker's Design turns them
 * into taps that return through FilterState. PickUp makes those taps the target, and ProcessSample
 * glides towards them. A side that finds a hand-over word in the wrong state drops its work or
 * tries later, so real-time processing never blocks. Reset raises Generation, and blocks or
 * filters stamped with an older number are not used.
 */
#include "engine/kiv_player_stereocompensato.h"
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
#include <ctime>
#include <numbers>
#include <utility>

namespace kiv {
namespace {

// Real input gives a spectrum whose upper half mirrors the lower, so bins 0 to 2048 hold
// everything.
constexpr int32_t KBins = KStereoBlock / 2 + 1;  // 0..2048
constexpr int32_t KCentre = KStereoTaps / 2;     // 64
constexpr int32_t KGlideEvery = 16;
constexpr int32_t KCounterWrap = 1000000;
constexpr long KPollNs = 10 * 1000 * 1000;  // the worker looks for a block every 10 ms

} // namespace

// ---------------------------------------------------------------------------
// FFT

void Fft4096(std::span<double, KStereoBlock> Re, std::span<double, KStereoBlock> Im, bool Inverse)
{
    constexpr int32_t N = KStereoBlock;
    for (int32_t I = 1, J = 0; I < N; ++I) {
        int32_t Bit = N >> 1;
        for (; J & Bit; Bit >>= 1) J ^= Bit;
        J ^= Bit;
        if (I < J) {
            std::swap(Re[I], Re[J]);
            std::swap(Im[I], Im[J]);
        }
    }
    for (int32_t Span = 2; Span <= N; Span <<= 1) {
        // The twiddle goes once round the circle over the span of this
        // stage, not over the whole transform.
        const double Theta = (Inverse ? 2.0 : -2.0) * std::numbers::pi / Span;
        const double StepRe = std::cos(Theta), StepIm = std::sin(Theta);
        const int32_t Half = Span / 2;
        for (int32_t Start = 0; Start < N; Start += Span) {
            double WRe = 1.0, WIm = 0.0;
            for (int32_t K = 0; K < Half; ++K) {
                const int32_t A = Start + K, B = A + Half;
                const double TRe = Re[B] * WRe - Im[B] * WIm;
                const double TIm = Re[B] * WIm + Im[B] * WRe;
                // B is written before A because both results need the old value of A.
                Re[B] = Re[A] - TRe;
                Im[B] = Im[A] - TIm;
                Re[A] += TRe;
                Im[A] += TIm;
                // The next twiddle comes from rotating the current one by the stage's step. NextRe
                // holds the new real part back because the line for WIm still needs the old one.
                const double NextRe = WRe * StepRe - WIm * StepIm;
                WIm = WRe * StepIm + WIm * StepRe;
                WRe = NextRe;
            }
        }
    }
    if (Inverse) {
        constexpr double Scale = 1.0 / N;
        for (int32_t I = 0; I < N; ++I) {
            Re[I] *= Scale;
            Im[I] *= Scale;
        }
    }
}

// ---------------------------------------------------------------------------
// The worker: measures long-term mid and side spectra and turns them into
// the filter that gives each band back its power before widening.

class TStereoWorker {
public:
    explicit TStereoWorker(TKivStereoCompensato& Owner);
    ~TStereoWorker();
    TStereoWorker(const TStereoWorker&) = delete;
    TStereoWorker& operator=(const TStereoWorker&) = delete;

    // False when the system refuses the thread.
    bool Start();

private:
    static void* Body(void* Self);
    void Execute();
    void Design(int32_t BlockGeneration);

    TKivStereoCompensato& FOwner;
    pthread_t FThread{};
    bool FStarted = false;
    std::atomic<bool> FTerminated{false};

    // Worker only.
    std::vector<double> FWindow;    // Hann with a half-sample offset
    std::vector<double> FBlackman;  // over the 129 taps
    // At 44100 Hz this is 1 - exp(-4096 / 132300), so each block moves the averages about 3
    // percent of the way.
    double FSmooth;                 // spectral smoothing per block: a 3 s time constant
    // Reset has already run when the worker is built, so the first block carries generation 1,
    // differs from this -1 and takes the clearing branch in Design.
    int32_t FLastGeneration = -1;
    bool FFirst = true;
    std::vector<double> FPowMid, FPowSide, FSumMid, FSumSide;  // 2049 bins each
    std::vector<double> FMidRe, FMidIm, FSideRe, FSideIm;      // 4096 each
    std::vector<double> FCurveRe, FCurveIm;                    // 4096 each
    std::vector<double> FTaps;                                 // 129
};

TStereoWorker::TStereoWorker(TKivStereoCompensato& Owner)
    : FOwner(Owner),
      FWindow(KStereoBlock),
      FBlackman(KStereoTaps),
      FSmooth(1.0 - std::exp(-KStereoBlock / (3.0 * Owner.SampleRate()))),
      FPowMid(KBins),
      FPowSide(KBins),
      FSumMid(KBins),
      FSumSide(KBins),
      FMidRe(KStereoBlock),
      FMidIm(KStereoBlock),
      FSideRe(KStereoBlock),
      FSideIm(KStereoBlock),
      FCurveRe(KStereoBlock),
      FCurveIm(KStereoBlock),
      FTaps(KStereoTaps)
{
    constexpr double Pi2 = 2.0 * std::numbers::pi;
    for (int32_t N = 0; N < KStereoBlock; ++N) FWindow[N] = 0.5 - 0.5 * std::cos(Pi2 * (N + 0.5) / KStereoBlock);
    // The window is 1 at tap 64 and falls to practically 0 at taps 0 and 128, which tapers the
    // cut-off ends of the response.
    for (int32_t M = 0; M < KStereoTaps; ++M)
        FBlackman[M] = 0.42 - 0.5 * std::cos(Pi2 * M / (KStereoTaps - 1)) + 0.08 * std::cos(2.0 * Pi2 * M / (KStereoTaps - 1));
}

TStereoWorker::~TStereoWorker()
{
    // Without a started thread there is nothing to join. Otherwise the flag is set before the
    // wake, so a woken worker sees it; should the wake come just before the worker sleeps, the 10
    // ms limit on the wait still brings it back to the flag.
    if (!FStarted) return;
    FTerminated.store(true, std::memory_order_release);
    FutexWake(FOwner.BlockState);
    pthread_join(FThread, nullptr);
}

bool TStereoWorker::Start()
{
    FStarted = AvviaThread(FThread, &TStereoWorker::Body, this, "kiv-stereo");
    return FStarted;
}

void* TStereoWorker::Body(void* Self)
{
    static_cast<TStereoWorker*>(Self)->Execute();
    return nullptr;
}

void TStereoWorker::Execute()
{
    MascheraEccezioniFP();
    TFlushDenormalsGuard Guard;
    TKivStereoCompensato& O = FOwner;
    while (!FTerminated.load(std::memory_order_acquire)) {
        // Set afresh on each pass, because a failed exchange overwrites Seen with the state found,
        // which is then the value to wait on.
        int32_t Seen = 2;
        if (!O.BlockState.compare_exchange_strong(Seen, 3, std::memory_order_acq_rel)) {
            FutexWait(O.BlockState, Seen, KPollNs);
            continue;
        }
        KIV_ZONA_TEMPO_REALE(Entra);
        // The generation and both buffers belong to the worker only while the state is 3, so they
        // are copied before the word goes back to 0. Freeing it ahead of Design lets the audio
        // thread hand over another block while this one is analysed.
        const int32_t BlockGeneration = O.FBlockGeneration;
        std::copy(O.FHandMid.begin(), O.FHandMid.end(), FMidRe.begin());
        std::copy(O.FHandSide.begin(), O.FHandSide.end(), FSideRe.begin());
        O.BlockState.exchange(0, std::memory_order_release);

        Design(BlockGeneration);

        // Counted even when Design returns early; an offline render would otherwise wait for ever
        // on a silent or outdated block.
        O.FBlocksDone.fetch_add(1, std::memory_order_release);
        FutexWake(O.FBlocksDone);
    }
}

void TStereoWorker::Design(int32_t BlockGeneration)
{
    TKivStereoCompensato& O = FOwner;
    if (BlockGeneration != FLastGeneration) {
        // Music from before a reset says nothing about the music now.
        std::fill(FPowMid.begin(), FPowMid.end(), 0.0);
        std::fill(FPowSide.begin(), FPowSide.end(), 0.0);
        FFirst = true;
        FLastGeneration = BlockGeneration;
    }

    for (int32_t N = 0; N < KStereoBlock; ++N) {
        FMidRe[N] *= FWindow[N];
        FSideRe[N] *= FWindow[N];
    }
    std::fill(FMidIm.begin(), FMidIm.end(), 0.0);
    std::fill(FSideIm.begin(), FSideIm.end(), 0.0);
    Fft4096(std::span<double, KStereoBlock>(FMidRe), std::span<double, KStereoBlock>(FMidIm), false);
    Fft4096(std::span<double, KStereoBlock>(FSideRe), std::span<double, KStereoBlock>(FSideIm), false);

    double Loudest = 0.0;
    for (int32_t K = 0; K < KBins; ++K) {
        const double P = FMidRe[K] * FMidRe[K] + FMidIm[K] * FMidIm[K] + FSideRe[K] * FSideRe[K] + FSideIm[K] * FSideIm[K];
        Loudest = std::max(Loudest, P);
    }
    // Leaving here keeps the averages, FFirst and the filter in use as they were, so a pause does
    // not fade out what was learned.
    if (Loudest < 1e-8) return;  // silence changes nothing

    double SumMid = 0.0, SumSide = 0.0;
    for (int32_t K = 0; K < KBins; ++K) {
        const double PM = FMidRe[K] * FMidRe[K] + FMidIm[K] * FMidIm[K];
        const double PS = FSideRe[K] * FSideRe[K] + FSideIm[K] * FSideIm[K];
        if (FFirst) {
            FPowMid[K] = PM;
            FPowSide[K] = PS;
        } else {
            FPowMid[K] += (PM - FPowMid[K]) * FSmooth;
            FPowSide[K] += (PS - FPowSide[K]) * FSmooth;
        }
        // Running totals make the power of bins Lo to Hi a single subtraction, total at Hi minus
        // total at Lo - 1, however wide the band is.
        SumMid += FPowMid[K];
        SumSide += FPowSide[K];
        FSumMid[K] = SumMid;
        FSumSide[K] = SumSide;
    }
    FFirst = false;

    // Per bin, over the 1/6 octave around it: the gain that brings mid plus
    // widened side back to the power of mid plus side; never a boost, never
    // more than the side gain takes back.
    const double SixthOctave = std::pow(2.0, 1.0 / 6.0);
    constexpr double SidePower = KStereoSideGain * KStereoSideGain;
    constexpr double Floor = 1.0 / KStereoSideGain;
    for (int32_t L = 0; L < KBins; ++L) {
        // Bin 100 covers bins 89 to 113: 100 / 1.1225 rounded down and 100 * 1.1225 rounded up.
        // Bin 0 covers only itself.
        const int32_t Lo = std::max(0, static_cast<int32_t>(std::floor(L / SixthOctave)));
        const int32_t Hi = std::min(static_cast<int32_t>(std::ceil(L * SixthOctave)), KBins - 1);
        const double BM = FSumMid[Hi] - (Lo > 0 ? FSumMid[Lo - 1] : 0.0);
        const double BS = FSumSide[Hi] - (Lo > 0 ? FSumSide[Lo - 1] : 0.0);
        double H = 1.0;
        // Equal mid and side power gives sqrt(2 / 3.25), about 0.78; mid alone gives 1 and side
        // alone 1 / 1.5, the floor. A band with practically no power keeps 1.
        if (BM + BS > 1e-20) H = std::sqrt((BM + BS) / std::max(BM + SidePower * BS, 1e-30));
        H = std::clamp(H, Floor, 1.0);
        FCurveRe[L] = H;
        // Bins 1 to 2047 are copied to 4095 down to 2049, while 0 and 2048 have no partner. This
        // symmetry makes the inverse transform real, so the imaginary part can be ignored
        // afterwards.
        if (L > 0 && L < KBins - 1) FCurveRe[KStereoBlock - L] = H;
    }
    std::fill(FCurveIm.begin(), FCurveIm.end(), 0.0);
    // The response comes out centred on index 0 with its negative times wrapped to the end: tap 0
    // is read from index 4032, tap 64 from 0 and tap 128 from 64.
    Fft4096(std::span<double, KStereoBlock>(FCurveRe), std::span<double, KStereoBlock>(FCurveIm), true);

    // The zero-phase response, centred on tap 64 and windowed.
    for (int32_t M = 0; M < KStereoTaps; ++M)
        FTaps[M] = FBlackman[M] * FCurveRe[(M - KCentre + KStereoBlock) % KStereoBlock];

    // Catches a reset that came during the design. One that comes after this test is caught by
    // PickUp, which compares the generation stored with the taps.
    if (BlockGeneration != O.Generation.load(std::memory_order_acquire)) return;
    int32_t Free = 0;
    // If the previous filter has not been taken up, this one is dropped; its block still counts in
    // the averages behind the next design.
    if (!O.FilterState.compare_exchange_strong(Free, 1, std::memory_order_acq_rel)) return;
    std::copy(FTaps.begin(), FTaps.end(), O.FNewTaps.begin());
    O.FFilterGeneration = BlockGeneration;
    O.FilterState.exchange(2, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// The widener

TKivStereoCompensato::TKivStereoCompensato(double SampleRate)
    : FSampleRate(std::max(static_cast<double>(static_cast<float>(SampleRate)), 8000.0)),
      FGlide(1.0 - std::exp(-KGlideEvery / (0.5 * FSampleRate))),
      FHandMid(KStereoBlock),
      FHandSide(KStereoBlock),
      FNewTaps(KStereoTaps),
      FCapMid(KStereoBlock),
      FCapSide(KStereoBlock),
      FTapsRev(KStereoTaps),
      FTargetRev(KStereoTaps),
      FHistL(2 * KStereoTaps),
      FHistR(2 * KStereoTaps)
{
    Reset();
    FWorker = std::make_unique<TStereoWorker>(*this);
    // With no worker, no filter ever arrives and the targets stay at the plain delay. The null
    // pointer also keeps HandOverBlock from waiting offline for a design that cannot come.
    if (!FWorker->Start()) FWorker.reset();
}

// The worker uses this object's buffers and hand-over words, so its thread must be joined before
// they are destroyed.
TKivStereoCompensato::~TKivStereoCompensato() { FWorker.reset(); }

void TKivStereoCompensato::Reset()
{
    // The hand-over words are left alone, since the worker may be holding one; the new generation
    // is what invalidates their contents.
    Generation.fetch_add(1, std::memory_order_acq_rel);
    FCapPos = 0;
    FRingPos = 0;
    FCounter = 0;
    FSideGain = FTargetSideGain = 1.0;
    std::fill(FHistL.begin(), FHistL.end(), 0.0);
    std::fill(FHistR.begin(), FHistR.end(), 0.0);
    std::fill(FTapsRev.begin(), FTapsRev.end(), 0.0);
    FTapsRev[KCentre] = 1.0;
    FTargetRev = FTapsRev;  // same size: copies, never allocates
}

void TKivStereoCompensato::PickUp()
{
    int32_t Ready = 2;
    if (!FilterState.compare_exchange_strong(Ready, 3, std::memory_order_acq_rel)) return;
    // An outdated filter is discarded, but the word is still freed below, or the worker could
    // never deliver another. The side gain target rises only together with a valid filter, so
    // widening does not start uncompensated.
    if (FFilterGeneration == Generation.load(std::memory_order_relaxed)) {
        for (int32_t I = 0; I < KStereoTaps; ++I) FTargetRev[I] = FNewTaps[KStereoTaps - 1 - I];
        FTargetSideGain = KStereoSideGain;
    }
    FilterState.exchange(0, std::memory_order_release);
}

void TKivStereoCompensato::HandOverBlock()
{
    // A block the worker has not taken yet is simply not replaced.
    int32_t Free = 0;
    if (!BlockState.compare_exchange_strong(Free, 1, std::memory_order_acq_rel)) return;
    std::copy(FCapMid.begin(), FCapMid.end(), FHandMid.begin());
    std::copy(FCapSide.begin(), FCapSide.end(), FHandSide.begin());
    FBlockGeneration = Generation.load(std::memory_order_relaxed);
    BlockState.exchange(2, std::memory_order_release);
    // Only blocks really handed over are counted; counting a skipped one would leave WaitForDesign
    // waiting for work the worker never received.
    ++FBlocksSent;
    // In real time no wake is sent, and the worker finds the block when its timed wait ends.
    if (FOffline && FWorker) {
        FutexWake(BlockState);
        WaitForDesign();
    }
}

void TKivStereoCompensato::WaitForDesign()
{
    for (;;) {
        const uint32_t Done = FBlocksDone.load(std::memory_order_acquire);
        // The signed difference stays right when the counters wrap: Done = 0 against Sent =
        // 4294967295 gives 1, meaning finished.
        if (static_cast<int32_t>(Done - FBlocksSent) >= 0) return;
        FutexWait(FBlocksDone, Done, KPollNs);
    }
}

void TKivStereoCompensato::ProcessSample(double& L, double& R)
{
    const double Mid = 0.5 * (L + R);
    const double Side = 0.5 * (L - R);

    FCapMid[FCapPos] = Mid;
    FCapSide[FCapPos] = Side;
    if (++FCapPos == KStereoBlock) {
        HandOverBlock();
        FCapPos = 0;
    }

    // Gain and taps move by the same fraction at the same moment, so the compensation keeps pace
    // with the widening.
    if (FCounter % KGlideEvery == 0) {
        FSideGain += (FTargetSideGain - FSideGain) * FGlide;
        for (int32_t I = 0; I < KStereoTaps; ++I) FTapsRev[I] += (FTargetRev[I] - FTapsRev[I]) * FGlide;
    }
    if (++FCounter > KCounterWrap) FCounter = 0;

    // At gain 1 this gives back L and R. At 1.5, L = 1 and R = 0 become 1.25 and -0.25.
    const double WideL = Mid + FSideGain * Side;
    const double WideR = Mid - FSideGain * Side;
    FHistL[FRingPos] = FHistL[FRingPos + KStereoTaps] = WideL;
    FHistR[FRingPos] = FHistR[FRingPos + KStereoTaps] = WideR;
    // The last 129 samples, oldest first.
    const double* HL = FHistL.data() + FRingPos + 1;
    // With FRingPos = 5 the new sample sits in slots 5 and 134, and the run read is 6 to 134,
    // newest last.
    const double* HR = FHistR.data() + FRingPos + 1;
    const double* T = FTapsRev.data();
    double L0 = 0.0, L1 = 0.0, R0 = 0.0, R1 = 0.0;
    int32_t I = 0;
    for (; I + 1 < KStereoTaps; I += 2) {
        L0 += T[I] * HL[I];
        R0 += T[I] * HR[I];
        L1 += T[I + 1] * HL[I + 1];
        R1 += T[I + 1] * HR[I + 1];
    }
    // The loop takes taps in pairs and stops at I = 128, leaving the last of the odd 129 for here.
    L0 += T[I] * HL[I];
    R0 += T[I] * HR[I];
    L = L0 + L1;
    R = R0 + R1;
    if (++FRingPos == KStereoTaps) FRingPos = 0;
}

} // namespace kiv
