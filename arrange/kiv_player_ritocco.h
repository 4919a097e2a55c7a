// The touch-up pass: a copy of a prepared song with one new track that adds,
// where the song lacks them, a crash on the first beat of each section, a
// short drum fill before it, bass passing notes into a new root, and brief
// melodic answers in the longer pauses of the singing. Sections are found
// from the timing of the lyrics.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// Reads InPath (never changed) and, only when there is something to add,
// writes the song's own tracks event for event followed by the new track to
// OutPath. Shuffle places the passing notes on the swung eighth and voices
// the answers on a guitar; Latin plays the answers softer. GuideMask (bit n =
// channel n) names the channels of the sung melody: never a bass, and the
// answers keep out of their notes.
// True: Report = "Ritocco: <n> crash, <n> rullate, <n> note di passaggio del
// basso, <n> risposte al canto." False: Report is why, and OutPath was not
// written. Every text is translated.
bool Ritocco(const std::string& InPath, const std::string& OutPath, bool Shuffle, bool Latin, uint16_t GuideMask,
             std::string& Report);

} // namespace kiv
