// Process-wide diagnostics: the step log ("kiv-debug.log", only while
// KIV_DEBUG is set), the tester's step switch KIV_SKIP, the playback
// smoothness monitor with its "kiv-stutter.log", and the media step log
// "kiv-gst-debug.log". No log writer ever throws or disturbs its caller.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kiv {

// Folder of the program's logs: beside the program when that folder is
// writable, otherwise the settings folder (created when missing). Empty when
// neither can be found.
std::filesystem::path CartellaLog();

// ---------------------------------------------------------------------------
// Step log

// Runs once at program start: when KIV_DEBUG is set to a non-empty value,
// creates (or empties) Cartella / "kiv-debug.log", keeps it open and installs
// ScriviDebugLog as the writer behind kiv::DebugLog. Without KIV_DEBUG
// nothing is created and kiv::DebugLog stays silent. Returns DebugOn().
// The overload without a folder uses CartellaLog().
bool ApriDebugLog();
bool ApriDebugLog(const std::filesystem::path& Cartella);

// Closes the step log and uninstalls the writer (program end, tests).
void ChiudiDebugLog();

// The step log is open.
bool DebugOn();

// The writer installed behind kiv::DebugLog: numbers the call (N) and writes
// "N t=<ms since open> <Text> >" and then "N ok", each flushed. Serialised:
// the two lines of one call are never split by another thread's call. Called
// from the GUI thread and workers, never from the audio thread.
void ScriviDebugLog(const std::string& Text);

// kiv::DebugLog of Text on every Every-th call (counted across all texts).
void DebugLogEvery(const std::string& Text, int Every);

// With the step log open: copies the prepared song to "kiv-debug-prepared.mid"
// beside the log and writes an unnumbered line saying whether it worked.
void CopiaMidiPreparato(const std::filesystem::path& Path);

// True when KIV_SKIP (read at every call) contains Letter (case-sensitive).
bool DebugSkip(char Letter);

// ---------------------------------------------------------------------------
// Smoothness monitor

// Monotonic high-resolution clock in microseconds. Safe on the audio thread.
int64_t MicroTime();

// One audio block: time in the main synthesizer, the doubling synthesizer,
// the sound chain, the whole block, and the block's real duration, all in
// microseconds. Called by the audio thread for every block: no lock, no
// allocation, no I/O; the once-a-second summary is published lock-free and
// logged later by MonitoraTick on the GUI thread.
void RegistraBloccoAudio(int64_t Synth1Us, int64_t Synth2Us, int64_t DspUs, int64_t TotalUs,
                         int64_t BlockUs) noexcept;

// Forgets the previous playback tick (playback start, after a seek).
void AzzeraMonitorTick();

// GUI playback tick: logs a pending audio summary that shows late or heavy
// blocks, late GUI ticks, and playback running slower or faster than real
// time, into "kiv-stutter.log". The wait for a new audio stream to start
// pulling is not slow playback: it is not measured.
void MonitoraTick(int64_t Tick, double Bpm, int Division, bool Paused, int64_t GuiMs);

// Playback stops at Tick while playing: the last second before it is
// checked for slow or fast playback as the ticks are, then the tick
// reference is forgotten.
void ConcludiMonitorTick(int64_t Tick, double Bpm, int Division);

// Appends one line to "kiv-stutter.log" (GUI thread).
void StutterLog(const std::string& Text);

// ---------------------------------------------------------------------------
// Media step log

// Appends "yyyy-mm-dd hh:nn:ss.zzz <Text>" to the user's home folder /
// "kiv-gst-debug.log", opening and closing the file for every line.
void GstLog(const std::string& Text);

// ---------------------------------------------------------------------------
// The pieces behind the process-wide monitor, usable on their own (tests
// drive them with their own clock and file).

// One second of audio blocks, as published by the audio thread.
struct TRiepilogoAudio {
    int64_t Blocks = 0;
    int64_t Late = 0;
    int64_t BlockUs = 0;
    int64_t Synth1Avg = 0;
    int64_t Synth1Max = 0;
    int64_t Synth2Avg = 0;
    int64_t Synth2Max = 0;
    int64_t DspAvg = 0;
    int64_t DspMax = 0;
    int64_t TotalMax = 0;
    uint32_t Generazione = 0; // grows with every summary; 0 = none yet
};

