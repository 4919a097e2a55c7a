// M-Live syllable lyrics: line texts preloaded by manufacturer SysEx, line
// starts confirmed by CC98 and singing progress counted by CC31 on channel 1,
// turned into ordinary timed syllables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/kiv_player_midifile.h"

namespace kiv {

// One syllable: its characters with the blanks that follow it in the line,
// or a single LF marking the start of a new line.
struct TSillabaMLive {
    int64_t Tick = 0;
    std::string Testo;
};
using TSillabeMLive = std::vector<TSillabaMLive>;

// Loads the file with the song model and decodes it. Division is 0 unless
// it succeeds (then the file's division, 480 for a missing or SMPTE one).
// False when the file can't be loaded or fewer than two syllables come out.
bool CaricaSillabeMLive(const std::string& Path, TSillabeMLive& Syllables, uint16_t& Division);
// The same over a song's bytes already in memory, so that a caller that has
// read the file need not read it again.
bool CaricaSillabeMLiveMemoria(const uint8_t* Data, size_t Size, TSillabeMLive& Syllables, uint16_t& Division);

// Decodes a whole song sorted by tick and order. True when at least two
// non-blank syllables were produced; otherwise Syllables is left empty.
// Work and text stay within a few times the bytes of the events: a song that
// would replay its line slots beyond that keeps the syllables given so far.
bool DecodificaSillabeMLive(const TArrayEventi& Events, TSillabeMLive& Syllables);

} // namespace kiv
