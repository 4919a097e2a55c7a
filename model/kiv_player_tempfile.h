// Unique names for the temporary files of the preparation.
#pragma once

#include <string>

namespace kiv {

// Private temporary folder + Prefix + process id + "_" + tick count + "_" +
// a process-wide counter (atomic, from 1) + Ext. Checks and creates nothing.
std::string NomeFileTemp(const std::string& Prefix, const std::string& Ext);

// The second pattern: temporary folder + Prefix + tick count + "_" +
// Random(100000) + ".mid" (draws one number from the global generator).
std::string NomeFileTempCasuale(const std::string& Prefix);

} // namespace kiv
