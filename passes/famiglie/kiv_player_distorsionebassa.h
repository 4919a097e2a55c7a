// A driven guitar that plays almost only low notes becomes a clean guitar,
// softer and with more reverb: on the whole song, a channel counting as one
// whichever tracks hold its events.
#pragma once

#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// A channel of Mask (never index 9) with at least 20 note-ons, 90 % of them
// on key 45 or below: its program changes to 29 or 30 become 27, all its
// velocities are halved (at least 1) and its reverb sends are raised to 100.
// Count grows by the number of channels changed.
void DistorsioneBassa(TTracceMidi& Tracks, const TMascheraCanali& Mask, int32_t& Count);

} // namespace kiv
