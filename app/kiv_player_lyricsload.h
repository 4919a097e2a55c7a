// Reading the synchronised lyrics of a MIDI or KAR file: lyric meta events,
// else M-Live syllables, else text meta events, plus the note-on ticks of
// every channel for timing the words of phrase-style lyrics.
#pragma once

#include <cstdint>
#include <string>

#include "app/kiv_player_lyrictypes.h"

namespace kiv {

// What one read of a song's lyrics gives. Ticks stay MIDI ticks.
struct TMidiLyricsLetti {
    TLyricEvents Events;   // sorted by tick, equal ticks in file order
    TNoteTicks NoteTicks;  // note-on ticks (velocity above 0) per channel
    int32_t Division = 0;  // ticks per quarter note; 0 for an SMPTE division
    bool FromMLive = false;  // the line breaks are already in the syllables
};

// Reads the lyrics of the file at Path (UTF-8). Out is reset first, so it
// always holds the new song's (possibly empty) lyrics. False when the file is
// missing, smaller than 14 bytes or larger than the song model's cap
// (MaxFileMidi, 64 MiB), or does not start
// with "MThd": the caller then leaves its phrase lines and the windows as
// they are. True otherwise, Events possibly empty. A damaged track ends the
// walk; the lyrics of the tracks read whole before it stay.
bool LeggiTestiMidi(const std::string& Path, TMidiLyricsLetti& Out);

// Appends a lyric piece unless Text is empty or, after leading bytes up to
// 0x20, starts with "%". The tick is clamped to 0..2147483647.
void AddLyricEvent(TLyricEvents& List, int64_t Tick, const std::string& Text);
// Stable sort by tick: pieces with equal ticks keep their order.
void SortLyricEvents(TLyricEvents& List);

} // namespace kiv
