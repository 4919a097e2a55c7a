// The controller smoothing pass: sudden jumps of channel volume (CC 7) and
// expression (CC 11) become short ramps of intermediate values.
#pragma once

#include <string>

namespace kiv {

// True only when at least one controller was inserted: the new song is then
// at OutPath ("smooth_..." in the temporary folder). False (nothing to
// smooth, a division of 0 or in SMPTE form, or a failure) leaves no file.
bool SmussaControlli(const std::string& InPath, std::string& OutPath);

} // namespace kiv