// Audio side of the monitor. Registra is called by one audio thread at a
// time (a concurrent second caller drops its block instead of waiting);
// UltimoRiepilogo may be called from any other thread and never sees a torn
// summary.
class TMonitorAudio {
public:
    void Registra(int64_t Synth1Us, int64_t Synth2Us, int64_t DspUs, int64_t TotalUs,
                  int64_t BlockUs) noexcept;
    // Consistent copy of the last published summary; false when none was
    // published yet or the audio thread is publishing right now.
    bool UltimoRiepilogo(TRiepilogoAudio& Out) const noexcept;

private:
    // Window since the last summary: used by the audio thread only.
    int64_t Blocks_ = 0, Late_ = 0, LastBlockUs_ = 0;
    int64_t Sum1_ = 0, Sum2_ = 0, SumDsp_ = 0;
    int64_t Max1_ = 0, Max2_ = 0, MaxDsp_ = 0, MaxTotal_ = 0;
    std::atomic_flag InUso_ = ATOMIC_FLAG_INIT;
    // Published summary under a sequence counter (odd while being written);
    // every field atomic so that a reader racing the writer is well defined.
    std::atomic<uint32_t> Seq_{0};
    std::atomic<int64_t> Pub_[10] = {};
};

// The appended stutter log with its size budget (about a million characters
// per run); stops for good at its first failure. GUI thread only.
class TStutterLog {
public:
    // File empty: the file is CartellaLog() / "kiv-stutter.log", found at the
    // first line.
    explicit TStutterLog(std::filesystem::path File = {});
    ~TStutterLog();
    TStutterLog(const TStutterLog&) = delete;
    TStutterLog& operator=(const TStutterLog&) = delete;

    // "hh:nn:ss brano M:SS <Text>", the song position taken from SongMs.
    void Scrivi(const std::string& Text, double SongMs);
    bool Fermato() const { return Stopped_; }

private:
    std::filesystem::path File_;
    int Fd_ = -1;
    bool Open_ = false;
    bool Stopped_ = false;
    int64_t Total_ = 0;
};

// GUI side of the monitor: the tick reference, the tempo accumulators and the
// song position of the last measured tick.
class TMonitorTick {
public:
    // Separator of the tempo ratio; empty = the system's decimal separator.
    explicit TMonitorTick(std::string SeparatoreDecimale = {});

    void Azzera();
    void Monitora(const TMonitorAudio& Audio, TStutterLog& Log, int64_t Tick, double Bpm,
                  int Division, bool Paused, int64_t GuiMs, uint64_t NowMs);
    // Playback stops at Tick (while playing): the last second measured, at
    // least half a second of it, is checked with the same limits; then Azzera.
    void Concludi(TStutterLog& Log, int64_t Tick, double Bpm, int Division, uint64_t NowMs);
    double SongMs() const { return SongMs_; }

private:
    // One measured step between two ticks.
    struct TPassoMisurato {
        double WallMs = 0, MusicMs = 0;
        int64_t GuiMs = 0;
    };
    // Steps the position since the reference; false when the step is not
    // to be measured (a new reference, a jump, the wait for the stream).
    bool Avanza(TStutterLog* Log, int64_t Tick, double Bpm, int Division, int64_t GuiMs, uint64_t NowMs,
                TPassoMisurato& Passo);
    void AzzeraMisura();
    void ScriviRitmo(TStutterLog& Log, double Ratio, int64_t MaxGui);

    std::string Sep_;
    uint32_t SummarySeen_ = 0;
    bool HasRef_ = false;
    uint64_t RefTime_ = 0;
    int64_t RefTick_ = -1;
    double RefBpm_ = 0;
    double AccWall_ = 0, AccMusic_ = 0;
    int64_t MaxGui_ = 0;
    double SongMs_ = 0;
    // The stream runs: a whole second has been measured since the start.
    // Until then a position standing still is the stream not yet pulling.
    bool Avviato_ = false;
    bool InAttesa_ = false;  // waiting for the stream: measured once the position moves
    uint64_t FermoDa_ = 0;   // time of the tick that first saw the position where it is
    // The last steps measured, newest at Recenti_[(Primo_ + N_ - 1) % size].
    std::array<TPassoMisurato, 64> Recenti_{};
    size_t Primo_ = 0, N_ = 0;
};

// The decimal separator of the user's locale (from the environment, whatever
// locale the program itself runs in); "." when it cannot be read.
std::string SeparatoreDecimaleSistema();

} // namespace kiv
