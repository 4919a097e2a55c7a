// The drum channel pass: balance controllers removed, pans far off centre
// centred, and double strikes of one key at one tick merged into one hit.
#pragma once

#include <string>

namespace kiv {

// True only when channel 10 needed a change: the corrected copy is then at
// OutPath ("batteria_..." in the temporary folder, named only when there is
// something to write). False leaves no file; OutPath stays empty unless the
// writing failed.
bool CorreggiBatteria(const std::string& InPath, std::string& OutPath);

} // namespace kiv
