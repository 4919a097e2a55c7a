// Two pitch-bend filters for guitars: flicks of the wheel on clean guitars,
// and a short strong bend around the start of a note played in a chord or
// right after another note.
#pragma once

#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Removes every gesture (bends beyond 250 from the centre, up to the next
// one within it) shallower than 65 cents or shorter than 300 ms, with its
// return. Sorts the track first. Count grows by one per gesture removed.
void FiltraBendPulita(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx, int32_t& Count);

// Removes the strong bend excursion around a chord note's or a following
// note's start and starts the note at the centre instead. Sorts the track and
// renumbers it (Ordine = 4 x index). Count grows by one per excursion removed.
void TogliBendAttacco(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx, int32_t& Count);

} // namespace kiv
