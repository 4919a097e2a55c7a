// The channel mute step: the guide and accompaniment channels the user
// silenced are taken out of the song by deleting their notes.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// Deletes every note-on and note-off (velocity-0 note-ons included) of the
// channels whose bit is set in MuteMask (bit n = channel index n); their
// controllers, programs, bends and pressure stay, so a channel keeps its
// settings and only falls silent. True only when a note was deleted: the
// song is then at OutPath ("kiv_mute_..." in the temporary folder). False
// (nothing to delete, a damaged file) leaves no file.
bool SilenziaCanali(const std::string& InPath, uint16_t MuteMask, std::string& OutPath);

} // namespace kiv
