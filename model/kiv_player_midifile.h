// The song model: MIDI events, Standard MIDI File reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// One MIDI event with an absolute tick.
struct TEventoMidi {
    int64_t Tick = 0;      // absolute tick in its track (in the song after a merge)
    uint8_t Stato = 0;     // high nibble of a channel status; 0xFF meta; 0xF0/0xF7 SysEx;
                           // 0xF1..0xFE as read; 0x00 for a data byte met before any status
    uint8_t Canale = 0;    // 0..15 for channel messages, 0 otherwise
    uint8_t Dato1 = 0;
    uint8_t Dato2 = 0;     // 0 for program change and channel pressure
    uint8_t TipoMeta = 0;  // meta type when Stato is 0xFF
    std::vector<uint8_t> Dati;  // payload of meta and system events
    int32_t Ordine = 0;    // order key: second sort key after Tick
};

using TArrayEventi = std::vector<TEventoMidi>;
using TTracceMidi = std::vector<TArrayEventi>;  // one array per track chunk, in file order

// Largest value a four-byte variable-length quantity holds.
constexpr uint32_t MaxVLQ = (1u << 28) - 1;

// Order keys of inserted events (the second sort key after the tick).
namespace ordine {
constexpr int32_t TempoDefault = -5;
constexpr int32_t TempoMusicaleDefault = -4;  // time signature
constexpr int32_t TonalitaDefault = -3;       // key signature
constexpr int32_t Davanti = -1;               // ahead of the events read at the same tick
constexpr int32_t ChiusuraNota = 1'000'000;   // + channel * 128 + key
constexpr int32_t ChiusuraPedale = 2'000'000; // + channel
constexpr int32_t ChiusuraNote = 3'000'000;   // + channel (all notes off)
constexpr int32_t PerTraccia = 1'000'000;     // CaricaMidi: + track index * this
constexpr int32_t Ultimo = 2147483647;        // end of a merged track written by a pass
} // namespace ordine

// A byte source over memory, for the track parser.
struct TLettoreByte {
    const uint8_t* Dati = nullptr;
    size_t Dimensione = 0;
    size_t Posizione = 0;

    size_t Rimasti() const { return Dimensione - Posizione; }
    bool LeggiByte(uint8_t& B)
    {
        if (Posizione >= Dimensione) return false;
        B = Dati[Posizione++];
        return true;
    }
};

// Reads one variable-length quantity. False when the bytes run out, and when
// the quantity is longer than four bytes: such a value cannot be written back
// and counts as damage.
bool LeggiVLQ(TLettoreByte& Stream, uint32_t& Value);
// Appends Value (at most MaxVLQ) in one to four bytes; larger values throw
// EKivErrore.
void ScriviVLQ(std::vector<uint8_t>& Stream, uint32_t Value);

// -1, 0, 1 by Tick, then Ordine.
int ConfrontaEventi(const TEventoMidi& A, const TEventoMidi& B);
// Sorts by ConfrontaEventi with the program's quicksort, so that events with
// equal tick and key always come out in the same order.
void OrdinaEventi(TArrayEventi& Events);
// Appends Added to Events and sorts the whole exactly as OrdinaEventi would,
// without building the joined array first. Added is left empty.
void AggiungiOrdinando(TArrayEventi& Events, TArrayEventi& Added);

// Parses one whole track body. A short or damaged event ends the track at the
// last complete event; always returns true. Consumed reports how many bytes
// were parsed into complete events (less than Size for a damaged body).
bool LeggiTraccia(const uint8_t* Data, size_t Size, TArrayEventi& Events, size_t* Consumed = nullptr);
inline bool LeggiTraccia(const std::vector<uint8_t>& Body, TArrayEventi& Events)
{
    return LeggiTraccia(Body.data(), Body.size(), Events);
}

// Sorts Events, moves the last end of track to the end, and appends the track
// body (without chunk header) to Stream. Events with Stato below 0x80 are not
// written; a delta or payload beyond MaxVLQ throws EKivErrore. Riletti, when
// given, tells whether Events now hold just what LeggiTraccia reads back from
// the body, but for Ordine (which reading sets to the place).
void ScriviTraccia(std::vector<uint8_t>& Stream, TArrayEventi& Events, bool* Riletti = nullptr);

