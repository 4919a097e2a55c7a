// The clean-up pass for a song that keeps its instruments under a style:
// silent channels and clashing accompaniment guitars go, a doubled guitar
// becomes a quieter shadow, notes too short to speak are lengthened, choirs
// lose unsingable short notes, loudness, sustain pedal and very high notes.
#pragma once

#include <string>

namespace kiv {

// Loads the whole song and, only when something changes, writes it as a
// format-0 file with one track to OutPath ("pulito_..." in the temporary
// folder); Report then holds one Italian line per change, each ended by CR LF.
// False when the song can't be loaded or needs nothing: no file, OutPath and
// Report empty. A failure to write the output is thrown (EKivErrore) with
// OutPath set and no file left under it.
bool PuliziaMidi(const std::string& InPath, std::string& OutPath, std::string& Report);

} // namespace kiv
