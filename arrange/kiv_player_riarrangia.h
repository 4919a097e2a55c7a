// The re-arrangement of a song in one of the re-arranger's styles: the
// melody, lyrics, structure, introduction, riffs and counter-lines stay; the
// bass, the rhythmic chord parts and in most styles the drums are replaced
// by new drums, bass, piano and, by style, guitar, strings and brass, written
// bar by bar on the song's recognised chords into one new track.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "arrange/kiv_player_statoriarr.h"
#include "arrange/kiv_player_stili.h"
#include "arrange/kiv_player_tracciar.h"

namespace kiv {

// Re-arranges the song: OrigPath is the song the preparation started from
// (chords, bars and melody are read from it), WorkPath a copy of the current
// intermediate file, rewritten in place on success. MelodyMask: bit n for
// each channel n the user marked as guide or accompaniment (bit 9 is
// ignored); 0 lets the melody be found.
// True: BassChannel and PianoChannel are the new parts' channels and Report
// the summary. False: Report holds one failure text and WorkPath is as it
// was; the channels are -1 unless they had been chosen before the failure.
bool Riarrangia(const std::string& OrigPath, const std::string& WorkPath, TStileRiarrangiamento Style,
                uint16_t MelodyMask, int32_t& BassChannel, int32_t& PianoChannel, std::string& Report);

// The phases of a call, in their order, for the tests.
// Program + 1 of each channel's first live program change, 0 for none.
std::array<int32_t, 16> ProgrammiIniziali(const TTracceR& Tracks);
// Whether the style adds strings: not when a kept part already plays
// strings or pads.
bool ArchiVoluti(const TStatoRiarrangiamento& S);
// The channels of the new parts among the free ones; False, with bass and
// piano at -1, when there are not two. The channels taken lose what the
// song left on them (programs, controllers), so each new part plays its own
// instrument at its own level.
bool ScegliCanaliNuovi(TStatoRiarrangiamento& S);
// Programs, volumes and pans of the new parts at tick 0, and the piano's
// velocity scale.
void ImpostaNuoveParti(TStatoRiarrangiamento& S);
// What the bar phase made of each bar.
constexpr uint8_t BattutaResa = 0;       // new parts play in it
constexpr uint8_t BattutaVuota = 1;      // re-arranged, but no new part found a chord
constexpr uint8_t BattutaMantenuta = 2;  // the song keeps it
// After the bars, Bars holding one of those per bar: an empty bar gets back
// the song's own drums, bass, rhythm chords and strummed guitars that the
// re-arrangement removed there, a kept bar its strummed guitars; the
// channels a new part took over stay as they are.
void RipristinaBattuteVuote(TStatoRiarrangiamento& S, const std::vector<uint8_t>& Bars);
// The summary of a successful call.
std::string RapportoRiarrangiamento(const TStatoRiarrangiamento& S);

} // namespace kiv
