// The one-bar drum, bass and comping patterns of the re-arranger's styles.
// Time inside a pattern counts steps of a twelfth of a quarter note: a
// sixteenth is 3 steps, an eighth 6, a swung eighth falls on step 8.
#pragma once

#include <cstdint>
#include <vector>

#include "arrange/kiv_player_stili.h"

namespace kiv {

constexpr int32_t PassiPerQuarto = 12;

// Drum key that marks a side stick of the alternate bar: played as key 37
// in every second bar in place of the plain key-37 entries.
constexpr int32_t NotaSideStickAlterna = 1037;

// One pattern note.
struct TNotaPat {
    int32_t Passo = 0;     // step from the start of the bar
    int32_t Durata = 0;    // length in steps
    int32_t Velocita = 0;  // 1..127
    int32_t Nota = 0;      // drums: percussion key (or NotaSideStickAlterna);
                           // bass: degree 0..4 for NotaBasso; comping: 0
};

// Entries in the order the driver plays them.
using TPattern = std::vector<TNotaPat>;

void AggiungiNotaPat(TPattern& Pattern, int32_t Step, int32_t Length, int32_t Velocity, int32_t Note);

// Steps in a bar: 48 for 4/4, 36 for 3/4, 72 for 12/8; 0 for any other
// meter, which is not re-arranged.
int32_t LunghezzaBattuta(int32_t Numerator, int32_t DenominatorExponent);

// The patterns of a style for a bar of BarLength steps. Pop veloce, Blues
// shuffle, Ballad, Disco and House have 4/4, 3/4 and 12/8 sets (the 4/4 set
// serves any other length); the others play 4/4 only (Reggae also 3/4) and
// borrow Pop veloce's set in other meters. A value outside the styles gives
// three empty patterns.
void CostruisciPattern(TStileRiarrangiamento Style, int32_t BarLength, TPattern& Drums, TPattern& Bass,
                       TPattern& Comping);

} // namespace kiv
