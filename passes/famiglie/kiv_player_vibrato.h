// Vibrato regeneration of the family pass: a sustained note whose bends
// wobble gets a regular vibrato in their place, one whose bends make a single
// large scoop or fall gets it reduced. Notes without such bends keep them.
#pragma once

#include <cstdint>
#include <vector>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Order keys of the bends added here (plus the length of the added-bend list
// after appending): after the events read at the same tick, a closing bend
// after a vibrato point.
namespace ordine {
constexpr int32_t BendVibrato = 4'000'000;
constexpr int32_t BendFinale = 5'000'000;
} // namespace ordine

// A vibrato point (Value held to 0..16383) appended to the track's
// added-bend list.
void AggiungiBendVibrato(TArrayEventi& BendAggiunti, uint8_t Channel, int64_t Tick, int32_t Value);
// A closing bend (a value read from the song) appended to the list.
void AggiungiBendFinale(TArrayEventi& BendAggiunti, uint8_t Channel, int64_t Tick, int32_t Value);

// Scans the sorted track's channels of Mask (those whose profile has
// Vibrato) note by note. Bends that follow the first eighth of a held note
// and wobble (four turns over more than 300) are set to the bend at the
// note's start; from a third into a note longer than 0.45 s they are
// dropped (Cancella) and a vibrato of about 5.5 Hz is added in BendAggiunti,
// 490 units deep at a bend range of two semitones and as many cents at any
// other, for some 25 minutes of a note at most. A single excursion of more
// than 3000 that comes back is cut to 60 %.
void RigeneraVibrato(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Tempo,
                     std::vector<uint8_t>& Cancella, TArrayEventi& BendAggiunti);

} // namespace kiv
