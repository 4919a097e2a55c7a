// The parts a re-arrangement keeps, rebalanced to sit beside the new rhythm
// section: pianos matched to the guitar, guitars towards the centre, lighter
// Latin colours, quiet accompaniments lifted, riffs and intro parts levelled
// against the melody, twin parts split an octave apart, guitar and intro
// tails that ring into the rests, the accompaniment softer under the
// singing, and the style edits of the kept parts. Everything edits the run's
// Tracks in memory; only the style edits remove notes.
#pragma once

#include "arrange/kiv_player_statoriarr.h"
#include "arrange/kiv_player_tracciar.h"

namespace kiv {

// Right after the channel roles: levels, pans, Latin colours, the levels
// against the melody, octave splits, tails and swells. Source is the song
// as the pipeline received it (nullptr when it could not be read): the
// melody's first entry is taken from it.
void BilanciaPartiMantenute(TStatoRiarrangiamento& S, const TTracceR* Source);

// Once the melody grid exists: kept parts softer where the melody sings,
// high piano notes brighter where it does not. Nothing without a valid grid.
void BilanciaSottoIlCanto(TStatoRiarrangiamento& S);

// After the answer phrases: guitar pans again (melody included), then the
// style's edits (swing, muted strummed guitars, joined piano re-strikes,
// plain grand piano). Every track is sorted again, so what an edit moved
// is written at its new place and what it left keeps its timing.
void RifinisciPartiMantenute(TStatoRiarrangiamento& S);

} // namespace kiv
