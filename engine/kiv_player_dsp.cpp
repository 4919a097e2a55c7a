/*
 * Runs a stereo effect chain over audio in place, sample by sample in double precision. Process
 * first takes over waiting options and a waiting reverb kernel, then sends each sample through
 * colour and tone stages, the reverb, the dry input that joins after it, and finally glue, widener
 * and limiter. Options travel through slots exchanged with one atomic word, kernels under a mutex
 * that Process only tries to lock. Each stage carries a mix that glides when it is switched; after
 * Reset the next Process call jumps to the targets instead.
 */
#include "engine/kiv_player_dsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace kiv {
namespace {

constexpr uint32_t kSlotMask = 3;
// The shared word holds the index of the middle slot in its low two bits; this bit says that slot
// carries options not yet taken.
constexpr uint32_t kPendingBit = 4;

// How long a stage takes to come in or go out when switched while playing.
constexpr double kSwitchSeconds = 0.01;

// 10^(dB / 20) as one exp, per sample.
constexpr double kDbToExp = std::numbers::ln10 / 20.0;

inline double DbToGain(double Db) { return std::exp(Db * kDbToExp); }

inline double SoftClip(double X)
{
    if (X > 3.0) return 1.0;
    if (X < -3.0) return -1.0;
    const double X2 = X * X;
    // A rational approximation of tanh. At 3 it gives 3 * 36 / 108 = 1 exactly, so it meets the
    // limits above without a step.
    return X * (X2 + 27.0) / (9.0 * X2 + 27.0);
}

// The valve curve is biased so that it is asymmetric (even harmonics), then
// shifted and scaled to pass 0 at 0 with unit slope.
const double kTubeT = std::tanh(0.3);
// The slope of tanh(0.8 x + 0.3) at 0 is 0.8 * (1 - T * T), about 0.732; multiplying by the
// inverse, about 1.366, brings it to 1.
const double kTubeK = 1.0 / (0.8 * (1.0 - kTubeT * kTubeT));

inline double TubeCurve(double X) { return (SoftClip(0.8 * X + 0.3) - kTubeT) * kTubeK; }

// The exciter's curve: what SoftClip takes off the high band.
inline double PresenceCurve(double H) { return SoftClip(12.0 * H) / 12.0 - H; }

// The share of the distance left after one sample; after Seconds, 1/e of it remains. 0.01 s at
// 44100 Hz gives exp(-1/441), about 0.9977.
inline double Smoothing(double Seconds, double SampleRate) { return std::exp(-1.0 / (Seconds * SampleRate)); }

// One-pole envelope in dB: the attack coefficient while rising, the release
// one while falling.
inline void FollowEnvelope(double& EnvDb, double LevelDb, double Attack, double Release)
{
    const double C = EnvDb < LevelDb ? Attack : Release;
    EnvDb = LevelDb + (EnvDb - LevelDb) * C;
}

inline void FlushWord(double& S)
{
    if (std::fabs(S) < 1e-20) S = 0.0;
}

inline void FlushFilter(TBiquad& F)
{
    FlushWord(F.L1);
    FlushWord(F.L2);
    FlushWord(F.R1);
    FlushWord(F.R2);
}

} // namespace

// ---------------------------------------------------------------------------
// Options

TDspOptions DspOptionsFromSettings(const TPlayerOptions& Opt)
{
    TDspOptions R;
    R.Mastering = Opt.Mastering;
    R.Presence = Opt.Presence;
    R.MixGlue = Opt.MixGlue;
    R.StereoWiden = Opt.StereoWiden;
    R.BassBoost = Opt.BassBoost;
    R.TrebleBoost = Opt.TrebleBoost;
    R.MidLowBoost = Opt.MidLowBoost;
    R.BassMulti = Opt.BassMulti;
    R.TubeWarmth = Opt.TubeWarmth;
    R.StyleLowDb = R.StyleMidDb = R.StyleHighDb = 0.0;
    if (Opt.MidiKeepInstr && Opt.MidiStyle > 0) StyleEqPreset(Opt.MidiStyle, R);
    return R;
}

