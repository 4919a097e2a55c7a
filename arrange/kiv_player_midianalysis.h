// Which channel carries the sung melody: a plain note list read straight
// from a Standard MIDI File, the melody test on candidate channels, and the
// whole detection with its fallback. Free functions; no state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// One note as a start-end pair, ticks from the start of its track.
struct TNotaMidiInt {
    int64_t Inizio = 0;
    int64_t Fine = -1;     // -1 while open, and for a note never closed
    uint8_t Canale = 0;    // 0..15
    uint8_t Nota = 0;      // 0..127
    uint8_t Velocita = 0;  // the note-on's velocity byte as read
};
using TNoteMidiIntArray = std::vector<TNotaMidiInt>;

// Every note of the file, track chunk after track chunk, each in the order of
// its note-ons. Division: the header's, 480 when 0, SMPTE or unreadable.
// False for an empty path, a missing file, a short or foreign header, or a
// read error; a damaged chunk ends that chunk and keeps what was read.
bool LeggiNote(const std::string& Path, TNoteMidiIntArray& Notes, uint16_t& Division);

bool CanaleInLista(uint8_t Channel, const std::vector<int32_t>& List);

// The candidate channel (never 9) that plays highest and one note at a time,
// or -1 when no candidate clearly does.
int32_t CanaleMelodia(const std::string& Path, const std::vector<int32_t>& Candidates);

// The song's melody channel 0..15, or -1: the melody test over every channel
// whose first program is not a guitar or bass (24..39), falling back to
// channel index 3 when it is not one and plays 32 notes or more.
int32_t RilevaCanaleMelodia(const std::string& Path);

} // namespace kiv
