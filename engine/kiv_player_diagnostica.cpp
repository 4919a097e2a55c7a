/*
 * Writes three diagnostic logs: numbered steps when KIV_DEBUG is set, playback trouble, and
 * time-stamped media steps. The audio thread hands block timings to one TMonitorAudio, which
 * publishes a summary about once a second without locking. The tick monitor reads that summary,
 * compares musical time with wall time, and reports lateness or a wrong pace through a
 * TStutterLog. Monitor state and step log each sit behind their own mutex. Logging must not
 * disturb playback, so the log entry points swallow exceptions and a failed write is never
 * retried.
 */
#include "engine/kiv_player_diagnostica.h"

#include "model/kiv_player_comune.h"
#include "platform/kiv_player_sistema.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <unistd.h>

namespace kiv {

namespace {

// Writes the whole buffer; false on any failure (callers just stop logging).
bool ScriviTutto(int Fd, const std::string& S)
{
    const char* P = S.data();
    size_t Left = S.size();
    while (Left > 0) {
        ssize_t N = ::write(Fd, P, Left);
        if (N < 0) {
            // A signal can interrupt the call before anything is written, so the same bytes are
            // tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take only part of the buffer; the loop goes on from the first byte not yet
        // accepted.
        P += N;
        Left -= static_cast<size_t>(N);
    }
    return true;
}

int ApriPerScrivere(const std::filesystem::path& File, int Extra)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of programs started later. Extra selects truncating or
    // appending; the result is -1 on failure.
    return ::open(File.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | Extra, 0644);
}

bool CartellaScrivibile(const std::filesystem::path& P)
{
    std::error_code Ec;
    // Creating a file in a folder needs search permission as well as write permission, hence both
    // flags. The error_code form reports a missing folder as false instead of throwing.
    return std::filesystem::is_directory(P, Ec) && ::access(P.c_str(), W_OK | X_OK) == 0;
}

// Takes HOME only when it is an absolute path, then falls back to the user's passwd entry, and
// returns an empty path when neither gives one. pw_dir points into Buf, so it is copied into the
// returned path before Buf goes away.
std::filesystem::path CartellaUtente()
{
    const char* Home = std::getenv("HOME");
    if (Home && Home[0] == '/')
        return Home;
    struct passwd Pw;
    struct passwd* Res = nullptr;
    char Buf[4096];
    if (::getpwuid_r(::getuid(), &Pw, Buf, sizeof Buf, &Res) == 0 && Res && Res->pw_dir && Res->pw_dir[0] == '/')
        return Res->pw_dir;
    return {};
}

bool OraLocale(std::time_t T, std::tm& Tm) { return ::localtime_r(&T, &Tm) != nullptr; }

// "hh:nn:ss" of the local time, or "--:--:--" when the clock cannot be read.
std::string OraHms()
{
    std::tm Tm{};
    if (!OraLocale(std::time(nullptr), Tm))
        return "--:--:--";
    char B[16];
    std::snprintf(B, sizeof B, "%02d:%02d:%02d", Tm.tm_hour, Tm.tm_min, Tm.tm_sec);
    return B;
}

// The user's short date and long time, in the user's own locale.
std::string DataOraSistema()
{
    std::tm Tm{};
    if (!OraLocale(std::time(nullptr), Tm))
        return "?";
    char B[128] = {};
    size_t N = 0;
    // A separate locale object gives the user's formats without changing the process locale, which
    // the number formatting elsewhere relies on.
    if (locale_t L = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr))) {
        N = ::strftime_l(B, sizeof B, "%x %X", &Tm, L);
        ::freelocale(L);
    }
    // Reached when the locale cannot be loaded or its text does not fit in B, since strftime_l
    // returns 0 then.
    if (N == 0)
        N = std::strftime(B, sizeof B, "%Y-%m-%d %H:%M:%S", &Tm);
    return std::string(B, N);
}

// ---------------------------------------------------------------------------
// Step log state: the file, its start tick and the call counts.

