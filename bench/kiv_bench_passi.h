// Per-step benchmarks of the preparation, registered for each song file.
#pragma once

#include <string>

namespace kiv::bench {

void RegistraPassi(const std::string& Label, const std::string& Path);

} // namespace kiv::bench
