// The song track by track, for the analyses that need to know which track
// an event came from.
#pragma once

#include <cstdint>
#include <string>

#include "model/kiv_player_midifile.h"

namespace kiv {

// Loads Path into one event list per track chunk, in file order (ticks from
// the start of the track, Ordine = index in the track). Stricter than
// CaricaMidi: a header that is short, not "MThd", SMPTE or of division 0, or
// a declared track that is missing, fails the whole load. Chunks other than
// "MTrk" are not MIDI and are passed over. On False the outputs are to be
// ignored.
bool CaricaTracce(const std::string& Path, TTracceMidi& Tracks, int32_t& Division);

} // namespace kiv
