// Synchronised lyrics of an MP3 file: a SYLT frame (SLT in ID3v2.2) of the
// ID3v2 tag at the start of the file, M-Live's variant included, else the
// LRC text of the LYR field of a Lyrics3 version 2 block near its end.
//
// Tags are outside data: every size is checked against the bytes read (at
// most 8 MiB from the start and 2 MiB from the end), nothing is allocated
// from a size field, and a damaged tag gives fewer lines or none, never an
// error. Widget-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// One timed line: milliseconds from the start of the audio (never negative)
// and its text, UTF-8, trimmed, never empty.
struct TId3LyricLine {
    int32_t TempoMs = 0;
    std::string Testo;
};
using TId3LyricLines = std::vector<TId3LyricLine>;

// The bytes read of each end of a file.
constexpr size_t KMaxId3Testa = size_t(8) << 20;
constexpr size_t KMaxId3Coda = size_t(2) << 20;

// The lines of the file at Path: the ID3v2 SYLT lines, else the Lyrics3
// ones; sorted by time, lines of equal time in the order stored. A missing
// or unreadable file gives none.
TId3LyricLines CaricaTestiId3(const std::string& Path);

// The lines of the first SYLT frame that gives any, in frame order.
TId3LyricLines LeggiId3v2Sylt(const std::string& Path);
// The same over the first bytes of a file.
TId3LyricLines LeggiId3v2SyltDati(const uint8_t* Data, size_t Size);

// The lines of the Lyrics3 v2 block nearest the end, sorted by time.
TId3LyricLines LeggiLyrics3(const std::string& Path);
// The same over the last bytes of a file.
TId3LyricLines LeggiLyrics3Dati(const uint8_t* Data, size_t Size);

// The entries of one SYLT frame's data (unsynchronisation already removed).
// True when at least one line was read.
bool LeggiSylt(const std::vector<uint8_t>& Data, TId3LyricLines& Lines);

// The text the entries of one LRC text may hold in all (a real one holds a
// few times its own size at most).
constexpr size_t KMaxTestoLrc = size_t(8) << 20;

// LRC text: one entry per time tag at the start of a line, with the rest of
// the line as text; lines without tags, empty or decorative texts skipped.
// Reading stops before the entries' texts would pass MaxTesto bytes. Lines is
// sorted by time (stable). True when it holds any.
bool LeggiTestoLrc(const std::string& Text, TId3LyricLines& Lines, size_t MaxTesto = KMaxTestoLrc);
// One time tag "[m:ss]", "[m:ss.f]" or "[m:ss:ff]" at Pos (1 to 3 digits of
// minutes, 1 or 2 of seconds, up to three fraction digits counted). On
// success Pos moves past "]"; otherwise Pos and Ms stay.
bool LeggiTagLrc(const std::string& Line, size_t& Pos, int32_t& Ms);
// A text made only of " ", "*", "-", ".", "=", "_" and "~".
bool RigaDecorativa(const std::string& Text);

// Four bytes of 7 bits each, most significant first; big-endian 32 bits.
uint32_t SyncSafeInt(const uint8_t* P);
uint32_t BigEndianInt(const uint8_t* P);
// Undoes unsynchronisation: a 0x00 that follows a 0xFF of the input is
// dropped (FF 00 00 gives FF 00).
std::vector<uint8_t> RimuoviUnsync(const uint8_t* Data, size_t Size);

} // namespace kiv
