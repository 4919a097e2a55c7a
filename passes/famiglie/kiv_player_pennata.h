// Fast picked single-note guitar passages, made to sound played: semitone
// ornaments removed, long step-wise runs thinned, filler notes of ornamented
// runs softened (or removed where another guitar doubles the run), and the
// remaining notes joined legato. Chords are never touched.
#pragma once

#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Count grows by one for every note removed.
void Pennata(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx, int32_t& Count);

} // namespace kiv
