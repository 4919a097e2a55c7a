// The timed lyric records shared by the lyric loader, the line builder, the
// display decision and the main window.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// One timed piece of lyrics: a MIDI tick, or milliseconds for MP3 songs.
// Text holds the bytes as stored in the file (UTF-8 expected, repaired only
// when phrase lines are built).
struct TLyricEvent {
    int32_t Tick = 0;
    std::string Text;
};
using TLyricEvents = std::vector<TLyricEvent>;

using TLyricTickArr = std::vector<int32_t>;
// Note-on ticks per MIDI channel 0..15, each ascending without duplicates.
using TNoteTicks = std::array<TLyricTickArr, 16>;

// One phrase line: time of its first and of its last sung piece, and its
// text (trimmed, single spaces).
struct TSrtLine {
    int32_t StartTick = 0;
    int32_t EndTick = 0;
    std::string Text;
};
using TSrtLines = std::vector<TSrtLine>;

} // namespace kiv