struct TStatoDebug {
    std::mutex Mtx; // serialises the writers: GUI thread and workers
    int Fd = -1;
    // Kept so that CopiaMidiPreparato can put its copy beside the log.
    std::filesystem::path Cartella;
    uint64_t Start = 0;
    uint32_t Count = 0;
};

TStatoDebug& Debug()
{
    // Never destroyed: workers may still log while the program exits.
    static TStatoDebug* S = new TStatoDebug;
    return *S;
}

// Tested before any lock is taken, so a log call costs one atomic load while logging is off. Fd
// under the mutex has the final say.
std::atomic<bool> GDebugOn{false};
std::atomic<uint32_t> GEveryCount{0};

// Adds a line without raising Count, so the step numbers stay consecutive. It takes the mutex
// itself and must not be called with it held.
void ScriviRigaNonNumerata(const std::string& Line)
{
    TStatoDebug& S = Debug();
    std::lock_guard<std::mutex> L(S.Mtx);
    if (S.Fd >= 0)
        ScriviTutto(S.Fd, Line + "\n");
}

// ---------------------------------------------------------------------------
// The process-wide monitor.

constinit TMonitorAudio GAudio;

struct TStatoMonitor {
    std::mutex Mtx; // GUI thread only in the program; cheap insurance
    TMonitorTick Tick;
    TStutterLog Log;
};

TStatoMonitor& Monitor()
{
    // Never destroyed, so a late call during exit still finds a valid mutex and log. Lines go
    // straight to the descriptor, so nothing is left to flush.
    static TStatoMonitor* S = new TStatoMonitor;
    return *S;
}

} // namespace

// Prefers the program's own folder, then the configuration folder, which it creates if needed. An
// exception in the first attempt still lets the second run; an empty path means that neither is
// writable.
std::filesystem::path CartellaLog()
{
    try {
        std::filesystem::path P = CartellaProgramma();
        if (CartellaScrivibile(P))
            return P;
    } catch (...) {
    }
    try {
        std::filesystem::path P = CartellaConfigurazione();
        std::error_code Ec;
        std::filesystem::create_directories(P, Ec);
        if (CartellaScrivibile(P))
            return P;
    } catch (...) {
    }
    return {};
}

// ---------------------------------------------------------------------------
// Step log

bool ApriDebugLog()
{
    try {
        const char* V = std::getenv("KIV_DEBUG");
        if (!V || !*V) {
            // Closing here means a repeated call after the variable was cleared also turns a
            // running log off.
            ChiudiDebugLog();
            return false;
        }
        std::filesystem::path C = CartellaLog();
        if (C.empty()) {
            ChiudiDebugLog();
            return false;
        }
        return ApriDebugLog(C);
    } catch (...) {
        return false;
    }
}

bool ApriDebugLog(const std::filesystem::path& Cartella)
{
    // Any earlier log is closed first, so its descriptor is not lost when S.Fd is overwritten.
    ChiudiDebugLog();
    try {
        const char* V = std::getenv("KIV_DEBUG");
        if (!V || !*V)
            return false;
        int Fd = ApriPerScrivere(Cartella / "kiv-debug.log", O_TRUNC);
        if (Fd < 0)
            return false;
        TStatoDebug& S = Debug();
        {
            std::lock_guard<std::mutex> L(S.Mtx);
            S.Fd = Fd;
            S.Cartella = Cartella;
            S.Start = TickCountMs();
            S.Count = 0;
        }
        GEveryCount.store(0);
        // The flag and the sink are set only after the state is complete, so a writer that gets
        // through finds a valid Fd and Start.
        GDebugOn.store(true);
        ImpostaDebugLogSink(&ScriviDebugLog);
        return true;
    } catch (...) {
        return false;
    }
}

// New lines are cut off first, then the file is closed under the mutex. A writer already past the
// flag test either finishes its line before the close or finds Fd at -1 and returns. Calling it
// with no log open is harmless.
void ChiudiDebugLog()
{
    ImpostaDebugLogSink(nullptr);
    GDebugOn.store(false);
    TStatoDebug& S = Debug();
    std::lock_guard<std::mutex> L(S.Mtx);
    if (S.Fd >= 0)
        ::close(S.Fd);
    S.Fd = -1;
}

