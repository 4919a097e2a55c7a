// The real-time sound chain: colouring, bass and valve stages, exciter, bus
// compressor, stereo widener, impulse-response reverb and limiter between the
// synthesizers and the sound card.
//
// Threads: Process runs on the audio-driver thread only. SetOptions and
// SetIrKernel run on the GUI thread and reach the audio thread through
// hand-overs that never make it wait. The constructor, Reset and the
// destructor run on the engine's thread while no audio driver calls Process.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "engine/kiv_player_biquad.h"
#include "engine/kiv_player_halfband.h"
#include "prepare/kiv_player_playeroptions.h"

namespace kiv {

// The sound-chain switches and the style equaliser gains. A value-initialised
// record switches every stage off.
struct TDspOptions {
    bool Mastering = false;    // limiter and final clip
    bool Presence = false;     // high-band exciter
    bool MixGlue = false;      // soft-knee bus compressor
    bool StereoWiden = false;  // stereo widener
    bool BassBoost = false;    // low shelf 100 Hz +5 dB
    bool TrebleBoost = false;  // high shelf 3 kHz +5 dB
    bool MidLowBoost = false;  // peak 300 Hz +4 dB
    bool BassMulti = false;    // compressed low-band enhancer
    bool TubeWarmth = false;   // valve saturation
    double StyleLowDb = 0.0;   // style low shelf, 200 Hz
    double StyleMidDb = 0.0;   // style peak, 1200 Hz
    double StyleHighDb = 0.0;  // style high shelf, 5 kHz
};

// The chain's options from the player options: the nine switches, and the
// style gains of MidiStyle only when the song keeps its instruments.
TDspOptions DspOptionsFromSettings(const TPlayerOptions& Opt);

// Writes the three style gains of a style-list position (0, 0, 0 for styles
// without their own equaliser).
void StyleEqPreset(int32_t Style, TDspOptions& Opts);

// Any switch set or any style gain not 0.
bool DspStagesActive(const TDspOptions& Opts);

// What the chain needs of the stereo widener it owns. The widener keeps its
// own analysis worker; every call here is made on the audio thread except
// Reset, which the chain also makes from the engine's thread.
class TDspWidener {
public:
    virtual ~TDspWidener() = default;
    virtual void Reset() = 0;
    // Block start: take up a newly designed filter, if one is waiting.
    virtual void PickUp() = 0;
    // Once per frame, in place.
    virtual void ProcessSample(double& L, double& R) = 0;
    // Samples by which the output lags the input. Switched on while
    // playing, the widener is fed this long before it is heard, so that the
    // glide starts from its delayed signal and not from its empty history.
    virtual int32_t Delay() const { return 0; }
    // Renders that are not real time wait for the widener's worker instead
    // of going on without its work. Never while the chain processes.
    virtual void SetOffline(bool Offline) { (void)Offline; }
};

// What the chain needs of an impulse-response reverb kernel. Reset is called
// on the GUI thread when the kernel is handed over and on the engine's
// thread by TKivDsp::Reset, never on the audio thread.
class TDspReverbKernel {
public:
    virtual ~TDspReverbKernel() = default;
    virtual void Reset() = 0;
    // Once per frame: takes the dry pair, gives the wet pair.
    virtual void ProcessSample(double InL, double InR, double& WetL, double& WetR) = 0;
    // Renders that are not real time wait for a block still being convolved
    // instead of playing it silent. Set on the audio thread at installation.
    virtual void SetOffline(bool Offline) { (void)Offline; }
    // Blocks played silent since the last reset because their convolution
    // came too late; any thread.
    virtual uint64_t LateBlocks() const { return 0; }
};

// Sets flush-to-zero and denormals-are-zero on the calling thread for its
// lifetime and puts the previous mode back at the end.
class TFlushDenormalsGuard {
public:
    TFlushDenormalsGuard();
    ~TFlushDenormalsGuard();
    TFlushDenormalsGuard(const TFlushDenormalsGuard&) = delete;
    TFlushDenormalsGuard& operator=(const TFlushDenormalsGuard&) = delete;

private:
    uint64_t FSaved;
};

class TKivDsp {
public:
    // A rate below 8000 Hz means 44100 Hz. Widener: the stereo widener the
    // chain owns; without one, the StereoWiden stage leaves the signal as it
    // is.
    explicit TKivDsp(double SampleRate, std::unique_ptr<TDspWidener> Widener = nullptr);
    ~TKivDsp();
    TKivDsp(const TKivDsp&) = delete;
    TKivDsp& operator=(const TKivDsp&) = delete;

    double SampleRate() const { return FSampleRate; }

    // GUI thread: the options take effect at the start of the next block.
    void SetOptions(const TDspOptions& Opts);

    // Clears every filter state, envelope and the limiter, resets the widener
    // and the installed kernel. Options stay. Never while Process runs.
    void Reset();

    // Audio thread: Count frames in place in Left and Right. DryLeft and
    // DryRight (either may be null) are a pair that skips the colouring
    // stages and the reverb; used only when both are given. Allocates
    // nothing, never waits.
    void Process(float* Left, float* Right, int32_t Count, const float* DryLeft, const float* DryRight);

