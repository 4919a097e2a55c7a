// Quick chains of single notes a semitone or a tone apart, turned into one
// sustained note whose pitch slides by pitch bend; a chain that runs into a
// chord is dropped and the chord struck where the chain began.
#pragma once

#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Sorts the track and renumbers every event (Ordine = 4 x index). Count
// grows by the number of notes absorbed into slides or chords.
void SlideNote(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx, int32_t& Count);

} // namespace kiv
