// Bass parts without pitch bends: a note held mostly on another semitone
// is rewritten to it, then every bend off the centre is centred.
#pragma once

#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// In place (after sorting the track); no event is added or removed. Count
// grows by one for every note re-keyed and every bend centred.
void CorreggiBasso(TArrayEventi& Track, const TMascheraCanali& Mask, int32_t& Count, const TContestoTempo& Ctx);

} // namespace kiv
