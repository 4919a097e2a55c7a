#include "engine/kiv_player_thread.h"

#include <algorithm>
#include <cfenv>
#include <sched.h>
#include <climits>
#include <ctime>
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

namespace detail {

// Op 0 waits, 1 wakes every waiter.
long FutexWord(void* Word, int Op, uint32_t Value, long TimeoutNs)
{
    if (Op == 1)
        return syscall(SYS_futex, static_cast<uint32_t*>(Word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    timespec Limit{};
    const timespec* L = nullptr;
    if (TimeoutNs >= 0) {
        Limit.tv_sec = TimeoutNs / 1000000000L;
        Limit.tv_nsec = TimeoutNs % 1000000000L;
        L = &Limit;
    }
    return syscall(SYS_futex, static_cast<uint32_t*>(Word), FUTEX_WAIT_PRIVATE, Value, L, nullptr, 0);
}

} // namespace detail
} // namespace kiv
