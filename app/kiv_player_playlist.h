// Playlist files: where they live, how they are named, the line codec, the
// re-rooting of song paths that moved, and the atomic load and save the main
// window calls. No widgets here: the window asks the questions and shows the
// texts these routines return.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/kiv_player_fileatomico.h"  // ScriviFileAtomico, TGuastoScrittura

namespace kiv {

// The ending of every playlist base name; kept so that playlists move
// between this program's builds unchanged.
std::string PlaylistSuffix();           // "_kiv_win"
inline constexpr const char* PlaylistExtension = ".pli";

// The default folder for playlists: the user's music folder when it exists,
// else home + Traduci("Musica") when that exists, else the music folder after
// creating it, else home. Computed on every call.
std::filesystem::path MusicFolder();

// ---- Line codec -----------------------------------------------------------

// One field as written: quoted only when it holds a comma or a double quote,
// inner quotes doubled.
std::string CampoPlaylist(const std::string& Field);
// The fields of one line (comma separated, quoted fields as above; nothing is
// trimmed). A line without commas is one field.
std::vector<std::string> DividiCampiPlaylist(const std::string& Line);
// The lines of a playlist text: a UTF-8 byte-order mark is skipped, CR LF, LF
// and CR all end a line; no empty line is made up after the last line end.
std::vector<std::string> DividiRighePlaylist(const std::string& Text);
// The line of one song: folder (no trailing "/", except the root itself), a
// comma, the file name. Throws EKivErrore for a path that cannot be written
// as a line that reads back the same (not absolute, no file name, CR, LF or
// NUL in it).
std::string RigaPlaylist(const std::string& SongPath);
// The whole file text: one line per song, CR LF after each, no mark.
std::string TestoPlaylist(const std::vector<std::string>& SongPaths);

// ---- Names ----------------------------------------------------------------

// True when a song file name may join the list: no CR or LF in it (it could
// not be written as one playlist line).
bool NomeBranoAccettabile(const std::string& SongPath);

// The playlist base name from the answer typed in the name prompt: trimmed,
// extension dropped, one ending "_kiv_win" (any ASCII case) removed. False
// with Warning set to the (translated) text to show when the name is
// refused.
bool NomePlaylistDaRisposta(const std::string& Risposta, std::string& Base, std::string& Warning);
// Folder / (Base + "_kiv_win.pli").
std::filesystem::path PercorsoPlaylist(const std::filesystem::path& Folder, const std::string& Base);
// True when the file's base name (extension dropped) ends with "_kiv_win",
// ASCII case ignored.
bool NomePlaylistCompatibile(const std::filesystem::path& FileName);

// ---- Path resolution ------------------------------------------------------

// A path to use for a song line. Path itself when a regular file is there;
// otherwise, for each segment "Music" or "Musica" (ASCII case ignored) but
// the last, the rest of the path is tried under MusicDir and then under the
// playlist's own folder; the first regular file found wins. A rest holding a
// ".." segment is never tried. Path unchanged when nothing is found.
std::string ResolvePlaylistPath(const std::string& Path, const std::string& PlaylistFileName,
                                const std::filesystem::path& MusicDir);
// The same with the test "a regular file is at this path" given by the
// caller. The work is linear in the length of Path: a candidate too long
// for the system to resolve is neither built nor tried.
using TFileEsiste = std::function<bool(const std::string& Path)>;
std::string ResolvePlaylistPath(const std::string& Path, const std::string& PlaylistFileName,
                                const std::filesystem::path& MusicDir, const TFileEsiste& FileEsiste);
std::string ResolvePlaylistPath(const std::string& Path, const std::string& PlaylistFileName);

// ---- Load and save --------------------------------------------------------

struct TPlaylistLetta {
    std::vector<std::string> Paths;  // in file order, exact duplicates dropped
    int Bad = 0;                     // lines refused
    std::string File;                // full, normalised name of the playlist
    std::string Status;              // the status text to show, success or not
};

// Reads a playlist file. False (Status set, nothing else) when the name lacks
// the suffix or the file cannot be read (larger than 8 MiB counts as
// unreadable: no playlist is). Otherwise true: blank lines are
// skipped; a line with other than two non-empty fields, or naming something
// that exists but is not a regular file (a folder, device or FIFO), counts as
// bad, and so does one that names a folder by its form ("x/", "x/.") and so
// could not be written back by RigaPlaylist; relative lines are taken from
// the playlist's folder; every path goes through ResolvePlaylistPath; songs
// not found stay in the list. Every path of Paths saves back as it loaded.
bool LeggiPlaylist(const std::filesystem::path& FileName, TPlaylistLetta& Out);
bool LeggiPlaylist(const std::filesystem::path& FileName, const std::filesystem::path& MusicDir,
                   TPlaylistLetta& Out);

// Writes SongPaths to File through ScriviFileAtomico. False with Status =
// "Impossibile salvare la playlist: " + the error text when it fails (the
// old file stays).
bool ScriviPlaylist(const std::filesystem::path& File, const std::vector<std::string>& SongPaths,
                    std::string& Status, const TGuastoScrittura& Guasto = {});

} // namespace kiv