bool DebugOn() { return GDebugOn.load(); }

void ScriviDebugLog(const std::string& Text)
{
    if (!GDebugOn.load())
        return;
    try {
        TStatoDebug& S = Debug();
        std::lock_guard<std::mutex> L(S.Mtx);
        // The log may have been closed between the flag test and the lock.
        if (S.Fd < 0)
            return;
        const std::string N = std::to_string(++S.Count);
        const uint64_t Now = TickCountMs();
        const uint64_t Ms = Now >= S.Start ? Now - S.Start : 0;
        // The third call, 1250 ms after opening, writes "3 t=1250 text >" and then "3 ok". The
        // second line is tried only if the first was written in full.
        if (ScriviTutto(S.Fd, N + " t=" + std::to_string(Ms) + " " + Text + " >\n"))
            ScriviTutto(S.Fd, N + " ok\n");
    } catch (...) {
        // A failing log line never disturbs the step that logs.
    }
}

void DebugLogEvery(const std::string& Text, int Every)
{
    if (!GDebugOn.load())
        return;
    // One counter serves all callers. With Every at 10, the calls that bring it to 10, 20, 30 are
    // logged; the max keeps a zero or negative Every from dividing by zero and logs each call
    // instead.
    const uint32_t N = GEveryCount.fetch_add(1) + 1;
    if (N % static_cast<uint32_t>(std::max(Every, 1)) == 0)
        DebugLog(Text);
}

void CopiaMidiPreparato(const std::filesystem::path& Path)
{
    if (!GDebugOn.load())
        return;
    try {
        std::filesystem::path Dest;
        {
            // The lock covers only the read of Cartella. ScriviRigaNonNumerata takes the same
            // non-recursive mutex below, and the copy should not hold up other writers.
            TStatoDebug& S = Debug();
            std::lock_guard<std::mutex> L(S.Mtx);
            Dest = S.Cartella / "kiv-debug-prepared.mid";
        }
        std::error_code Ec;
        bool Ok = std::filesystem::is_regular_file(Path, Ec) &&
                  std::filesystem::copy_file(Path, Dest, std::filesystem::copy_options::overwrite_existing, Ec) &&
                  !Ec;
        ScriviRigaNonNumerata(Ok ? "copiato file MIDI preparato: " + Path.string()
                                 : std::string("copia file MIDI preparato fallita"));
    } catch (...) {
    }
}

bool DebugSkip(char Letter)
{
    const char* V = std::getenv("KIV_SKIP");
    // strchr also matches the terminating zero, so without the first test a '\0' letter would
    // count as found in any value.
    return Letter != '\0' && V && std::strchr(V, Letter) != nullptr;
}

// ---------------------------------------------------------------------------
// Smoothness monitor

int64_t MicroTime()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Adds one block to private running totals and, once they cover a second, publishes averages and
// maxima for UltimoRiepilogo and starts again. The flag's acquire and release hand the plain
// counters from one calling thread to the next.
void TMonitorAudio::Registra(int64_t Synth1Us, int64_t Synth2Us, int64_t DspUs, int64_t TotalUs,
                             int64_t BlockUs) noexcept
{
    // A second audio thread at the same moment drops its block: never wait.
    if (InUso_.test_and_set(std::memory_order_acquire))
        return;
    ++Blocks_;
    Sum1_ += Synth1Us;
    Sum2_ += Synth2Us;
    SumDsp_ += DspUs;
    Max1_ = std::max(Max1_, Synth1Us);
    Max2_ = std::max(Max2_, Synth2Us);
    MaxDsp_ = std::max(MaxDsp_, DspUs);
    MaxTotal_ = std::max(MaxTotal_, TotalUs);
    if (TotalUs > BlockUs)
        ++Late_;
    LastBlockUs_ = BlockUs;

    // The time covered is the block count times the current block length. With blocks of 21333 us
    // the summary goes out at the 47th block, as 47 * 21333 = 1002651. The BlockUs test also
    // ensures that a zero length never publishes.
    if (BlockUs > 0 && Blocks_ * BlockUs >= 1000000) {
        const int64_t V[10] = {Blocks_,         Late_,  BlockUs, Sum1_ / Blocks_,   Max1_,
                               Sum2_ / Blocks_, Max2_, SumDsp_ / Blocks_, MaxDsp_, MaxTotal_};
        // Sequence lock: odd while the fields change, so a reader can tell a
        // torn copy; the generation is half the even value.
        const uint32_t S = Seq_.load(std::memory_order_relaxed);
        Seq_.store(S + 1, std::memory_order_relaxed);
        // Keeps the odd value ahead of the field stores: a reader that picks up any new field will
        // then see a changed sequence at its second check.
        std::atomic_thread_fence(std::memory_order_release);
        for (int I = 0; I < 10; ++I)
            Pub_[I].store(V[I], std::memory_order_relaxed);
        Seq_.store(S + 2, std::memory_order_release);

        Blocks_ = Late_ = 0;
        Sum1_ = Sum2_ = SumDsp_ = 0;
        Max1_ = Max2_ = MaxDsp_ = MaxTotal_ = 0;
    }
    InUso_.clear(std::memory_order_release);
}

