// A guitar or bass sliding into a chord: quick short approach chords a
// semitone or a tone from each other, landing on a held chord. The approach
// is dropped and the landing chord sounds from where the slide began.
#pragma once

#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Count grows by one for every note removed.
void SlideAccordi(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx, int32_t& Count);

} // namespace kiv