// Largest song file the readers take in (64 MiB). Real songs are a few
// hundred KiB; the cap keeps a huge or endless file from filling the memory.
constexpr uint64_t MaxFileMidi = uint64_t(64) << 20;

// Reads the whole of the regular file Path, at most MaxFileMidi bytes.
// Never blocks: the file is opened non-blocking and the opened descriptor
// decides, so a FIFO, a device or a folder is refused even when it took the
// name after a caller's own check. Throws EKivErrore with a translated text.
std::vector<uint8_t> LeggiFileIntero(const std::string& Path);
// The same, false (Bytes empty) instead of the exception.
bool LeggiFileBinario(const std::string& Path, std::vector<uint8_t>& Bytes);
// The first N bytes of the regular file Path, fewer when it is shorter (a
// look at a header); false as LeggiFileIntero would fail.
bool LeggiInizioFile(const std::string& Path, size_t N, std::vector<uint8_t>& Bytes);
// The last N bytes of the regular file Path, fewer when it is shorter (a
// look at a trailer); false as LeggiFileIntero would fail.
bool LeggiFineFile(const std::string& Path, size_t N, std::vector<uint8_t>& Bytes);

// Loads a whole file into one merged, unsorted list (track t's order keys get
// t * 1,000,000). Division 0 or SMPTE reads as 480. Chunks other than "MTrk"
// are skipped; damaged or missing tracks end the loading with what was read.
// False only when the file can't be read as an SMF at all.
bool CaricaMidi(const std::string& Path, uint16_t& Division, TArrayEventi& Events);
// The same over a file already in memory.
bool CaricaMidiMemoria(const uint8_t* Data, size_t Size, uint16_t& Division, TArrayEventi& Events);

// Every event of A, then every event of B except its end-of-track events.
TArrayEventi UnisciEventi(const TArrayEventi& A, const TArrayEventi& B);



// Big-endian helpers for chunk headers.
inline uint16_t LeggiBE16(const uint8_t* P) { return static_cast<uint16_t>((P[0] << 8) | P[1]); }
inline uint32_t LeggiBE32(const uint8_t* P)
{
    return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | uint32_t(P[3]);
}
void ScriviBE16(std::vector<uint8_t>& Out, uint16_t V);
void ScriviBE32(std::vector<uint8_t>& Out, uint32_t V);

// The header of a Standard MIDI File, as declared.
struct TIntestazioneMidi {
    uint16_t Formato = 0;
    uint16_t NumTracce = 0;
    uint16_t Division = 0;
    uint32_t Lunghezza = 6;  // declared header length
    size_t PrimoChunk = 14;  // where the first chunk starts: 8 + Lunghezza
};

// False unless the data holds 14 bytes starting with "MThd" and a declared
// header length of at least 6.
bool LeggiIntestazioneMidi(const uint8_t* Data, size_t Size, TIntestazioneMidi& Header);

// One chunk met by PercorriChunk; the body is cut to the bytes there are.
struct TChunkLetto {
    const uint8_t* Id;
    const uint8_t* Corpo;
    size_t Lunghezza;
    bool Traccia;  // "MTrk"
};

// The one chunk walk of every reader: visits the chunks after the header
// until MaxTracce track chunks have been met. Chunks of other ids are visited
// but do not count as tracks. True when MaxTracce tracks were met; false when
// the data ended first (fewer than 8 bytes for a chunk header).
template <class TVisita>
bool PercorriChunk(const uint8_t* Data, size_t Size, const TIntestazioneMidi& Header, int MaxTracce,
                   TVisita&& Visita)
{
    size_t Pos = Header.PrimoChunk;
    for (int T = 0; T < MaxTracce;) {
        if (Pos > Size || Size - Pos < 8) return false;
        const uint8_t* Id = Data + Pos;
        size_t Len = LeggiBE32(Data + Pos + 4);
        Pos += 8;
        if (Len > Size - Pos) Len = Size - Pos;
        const bool Traccia = Id[0] == 'M' && Id[1] == 'T' && Id[2] == 'r' && Id[3] == 'k';
        Visita(TChunkLetto{Id, Data + Pos, Len, Traccia});
        if (Traccia) ++T;
        Pos += Len;
    }
    return true;
}

} // namespace kiv
