// The one process-wide random generator of the preparation: MT19937.
#pragma once

#include <cstdint>

namespace kiv {

// Sets the seed; the next draw restarts the sequence from it (read as an
// unsigned 32-bit number). The process starts with seed 0.
void ImpostaSemeRandom(int32_t Seed);
int32_t SemeRandom();

// floor(u * n / 2^32) for n > 0, 0 for n <= 0.
int32_t Random(int32_t N);
// u / 2^32, in [0, 1).
double Random();

} // namespace kiv
