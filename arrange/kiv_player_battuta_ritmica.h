// One bar of a re-arrangement: its character (introduction, loud section,
// crash, drum fill, busy harmony), the style's patterns adapted to it, and
// the new drums and bass written on the song's chords. The piano and the
// extra parts of the same bar follow from kiv_player_battuta_accordi.
#pragma once

#include <cstdint>

#include "arrange/kiv_player_pattern.h"
#include "arrange/kiv_player_statoriarr.h"

namespace kiv {

// The bar being rendered.
struct TBattutaRiarr {
    int32_t Indice = 0;       // bar index
    int32_t L = 0;            // length in grid steps: 48, 36 or 72
    int32_t BeatSteps = 12;   // 18 in 12/8
    bool Busy = false;        // chords change fast here or in the bar before
    bool Intro = false;       // before the singing starts
    bool Loud = false;        // in a loud 8-bar section
    bool Crash = false;
    bool Fill = false;
    bool GuitarOnly = false;  // Bossa nova intro opening on the guitar alone
    bool BarHasNotes = false; // a drum, bass or piano note found a chord
    TPattern Drums, Bass, Comp;
};

// Renders bar Bar of the song into the new track and counts it in
// BarsWithNotes when one of its notes found a chord. A bar of an unsupported
// meter gets nothing; a bar the song keeps gets only the Latin intro
// additions. Bars are rendered in order: each one reads what the one before
// left in the state.
void RiarrangiaBattuta(TStatoRiarrangiamento& S, int32_t Bar);

// The steps of an active bar, in the order RiarrangiaBattuta runs them.
// The bar's own busy mark: a semitone root move or three chord changes
// between its eighths.
bool ArmoniaFitta(const TStatoRiarrangiamento& S, int32_t Bar, int32_t L);
// Flags, patterns and their dynamics; sets CompScale for the bar.
void PreparaBattuta(TStatoRiarrangiamento& S, TBattutaRiarr& B);
void BatteriaBattuta(TStatoRiarrangiamento& S, TBattutaRiarr& B);
void BassoBattuta(TStatoRiarrangiamento& S, TBattutaRiarr& B);

} // namespace kiv
