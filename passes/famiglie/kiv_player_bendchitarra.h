// Tidying of guitar pitch-bend gestures in one sorted track, in place: only
// the values of existing bends change.
#pragma once

#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Centres every gesture deeper than 3.5 semitones at the range in force.
void TogliBendEccessivi(TArrayEventi& Track, const TMascheraCanali& Mask);

// Centres every gesture (bends between two exact centres) that never leaves
// a quarter of a semitone around the centre.
void TogliBendPiccoli(TArrayEventi& Track, const TMascheraCanali& Mask);

// Brings a bend held for HoldTicks or more to the nearest whole semitone,
// halves a shallow wobble, evens out a vibrato on top of a held bend.
void SmussaBend(TArrayEventi& Track, const TMascheraCanali& Mask, int64_t HoldTicks);

} // namespace kiv
