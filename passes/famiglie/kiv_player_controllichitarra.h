// Keyboard controller habits removed from guitar parts: modulation weakened,
// sustain lifted, a bend ramp before a note turned into a pre-bent start, a
// bend made in silence carried to the next note, bends under a chord centred.
#pragma once

#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Sorts the track and renumbers every event (Ordine = 4 x index). Count
// grows by one for each pre-bend made and each bend centred under a chord.
void SanificaControlliChitarra(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx,
                               int32_t& Count);

} // namespace kiv
