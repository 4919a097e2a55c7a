// Interposes the C library's allocator, lock, sleep and write entry points
// in this test program: every library of the process (FluidSynth and GLib
// included) reaches them through the program's own definitions.
#include "tests/engine/kiv_rt_hooks.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Sanitizers intercept these same functions themselves, so under one the hooks are left out and no
// count ever moves.
#define KIV_RT_SENZA_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define KIV_RT_SENZA_HOOK 1
#endif
#endif

namespace kiv::test {

namespace {

// The order is also the order of Nomi in StampaPrimaViolazione; NTipi only gives the number of
// rows in GConta.
enum TTipo { Allocazione, Blocco, Attesa, Scrittura, NTipi };

// The second index is the numeric value of TZonaTempoReale, so each enumerator has to stay below
// 3. Conta never writes the column of Fuori.
std::atomic<uint64_t> GConta[NTipi][3];

// The first call counted in our zone: its stack, for the failure message.
std::atomic<bool> GTracciato{false};
// Written only by the thread that wins GTracciato and published by the store to GProfondita, which
// the reader loads first.
void* GTraccia[48];
std::atomic<int> GProfondita{0};
std::atomic<int> GTipoTraccia{0};
// Set while a hook is taking the stack: the unwinder's own calls are not counted.
constinit thread_local bool GDentro = false;

// Runs at the head of the hooks, so whatever it calls that allocates or locks comes back into it;
// GDentro cuts that loop while the stack is taken. Threads in the zone Fuori leave without
// counting.
inline void Conta(TTipo T) noexcept
{
    if (GDentro) return;
    const TZonaTempoReale Z = ZonaTempoReale();
    if (Z == TZonaTempoReale::Fuori) return;
    GConta[T][static_cast<int>(Z)].fetch_add(1, std::memory_order_relaxed);
    // The zone is tested first, so a call in another zone does not use up the single trace. The
    // exchange then lets just one thread through until AzzeraConteggi clears the flag.
    if (Z == TZonaTempoReale::Nostra && !GTracciato.exchange(true)) {
        GDentro = true;
        GProfondita.store(backtrace(GTraccia, 48));
        GTipoTraccia.store(T);
        GDentro = false;
    }
}

// Loads the unwinder before any count, so taking a stack allocates nothing.
[[maybe_unused]] const int GPreparaTraccia = [] {
    void* B[4];
    return backtrace(B, 4);
}();

// Finds the next definition after this program's own, the C library's, and caches it. Two threads
// may both look it up and store the same pointer, so no mutex is needed; one here would go through
// the pthread_mutex_lock hook again.
template <class F>
F Reale(std::atomic<F>& Slot, const char* Nome) noexcept
{
    F P = Slot.load(std::memory_order_acquire);
    if (!P) {
        P = reinterpret_cast<F>(dlsym(RTLD_NEXT, Nome));
        Slot.store(P, std::memory_order_release);
    }
    return P;
}

} // namespace

bool HookTempoRealeAttivi()
{
#ifdef KIV_RT_SENZA_HOOK
    return false;
#else
    return true;
#endif
}

TConteggioZona ConteggioZona(TZonaTempoReale Zona)
{
    const int Z = static_cast<int>(Zona);
    TConteggioZona C;
    // The four loads are separate, so the figures form one consistent set only while no thread is
    // making counted calls.
    C.Allocazioni = GConta[Allocazione][Z].load();
    C.Blocchi = GConta[Blocco][Z].load();
    C.Attese = GConta[Attesa][Z].load();
    C.Scritture = GConta[Scrittura][Z].load();
    return C;
}

void AzzeraConteggi()
{
    for (auto& T : GConta)
        for (auto& C : T) C.store(0);
    GTracciato.store(false);
    GProfondita.store(0);
}

void StampaPrimaViolazione()
{
    const int N = GProfondita.load();
    if (N <= 0) return;
    static const char* const Nomi[] = {"allocation", "blocking lock", "sleep", "write"};
    std::fprintf(stderr, "first %s in the render path:\n", Nomi[GTipoTraccia.load()]);
    backtrace_symbols_fd(GTraccia, N, 2);
}

} // namespace kiv::test

#ifndef KIV_RT_SENZA_HOOK

using kiv::test::Conta;

extern "C" {

// These are glibc's own allocator entry points, called directly because dlsym may allocate, and
// looking malloc up from inside malloc would then recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t N)
{
    Conta(kiv::test::Allocazione);
    return __libc_malloc(N);
}
void* calloc(size_t N, size_t S)
{
    Conta(kiv::test::Allocazione);
    return __libc_calloc(N, S);
}
void* realloc(void* P, size_t N)
{
    Conta(kiv::test::Allocazione);
    return __libc_realloc(P, N);
}
void free(void* P)
{
    // Freeing a null pointer does no work, so it is not counted.
    if (P) Conta(kiv::test::Allocazione);
    __libc_free(P);
}
void* memalign(size_t A, size_t N)
{
    Conta(kiv::test::Allocazione);
    return __libc_memalign(A, N);
}
void* aligned_alloc(size_t A, size_t N)
{
    Conta(kiv::test::Allocazione);
    return __libc_memalign(A, N);
}
int posix_memalign(void** R, size_t A, size_t N)
{
    Conta(kiv::test::Allocazione);
    // The alignment must be a power of two: 64 & 63 is 0 and passes, 48 & 47 is 32 and fails.
    // Errors come back as the return value, and the caller's pointer is left untouched.
    if (A < sizeof(void*) || (A & (A - 1)) != 0) return 22;  // EINVAL
    void* P = __libc_memalign(A, N);
    if (!P) return 12;  // ENOMEM
    *R = P;
    return 0;
}
void* valloc(size_t N)
{
    Conta(kiv::test::Allocazione);
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), N);
}