// Copies the latest summary without blocking the writer. It gives up after three torn or busy
// attempts and returns false, leaving Out untouched; the caller simply asks again at a later tick.
bool TMonitorAudio::UltimoRiepilogo(TRiepilogoAudio& Out) const noexcept
{
    for (int Tentativo = 0; Tentativo < 3; ++Tentativo) {
        const uint32_t S1 = Seq_.load(std::memory_order_acquire);
        // Zero means nothing has been published yet; the first summary leaves the sequence at 2,
        // which is generation 1.
        if (S1 == 0)
            return false;
        if (S1 & 1u)
            continue;
        int64_t V[10];
        for (int I = 0; I < 10; ++I)
            V[I] = Pub_[I].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // An unchanged sequence proves that no publication overlapped the copy, so the ten values
        // belong together.
        if (Seq_.load(std::memory_order_relaxed) != S1)
            continue;
        Out.Blocks = V[0];
        Out.Late = V[1];
        Out.BlockUs = V[2];
        Out.Synth1Avg = V[3];
        Out.Synth1Max = V[4];
        Out.Synth2Avg = V[5];
        Out.Synth2Max = V[6];
        Out.DspAvg = V[7];
        Out.DspMax = V[8];
        Out.TotalMax = V[9];
        Out.Generazione = S1 / 2;
        return true;
    }
    return false;
}

TStutterLog::TStutterLog(std::filesystem::path File) : File_(std::move(File)) {}

TStutterLog::~TStutterLog()
{
    if (Fd_ >= 0)
        ::close(Fd_);
}

// The file is opened at the first line, so a session without trouble creates none. Any failure
// sets Stopped_ for good, and later calls return at once.
void TStutterLog::Scrivi(const std::string& Text, double SongMs)
{
    if (Stopped_)
        return;
    try {
        if (!Open_) {
            // Set before the attempt, so opening is tried only once.
            Open_ = true;
            if (File_.empty()) {
                std::filesystem::path C = CartellaLog();
                if (!C.empty())
                    File_ = C / "kiv-stutter.log";
            }
            Fd_ = File_.empty() ? -1 : ApriPerScrivere(File_, O_APPEND);
            if (Fd_ < 0 || !ScriviTutto(Fd_, "--- sessione " + DataOraSistema() + " ---\n")) {
                Stopped_ = true;
                return;
            }
        }
        if (Fd_ < 0) {
            Stopped_ = true;
            return;
        }
        // Negative, infinite and NaN positions become 0, because converting a non-finite double to
        // an integer is undefined. 125400 ms gives 125 s, shown as "2:05".
        const int64_t Sec = std::isfinite(SongMs) && SongMs > 0 ? static_cast<int64_t>(SongMs) / 1000 : 0;
        char Pos[48];
        std::snprintf(Pos, sizeof Pos, "%lld:%02lld", static_cast<long long>(Sec / 60),
                      static_cast<long long>(Sec % 60));
        if (!ScriviTutto(Fd_, OraHms() + " brano " + Pos + " " + Text + "\n")) {
            Stopped_ = true;
            return;
        }
        // The 30 is an allowance for the time, position and other fixed text. Past about a million
        // bytes from this object the log falls silent, which bounds what one session adds to the
        // file.
        Total_ += static_cast<int64_t>(Text.size()) + 30;
        if (Total_ > 1000000)
            Stopped_ = true;
    } catch (...) {
        Stopped_ = true;
    }
}

