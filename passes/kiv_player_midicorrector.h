// The basic correction pass: velocity-0 note-ons, duplicate strikes, orphan
// note-offs, notes and pedals left held, missing tempo/metre/key, velocities
// far too soft or loud, and pitch bends on instruments that should not bend.
#pragma once

#include <string>

namespace kiv {

// Writes the corrected copy to OutPath (named "corrected_..." in the
// temporary folder, set on every return). True when every chunk was got
// through, changed or not; False leaves no file at OutPath.
bool CorreggiMidi(const std::string& InPath, std::string& OutPath);

} // namespace kiv
