/*
 * Starts named worker threads, sets their floating-point and scheduling state, and wraps the raw
 * futex call. It also finds the threads a library call started: ThreadDelProcesso lists the ids
 * before and after, ThreadNuovi takes the difference, and AttendiThreadInAttesa polls those ids
 * until they stop running.
 */
#include "engine/kiv_player_thread.h"

#include <algorithm>
#include <cfenv>
#include <sched.h>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <iterator>
#include <string>
#include <thread>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kiv {

bool AvviaThread(pthread_t& Thread, void* (*Body)(void*), void* Arg, const char* Nome)
{
    pthread_attr_t Attr;
    if (pthread_attr_init(&Attr) != 0) return false;
    pthread_attr_setstacksize(&Attr, KThreadStack);
    const bool Ok = pthread_create(&Thread, &Attr, Body, Arg) == 0;
    pthread_attr_destroy(&Attr);
    // A name over 15 bytes makes this call fail; the result is dropped, so the thread still runs,
    // only without that name.
    if (Ok && Nome) (void)pthread_setname_np(Thread, Nome);
    return Ok;
}

void MascheraEccezioniFP()
{
    fedisableexcept(FE_ALL_EXCEPT);
}

bool PrioritaTempoReale()
{
    sched_param P{};
    P.sched_priority = std::min(KPrioritaTempoReale, sched_get_priority_max(SCHED_FIFO));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &P) == 0;
}

std::vector<int32_t> ThreadDelProcesso()
{
    std::vector<int32_t> Ids;
    if (DIR* D = opendir("/proc/self/task")) {
        while (const dirent* E = readdir(D))
            if (E->d_name[0] >= '0' && E->d_name[0] <= '9') Ids.push_back(static_cast<int32_t>(std::atoi(E->d_name)));
        closedir(D);
    }
    // readdir promises no order, and set_difference in ThreadNuovi needs both lists sorted: {10,
    // 12} against {10, 12, 15} gives {15}.
    std::sort(Ids.begin(), Ids.end());
    return Ids;
}

std::vector<int32_t> ThreadNuovi(const std::vector<int32_t>& Before, const std::vector<int32_t>& After)
{
    std::vector<int32_t> New;
    std::set_difference(After.begin(), After.end(), Before.begin(), Before.end(), std::back_inserter(New));
    return New;
}

namespace {

// Running or runnable ('R'); a thread that cannot be read has ended.
bool InEsecuzione(int32_t Id)
{
    const std::string Path = "/proc/self/task/" + std::to_string(Id) + "/stat";
    FILE* F = std::fopen(Path.c_str(), "r");
    if (!F) return false;
    char Buf[512];
    const size_t N = std::fread(Buf, 1, sizeof Buf - 1, F);
    std::fclose(F);
    Buf[N] = '\0';
    // "pid (name) state ...": the name may hold anything but its last ')'.
    const char* C = std::strrchr(Buf, ')');
    return C && C[1] == ' ' && C[2] == 'R';
}

} // namespace

void AttendiThreadInAttesa(const std::vector<int32_t>& Ids, int MaxMs)
{
    // One deadline covers the whole list: once it has passed, each remaining id gets a single
    // state check and no sleep.
    const auto Limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(MaxMs);
    for (int32_t Id : Ids)
        while (InEsecuzione(Id) && std::chrono::steady_clock::now() < Limit)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
}

namespace detail {

// Op 0 waits, 1 wakes every waiter.
long FutexWord(void* Word, int Op, uint32_t Value, long TimeoutNs)
{
    if (Op == 1)
        return syscall(SYS_futex, static_cast<uint32_t*>(Word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    timespec Limit{};
    const timespec* L = nullptr;
    // A negative timeout leaves L null, which waits without limit; 1500000000 ns splits into 1 s
    // and 500000000 ns.
    if (TimeoutNs >= 0) {
        Limit.tv_sec = TimeoutNs / 1000000000L;
        Limit.tv_nsec = TimeoutNs % 1000000000L;
        L = &Limit;
    }
    // The kernel sleeps only if Word still equals Value, so a change made just before this call
    // returns at once instead of being missed.
    return syscall(SYS_futex, static_cast<uint32_t*>(Word), FUTEX_WAIT_PRIVATE, Value, L, nullptr, 0);
}

} // namespace detail
} // namespace kiv