void StyleEqPreset(int32_t Style, TDspOptions& Opts)
{
    struct TPreset {
        int32_t Style;
        double Low, Mid, High;
    };
    static constexpr TPreset kPresets[] = {
        {2, +0.2, +0.4, -0.2},   // Funk
        {4, -0.4, +1.5, +0.6},   // Jazz
        {6, +0.4, -0.8, +2.1},   // Elettronica
        {8, +1.0, -1.1, +1.0},   // Disco / Dance
        {9, +0.3, +0.9, -4.5},   // Latin / Bossa
        {10, -2.4, +2.3, 0.0},   // Country / Folk
        {11, +0.7, -0.8, -2.7},  // Reggae / Ska
        {12, 0.0, -1.6, +1.3},   // House
        {13, +0.3, -1.1, -0.2},  // Hip Hop
        {14, -0.2, +0.2, +4.5},  // R&B
    };
    // Cleared first, so a style without a row, such as 3, leaves the equaliser flat rather than
    // with an earlier style's gains.
    Opts.StyleLowDb = Opts.StyleMidDb = Opts.StyleHighDb = 0.0;
    for (const TPreset& P : kPresets) {
        if (P.Style == Style) {
            Opts.StyleLowDb = P.Low;
            Opts.StyleMidDb = P.Mid;
            Opts.StyleHighDb = P.High;
            return;
        }
    }
}

bool DspStagesActive(const TDspOptions& Opts)
{
    return Opts.Mastering || Opts.Presence || Opts.MixGlue || Opts.StereoWiden || Opts.BassBoost ||
           Opts.TrebleBoost || Opts.MidLowBoost || Opts.BassMulti || Opts.TubeWarmth || Opts.StyleLowDb != 0.0 ||
           Opts.StyleMidDb != 0.0 || Opts.StyleHighDb != 0.0;
}

// ---------------------------------------------------------------------------
// Denormal guard

TFlushDenormalsGuard::TFlushDenormalsGuard()
{
#if defined(__SSE__) || defined(__x86_64__)
    FSaved = _mm_getcsr();
    // Only the two flush bits are added; the thread's other control bits, rounding included, stay
    // as they are.
    _mm_setcsr(static_cast<unsigned>(FSaved) | 0x8040u);  // FTZ | DAZ
#elif defined(__aarch64__)
    uint64_t Fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(Fpcr));
    FSaved = Fpcr;
    asm volatile("msr fpcr, %0" : : "r"(Fpcr | (uint64_t{1} << 24)));  // FZ
#else
    FSaved = 0;
#endif
}

// The control register belongs to the calling thread, which gets its own mode back when the guard
// goes out of scope.
TFlushDenormalsGuard::~TFlushDenormalsGuard()
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(static_cast<unsigned>(FSaved));
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0" : : "r"(FSaved));
#endif
}

// ---------------------------------------------------------------------------
// The chain

TKivDsp::TKivDsp(double SampleRate, std::unique_ptr<TDspWidener> Widener)
    : FWidener(std::move(Widener)), FSampleRate(SampleRate < 8000.0 ? 44100.0 : SampleRate)
{
    // Rates below 8000 Hz, zero and negative included, were replaced by 44100, so the designs must
    // use FSampleRate and not the argument.
    const double Fs = FSampleRate;
    FBassAttack = Smoothing(0.01, Fs);
    FBassRelease = Smoothing(0.15, Fs);
    FBusAttack = Smoothing(0.02, Fs);
    FBusRelease = Smoothing(0.2, Fs);
    FLimiterRelease = Smoothing(0.3, Fs);
    // At 44100 Hz a full glide takes 441 samples, 1/441 each.
    FMixStep = 1.0 / (kSwitchSeconds * Fs);

    constexpr double kButterworthQ = 0.7071;
    DesignLowPass(FValvePre, Fs, 5000, kButterworthQ);
    // Two equal sections in series double the slope to 24 dB per octave.
    DesignLowPass(FBassLp1, Fs, 120, kButterworthQ);
    DesignLowPass(FBassLp2, Fs, 120, kButterworthQ);
    DesignHighPass(FBassHp1, Fs, 150, kButterworthQ);
    DesignHighPass(FBassHp2, Fs, 150, kButterworthQ);
    DesignLowShelf(FBassBoost, Fs, 100, 5, 0.5);
    DesignHighShelf(FTrebleBoost, Fs, 3000, 5, 0.5);
    DesignPeaking(FMidLowBoost, Fs, 300, 4, 0.7);
    DesignLowShelf(FStyleLow, Fs, 200, 0, 0.5);
    DesignPeaking(FStyleMid, Fs, 1200, 0, 0.7);
    DesignHighShelf(FStyleHigh, Fs, 5000, 0, 0.5);
    DesignHighPass(FPresenceHp1, Fs, 3000, kButterworthQ);
    DesignHighPass(FPresenceHp2, Fs, 3000, kButterworthQ);
    // The main and dry paths get the same curve but separate states, as two different signals run
    // through them. Change both together, or the dry part will be coloured differently from the
    // rest.
    for (TBiquad* F : {&FTone1, &FDryTone1}) DesignPeaking(*F, Fs, 400, -2.5, 1.0);
    for (TBiquad* F : {&FTone2, &FDryTone2}) DesignPeaking(*F, Fs, 5500, +2.5, 0.6);
    for (TBiquad* F : {&FTone3, &FDryTone3}) DesignPeaking(*F, Fs, 1400, -2.0, 0.7);
    DesignHighPass(FWetHp, Fs, 200, kButterworthQ);
    DesignPeaking(FWetDip, Fs, 400, -3.0, 1.0);

    Reset();
}

