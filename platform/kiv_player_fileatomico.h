// Replacing a file whole: the one writer behind the settings, the song
// profiles, the language key and the playlists.
//
// Every save writes a temporary file of its own beside the target, created
// exclusively under a name no other save uses (process id, counter, random
// part), puts it on disk and renames it over the target. Two saves of the
// same file at once, in one process or in two, each replace the file whole;
// a save either replaces it or fails and leaves it as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kiv {

// Steps of the write, so tests can make one of them fail.
enum class TFaseScrittura { Crea, Scrivi, Sincronizza, Chiudi, Rinomina };
// Returns true to make the given step fail as the system call would
// (Scrivi fails with half the bytes written).
using TGuastoScrittura = std::function<bool(TFaseScrittura)>;

// Replaces File with Data. The new file keeps the old one's permission bits.
// First the leftovers of earlier saves of File that were killed are removed:
// temporary files of File's own pattern (or of the patterns of earlier
// builds) older than a minute whose process is gone, or older than an hour.
// A save in progress is never taken for a leftover. On any error File stays
// as it was, the temporary file is removed, and EKivPiattaforma is thrown
// with the system's error text.
void ScriviFileAtomico(const std::filesystem::path& File, const std::string& Data,
                       const TGuastoScrittura& Guasto = {});

// The start of the names of File's temporary files: "." + File's name +
// ".kivsave-" (a very long name is cut and completed by a hash of it, so the
// temporary names stay within the file-name limit). The full name adds
// "<pid>-<counter>-<8 hex digits>.tmp".
std::string PrefissoTemporaneo(const std::filesystem::path& File);

} // namespace kiv
