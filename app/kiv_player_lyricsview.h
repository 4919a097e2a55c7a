// What the two lyrics windows show at a playing position: the phrase view,
// the word view, the roll view and the countdown before a coming line.
// Widget-free: the main window maps the returned view onto its hand-off
// routines to both windows.
#pragma once

#include "app/kiv_player_lyrictypes.h"

#include <cstdint>
#include <string>

namespace kiv {

// Ticks per second of the lyric times: 1000 for media songs (milliseconds),
// else Division * Bpm / 60 rounded (halves to even) when both are above 0,
// else 0.
int32_t TicksPerSecondo(bool MediaPlaying, int32_t Division, double Bpm);

// One hand-off to both lyrics windows.
struct TVistaTesti {
    // Nulla: no lyric events, the windows keep what they show.
    // Testo: SendLyricText (an empty text clears the windows).
    // Karaoke: SendKaraokeText (roll layout when the lyrics mode is 2).
    // Countdown: SendCountdownText. QuattroRighe: SendFourLines.
    enum class TTipo { Nulla, Testo, Karaoke, Countdown, QuattroRighe } Tipo = TTipo::Nulla;
    std::string Text;
    // Karaoke only: the highlighted range, counted in bytes of Text; Start
    // is -1 when nothing is highlighted.
    int32_t Start = -1;
    int32_t Length = 0;
};

// The view for one playing position. Tick is in the time base of Events
// (MIDI ticks, or milliseconds for media songs), Tps from TicksPerSecondo,
// LyricsMode 0 word by word, 1 phrase by phrase, 2 roll. CountdownText adds
// the "seconds left" line to the countdown view.
// LyricIndex (owned by the caller, -1 before the first event) is moved to
// the last event whose tick is not after Tick, backwards too after a seek.
// NoteTicks, the song's note-on ticks per channel, tell the phrase view which
// of the lines at the very start are sung and which are titles.
TVistaTesti DecidiVistaTesti(const TLyricEvents& Events, const TSrtLines& Lines, int32_t& LyricIndex,
                             int32_t Tick, int32_t Tps, int32_t LyricsMode, bool CountdownText,
                             const TNoteTicks& NoteTicks = TNoteTicks{});

// A credit or information line that the phrase view skips: a web address,
// a copyright note, or a KAR information line starting with "@".
bool IsCreditLine(const std::string& Text);

} // namespace kiv