TKivDsp::~TKivDsp() = default;

void TKivDsp::SetOptions(const TDspOptions& Opts)
{
    // Serialises the writers, which share one private slot. ApplyPendingOptions never takes this
    // lock, so the audio thread cannot be held up by it.
    std::lock_guard<std::mutex> Lock(FWriteLock);
    FOptionSlots[FWriteSlot] = Opts;
    // Publish the filled slot and take back the one in the middle, which the
    // audio thread has either never taken or already handed back.
    const uint32_t Previous = FOptionsShared.exchange(FWriteSlot | kPendingBit, std::memory_order_acq_rel);
    // Example: writing slot 2 with 1 in the middle leaves 2 | 4 = 6 shared and makes 1 the next
    // slot to write. Of two calls before the next Process, the last one wins.
    FWriteSlot = Previous & kSlotMask;
}

bool TKivDsp::SwitchStage(TStageMix& Stage, bool On, std::initializer_list<TBiquad*> Filters)
{
    // A stage that comes back from silence starts from clean states: what
    // its filters held when it was switched off belongs to other music.
    const bool Fresh = On && !Stage.Running();
    if (Fresh)
        for (TBiquad* F : Filters) BiquadClear(*F);
    Stage.On = On;
    if (FSnapNext) Stage.Mix = On ? 1.0 : 0.0;
    return Fresh;
}

void TKivDsp::ApplyPendingOptions()
{
    // Valid only after the pending bit was seen: otherwise the exchange would fetch older options.
    // The slot last read goes back without the bit, free for the writer.
    const uint32_t Previous = FOptionsShared.exchange(FReadSlot, std::memory_order_acq_rel);
    FReadSlot = Previous & kSlotMask;
    const TDspOptions& P = FOptionSlots[FReadSlot];
    FCurrent = P;
    const TDspOptions& O = FCurrent;

    if (SwitchStage(FValveMix, O.TubeWarmth, {&FValvePre})) FValveInL = FValveOutL = FValveInR = FValveOutR = 0.0;
    // -120 dB is the floor of the level measure, 20 * log10(1e-6), so the compressor starts with
    // no gain reduction.
    if (SwitchStage(FBassMultiMix, O.BassMulti, {&FBassLp1, &FBassLp2, &FBassHp1, &FBassHp2})) FBassEnvDb = -120.0;
    SwitchStage(FBassBoostMix, O.BassBoost, {&FBassBoost});
    SwitchStage(FTrebleBoostMix, O.TrebleBoost, {&FTrebleBoost});
    SwitchStage(FMidLowBoostMix, O.MidLowBoost, {&FMidLowBoost});
    SwitchStage(FStyleMix, O.StyleLowDb != 0.0 || O.StyleMidDb != 0.0 || O.StyleHighDb != 0.0,
                {&FStyleLow, &FStyleMid, &FStyleHigh});
    if (SwitchStage(FPresenceMix, O.Presence, {&FPresenceHp1, &FPresenceHp2})) {
        ClearPresence();
        // The shaper delays its output: it is fed for that many samples before the glide begins,
        // so its empty start is not heard.
        FPresenceMix.WarmUp = FSnapNext ? 0 : THalfBandShaper::Delay;
    }
    if (SwitchStage(FGlueMix, O.MixGlue, {})) FBusEnvDb = -120.0;
    if (SwitchStage(FWidenMix, O.StereoWiden, {}) && FWidener) {
        FWidener->Reset();
        FWidenMix.WarmUp = FSnapNext ? 0 : FWidener->Delay();
    }
    if (SwitchStage(FLimiterMix, O.Mastering, {})) FLimiterGain = 1.0;

    // Only a changed gain redesigns its filter, states kept. Switched off,
    // the style filters keep their design while they fade out.
    if (!FStyleMix.On) return;
    if (O.StyleLowDb != FDesignedLowDb) {
        DesignLowShelf(FStyleLow, FSampleRate, 200, O.StyleLowDb, 0.5);
        FDesignedLowDb = O.StyleLowDb;
    }
    if (O.StyleMidDb != FDesignedMidDb) {
        DesignPeaking(FStyleMid, FSampleRate, 1200, O.StyleMidDb, 0.7);
        FDesignedMidDb = O.StyleMidDb;
    }
    if (O.StyleHighDb != FDesignedHighDb) {
        DesignHighShelf(FStyleHigh, FSampleRate, 5000, O.StyleHighDb, 0.5);
        FDesignedHighDb = O.StyleHighDb;
    }
}