TMonitorTick::TMonitorTick(std::string SeparatoreDecimale)
    : Sep_(SeparatoreDecimale.empty() ? SeparatoreDecimaleSistema() : std::move(SeparatoreDecimale))
{
}

// A new audio stream takes a while before the sound server pulls from it
// (half a second and more), the position standing after its first block.
// A stand-still this long before the first second of playback was measured
// is that wait, not slow playback; shorter ones are the server pulling in
// bursts.
constexpr uint64_t KAttesaAvvioMs = 100;

// Forgets the reference point too, so the next Avanza only sets a new one and measures nothing.
// SongMs_ and SummarySeen_ stay: log lines keep the last position, and an old audio summary is not
// reported twice.
void TMonitorTick::Azzera()
{
    HasRef_ = false;
    RefTime_ = 0;
    RefTick_ = -1;
    Avviato_ = false;
    InAttesa_ = false;
    AzzeraMisura();
}

// Drops the sums and empties the ring of recent steps but keeps the reference, so measuring
// resumes with the very next step.
void TMonitorTick::AzzeraMisura()
{
    AccWall_ = AccMusic_ = 0;
    MaxGui_ = 0;
    Primo_ = N_ = 0;
}

// Turns the change since the previous call into a pair of wall and musical durations. Returns
// true, with Passo filled and stored in the ring, only for a step that counts towards the pace.
// The caller must ensure that Division and Bpm are positive, as both are divisors.
bool TMonitorTick::Avanza(TStutterLog* Log, int64_t Tick, double Bpm, int Division, int64_t GuiMs, uint64_t NowMs,
                          TPassoMisurato& Passo)
{
    // The first call, a backward jump or a tempo change leaves no usable distance from the old
    // reference, so this tick becomes the new one.
    if (!HasRef_ || RefTick_ < 0 || Tick < RefTick_ || std::fabs(Bpm - RefBpm_) > 0.001) {
        HasRef_ = true;
        RefTime_ = NowMs;
        RefTick_ = Tick;
        RefBpm_ = Bpm;
        FermoDa_ = NowMs;
        AzzeraMisura();
        return false;
    }

    const double WallMs = NowMs >= RefTime_ ? static_cast<double>(NowMs - RefTime_) : 0.0;
    // At 480 ticks per quarter and 120 bpm, 48 ticks make 48 * 60000 / (480 * 120) = 50 ms.
    const double MusicMs = static_cast<double>(Tick - RefTick_) * 60000.0 / (Division * Bpm);
    const bool Fermo = Tick == RefTick_;
    if (!Fermo)
        FermoDa_ = NowMs;
    // The reference moves before the early returns below, so a discarded step is not counted again
    // in the next one.
    RefTime_ = NowMs;
    RefTick_ = Tick;
    SongMs_ = static_cast<double>(Tick) * 60000.0 / (Division * Bpm);

    if (Log && WallMs > 150)
        Log->Scrivi("GAP tick in ritardo " + std::to_string(Arrotonda(WallMs)) + " ms (GUI nel tick " +
                        std::to_string(GuiMs) + " ms)",
                    SongMs_);

    // More than a second and a half of music in one step is taken as a forward jump, not as fast
    // playback.
    if (MusicMs > 1500) {
        AzzeraMisura();
        return false;
    }
    if (!Avviato_ && Fermo && NowMs - FermoDa_ >= KAttesaAvvioMs) {
        InAttesa_ = true;
        AzzeraMisura();
        return false;
    }
    // The stream started somewhere in this step, filling the server's buffer
    // at once: measured from here.
    if (InAttesa_) {
        InAttesa_ = false;
        AzzeraMisura();
        return false;
    }
    Passo = {WallMs, MusicMs, GuiMs};
    // The ring fills from Primo_ onwards; once full, the new step replaces the oldest and Primo_
    // moves to the next oldest.
    if (N_ < Recenti_.size()) {
        Recenti_[(Primo_ + N_) % Recenti_.size()] = Passo;
        ++N_;
    } else {
        Recenti_[Primo_] = Passo;
        Primo_ = (Primo_ + 1) % Recenti_.size();
    }
    return true;
}

