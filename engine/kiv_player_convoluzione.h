// The impulse-response reverb: a uniformly partitioned overlap-save
// convolver (blocks of 1024 samples, transforms of 2048 points) with a
// frequency-domain delay line, for a stereo or mono response.
//
// Threads. ProcessSample runs on the audio thread. Each completed block is
// convolved by the audio thread itself (Sincrono), by the kernel's own
// TIrWorker thread while the audio thread goes on (Worker), or by whoever
// calls EseguiBloccoRichiesto (Esterno: tests and offline renders standing in
// for the worker). The audio thread and the block step meet only through
// WorkState (0 idle, 1 busy, 2 done) and a wake-up word; neither side ever
// waits on the other. Construction, Reset and destruction run on the GUI or
// engine thread while no audio thread calls ProcessSample.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/kiv_player_dsp.h"

namespace kiv {

using TSArr = std::vector<float>;
using TDArr = std::vector<double>;

enum class TModoIr {
    Sincrono,  // the audio thread convolves each block: the wet signal lags 1024 samples
    Worker,    // a TIrWorker thread convolves it: the wet signal lags 2048 samples
    Esterno,   // as Worker, but the block step runs in EseguiBloccoRichiesto
};

// Sincrono when KIV_NOPAR is set (not empty), else Worker.
TModoIr ModoIrDaAmbiente();

// One output channel of the convolver.
struct TConvChan {
    TSArr IrRe, IrIm;    // response partition spectra, partition p at p*(N+1), bins 0..N;
                         // empty on the right channel of a mono response (it uses the left's)
    TSArr FdlRe, FdlIm;  // spectra of the last P input windows, slot s at s*(N+1)
    TDArr Window;        // 2N: the previous input block, then the newest one
    TDArr InBlock;       // N: filled sample by sample by the audio thread
    TDArr OutBlock;      // N: wet block being played by the audio thread
    TDArr WorkIn;        // N: the block handed to the block step
    TDArr WorkOut;       // N: its result
};

class TIrWorker;

class TIrKernel final : public TDspReverbKernel {
public:
    static constexpr int32_t BlockSize = 1024;
    static constexpr int32_t FftSize = 2 * BlockSize;

    // Left holds Length samples (at least); Right is null for a mono response.
    // Builds the spectra and every buffer, resets, and in Worker mode starts
    // the worker (Sincrono when the system will not start a thread).
    TIrKernel(const TSArr& Left, const TSArr* Right, int32_t Length, TModoIr Modo = ModoIrDaAmbiente());
    ~TIrKernel() override;
    TIrKernel(const TIrKernel&) = delete;
    TIrKernel& operator=(const TIrKernel&) = delete;

    int32_t Partitions() const { return FPartitions; }
    TModoIr Modo() const { return FModo; }
    bool Mono() const { return FMono; }

    // Silence in the delay line and every block, as new. A block the worker
    // is convolving is let finish first (in Esterno mode it is run here).
    void Reset() override;

    // Audio thread, once per frame. Allocates nothing, never waits.
    void ProcessSample(double InL, double InR, double& WetL, double& WetR) override;

    // Esterno mode: runs the block step the audio side handed over, if one
    // waits; true when it ran.
    bool EseguiBloccoRichiesto();
    // Until no handed-over block is being convolved (offline renders that
    // want every block, never the audio thread).
    void AttendiBlocco();

    // Worker mode, offline: at each block end the audio side waits for the
    // block handed over at the previous one instead of playing it silent.
    void SetOffline(bool Offline) override { FOffline = Offline; }
    uint64_t LateBlocks() const override { return FLateBlocks.load(std::memory_order_relaxed); }

private:
    friend class TIrWorker;

    void BuildSpectra(const TSArr& Response, int32_t Length, TSArr& Re, TSArr& Im);
    void ForwardReal(const double* Time, float* Re, float* Im);
    void InverseReal(double* Out);
    void ConvolveBlock(int Channel);
    void SilentBlock(bool First);
    void BlockStep(uint64_t Seq);
    void RunHandedOver();
    void EndOfBlock();
    void FftN(double* Re, double* Im, bool Inverse) const;

    const float* SpecRe(int Channel) const { return FChan[FMono ? 0 : Channel].IrRe.data(); }
    const float* SpecIm(int Channel) const { return FChan[FMono ? 0 : Channel].IrIm.data(); }

    TModoIr FModo;
    bool FMono;
    int32_t FPartitions;
    int32_t FSlot = 0;  // block step: delay-line slot of the newest spectrum
    int32_t FPos = 0;   // audio: position inside the current block

    // Transform tables: the 2N-point real transform is done as an N-point
    // complex one. Bit reversal of log2(N) bits, twiddles per stage, and
    // the split twiddles exp(-i*pi*k/N) for k = 0..N.
    std::vector<int32_t> FBitRev;
    TDArr FStageCos, FStageSin;
    TDArr FSplitCos, FSplitSin;
    // Work arrays of the block step, shared by both channels.
    TDArr FWorkRe, FWorkIm;
    TDArr FAccRe, FAccIm;

    TConvChan FChan[2];

    // Hand-over with the block step.
    std::atomic<int32_t> WorkState{0};    // 0 idle, 1 busy, 2 done
    std::atomic<uint32_t> WorkEvent{0};   // bumped by the audio thread for each block handed over
    uint32_t FEventSeen = 0;              // block step side
    uint64_t FBlockSeq = 0;               // audio: blocks completed since the reset
    uint64_t FWorkSeq = 0;                // written by audio before WorkEvent: number of the block in WorkIn
    uint64_t FDoneSeq = 0;                // written by the block step before WorkState = 2
    uint64_t FLastSeq = 0;                // block step: last block it convolved
    bool FOffline = false;                // audio side
    std::atomic<uint64_t> FLateBlocks{0}; // written by the audio side, read anywhere

    std::unique_ptr<TIrWorker> FWorker;
};

} // namespace kiv
