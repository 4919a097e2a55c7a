// Whole-song dynamics of the family pass: winds and chromatic percussion sit
// inside the arrangement's velocities instead of on top of them. Only
// note-on velocities change.
#pragma once

#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"
#include "passes/famiglie/kiv_player_fiati.h"

namespace kiv {

// The average of the mean velocities of the ordinary channels: not the drum
// channel, not in MaskA or MaskB, at least 8 note-ons, not flat
// (CanaliVelocityPiatta). 0 when there is none.
double VelocitaContesto(const TTracceMidi& Tracks, const TMascheraCanali& MaskA, const TMascheraCanali& MaskB);

// The three below read the song's note-on velocities from Census
// (CensisciVelocita of Tracks) and keep it so, each correcting the channels
// whose velocities it changed, so that one census serves them all in turn.

// Brass and reeds (WindMask) no louder on average than the context, and a
// quarter softer within two beats after a sung syllable. PercMask is left
// out of the context. Count grows by one per channel brought down.
void DinamicaFiati(TTracceMidi& Tracks, const TMascheraCanali& WindMask, const TMascheraCanali& PercMask,
                   int32_t& Count, int64_t Division, TCensimentoVelocita& Census);

// Chromatic percussion (PercMask) at no more than 60 % of the context.
// Count grows by one per channel brought down.
void DinamicaPercussioni(TTracceMidi& Tracks, const TMascheraCanali& PercMask, int32_t& Count,
                         TCensimentoVelocita& Census);

// Four or more wind channels (SectionMask) playing: every wind softer, the
// more of them the softer, its loudest velocities compressed. Count grows by
// the number of channels counted.
void ScalaSezioneFiati(TTracceMidi& Tracks, const TMascheraCanali& SectionMask, int32_t& Count,
                       TCensimentoVelocita& Census);

// Each of the three on a census of its own.
void DinamicaFiati(TTracceMidi& Tracks, const TMascheraCanali& WindMask, const TMascheraCanali& PercMask,
                   int32_t& Count, int64_t Division);
void DinamicaPercussioni(TTracceMidi& Tracks, const TMascheraCanali& PercMask, int32_t& Count);
void ScalaSezioneFiati(TTracceMidi& Tracks, const TMascheraCanali& SectionMask, int32_t& Count);

} // namespace kiv
