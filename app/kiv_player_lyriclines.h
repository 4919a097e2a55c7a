// Lyric line building: turns whatever shape a song's synchronised lyrics come
// in (marked syllables, unmarked syllables, whole phrases) into timed words
// and syllables whose line starts carry a leading "/" or "\" (or a line feed
// event), cuts lines that are too long, and derives the phrase lines with
// their times and the reference text for the font size.
//
// A load runs BuildLyricLines (not for M-Live syllables), SplitLongLines and
// BuildSrtLines, in that order. Times are in the lyrics' own base: MIDI ticks,
// or milliseconds for MP3 songs.
#pragma once

#include <cstdint>
#include <string>

#include "app/kiv_player_lyrictypes.h"

namespace kiv {

// Ticks per beat for line building: LyricDivision when above 0; else, for
// MIDI lyrics (MediaMs false), the engine's division when above 0; else 480.
// Millisecond lyrics (MediaMs true) never take the engine's division, which
// belongs to whatever MIDI song played last, so one beat counts as 480 ms.
int32_t DivisioneTesti(int32_t LyricDivision, int32_t EngineDivision, bool MediaMs);

// Syllable-like units of a word: maximal runs of ASCII vowels (y included),
// digits and bytes of 0x80 and above (an accented UTF-8 letter is one run).
int32_t CountSyllables(const std::string& Word);

// Turns unmarked lyrics into marked ones: a long stream of syllables gets
// line starts at its pauses; phrase events are split into timed words,
// following the notes of the melody channel when one fits. Lyrics that carry
// their own line marks are left alone.
void BuildLyricLines(TLyricEvents& Events, const TNoteTicks& NoteTicks, int32_t Division);

// Marks line starts in a syllable stream without marks: at every pause of
// 2.5 beats or more, and at the longest pauses inside stretches longer than
// 46 characters. Does nothing when Division <= 0 or with fewer than 2 events.
void MarkPauseLines(TLyricEvents& Events, int32_t Division);

// Cuts lines of more than 7 words or 40 characters by putting "/" in front
// of the first event of each new piece.
void SplitLongLines(TLyricEvents& Events);

// The run of note ticks of one channel that belongs to a phrase from S to E:
// First is the first note not before S - Division/8, Count the notes from
// there that lie before E with gaps of at most two beats. Both 0 for an empty
// channel.
void FindNoteRange(const TLyricTickArr& Ticks, int32_t Division, int64_t S, int64_t E,
                   int32_t& First, int32_t& Count);

// Builds the phrase lines from the marked events; texts that are not valid
// UTF-8 are read as Windows-1252. FitText receives the longest line that is
// not a credit or web address (empty when there is none), for the font size.
TSrtLines BuildSrtLines(const TLyricEvents& Events, int32_t Division, std::string& FitText);

} // namespace kiv