// Stays silent within 8 percent of real time. Otherwise 900 ms of music in 1010 ms of wall time is
// logged as 0.89 LENTO, with the user's decimal separator.
void TMonitorTick::ScriviRitmo(TStutterLog& Log, double Ratio, int64_t MaxGui)
{
    if (Ratio >= 0.92 && Ratio <= 1.08)
        return;
    char B[64];
    std::snprintf(B, sizeof B, "%.2f", Ratio); // digits only: the C locale is never changed here
    std::string Num = B;
    if (auto P = Num.find('.'); P != std::string::npos)
        Num.replace(P, 1, Sep_);
    Log.Scrivi("ritmo " + Num + " (1.00 = reale), GUI max " + std::to_string(MaxGui) + " ms" +
                   (Ratio < 1 ? " LENTO" : " VELOCE"),
               SongMs_);
}

void TMonitorTick::Monitora(const TMonitorAudio& Audio, TStutterLog& Log, int64_t Tick, double Bpm,
                            int Division, bool Paused, int64_t GuiMs, uint64_t NowMs)
{
    auto S = [](int64_t V) { return std::to_string(V); };

    TRiepilogoAudio R;
    // Comes before the pause test, so trouble in the last blocks before a pause is still reported.
    // The generation check keeps one summary from being logged at every tick.
    if (Audio.UltimoRiepilogo(R) && R.Generazione != SummarySeen_) {
        SummarySeen_ = R.Generazione;
        // Reports any late block, or a worst block above 80 percent of its time: 18000 us out of
        // 21333 us is logged as 84%.
        if (R.Late > 0 || R.TotalMax * 100 > R.BlockUs * 80) {
            const int64_t Peggiore = R.BlockUs > 0 ? R.TotalMax * 100 / R.BlockUs : 0;
            Log.Scrivi("AUDIO " + S(R.Blocks) + " blocchi, in ritardo " + S(R.Late) + ", peggiore " + S(Peggiore) +
                           "% del tempo (" + S(R.BlockUs) + " us) | " + "sint1 media/max " + S(R.Synth1Avg) + "/" +
                           S(R.Synth1Max) + " us, sint2 " + S(R.Synth2Avg) + "/" + S(R.Synth2Max) + " us, DSP " +
                           S(R.DspAvg) + "/" + S(R.DspMax) + " us",
                       SongMs_);
        }
    }

    // Written as !(Bpm > 0) so that NaN is caught as well. A pause drops the reference, so the
    // paused time never counts as slow playback.
    if (Paused || Division < 1 || !(Bpm > 0)) {
        Azzera();
        return;
    }

    TPassoMisurato Passo;
    if (!Avanza(&Log, Tick, Bpm, Division, GuiMs, NowMs, Passo))
        return;
    AccWall_ += Passo.WallMs;
    AccMusic_ += Passo.MusicMs;
    MaxGui_ = std::max(MaxGui_, GuiMs);
    if (AccWall_ < 1000)
        return;

    // From here on a stand-still counts as slow playback and no longer as the stream's starting
    // delay.
    Avviato_ = true;
    ScriviRitmo(Log, AccMusic_ / AccWall_, MaxGui_);
    // Only the sums restart; the ring keeps its steps, so Concludi can look back across this
    // boundary.
    AccWall_ = AccMusic_ = 0;
    MaxGui_ = 0;
}

