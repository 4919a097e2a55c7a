// Pad parts that use the pitch wheel: bends centred, each pitch a note held
// for a while under a bend turned into a note of its own, and long tones
// given a gentle synthetic vibrato when nothing else of the channel overlaps.
#pragma once

#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// A masked channel whose bends all stay within 100 of the centre is left
// alone. The track is sorted before and after. Counts nothing.
void DerivaPad(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx);

} // namespace kiv
