// The background balance queue: the songs the window expects to play next
// are measured one after another on a low-priority thread, so that Play finds
// their channel balance done. The queue's state lives in the engine, guarded
// by its BalLock; its operations are the engine's (EnqueueBalanceJob,
// WaitBalanceJob, RequeueDeferredJobs, KeepBalanceJobs). This header holds the
// job, the rules that compare jobs, the measurement seam and the thread.
//
// Threads: the user-interface thread (enqueue, wait, requeue, destructor) and
// the one TBalPrefetch thread. The audio thread never touches the queue.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "model/kiv_player_midi_ConfiniPedale.h"
#include "prepare/kiv_player_midifix.h"

namespace kiv {

class TFluidSynthEngine;

// A song waiting for its background channel-balance measurement.
struct TBalJob {
    bool Valid = false;         // set for every real job
    std::string MidiPath;
    std::string SoundFontPath;
    int32_t DrumKit = -1;       // -1 = the song's own kit
    int32_t GuideChannel = -1;  // 0-based, -1 none
    uint16_t MuteMask = 0;      // bit n = channel n + 1 muted
};

// Same song, SoundFont (paths made absolute, compared exactly), kit, guide
// and mutes; Valid is not compared.
bool SameBalJob(const TBalJob& A, const TBalJob& B);

// The song will be re-arranged: its balance is measured on the keyed road in
// Play and never queued.
bool BalanceKeyUsable(const TOpzioniMidiFix& Opts);

// The measurement the background thread runs, with the signature of
// MisuraBilanciamentoContestuale (the default).
using TMisuraBilanciamento =
    std::function<bool(const void* Library, const std::string& MidiPath, const std::string& SoundFontPath,
                       int GuideChannel, int DrumKit, TGuadagniCanali& Gains, std::string& Message,
                       uint16_t MuteMask, const std::string& SongPath, const std::string& Key,
                       const std::function<void(int)>& Progress, bool Background,
                       const std::atomic<bool>* Cancel)>;

// The thread that works through the engine's queue until it is empty. Runs
// from construction, one step below normal priority, on a 4 MiB stack; the
// engine keeps the object after the thread ended until it starts the next.
class TBalPrefetch {
public:
    explicit TBalPrefetch(TFluidSynthEngine& Engine);
    // Asks the thread to end after the job in hand and waits for it.
    ~TBalPrefetch();
    TBalPrefetch(const TBalPrefetch&) = delete;
    TBalPrefetch& operator=(const TBalPrefetch&) = delete;

    // False when the system refused the thread.
    bool Started() const { return Started_; }

private:
    static void* Entry(void* Self);
    void Execute();

    TFluidSynthEngine& Engine_;
    pthread_t Thread_{};
    bool Started_ = false;
    std::atomic<bool> Terminated_{false};
};

} // namespace kiv