// Judges the end of playback, which Monitora would leave unreported when its current second is
// incomplete. The final step is added without a GAP message, and the closing Azzera makes an
// immediate second call log nothing.
void TMonitorTick::Concludi(TStutterLog& Log, int64_t Tick, double Bpm, int Division, uint64_t NowMs)
{
    TPassoMisurato Passo;
    if (Division >= 1 && Bpm > 0 && HasRef_)
        Avanza(nullptr, Tick, Bpm, Division, 0, NowMs, Passo);
    // The last second, newest step first; a shorter stretch than half a
    // second is too short to tell from the blocks the server pulls at once.
    double Wall = 0, Music = 0;
    int64_t Gui = 0;
    // Whole steps are taken until a second is reached: with 300 ms steps, four are used, covering
    // 1200 ms.
    for (size_t K = 0; K < N_ && Wall < 1000; ++K) {
        const TPassoMisurato& P = Recenti_[(Primo_ + N_ - 1 - K) % Recenti_.size()];
        Wall += P.WallMs;
        Music += P.MusicMs;
        Gui = std::max(Gui, P.GuiMs);
    }
    if (Wall >= 500)
        ScriviRitmo(Log, Music / Wall, Gui);
    Azzera();
}

std::string SeparatoreDecimaleSistema()
{
    std::string Sep = ".";
    if (locale_t L = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
        const char* R = ::nl_langinfo_l(RADIXCHAR, L);
        // The text belongs to the locale object, so it is copied before freelocale.
        if (R && *R)
            Sep = R;
        ::freelocale(L);
    }
    return Sep;
}

void RegistraBloccoAudio(int64_t Synth1Us, int64_t Synth2Us, int64_t DspUs, int64_t TotalUs,
                         int64_t BlockUs) noexcept
{
    // Touches only GAudio, never the monitor mutex, which the GUI side may hold while writing to
    // disk.
    GAudio.Registra(Synth1Us, Synth2Us, DspUs, TotalUs, BlockUs);
}

void AzzeraMonitorTick()
{
    TStatoMonitor& M = Monitor();
    std::lock_guard<std::mutex> L(M.Mtx);
    M.Tick.Azzera();
}

void MonitoraTick(int64_t Tick, double Bpm, int Division, bool Paused, int64_t GuiMs)
{
    try {
        TStatoMonitor& M = Monitor();
        std::lock_guard<std::mutex> L(M.Mtx);
        // The clock is read after the lock is taken, so the times passed on follow the order in
        // which callers enter.
        M.Tick.Monitora(GAudio, M.Log, Tick, Bpm, Division, Paused, GuiMs, TickCountMs());
    } catch (...) {
    }
}

void ConcludiMonitorTick(int64_t Tick, double Bpm, int Division)
{
    try {
        TStatoMonitor& M = Monitor();
        std::lock_guard<std::mutex> L(M.Mtx);
        M.Tick.Concludi(M.Log, Tick, Bpm, Division, TickCountMs());
    } catch (...) {
    }
}

void StutterLog(const std::string& Text)
{
    try {
        TStatoMonitor& M = Monitor();
        std::lock_guard<std::mutex> L(M.Mtx);
        // The position is the one from the last tick measured, since the caller supplies none.
        M.Log.Scrivi(Text, M.Tick.SongMs());
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// Media step log

void GstLog(const std::string& Text)
{
    try {
        std::filesystem::path Home = CartellaUtente();
        if (Home.empty())
            return;
        using namespace std::chrono;
        const auto Now = system_clock::now();
        const auto Ms = duration_cast<milliseconds>(Now.time_since_epoch()).count() % 1000;
        std::tm Tm{};
        if (!OraLocale(system_clock::to_time_t(Now), Tm))
            return;
        char B[96];
        std::snprintf(B, sizeof B, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", Tm.tm_year + 1900, Tm.tm_mon + 1,
                      Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec, static_cast<int>(Ms));
        int Fd = ApriPerScrivere(Home / "kiv-gst-debug.log", O_APPEND);
        if (Fd < 0)
            return;
        // One write per line: O_APPEND keeps lines from other threads whole.
        ScriviTutto(Fd, B + Text + "\n");
        ::close(Fd);
    } catch (...) {
    }
}

} // namespace kiv
