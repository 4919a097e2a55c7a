// The re-arranger's own image of a Standard MIDI File: every event keeps its
// raw bytes, so what the re-arranger leaves alone is written back byte for
// byte, and an event is removed by flagging it, never by moving the array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "platform/kiv_player_fileatomico.h"

namespace kiv {

using TByteArr = std::vector<uint8_t>;
using TIntArr = std::vector<int32_t>;
using TI64Arr = std::vector<int64_t>;

// One event.
struct TEvR {
    int64_t Tick = 0;       // absolute, from the start of the track
    int32_t Sequenza = 0;   // the track's count when appended: third sort key
    int32_t Priorita = 0;   // second sort key; events read from a file have 1
    int32_t Canale = -1;    // 0..15 for a channel message read from a file, else -1
    uint8_t Tipo = 0;       // 1 note-on (velocity > 0), 2 note-off, 0 anything else
    uint8_t Nota = 0;       // key of a note event, else 0
    bool Cancellato = false;  // skipped by the writer
    // The event as written after its delta: a channel message always with its
    // status; 0xFF, type, length and payload of a meta; status, length and
    // payload of a system event.
    TByteArr Dati;
};
using TEvArr = std::vector<TEvR>;

// One track; only the first Conteggio entries of Eventi are in use.
struct TTracciaR {
    int32_t Conteggio = 0;
    int64_t TickFine = 0;  // where its end of track goes
    TEvArr Eventi;
};
using TTracceR = std::vector<TTracciaR>;  // one per track chunk, in file order

// How many entries of a track are in use: Conteggio, within 0 and the array.
inline size_t EventiInUso(const TTracciaR& T)
{
    return T.Conteggio <= 0 ? 0 : std::min(size_t(T.Conteggio), T.Eventi.size());
}

// Appends an event {Tick, Sequenza = Conteggio, Priority, Canale -1, Tipo 0,
// Nota 0}; the array doubles when full, at least 64 entries.
void AggiungiEvento(TTracciaR& Track, int64_t Tick, int32_t Priority, std::span<const uint8_t> Bytes);
inline void AggiungiEvento(TTracciaR& Track, int64_t Tick, int32_t Priority, std::initializer_list<uint8_t> Bytes)
{
    AggiungiEvento(Track, Tick, Priority, std::span<const uint8_t>(Bytes.begin(), Bytes.size()));
}

// Out := the variable-length form of Value (the model's, 1 to 4 bytes; a
// value above MaxVLQ throws EKivErrore).
void CodificaVlq(TByteArr& Out, uint32_t Value);

// Smaller tick, then smaller priority, then smaller sequence.
bool EventoPrecede(const TEvR& A, const TEvR& B);
// Stable sort of the first Count events by EventoPrecede.
void OrdinaTraccia(TEvArr& Events, int32_t Count);

// A song holding more events than this is refused: the image keeps every
// event's bytes apart, and a crafted file must not fill the memory.
constexpr size_t MaxEventiSmfR = size_t(1) << 21;

// How much of the file the reader could take in.
struct TLetturaSmfR {
    int32_t TracceDanneggiate = 0;  // tracks cut short by a damaged or truncated event
    int32_t ChunkEstranei = 0;      // chunks other than "MTrk", passed over
};

// Reads Path into Tracks, one track per "MTrk" chunk (chunks of other ids are
// passed over). Format 1, Division 480 and no tracks first. False for an empty
// or missing path, a header that is short or not "MThd", a division of 0 or
// SMPTE, a song of more than MaxEventiSmfR events, and when no track was read.
// A damaged event ends its track only: the events before it stay, and the
// track is counted in Esito. The end of track is not stored; TickFine is the
// tick reached at the track's end. Never throws.
bool LeggiSmf(const std::string& Path, uint16_t& Format, uint16_t& Division, TTracceR& Tracks,
              TLetturaSmfR* Esito = nullptr);
bool LeggiSmfMemoria(const uint8_t* Data, size_t Size, uint16_t& Format, uint16_t& Division, TTracceR& Tracks,
                     TLetturaSmfR* Esito = nullptr);

// Appends one "MTrk" chunk: the first Conteggio events that are not deleted
// and have bytes, in array order, each at its delta from the previous written
// one (0 when earlier), then the end of track at TickFine (delta 0 when
// earlier). A delta beyond MaxVLQ throws EKivErrore.
void ScriviTracciaSmf(TByteArr& Stream, const TTracciaR& Track);

// The whole file: a format-1 header with Division and the tracks of Tracks
// followed by NewTrack. Throws EKivErrore when it cannot be written as a
// Standard MIDI File (too many tracks, a delta or chunk too long).
TByteArr ComponiSmf(uint16_t Division, const TTracceR& Tracks, const TTracciaR& NewTrack);

// Writes ComponiSmf's file to Path, replacing it whole: a failed write or
// rename leaves Path as it was and no temporary file behind. Never throws.
// Guasto makes a step of the write fail, for tests.
bool ScriviSmf(const std::string& Path, uint16_t Division, const TTracceR& Tracks, const TTracciaR& NewTrack,
               const TGuastoScrittura& Guasto = {});

} // namespace kiv