// Defines one hook: count first, then forward to the function whose name #Nome gives to dlsym.
// Slot starts from a constant, so it needs no guarded initialisation, which could itself lock.
#define KIV_RT_INOLTRA(Tipo, Ritorno, Nome, Parametri, Argomenti)                  \
    Ritorno Nome Parametri                                                           \
    {                                                                                \
        static std::atomic<Ritorno(*) Parametri> Slot{nullptr};                      \
        Conta(kiv::test::Tipo);                                                      \
        return kiv::test::Reale(Slot, #Nome) Argomenti;                              \
    }

// The count is taken before the real call, so a lock that is free counts the same as one that has
// to wait.
KIV_RT_INOLTRA(Blocco, int, pthread_mutex_lock, (pthread_mutex_t * M), (M))
KIV_RT_INOLTRA(Blocco, int, pthread_mutex_timedlock, (pthread_mutex_t * M, const struct timespec* T), (M, T))
KIV_RT_INOLTRA(Blocco, int, pthread_rwlock_rdlock, (pthread_rwlock_t * L), (L))
KIV_RT_INOLTRA(Blocco, int, pthread_rwlock_wrlock, (pthread_rwlock_t * L), (L))
KIV_RT_INOLTRA(Blocco, int, pthread_cond_wait, (pthread_cond_t * C, pthread_mutex_t* M), (C, M))
KIV_RT_INOLTRA(Blocco, int, pthread_cond_timedwait,
               (pthread_cond_t * C, pthread_mutex_t* M, const struct timespec* T), (C, M, T))
KIV_RT_INOLTRA(Blocco, int, sem_wait, (sem_t * S), (S))
KIV_RT_INOLTRA(Blocco, int, sem_timedwait, (sem_t * S, const struct timespec* T), (S, T))
KIV_RT_INOLTRA(Attesa, int, nanosleep, (const struct timespec* T, struct timespec* R), (T, R))
KIV_RT_INOLTRA(Attesa, int, clock_nanosleep, (clockid_t C, int F, const struct timespec* T, struct timespec* R),
               (C, F, T, R))
KIV_RT_INOLTRA(Attesa, int, usleep, (useconds_t U), (U))
KIV_RT_INOLTRA(Scrittura, ssize_t, write, (int Fd, const void* B, size_t N), (Fd, B, N))
KIV_RT_INOLTRA(Scrittura, ssize_t, writev, (int Fd, const struct iovec* V, int N), (Fd, V, N))
KIV_RT_INOLTRA(Scrittura, ssize_t, pwrite, (int Fd, const void* B, size_t N, off_t O), (Fd, B, N, O))
KIV_RT_INOLTRA(Scrittura, int, fsync, (int Fd), (Fd))
KIV_RT_INOLTRA(Scrittura, int, fdatasync, (int Fd), (Fd))
KIV_RT_INOLTRA(Scrittura, size_t, fwrite, (const void* B, size_t S, size_t N, FILE* F), (B, S, N, F))
KIV_RT_INOLTRA(Scrittura, int, fputs, (const char* S, FILE* F), (S, F))
KIV_RT_INOLTRA(Scrittura, int, vfprintf, (FILE * F, const char* Fmt, va_list A), (F, Fmt, A))

int fprintf(FILE* F, const char* Fmt, ...)
{
    va_list A;
    va_start(A, Fmt);
    // Goes through the vfprintf hook above, which does the counting; a Conta here would count the
    // call twice.
    const int R = vfprintf(F, Fmt, A);
    va_end(A);
    return R;
}

int open(const char* P, int Flags, ...)
{
    static std::atomic<int (*)(const char*, int, ...)> Slot{nullptr};
    Conta(kiv::test::Scrittura);
    mode_t M = 0;
    // Callers pass a mode only when the flags can create a file. It is fetched as unsigned, and
    // without these bits M stays 0.
    if (Flags & (O_CREAT | O_TMPFILE)) {
        va_list A;
        va_start(A, Flags);
        M = static_cast<mode_t>(va_arg(A, unsigned));
        va_end(A);
    }
    return kiv::test::Reale(Slot, "open")(P, Flags, M);
}

int openat(int D, const char* P, int Flags, ...)
{
    static std::atomic<int (*)(int, const char*, int, ...)> Slot{nullptr};
    Conta(kiv::test::Scrittura);
    mode_t M = 0;
    if (Flags & (O_CREAT | O_TMPFILE)) {
        va_list A;
        va_start(A, Flags);
        M = static_cast<mode_t>(va_arg(A, unsigned));
        va_end(A);
    }
    return kiv::test::Reale(Slot, "openat")(D, P, Flags, M);
}

} // extern "C"

#endif
