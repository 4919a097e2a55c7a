// What the guitar, bass and pad corrections read alike from one track: a
// channel's events, its notes, its pitch bends with the range in force, and
// the rebuild of a track from delete flags and added events.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

inline bool NotaAccesa(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }
inline bool NotaSpenta(const TEventoMidi& E) { return E.Stato == 0x80 || (E.Stato == 0x90 && E.Dato2 == 0); }
inline bool NotaQualsiasi(const TEventoMidi& E) { return E.Stato == 0x80 || E.Stato == 0x90; }
inline bool Bend(const TEventoMidi& E) { return E.Stato == 0xE0; }
inline int TastoNota(const TEventoMidi& E) { return E.Dato1 & 0x7F; }
inline bool EventoDiCanale(const TEventoMidi& E) { return E.Stato >= 0x80 && E.Stato < 0xF0; }

// A masked entry of a channel mask; index 9 (drums) never is.
inline bool CanaleInMaschera(const TMascheraCanali& Mask, int Ch) { return Ch != 9 && Mask[size_t(Ch)]; }

// No channel but the drum channel, or none at all, is in the mask.
bool MascheraVuota(const TMascheraCanali& Mask);

// Indices of each masked channel's messages in track order (empty for the
// other channels), so that a correction scans its channels without walking
// the whole track for each of them.
using TEventiPerCanale = std::array<std::vector<int32_t>, 16>;
TEventiPerCanale EventiPerCanale(const TArrayEventi& Track, const TMascheraCanali& Mask);

// One note of a channel. Off is -1 while no note-off closed it; Fine is then
// Inizio.
struct TNotaCanale {
    int32_t On = -1;
    int32_t Off = -1;
    int64_t Inizio = 0;
    int64_t Fine = 0;
    int32_t Tasto = 0;
    int32_t Velocita = 0;
};

// How a note-off finds its note among several open ones of its key.
enum class TAbbinamento {
    Ultima,  // the latest note-on of the key; an earlier one stays open for good
    Coda,    // the oldest open note-on of the key first
};

// Every note-on of the channel (Indici from EventiPerCanale) in track order,
// closed by the key's note-offs as Abbinamento says.
std::vector<TNotaCanale> NoteCanale(const TArrayEventi& Track, const std::vector<int32_t>& Indici,
                                    TAbbinamento Abbinamento);

// The range tracker of the bass and pad corrections: an NRPN number (CC 98
// or 99) deselects RPN 0, so that its data entry never sets the range.
void AggiornaRangeBendNrpn(TRangeBend& Range, const TEventoMidi& E);

// A channel's pitch bends in track order, with their pitch in semitones
// (Range x offset / 8192 in single precision, the range in force there).
struct TCampioniBend {
    std::vector<int64_t> Tick;
    std::vector<double> Semitoni;
    std::vector<int32_t> Range;

    // The offset of the last bend at or before T; 0 before the first.
    double SemitoniA(int64_t T) const;
    // The range stored with that bend; 2 before the first or when not positive.
    int32_t RangeA(int64_t T) const;
    // Index of the first bend strictly after T.
    size_t PrimoDopo(int64_t T) const;
};
TCampioniBend CampioniBend(const TArrayEventi& Track, const std::vector<int32_t>& Indici);

// Ordine = 4 x index, so that inserted events can sit between the events read.
void RinumeraPerQuattro(TArrayEventi& Track);

// The events whose flag is clear, in their order, then Aggiunti; sorted with
// OrdinaEventi when Ordina is set.
void RicostruisciTraccia(TArrayEventi& Track, const std::vector<uint8_t>& Cancella, TArrayEventi& Aggiunti,
                         bool Ordina);

// The smallest tempo any tick of the song can have, so that a scan by
// MillisecondiTra can stop once no tick further away can come back within a
// limit.
int32_t TempoMinimo(const TContestoTempo& Ctx);
// True when MillisecondiTra(Da, A) and that of every tick before Da exceed
// Ms: (A - Da) at the fastest tempo (TempoMinimo) already takes longer.
bool OltreLimite(const TContestoTempo& Ctx, int32_t Tempo, int64_t Da, int64_t A, double Ms);

} // namespace kiv
