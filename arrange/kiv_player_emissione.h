// The note emitters of a re-arrangement run and the tests they share: grid
// steps to ticks, the run's random sequence, notes written into the new
// track, semitone clashes with the top line, where the melody sings and
// where an answer phrase plays, and quick diatonic piano runs. All of them
// work on the run's state and nothing else.
#pragma once

#include <cstdint>

#include "arrange/kiv_player_statoriarr.h"

namespace kiv {

// Priorities of the new track's events on one tick: note-offs, then set-up
// events (programs, controllers), then note-ons.
constexpr int32_t PrioritaNoteOff = 0;
constexpr int32_t PrioritaImpostazione = 1;
constexpr int32_t PrioritaNoteOn = 2;

// BarStart + Division * Step div 12 (truncating).
int64_t TickDaPasso(const TStatoRiarrangiamento& S, int32_t Step);

// One step of the run's random sequence (31-bit linear congruential,
// multiplier 1103515245, increment 12345); returns RandomState shr 8.
int64_t EstraiCasuale(TStatoRiarrangiamento& S);

// Velocity moved by -3..+3 with one draw, limited to 1..127.
int32_t VelocitaUmanizzata(TStatoRiarrangiamento& S, int32_t Velocity);

// Writes one note into the new track: at least one tick long, a piano note
// in Rock an octave up while that stays at 108 or below, the velocity
// humanised. Counts it in NotesAdded and LastTick. A channel outside 0..15
// or a key outside 0..127 writes nothing.
void AggiungiNota(TStatoRiarrangiamento& S, int32_t Channel, int32_t Key, int32_t Velocity, int64_t Start,
                  int64_t End);

// A semitone (or major seventh) between Key and the top line in some cell
// of [Start, End). False without a valid grid.
bool ScontroConMelodia(const TStatoRiarrangiamento& S, int32_t Key, int64_t Start, int64_t End);

// AggiungiNota on the piano channel, unless the key clashes with the top line.
void AggiungiNotaSenzaScontro(TStatoRiarrangiamento& S, int32_t Key, int32_t Velocity, int64_t Start,
                              int64_t End);

// The melody sings in the cell of Tick (short rests count as sung).
bool MelodiaAttiva(const TStatoRiarrangiamento& S, int64_t Tick);

// Tick lies in an answer phrase.
bool DentroRisposta(const TStatoRiarrangiamento& S, int64_t Tick);
// Records the answer phrase [Start, End).
void AggiungiFraseRisposta(TStatoRiarrangiamento& S, int64_t Start, int64_t End);

// The chord sounding at a grid step of the current bar (AccordoAlTick, with
// the Latin styles' hold of the last chord), -1 for none.
int32_t AccordoAlPasso(const TStatoRiarrangiamento& S, int32_t Step);
// The Latin styles keep the last chord over a span without one.
bool StileLatinoRun(TStileRiarrangiamento Style);

// Raised by octaves while below Low, then lowered while above High.
int32_t PiegaOttava(int32_t Key, int32_t Low, int32_t High);

// A run of Count piano notes every half beat from StartStep, from the chord's
// voicing tone ToneIndex (72..79 going down, 60..67 going up), walking the
// song key's scale. Nothing without a chord at StartStep.
void ScalaVeloce(TStatoRiarrangiamento& S, int32_t StartStep, int32_t Count, int32_t ToneIndex, bool Downward,
                 int32_t Velocity);

} // namespace kiv
