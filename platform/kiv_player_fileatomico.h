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

// Steps of the write, so tests can make one of them fail. The hook is called
// right after the step's system call (Crea once the temporary file exists,
// Scrivi once half the bytes are written, Sincronizza after fsync, Chiudi
// after close, SincronizzaCartella after the folder's fsync) and in place of
// the rename for Rinomina; true makes that step fail as the call would.
enum class TFaseScrittura { Crea, Scrivi, Sincronizza, Chiudi, Rinomina, SincronizzaCartella };
using TGuastoScrittura = std::function<bool(TFaseScrittura)>;

// Replaces File with Data. The new file keeps the old one's permission bits.
// Each save holds a lock on its temporary file from its creation until the
// rename is done. First the leftovers of earlier saves of File that were
// killed are removed: temporary files of File's own pattern that no save
// holds, once their process is gone or ten seconds have passed (files of the
// patterns of earlier builds, which took no lock, after a minute when their
// process is gone, or after an hour). A save in progress is never taken for
// a leftover. On any error File stays as it was, the temporary file is
// removed, and EKivPiattaforma is thrown with the system's error text. The
// folder's fsync is best effort: once the rename is done the save has
// succeeded.
void ScriviFileAtomico(const std::filesystem::path& File, const std::string& Data,
                       const TGuastoScrittura& Guasto = {});

// The start of the names of File's temporary files: "." + File's name +
// ".kivsave-" (a very long name is cut and completed by a hash of it, so the
// temporary names stay within the file-name limit). The full name adds
// "<pid>-<counter>-<8 hex digits>.tmp".
std::string PrefissoTemporaneo(const std::filesystem::path& File);

} // namespace kiv
