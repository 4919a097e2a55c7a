// Two checks of the family pass's per-track stage on guitars: re-attacks of
// a driven guitar that are bend artefacts or stutters, and suspended chords
// that clash with the third the rest of the song plays.
#pragma once

#include <cstdint>
#include <vector>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Joins a note with the re-attack of its key that follows within MaxGap
// ticks when a bend is held across it, the gap is at most ShortGap, or the
// first note is shorter than ShortNote: the first note-off and the second
// note-on get their delete flag set (1). Flagged events are ignored; the
// track itself is not changed. Does nothing when the track has more events
// than Cancella has flags.
void UnisciRibattuti(const TArrayEventi& Track, const TMascheraCanali& Mask, std::vector<uint8_t>& Cancella,
                     int64_t MaxGap, int64_t ShortGap, int64_t ShortNote);

// A chord of root, fourth and fifth (struck within Window ticks) on a masked
// channel, while another channel of the song sounds a third of that root
// within Division ticks of it, gets its fourth lowered to that third (the
// minor one unless only the major one sounds). The song is TracceGlobali,
// or Track alone when that is empty. Keys change in place.
void ControllaRaddoppi(TArrayEventi& Track, const TMascheraCanali& Mask, int64_t Window, int64_t Division);

} // namespace kiv
