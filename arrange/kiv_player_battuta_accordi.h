// The piano part and the extra parts (guitar, strings, brass) of one bar of
// a re-arrangement: a comping figure drawn for pairs of bars, kept out of
// the answer phrases and softer under the singing; arpeggios, runs and the
// song's own intro motif in Latin introductions; held string chords; disco
// stabs and hits; rock power chords.
#pragma once

#include <cstdint>

#include "arrange/kiv_player_battuta_ritmica.h"
#include "arrange/kiv_player_statoriarr.h"

namespace kiv {

// The additions to an introduction bar the song keeps (Latin styles only).
void IntroMantenutaBattuta(TStatoRiarrangiamento& S, int32_t Bar, int32_t L);

// The piano and extra parts of an active bar prepared by PreparaBattuta,
// after its drums and bass.
void AccordiBattuta(TStatoRiarrangiamento& S, TBattutaRiarr& B);

// The steps of AccordiBattuta, in its order.
// The comping figure 0..6 of the bar; draws from the random sequence.
int32_t FiguraBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B);
void PianoBattuta(TStatoRiarrangiamento& S, TBattutaRiarr& B, int32_t Figure);
void MotivoIntroBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B);
void ArpeggioLatinoBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B);
void CorsaLatinaBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B);
void ArchiBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B);
void DiscoBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B);
void RockBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B);

} // namespace kiv
