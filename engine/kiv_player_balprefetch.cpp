#include "engine/kiv_player_balprefetch.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "engine/kiv_player_diagnostica.h"
#include "engine/kiv_player_fluidlib.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_thread.h"
#include "model/kiv_player_comune.h"
#include "platform/kiv_player_sistema.h"

namespace kiv {

namespace {

constexpr int KPollMs = 15;          // Play's wait polls the queue this often
constexpr uint64_t KReportMs = 500;  // and reports progress at most this often

std::string PercorsoAssoluto(const std::string& P)
{
    std::error_code Ec;
    const auto Abs = std::filesystem::absolute(std::filesystem::path(P), Ec);
    return Ec ? P : Abs.string();
}

bool FileEsiste(const std::string& Path)
{
    if (Path.empty()) return false;
    std::error_code Ec;
    return std::filesystem::is_regular_file(std::filesystem::path(Path), Ec);
}

} // namespace

bool SameBalJob(const TBalJob& A, const TBalJob& B)
{
    return PercorsoAssoluto(A.MidiPath) == PercorsoAssoluto(B.MidiPath) &&
           PercorsoAssoluto(A.SoundFontPath) == PercorsoAssoluto(B.SoundFontPath) && A.DrumKit == B.DrumKit &&
           A.GuideChannel == B.GuideChannel && A.MuteMask == B.MuteMask;
}

bool BalanceKeyUsable(const TOpzioniMidiFix& Opts)
{
    return Opts.MidiRearrange && !Opts.MidiKeepInstr && Opts.MidiStyle >= 1;
}

// ---------------------------------------------------------------------------
// The thread

TBalPrefetch::TBalPrefetch(TFluidSynthEngine& Engine) : Engine_(Engine)
{
    Started_ = AvviaThread(Thread_, &TBalPrefetch::Entry, this, "kiv-bilancio");
}

TBalPrefetch::~TBalPrefetch()
{
    Terminated_.store(true);
    if (Started_) pthread_join(Thread_, nullptr);
}

void* TBalPrefetch::Entry(void* Self)
{
    static_cast<TBalPrefetch*>(Self)->Execute();
    return nullptr;
}

void TBalPrefetch::Execute()
{
    MascheraEccezioniFP();
    // One step below normal: a measurement must not take cores from the
    // song that plays. Linux keeps a nice value per thread.
    const id_t Tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int Nice = getpriority(PRIO_PROCESS, Tid);
    if (errno == 0) setpriority(PRIO_PROCESS, Tid, Nice + 1);

    TFluidSynthEngine& E = Engine_;
    for (;;) {
        TBalJob Job;
        {
            std::lock_guard<std::mutex> Lock(E.BalLock);
            E.BalMeasuring = false;
            if (Terminated_.load() || E.BalQueue.empty()) {
                E.BalBusy = false;
                return;
            }
            Job = E.BalQueue.front();
            E.BalQueue.erase(E.BalQueue.begin());
            E.BalCurrent = Job;
            E.BalCancel = false;
            E.BalProgress = 0;
            E.BalMeasuring = true;
        }
        TGuadagniCanali Gains{};
        std::string Msg;
        const std::function<void(int)> Progress = [&E](int Percent) { E.SetBalProgress(Percent); };
        try {
            if (E.MisuraAnticipata)
                E.MisuraAnticipata(E.LibHandle, Job.MidiPath, Job.SoundFontPath, Job.GuideChannel, Job.DrumKit,
                                   Gains, Msg, Job.MuteMask, "", "", Progress, true, &E.BalCancel);
            else
                MisuraBilanciamentoContestuale(E.LibHandle, Job.MidiPath, Job.SoundFontPath, Job.GuideChannel,
                                               Job.DrumKit, Gains, Msg, Job.MuteMask, "", "", Progress, true,
                                               &E.BalCancel);
        } catch (const std::exception& Ex) {
            // A failed measurement only means that Play measures the song itself.
            Msg = Ex.what();
        } catch (...) {
            Msg.clear();
        }
        // The gains are dropped: Play measures again after its wait.
        DebugLog("Misura anticipata: " + Msg);
    }
}

// ---------------------------------------------------------------------------
// The engine's queue operations (user-interface thread)

void TFluidSynthEngine::StartBalPrefetch()
{
    BalThread.reset();  // the previous thread has ended or is ending
    BalThread = std::make_unique<TBalPrefetch>(*this);
    if (!BalThread->Started()) {
        // No thread will clear it, and Play would wait for ever.
        std::lock_guard<std::mutex> Lock(BalLock);
        BalBusy = false;
    }
}

void TFluidSynthEngine::EnqueueBalanceJob(const std::string& MidiPath, const std::string& SoundFontPath, int Kit,
                                          const TOpzioniMidiFix& Opts, bool Append)
{
    if (!Opts.ChannelBalance || BalanceKeyUsable(Opts) || MidiPath.empty()) return;
    if (!FileEsiste(MidiPath) || !FileEsiste(SoundFontPath)) return;
    const char* NoDsp = std::getenv("KIV_NODSP");
    if (NoDsp && *NoDsp) return;
    if (!LoadFluidLibrary()) return;
    if (!Fluid.CallbackSetComplete() || !Fluid.fluid_synth_set_gen || !Fluid.new_fluid_audio_driver2 ||
        !Fluid.fluid_synth_process)
        return;

    const TBalJob Job{true, MidiPath, SoundFontPath, Kit, Opts.GuideChannel, Opts.MuteMask};
    bool Start = false;
    {
        std::lock_guard<std::mutex> Lock(BalLock);
        // BalCurrent outlives its measurement; only the song in hand counts.
        const bool InHand = BalMeasuring && !BalCancel && SameBalJob(BalCurrent, Job);
        if (!Append) {
            if (InHand) {
                BalQueue.clear();  // being measured already
            } else {
                BalQueue.assign(1, Job);
                if (BalBusy) BalCancel = true;  // the other song is abandoned
            }
        } else {
            // A cancelled measurement does not count as done: the song is queued again.
            if (InHand) return;
            for (const TBalJob& Q : BalQueue)
                if (SameBalJob(Q, Job)) return;
            BalQueue.push_back(Job);
        }
        if (!BalBusy) {
            BalBusy = true;
            Start = true;
        }
    }
    if (Start) StartBalPrefetch();
}

void TFluidSynthEngine::WaitBalanceJob(const std::string& MidiPath, const std::string& SoundFontPath, int Kit,
                                       int GuideChannel, uint16_t MuteMask)
{
    if (!BalThread) return;
    const TBalJob Job{true, MidiPath, SoundFontPath, Kit, GuideChannel, MuteMask};
    uint64_t LastReport = 0;
    bool Reported = false;
    for (;;) {
        int Pct = -1;
        bool Busy;
        {
            std::lock_guard<std::mutex> Lock(BalLock);
            Busy = BalBusy;
            if (Busy) {
                if (!BalCancel && ((BalMeasuring && SameBalJob(BalCurrent, Job)) ||
                                   (!BalQueue.empty() && SameBalJob(BalQueue.front(), Job)))) {
                    // This song is being measured or is next: wait for it.
                    Pct = BalProgress.load();
                } else {
                    // The song in hand is not lost: it goes first when the
                    // queue comes back after Play's own measurement.
                    if (!BalCancel && BalMeasuring) BalDeferred.push_back(BalCurrent);
                    for (const TBalJob& Q : BalQueue)
                        if (!SameBalJob(Q, Job)) BalDeferred.push_back(Q);
                    BalQueue.clear();
                    BalCancel = true;  // the thread drops its job and ends
                }
            }
        }
        if (!Busy) return;
        const uint64_t Now = TickCountMs();
        if (Pct >= 0 && OnProgress && (!Reported || Now - LastReport >= KReportMs)) {
            Reported = true;
            LastReport = Now;
            OnProgress(Pct);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(KPollMs));
    }
}

void TFluidSynthEngine::RequeueDeferredJobs()
{
    bool Start = false;
    {
        std::lock_guard<std::mutex> Lock(BalLock);
        if (BalDeferred.empty()) return;
        BalQueue.insert(BalQueue.end(), BalDeferred.begin(), BalDeferred.end());
        BalDeferred.clear();
        if (!BalBusy) {
            BalBusy = true;
            Start = true;
        }
    }
    if (Start) StartBalPrefetch();
}

void TFluidSynthEngine::KeepBalanceJobs(const std::vector<std::string>& SongPaths)
{
    std::unordered_set<std::string> Keep;
    Keep.reserve(SongPaths.size());
    for (const std::string& P : SongPaths) Keep.insert(PercorsoAssoluto(P));
    const auto Gone = [&Keep](const TBalJob& J) { return Keep.count(PercorsoAssoluto(J.MidiPath)) == 0; };
    std::lock_guard<std::mutex> Lock(BalLock);
    std::erase_if(BalQueue, Gone);
    std::erase_if(BalDeferred, Gone);
    if (BalMeasuring && !BalCancel && Gone(BalCurrent)) BalCancel = true;
}

} // namespace kiv