    // GUI thread: hands over a new kernel (null switches the reverb off); the
    // chain owns it from now on and installs it at the start of a later block.
    void SetIrKernel(std::unique_ptr<TDspReverbKernel> Kernel);

    // A kernel is installed, or one is waiting to be installed.
    bool HasIr() const;

    // For renders that are not real time (tests, benchmarks): the chain's
    // workers are waited for, so no block goes out without their work. Set
    // while Process does not run; kernels installed later follow it.
    void SetOffline(bool Offline);
    // Reverb blocks of the installed kernel played silent since its last
    // reset because their convolution came too late (0 without a kernel).
    // Not on the audio thread.
    uint64_t ReverbLateBlocks() const;
    // The limiter's gain (1 = no reduction). Read on the audio thread, or
    // between blocks of an offline render (measurements).
    double LimiterGain() const { return FLimiterGain; }

private:
    // How much of a stage is heard: 1 on, 0 off. A running chain glides
    // between the two so that a switch never clicks; a chain that was just
    // reset takes its options at once. A stage that delays the sound is fed
    // for WarmUp samples before its glide starts, so that it glides in from
    // its delayed sound and not from its empty filters.
    struct TStageMix {
        double Mix = 0.0;
        bool On = false;
        int32_t WarmUp = 0;
        bool Running() const { return On || Mix > 0.0; }
        // One sample on: true when fully on, so the stage's output replaces
        // the signal as it is; otherwise the caller blends by Mix.
        bool Settle(double Step)
        {
            if (On && Mix >= 1.0) return true;
            Mix = On ? (Mix + Step < 1.0 ? Mix + Step : 1.0) : (Mix - Step > 0.0 ? Mix - Step : 0.0);
            return false;
        }
    };

    void ApplyPendingOptions();
    bool SwitchStage(TStageMix& Stage, bool On, std::initializer_list<TBiquad*> Filters);
    void ApplyKernelSwap();
    void FlushStates();
    void ClearPresence();

    // Options hand-over: three slots, so the GUI thread never writes the slot
    // the audio thread copies from. FOptionsShared holds the index of the
    // slot in the middle and the pending bit; it changes only by exchange.
    std::array<TDspOptions, 3> FOptionSlots{};
    std::atomic<uint32_t> FOptionsShared{1};
    uint32_t FWriteSlot = 0;   // GUI side only, under FWriteLock
    uint32_t FReadSlot = 2;    // audio thread only
    std::mutex FWriteLock;     // serialises writers; the audio thread never takes it
    TDspOptions FCurrent{};    // audio thread only

    std::unique_ptr<TDspWidener> FWidener;
    double FSampleRate;

    // Filter bank, designed once at construction (style filters again when a
    // style gain changes). Used by the audio thread only.
    TBiquad FValvePre{};
    TBiquad FBassLp1{}, FBassLp2{};
    TBiquad FBassHp1{}, FBassHp2{};
    TBiquad FBassBoost{}, FTrebleBoost{}, FMidLowBoost{};
    TBiquad FStyleLow{}, FStyleMid{}, FStyleHigh{};
    TBiquad FPresenceHp1{}, FPresenceHp2{};
    TBiquad FTone1{}, FTone2{}, FTone3{};
    TBiquad FDryTone1{}, FDryTone2{}, FDryTone3{};
    TBiquad FWetHp{}, FWetDip{};

    // The presence curve at twice the rate, and the signal around it delayed
    // as much. Audio thread only.
    THalfBandShaper FPresenceCurveL, FPresenceCurveR;
    TDelayLine<THalfBandShaper::Delay> FPresenceDryL, FPresenceDryR;

    double FDesignedLowDb = 0.0, FDesignedMidDb = 0.0, FDesignedHighDb = 0.0;

    double FBassEnvDb = -120.0;
    // Valve DC blocker: previous input and output, left then right.
    double FValveInL = 0.0, FValveOutL = 0.0, FValveInR = 0.0, FValveOutR = 0.0;
    double FBusEnvDb = -120.0;
    double FLimiterGain = 1.0;

    double FBassAttack, FBassRelease, FBusAttack, FBusRelease, FLimiterRelease;

    // Stage mixes, audio thread only (Reset writes them while it does not run).
    TStageMix FChainMix, FValveMix, FBassMultiMix, FBassBoostMix, FTrebleBoostMix, FMidLowBoostMix, FStyleMix,
        FPresenceMix, FGlueMix, FWidenMix, FLimiterMix;
    double FMixStep;         // per sample
    bool FSnapNext = true;   // the next options are taken at once

    // Reverb kernels. FInstalled is written by the audio thread only, under
    // FKernelLock taken with try_lock; the GUI thread reads it only under the
    // lock. A retired kernel is freed on the GUI thread, never the audio one.
    std::unique_ptr<TDspReverbKernel> FInstalled, FPending, FRetired;
    std::atomic<bool> FSwapPending{false};
    mutable std::mutex FKernelLock;
    bool FOffline = false;  // written while Process does not run
};

} // namespace kiv
