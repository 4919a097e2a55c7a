// The song-wide context of a re-arrangement run: a grid of sixteenth cells
// telling where the melody sings and its highest note in each (the top line
// new notes are tested against), short piano answers in the longer rests of
// the singing, the energy of every bar and the loud 8-bar sections, the bar
// where the singing starts, and a motif taken from a Latin introduction. Each
// step writes into the run's state at its own point of the run.
#pragma once

#include <cstdint>
#include <string>

#include "arrange/kiv_player_statoriarr.h"

namespace kiv {

// The bar holding Tick: the last one starting at or before it, bar 0 for a
// tick before the first; -1 when the song has no bars.
int32_t BattutaDelTick(const TStatoRiarrangiamento& S, int64_t Tick);

// The grid from the melody channels (MelodyMask) of the source file: cells
// of Division div 4 ticks (wider when the song would need more than
// MaxCelleMelodia), a note marking the cells from its start to its end,
// both included, and rests shorter than a beat between sung cells filled.
// GridValid stays False when the file cannot be read or its division is not
// the bar map's.
void CostruisciGrigliaMelodia(TStatoRiarrangiamento& S, const std::string& SourcePath);
void CostruisciGrigliaMelodia(TStatoRiarrangiamento& S, const TTracceR& Source, uint16_t SourceDivision);

// The kept piano notes of key 66 and up (melody channels included) join the
// top line, so new parts do not rub against them either.
void PianoAltoNellaLinea(TStatoRiarrangiamento& S);

// Two-note piano answers in every other rest of 10 cells or more that
// follows 8 sung cells and ends in singing, in active 4/4 bars with a chord;
// each on an instrument drawn for the song. Always makes the two draws of
// the song's instruments, so the random sequence stays in step.
void FrasiRisposta(TStatoRiarrangiamento& S);

// BarAccompaniment (the song's own accompaniment, replaced notes included),
// BarTotal (what is left, melody included, drums left out) and MeanBarTotal.
void EnergieBattute(TStatoRiarrangiamento& S);

// The 8-bar sections at least 10 % louder than the median section; none
// when fewer than three sections have an accompaniment at all.
void SezioniForti(TStatoRiarrangiamento& S);

// FirstSungBar: the bar of the first sung cell, -1 without one.
void PrimaBattutaCantata(TStatoRiarrangiamento& S);

// HighBar, and in the Latin styles the motif of up to 8 high accompaniment
// notes from the first intro bar reaching key 84; then the comping scale
// halved when a guitar arpeggio is kept, and fixed as BaseCompScale.
void MotivoIntroduzione(TStatoRiarrangiamento& S);

} // namespace kiv
