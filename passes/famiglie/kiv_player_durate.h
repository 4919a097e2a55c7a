// Note lengths of the family pass, on one track sorted by tick and order
// key: re-struck notes closed where they are struck again, and note-offs
// moved by the channel's family (legato, shortest lengths, pad release,
// clean guitars ringing, driven guitars without overlaps).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// One note: the indices in the track of its note-on and of the note-off
// that closes it.
struct TCoppiaNota {
    size_t On = 0;
    size_t Off = 0;
};
using TCoppieNote = std::vector<TCoppiaNota>;

// On every melodic channel, a key struck again while it sounds has its
// earlier notes closed just before the new note-on (a note-off of velocity
// 64), and the note-offs that belonged to them are dropped; only when enough
// note-offs of the key follow to close them all. The track is rebuilt and
// sorted after each channel that got a note-off; Cancella (the track's delete
// flags) is one 0 per event afterwards. Nothing happens without 'R' in the
// family mask.
void RiparaNoteRibattute(TArrayEventi& Track, std::vector<uint8_t>& Cancella);

// The channel messages of a track by channel, as indices in array order,
// so that the work on one channel does not walk the others' events.
using TIndiciPerCanale = std::array<std::vector<size_t>, 16>;
void IndiciPerCanale(const TArrayEventi& Track, TIndiciPerCanale& Indici);

// RiparaNoteRibattute, leaving Indici the IndiciPerCanale of the track as it
// ends (also without 'R'), for the note work that follows.
void RiparaNoteRibattute(TArrayEventi& Track, std::vector<uint8_t>& Cancella, TIndiciPerCanale& Indici);

// The notes of Channel, each note-off closing the latest note-on of its key,
// in the order of their onsets (notes starting together keep the order of
// their note-offs). The second form walks only the channel's events.
void AccoppiaNote(const TArrayEventi& Track, uint8_t Channel, TCoppieNote& Coppie);
void AccoppiaNote(const TArrayEventi& Track, const std::vector<size_t>& IndiciCanale, TCoppieNote& Coppie);

// Moves note-offs by the family profile: legato gaps closed, shortest
// lengths, the pads' release. Gaps of 0 or less are never touched.
void ModellaDurate(TArrayEventi& Track, const TCoppieNote& Coppie, const TProfiloFamiglia& Profilo,
                   const TContestoTempo& Tempo);

// Clean guitar: arpeggio notes ring until their key returns (at most a beat
// and a half), long notes before half a beat of silence ring longer.
void RisuonaChitarraPulita(TArrayEventi& Track, const TCoppieNote& Coppie, const TContestoTempo& Tempo);

// Driven guitar: a note that still sounds when the next one (not a chord
// note) starts ends there, its note-off sorting just before that note-on.
void TagliaSovrapposizioniDistorte(TArrayEventi& Track, const TCoppieNote& Coppie, const TContestoTempo& Tempo);

// All of the above for one channel, by its first program and profile: pairs
// its notes into Coppie, shapes them, lets a clean guitar (24..27) ring and
// cuts a driven guitar's (29, 30) overlaps. False, with Coppie empty, for the
// drum channel and a profile without Legato, DurataMinima or RilascioPad.
bool CorreggiDurateCanale(TArrayEventi& Track, uint8_t Channel, int32_t PrimoProgramma,
                          const TProfiloFamiglia& Profilo, const TContestoTempo& Tempo, TCoppieNote& Coppie);
// The same on the channel's events IndiciCanale (from IndiciPerCanale).
bool CorreggiDurateCanale(TArrayEventi& Track, const std::vector<size_t>& IndiciCanale, uint8_t Channel,
                          int32_t PrimoProgramma, const TProfiloFamiglia& Profilo, const TContestoTempo& Tempo,
                          TCoppieNote& Coppie);

} // namespace kiv
