// Wind phrasing of the family pass, on the note pairs that the note-length
// shaping left (kiv_player_durate.h): close notes pulled toward the velocity
// before them and slurred into each other, and short chromatic runs into a
// held note replaced by the held note alone, gliding up when the run rises.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"
#include "passes/famiglie/kiv_player_durate.h"

namespace kiv {

// Order keys of the events written here: after everything read from a file
// at the same tick, the moved note first.
namespace ordine {
constexpr int32_t NotaGlissata = 2147483607;    // a run's target note-on, moved to the run's start
constexpr int32_t NotaInBend = 2147483617;      // a run's note event turned into a pitch bend
constexpr int32_t BendGlissato = 2147483627;    // a pitch bend added by AggiungiBend
} // namespace ordine

// Appends a pitch bend (Value held to 0..16383) to the track. The indices
// of the events already there, and so the note pairs, stay valid.
void AggiungiBend(TArrayEventi& Track, uint8_t Channel, int64_t Tick, int32_t Value);

// Velocity smoothing along the line and slurs between close notes of
// different keys.
void LevigaVelocita(TArrayEventi& Track, const TCoppieNote& Coppie, const TContestoTempo& Tempo);

// Runs of two or three semitone steps in one direction, each onset within
// 60 ticks of the one before, into a note held longer than 60: the notes
// of the run go (their events become repeats of the bend in force) and the
// held note starts at the run's first onset; a rising run glides up to it
// in pitch bends sized by the channel's bend range. A run with a bend of
// its own is left alone.
void GlissatiCromatici(TArrayEventi& Track, uint8_t Channel, const TCoppieNote& Coppie, const TContestoTempo& Tempo);
// The same on the channel's events IndiciCanale (from IndiciPerCanale).
void GlissatiCromatici(TArrayEventi& Track, const std::vector<size_t>& IndiciCanale, uint8_t Channel,
                       const TCoppieNote& Coppie, const TContestoTempo& Tempo);

// Both of the above, for a wind channel (first program 56..87, 'F' in the
// family mask); nothing for any other.
void FraseggioFiati(TArrayEventi& Track, uint8_t Channel, int32_t PrimoProgramma, const TCoppieNote& Coppie,
                    const TContestoTempo& Tempo);

// The note work of the family pass on one track, channel by channel (one
// done before the next begins): pairing and length shaping with the guitar
// treatments (CorreggiDurateCanale), then the wind phrasing above on the
// same pairs. Indexes the track once instead of walking it per channel.
void CorreggiNoteTraccia(TArrayEventi& Track, const std::array<int32_t, 16>& PrimiProgrammi,
                         const std::array<TProfiloFamiglia, 16>& Profili, const TContestoTempo& Tempo);
// The same on the track's index Indici (from IndiciPerCanale).
void CorreggiNoteTraccia(TArrayEventi& Track, const TIndiciPerCanale& Indici,
                         const std::array<int32_t, 16>& PrimiProgrammi,
                         const std::array<TProfiloFamiglia, 16>& Profili, const TContestoTempo& Tempo);

} // namespace kiv