// Filters, envelopes and mixes are touched without a lock, so this must not run while Process
// does.
void TKivDsp::Reset()
{
    for (TBiquad* F : {&FValvePre, &FBassLp1, &FBassLp2, &FBassHp1, &FBassHp2, &FBassBoost, &FTrebleBoost,
                       &FMidLowBoost, &FStyleLow, &FStyleMid, &FStyleHigh, &FPresenceHp1, &FPresenceHp2, &FTone1,
                       &FTone2, &FTone3, &FDryTone1, &FDryTone2, &FDryTone3, &FWetHp, &FWetDip})
        BiquadClear(*F);
    FBassEnvDb = -120.0;
    FBusEnvDb = -120.0;
    FValveInL = FValveOutL = FValveInR = FValveOutR = 0.0;
    FLimiterGain = 1.0;
    ClearPresence();
    for (TStageMix* S : {&FChainMix, &FValveMix, &FBassMultiMix, &FBassBoostMix, &FTrebleBoostMix, &FMidLowBoostMix,
                         &FStyleMix, &FPresenceMix, &FGlueMix, &FWidenMix, &FLimiterMix}) {
        S->Mix = S->On ? 1.0 : 0.0;
        S->WarmUp = 0;
    }
    // Options still waiting will also take effect at once in the next Process call, with no glide.
    FSnapNext = true;
    if (FWidener) FWidener->Reset();
    std::lock_guard<std::mutex> Lock(FKernelLock);
    if (FInstalled) FInstalled->Reset();
}

void TKivDsp::ClearPresence()
{
    FPresenceCurveL.Clear();
    FPresenceCurveR.Clear();
    FPresenceDryL.Clear();
    FPresenceDryR.Clear();
}

// Hands over a kernel, or null to remove the reverb; the audio thread swaps it in at the start of
// a later block. A kernel still pending is dropped unused, so the last call wins.
void TKivDsp::SetIrKernel(std::unique_ptr<TDspReverbKernel> Kernel)
{
    // A kernel starts clean here, on the caller's thread: clearing its
    // buffers is not work for the audio thread that installs it.
    if (Kernel) Kernel->Reset();
    std::unique_ptr<TDspReverbKernel> OldRetired, OldPending;
    {
        std::lock_guard<std::mutex> Lock(FKernelLock);
        // FRetired must be empty before the flag goes up: the swap passes its content through
        // FInstalled into FPending, which has to end up empty.
        OldRetired = std::move(FRetired);
        OldPending = std::move(FPending);
        FPending = std::move(Kernel);
        FSwapPending.store(true, std::memory_order_release);
    }
    // Freed outside the lock: a kernel's destructor stops its worker, and the
    // audio thread should not find the lock busy meanwhile.
}

