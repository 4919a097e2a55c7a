// What the re-arranger learns from the song it keeps, and the style edits it
// makes to the kept parts: a fallback melody finder, the riff channels, the
// first tempo, swing, muted strummed guitars and joined piano re-strikes.
// All work on the track image in memory; the edits only set Cancellato or
// change Tick, and the caller sorts the tracks again. The drum channel
// (index 9) is never looked at or changed.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "arrange/kiv_player_battute.h"
#include "arrange/kiv_player_tracciar.h"

namespace kiv {

// The first program of each channel (its first two-byte program change,
// tracks and events in order), -1 where there is none.
std::array<int32_t, 16> PrimiProgrammi(const TTracceR& Tracks);

// The highest channel that plays one note at a time (at least 32 notes, a
// mean key of 55 or more, 85 % of its sixteenths single), not a guitar or
// bass; -1 when none, and for a song too long for the sixteenth grid.
int32_t CanaleMelodiaRiserva(const TTracceR& Tracks, uint16_t Division);

// Bit n set for each channel n that plays a short high figure over and over
// (at least 32 notes, mean key 62 or more, a quarter of them repeating the
// key before, mostly single, at most 10 notes per four beats).
uint16_t MascheraRiff(const TTracceR& Tracks, uint16_t Division);

// Beats per minute of the first non-zero tempo event, 0 when none.
double PrimoTempoBpm(const TTracceR& Tracks);

// Swings the channels that play straight in the 4/4 and 3/4 bars among the
// first BarCount bars (the last of them excepted): the first half of each
// beat is stretched to two thirds, the second squeezed into the last third.
void IstogrammaAttacchi(TTracceR& Tracks, const TMappaBattute& Bars, int32_t BarCount, int32_t Division);

// Deletes the notes of the strummed guitar channels outside Mask.
// FirstProgramPlusOne: per channel the first program + 1, 0 for none.
void SilenziaChitarreRitmiche(TTracceR& Tracks, uint16_t Division, std::span<const int32_t> FirstProgramPlusOne,
                              uint16_t Mask);

// Joins a piano note struck again within 0.6 of a beat of its release into
// one held note, on the piano channels outside Mask.
void LegaRibattutePiano(TTracceR& Tracks, uint16_t Division, std::span<const int32_t> FirstProgramPlusOne,
                        uint16_t Mask);

} // namespace kiv
