// The test program's hooks on the allocator, the blocking locks, the sleeps
// and the writes of the whole process: each call is counted under the
// calling thread's real-time zone (engine/kiv_player_temporeale.h).
#pragma once

#include <cstdint>

#include "engine/kiv_player_temporeale.h"

namespace kiv::test {

struct TConteggioZona {
    uint64_t Allocazioni = 0;  // allocator calls: malloc, calloc, realloc, free, aligned (new and delete too)
    uint64_t Blocchi = 0;      // mutex and rwlock locks, condition and semaphore waits (try-locks are free)
    uint64_t Attese = 0;       // sleeps
    uint64_t Scritture = 0;    // open, write, fsync and stdio output
};

// True when the hooks stand in front of the C library (not under a
// sanitizer's allocator).
bool HookTempoRealeAttivi();

TConteggioZona ConteggioZona(TZonaTempoReale Zona);
void AzzeraConteggi();

// The call stack of the first counted call made in our zone since the last
// AzzeraConteggi, written to standard error; nothing when there was none.
void StampaPrimaViolazione();

} // namespace kiv::test
