/*
 * Draws come from one Mersenne Twister seeded lazily: setting a seed only stores it and raises a
 * flag, and the next draw of either kind restarts the sequence.
 */
#include "model/kiv_player_random.h"

#include <random>

namespace kiv {

namespace {
// Used by the preparation on the main thread only.
int32_t Seme = 0;
bool DaInizializzare = true;
std::mt19937 Generatore;

uint32_t Prossimo()
{
    if (DaInizializzare) {
        Generatore.seed(static_cast<uint32_t>(Seme));
        DaInizializzare = false;
    }
    return static_cast<uint32_t>(Generatore());
}
} // namespace

void ImpostaSemeRandom(int32_t Seed)
{
    Seme = Seed;
    DaInizializzare = true;
}

int32_t SemeRandom() { return Seme; }

int32_t Random(int32_t N)
{
    if (N <= 0) return 0;
    // The upper half of the 64-bit product does the scaling: a draw of 2^31 with N = 10 gives 5.
    return static_cast<int32_t>((uint64_t(Prossimo()) * uint64_t(N)) >> 32);
}

double Random() { return Prossimo() / 4294967296.0; }

} // namespace kiv