bool TKivDsp::HasIr() const
{
    std::lock_guard<std::mutex> Lock(FKernelLock);
    // A kernel counts as soon as it is handed over. After a null hand-over, an installed one still
    // counts until the audio thread has swapped it out.
    return FInstalled != nullptr || (FSwapPending.load(std::memory_order_relaxed) && FPending != nullptr);
}

void TKivDsp::ApplyKernelSwap()
{
    if (!FSwapPending.load(std::memory_order_acquire)) return;
    // The audio thread never waits: if the lock is busy, the flag stays up and the next block
    // tries again.
    std::unique_lock<std::mutex> Lock(FKernelLock, std::try_to_lock);
    if (!Lock.owns_lock() || !FSwapPending.load(std::memory_order_relaxed)) return;
    // Only pointers move here: the old kernel becomes the retired one (which
    // SetIrKernel emptied before raising the flag), so nothing is freed on
    // the audio thread.
    FRetired.swap(FInstalled);
    FInstalled.swap(FPending);
    // SetOffline reaches only the kernel installed at the time, so a new one gets the mode here.
    if (FInstalled) FInstalled->SetOffline(FOffline);
    FSwapPending.store(false, std::memory_order_relaxed);
}

void TKivDsp::SetOffline(bool Offline)
{
    FOffline = Offline;
    if (FWidener) FWidener->SetOffline(Offline);
    std::lock_guard<std::mutex> Lock(FKernelLock);
    if (FInstalled) FInstalled->SetOffline(Offline);
}

uint64_t TKivDsp::ReverbLateBlocks() const
{
    std::lock_guard<std::mutex> Lock(FKernelLock);
    return FInstalled ? FInstalled->LateBlocks() : 0;
}

void TKivDsp::FlushStates()
{
    for (TBiquad* F : {&FValvePre, &FBassLp1, &FBassLp2, &FBassHp1, &FBassHp2, &FBassBoost, &FTrebleBoost,
                       &FMidLowBoost, &FStyleLow, &FStyleMid, &FStyleHigh, &FPresenceHp1, &FPresenceHp2, &FTone1,
                       &FTone2, &FTone3, &FDryTone1, &FDryTone2, &FDryTone3, &FWetHp, &FWetDip})
        FlushFilter(*F);
    FlushWord(FValveInL);
    FlushWord(FValveOutL);
    FlushWord(FValveInR);
    FlushWord(FValveOutR);
}

