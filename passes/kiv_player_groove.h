// The groove pass: parts played at one flat velocity get metric accents, a
// four-bar swell, drum accents and fills, small timing offsets and a small
// random velocity spread. Parts with varied velocities are left alone.
#pragma once

#include <string>

namespace kiv {

// Draws from the global generator (the caller seeds it first), so the same
// song and seed give the same output. True when the song was read and
// written, treated or not; the output is "groove_..." in the temporary
// folder, named after the pass's own draws. False leaves no file.
bool ApplicaGroove(const std::string& InPath, std::string& OutPath);

} // namespace kiv
