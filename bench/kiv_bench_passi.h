// Per-step benchmarks of the preparation, registered for each song file.
#pragma once

#include <string>

namespace kiv::bench {

void RegistraPassi(const std::string& Label, const std::string& Path);

// The whole preparation at the player's default options through the real
// step table, each row timed: one counter per step that ran, in ms per run.
void RegistraPipelinePassi(const std::string& Label, const std::string& Path);

} // namespace kiv::bench