// Left and Right are both input and output; the dry pair counts only when both pointers are given.
// Options and kernel are taken before the empty-block check and then hold for the whole block.
void TKivDsp::Process(float* Left, float* Right, int32_t Count, const float* DryLeft, const float* DryRight)
{
    TFlushDenormalsGuard Guard;

    if (FOptionsShared.load(std::memory_order_acquire) & kPendingBit) ApplyPendingOptions();
    if (FWidenMix.Running() && FWidener) FWidener->PickUp();
    ApplyKernelSwap();
    // Stays valid through the block, since FInstalled changes only in ApplyKernelSwap, on this
    // thread.
    TDspReverbKernel* const Kernel = FInstalled.get();
    // The chain itself is a stage: a kernel alone keeps it on, and with it the fixed tone filters.
    SwitchStage(FChainMix, DspStagesActive(FCurrent) || Kernel != nullptr,
                {&FTone1, &FTone2, &FTone3, &FDryTone1, &FDryTone2, &FDryTone3, &FWetHp, &FWetDip});
    FSnapNext = false;

    if (Left == nullptr || Right == nullptr || Count <= 0) return;
    const bool HasDry = DryLeft != nullptr && DryRight != nullptr;

    // Fully off, samples skip even the tone filters: main plus dry, or untouched without dry.
    if (!FChainMix.Running()) {
        if (HasDry) {
            for (int32_t I = 0; I < Count; ++I) {
                Left[I] += DryLeft[I];
                Right[I] += DryRight[I];
            }
        }
        return;
    }

    const double Step = FMixStep;
    TDspWidener* const Widener = FWidener.get();

    for (int32_t I = 0; I < Count; ++I) {
        const double InL = Left[I];
        const double InR = Right[I];
        double L = InL;
        double R = InR;

        if (FValveMix.Running()) {
            // The curve's distortion alone, through a DC blocker, added back.
            const double XL = BiquadTickL(FValvePre, L);
            const double DL = TubeCurve(XL) - XL;
            // A constant offset, which the asymmetric curve produces, cancels in the difference DL
            // - FValveInL, and what is left in the output dies away by the factor 0.995.
            const double YL = 0.995 * FValveOutL + (DL - FValveInL);
            FValveInL = DL;
            FValveOutL = YL;

            const double XR = BiquadTickR(FValvePre, R);
            const double DR = TubeCurve(XR) - XR;
            const double YR = 0.995 * FValveOutR + (DR - FValveInR);
            FValveInR = DR;
            FValveOutR = YR;

            const double M = FValveMix.Settle(Step) ? 1.0 : FValveMix.Mix;
            L += M * 0.85 * YL;
            R += M * 0.85 * YR;
        }

        if (FBassMultiMix.Running()) {
            // The bass is worked on in mono and the same result is added to both sides, so the
            // stereo difference is unchanged.
            const double Mid = 0.5 * (L + R);
            const double Low = BiquadTickL(FBassLp2, BiquadTickL(FBassLp1, Mid));
            const double LevelDb = 20.0 * std::log10(std::max(std::fabs(Low), 1e-6));
            FollowEnvelope(FBassEnvDb, LevelDb, FBassAttack, FBassRelease);
            const double Over = FBassEnvDb + 24.0;  // threshold -24 dB
            // With the envelope at -12 dB, Over is 12 and the gain -8 dB: 12 dB above the
            // threshold become 4.
            const double G = Over > 0.0 ? DbToGain((-2.0 / 3.0) * Over) : 1.0;  // 3:1, hard knee
            const double C = Low * G;
            const double S = SoftClip(10.0 * C) / 10.0;
            // C - S is what clipping removed; the high-pass at 150 Hz keeps its harmonics and
            // drops the low range, which C itself brings in below.
            const double H = BiquadTickL(FBassHp2, BiquadTickL(FBassHp1, C - S));
            const double M = FBassMultiMix.Settle(Step) ? 1.0 : FBassMultiMix.Mix;
            const double Extra = M * (0.6 * H + 0.45 * C);
            L += Extra;
            R += Extra;
        }

        // The linear stages: fully on, the filter's output as it is;
        // gliding, a blend of the filter's input and output.
        auto Filter = [&](TStageMix& Stage, auto&& Tick) {
            if (!Stage.Running()) return;
            double YL = L, YR = R;
            Tick(YL, YR);
            // Warm-up holds the mix where it is and passes the input on unchanged. Switched off
            // meanwhile, the stage goes straight to its glide.
            if (Stage.On && Stage.WarmUp > 0) {
                --Stage.WarmUp;  // fed, not heard yet
                return;
            }
            if (Stage.Settle(Step)) {
                L = YL;
                R = YR;
            } else {
                L += Stage.Mix * (YL - L);
                R += Stage.Mix * (YR - R);
            }
        };
        Filter(FBassBoostMix, [&](double& A, double& B) {
            A = BiquadTickL(FBassBoost, A);
            B = BiquadTickR(FBassBoost, B);
        });
        Filter(FTrebleBoostMix, [&](double& A, double& B) {
            A = BiquadTickL(FTrebleBoost, A);
            B = BiquadTickR(FTrebleBoost, B);
        });
        Filter(FMidLowBoostMix, [&](double& A, double& B) {
            A = BiquadTickL(FMidLowBoost, A);
            B = BiquadTickR(FMidLowBoost, B);
        });
        Filter(FStyleMix, [&](double& A, double& B) {
            A = BiquadTickL(FStyleHigh, BiquadTickL(FStyleMid, BiquadTickL(FStyleLow, A)));
            B = BiquadTickR(FStyleHigh, BiquadTickR(FStyleMid, BiquadTickR(FStyleLow, B)));
        });
        Filter(FPresenceMix, [&](double& A, double& B) {
            // The curve's harmonics reach far above the band: made at the
            // base rate they fold back as inharmonic lines.
            const double HA = BiquadTickL(FPresenceHp2, BiquadTickL(FPresenceHp1, A));
            // Soft highs add almost nothing. A high-band sample of 0.25 makes the curve give 1/12
            // - 0.25, about -0.167, before the factor 2.5. The full signal takes its own path to
            // stay in step with the delayed harmonics.
            A = FPresenceDryL.Tick(A) + 2.5 * FPresenceCurveL.Tick(HA, PresenceCurve);
            const double HB = BiquadTickR(FPresenceHp2, BiquadTickR(FPresenceHp1, B));
            B = FPresenceDryR.Tick(B) + 2.5 * FPresenceCurveR.Tick(HB, PresenceCurve);
        });

        L = BiquadTickL(FTone3, BiquadTickL(FTone2, BiquadTickL(FTone1, L)));
        R = BiquadTickR(FTone3, BiquadTickR(FTone2, BiquadTickR(FTone1, R)));

        if (Kernel != nullptr) {
            double WetL = 0.0, WetR = 0.0;
            // The reverb is fed after the tone filters; its return loses lows and some 400 Hz
            // before 26 percent of it is added.
            Kernel->ProcessSample(L, R, WetL, WetR);
            WetL = BiquadTickL(FWetDip, BiquadTickL(FWetHp, WetL));
            WetR = BiquadTickR(FWetDip, BiquadTickR(FWetHp, WetR));
            L += 0.26 * WetL;
            R += 0.26 * WetR;
        }

        if (HasDry) {
            // The dry input joins after the reverb, so it gets no reverberation and none of the
            // colour stages, only its copy of the tone curve and the stages that follow.
            L += BiquadTickL(FDryTone3, BiquadTickL(FDryTone2, BiquadTickL(FDryTone1, DryLeft[I])));
            R += BiquadTickR(FDryTone3, BiquadTickR(FDryTone2, BiquadTickR(FDryTone1, DryRight[I])));
        }

        Filter(FGlueMix, [&](double& A, double& B) {
            // One peak for both sides gives one gain, so the stereo image does not shift.
            const double Peak = std::max(std::fabs(A), std::fabs(B));
            const double LevelDb = 20.0 * std::log10(std::max(Peak, 1e-6));
            FollowEnvelope(FBusEnvDb, LevelDb, FBusAttack, FBusRelease);
            const double Over = FBusEnvDb + 24.0;  // threshold -24 dB, 3:1, knee 4 dB
            double GainDb;
            // The knee runs from 2 dB below the threshold to 2 above. At +2 it gives -2/3 * 16 / 8
            // = -1.33 dB, the same as the straight line, so the pieces join.
            if (2.0 * Over < -4.0)
                GainDb = 0.0;
            else if (2.0 * std::fabs(Over) <= 4.0)
                GainDb = (-2.0 / 3.0) * (Over + 2.0) * (Over + 2.0) / 8.0;
            else
                GainDb = (-2.0 / 3.0) * Over;
            const double G = DbToGain(GainDb);
            A *= G;
            B *= G;
        });

        if (Widener != nullptr) Filter(FWidenMix, [&](double& A, double& B) { Widener->ProcessSample(A, B); });

        Filter(FLimiterMix, [&](double& A, double& B) {
            const double Peak = std::max(std::fabs(A), std::fabs(B));
            const double Target = Peak > 0.97 ? 0.97 / Peak : 1.0;
            // Attack is immediate: a peak of 1.94 brings the gain to 0.5 on the same sample.
            // Release creeps back towards 1 but never above Target, which holds the peak at 0.97
            // once the stage is fully on.
            if (FLimiterGain > Target)
                FLimiterGain = Target;
            else
                FLimiterGain = std::min(1.0 + (FLimiterGain - 1.0) * FLimiterRelease, Target);
            A = std::clamp(A * FLimiterGain, -0.99, 0.99);
            B = std::clamp(B * FLimiterGain, -0.99, 0.99);
        });

        // The input kept in InL and InR serves here without tone filters, so a fade-out ends on
        // exactly what the bypass above delivers.
        if (!FChainMix.Settle(Step)) {
            // Gliding between the chain and the plain sum of main and dry.
            const double ByL = HasDry ? InL + DryLeft[I] : InL;
            const double ByR = HasDry ? InR + DryRight[I] : InR;
            L = ByL + FChainMix.Mix * (L - ByL);
            R = ByR + FChainMix.Mix * (R - ByR);
        }

        Left[I] = static_cast<float>(L);
        Right[I] = static_cast<float>(R);
    }

    // The filter and valve states outlive the block, so tiny leftovers are zeroed here, also on
    // processors where the guard does nothing.
    FlushStates();
}

} // namespace kiv
