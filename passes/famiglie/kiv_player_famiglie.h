// The instrument-family correction pass: each melodic channel shaped by the
// family of its first program (note lengths and legato, re-struck notes,
// wind phrasing, vibrato, expression, guitar bends, strums and slides, bass,
// pads, wind and percussion dynamics), the song written as a new file.
#pragma once

#include <string>

namespace kiv {

// Reads InPath and writes the corrected song in the temporary folder
// ("fiati_", second naming pattern), its path in OutPath. True whenever the
// file was written, also when nothing changed; False (and no file) when the
// input is not a MIDI file or anything fails.
bool CorreggiFamiglie(const std::string& InPath, std::string& OutPath);

} // namespace kiv
