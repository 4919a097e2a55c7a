// The loudness-compensated stereo widener: raises the side signal (L - R) by
// 1.5 and filters both channels with a 129-tap linear-phase filter whose gain
// per 1/6-octave band takes back the power the louder side adds, so the mix
// gets wider but not louder. The filter is designed from the music itself on
// a worker thread (TStereoWorker); the audio thread hands it blocks of mid
// and side samples and glides to each new filter it takes up.
//
// Threads: ProcessSample and PickUp run on the audio thread only. Reset runs
// on the audio thread, or on the engine's thread while no audio runs. The
// worker and the audio thread meet only through two hand-over words, each
// taken with a compare-exchange and given back with an exchange; a
// generation counter lets both sides drop work from before a reset. The
// audio thread never waits (unless the widener was put offline) and nothing
// is allocated after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/kiv_player_dsp.h"

namespace kiv {

constexpr int32_t KStereoBlock = 4096;  // samples per analysis block
constexpr int32_t KStereoTaps = 129;    // filter length; its delay is 64 samples
constexpr double KStereoSideGain = 1.5;

// In-place radix-2 complex FFT of 4096 points. Each stage's twiddle factor
// turns by 2π over that stage's own span (negative for the forward
// transform); the inverse is scaled by 1/4096.
void Fft4096(std::span<double, KStereoBlock> Re, std::span<double, KStereoBlock> Im, bool Inverse);

class TStereoWorker;

class TKivStereoCompensato : public TDspWidener {
public:
    // A rate below 8000 Hz counts as 8000. Starts the worker.
    explicit TKivStereoCompensato(double SampleRate);
    // Stops the worker and waits for it.
    ~TKivStereoCompensato() override;
    TKivStereoCompensato(const TKivStereoCompensato&) = delete;
    TKivStereoCompensato& operator=(const TKivStereoCompensato&) = delete;

    // Back to the unwidened signal through the plain 64-sample delay; work
    // of earlier generations still in flight is dropped when it arrives.
    void Reset() override;
    // Audio thread, block start: takes up a newly designed filter.
    void PickUp() override;
    // Audio thread, once per frame, in place.
    void ProcessSample(double& L, double& R) override;
    // The filter's centre: the output is the input 64 samples late.
    int32_t Delay() const override { return KStereoTaps / 2; }

    // For renders that are not real time (tests, benchmarks): after handing
    // a block over, the audio thread waits for the worker's design, so the
    // result does not depend on timing. Set before processing starts.
    void SetOffline(bool Offline) override { FOffline = Offline; }

    double SampleRate() const { return FSampleRate; }
    // False when the system refused the worker thread: the widener then
    // passes the signal unwidened.
    bool WorkerRunning() const { return FWorker != nullptr; }

private:
    friend class TStereoWorker;

    void HandOverBlock();
    void WaitForDesign();

    const double FSampleRate;
    const double FGlide;  // per 16 samples: a 0.5 s time constant
    bool FOffline = false;

    // Hand-over words and the generation, each on a line of its own.
    alignas(64) std::atomic<int32_t> BlockState{0};   // 0 free, 1 audio copying, 2 ready, 3 worker copying
    alignas(64) std::atomic<int32_t> FilterState{0};  // 0 free, 1 worker writing, 2 ready, 3 audio copying
    alignas(64) std::atomic<int32_t> Generation{0};   // one more at every reset
    // Blocks the worker has finished with (designed, dropped or skipped);
    // what an offline render waits on.
    alignas(64) std::atomic<uint32_t> FBlocksDone{0};

    // Hand-over buffers: the block is written by the audio thread between
    // the states 1 and 2 and read by the worker between 3 and 0; the filter
    // the other way round.
    int32_t FBlockGeneration = 0;
    int32_t FFilterGeneration = 0;
    std::vector<double> FHandMid, FHandSide;  // 4096 each
    std::vector<double> FNewTaps;             // 129

    // Audio thread only.
    std::vector<double> FCapMid, FCapSide;  // 4096 each
    alignas(64) int32_t FCapPos = 0;
    uint32_t FBlocksSent = 0;  // counts on past wrapping, as FBlocksDone does
    // Taps in reverse order (tap 128 first), so that the filter is a plain
    // dot product with the oldest-first history.
    std::vector<double> FTapsRev, FTargetRev;  // 129 each
    // The widened signals, each sample stored twice 129 apart so that the
    // last 129 samples are always one contiguous run.
    std::vector<double> FHistL, FHistR;  // 258 each
    int32_t FRingPos = 0;
    int32_t FCounter = 0;
    double FSideGain = 1.0, FTargetSideGain = 1.0;

    std::unique_ptr<TStereoWorker> FWorker;
};

} // namespace kiv
