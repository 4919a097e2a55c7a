// Harmony helpers of the re-arranger: the chord sounding at a tick, the
// tones of each chord type, bass keys, close voicings, and the programs of
// the new bass and comping parts.
#pragma once

#include <cstdint>
#include <vector>

#include "arrange/kiv_player_accordi.h"
#include "arrange/kiv_player_stili.h"

namespace kiv {

// Set by the driver once a song's chords are known: True in the Latin
// styles, where a span without a recognised chord keeps the last one.
extern thread_local bool StileLatino;

// Index of the chord sounding at Tick, -1 in a gap or on a no-chord span
// (in the Latin styles: the nearest earlier recognised chord). Chords are
// sorted by Inizio.
int32_t AccordoAlTick(const TAccordiV2& Chords, int64_t Tick);
int32_t AccordoAlTick(const TAccordiV2& Chords, int64_t Tick, bool Latin);

// Semitones above the root; an unknown type counts as major.
int32_t TerzaAccordo(int32_t Tipo);
int32_t QuintaAccordo(int32_t Tipo);
// The seventh or sixth, -1 for the types without a fourth voice.
int32_t QuartaVoceAccordo(int32_t Tipo);

// General MIDI programs (from 0) of the new parts of a style; a value
// outside the styles gets finger bass and grand piano.
int32_t ProgrammaBasso(TStileRiarrangiamento Style);
int32_t ProgrammaAccompagnamento(TStileRiarrangiamento Style);

// The bass key of a pattern degree: 0 root (the bass of an inversion), 1
// third, 2 fifth, 3 sixth, 4 octave; 36..52, the octave up to 59.
int32_t NotaBasso(const TAccordoV2& Chord, int32_t Degree);

// Root, third, fifth and the fourth voice where the type has one, each in
// 55..66; a tone a semitone under another drops an octave.
void VoicingAccordo(std::vector<int32_t>& Notes, const TAccordoV2& Chord);

} // namespace kiv
