// Worker threads of the engine: starting them with the stack every render
// thread gets, their floating-point set-up, and waiting on an atomic word
// without a lock (futex), so the audio thread can wake a worker or wait for
// it without ever blocking on a mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <type_traits>
#include <vector>

namespace kiv {

// Every worker of the engine runs on a 4 MiB stack.
constexpr size_t KThreadStack = 4 * 1024 * 1024;

// Starts Body(Arg) on a new thread with KThreadStack, named Nome (at most 15
// bytes; shown by the system's thread lists); false when the system refuses.
bool AvviaThread(pthread_t& Thread, void* (*Body)(void*), void* Arg, const char* Nome = nullptr);

// The floating-point environment of every thread that renders: no traps.
void MascheraEccezioniFP();

// The real-time priority FluidSynth gives its audio thread by default
// ("audio.realtime-prio"). The workers the audio function waits for take it
// too: a worker of normal priority on a busy machine would keep a real-time
// audio thread waiting behind ordinary programs.
constexpr int KPrioritaTempoReale = 60;
// Puts the calling thread in the FIFO class at KPrioritaTempoReale; false
// when the system refuses (no right to it), the thread keeping its priority.
bool PrioritaTempoReale();

// The kernel ids of this process's threads, sorted: taken before and after a
// library call, they tell which threads the call started.
std::vector<int32_t> ThreadDelProcesso();
// The ids in After that are not in Before (both sorted).
std::vector<int32_t> ThreadNuovi(const std::vector<int32_t>& Before, const std::vector<int32_t>& After);
// Waits, at most MaxMs in all, until each of the threads has stopped
// running to wait for something (or has ended).
void AttendiThreadInAttesa(const std::vector<int32_t>& Ids, int MaxMs);

namespace detail {
long FutexWord(void* Word, int Op, uint32_t Value, long TimeoutNs);
} // namespace detail

// Sleeps while Word still holds Expected, at most TimeoutNs nanoseconds
// (less than 0: no limit), or until FutexWake; may return early.
template <typename T>
void FutexWait(std::atomic<T>& Word, T Expected, long TimeoutNs = -1)
{
    static_assert(sizeof(std::atomic<T>) == sizeof(uint32_t) && std::atomic<T>::is_always_lock_free);
    detail::FutexWord(&Word, 0, static_cast<uint32_t>(Expected), TimeoutNs);
}

// Wakes every thread waiting on Word.
template <typename T>
void FutexWake(std::atomic<T>& Word)
{
    static_assert(sizeof(std::atomic<T>) == sizeof(uint32_t) && std::atomic<T>::is_always_lock_free);
    detail::FutexWord(&Word, 1, 0, -1);
}

} // namespace kiv
