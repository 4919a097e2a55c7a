// Process, time, folders and language of the running system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kiv {

// Id of this process.
uint32_t IdProcesso();

// Monotonic milliseconds since an arbitrary origin (never goes back).
uint64_t TickCountMs();

// The program's private temporary folder inside the system one ($TMPDIR when
// absolute, else /tmp), named "kiv-player-<uid>": created with mode 0700 at
// first use, and checked to be ours (not a link, owned by us, closed to group
// and others). The result is kept; a folder removed meanwhile (a temp
// cleaner) is made again. Throws EKivPiattaforma when it cannot be made safe.
std::filesystem::path CartellaTemp();

// The check behind CartellaTemp, for any path: creates Path with mode 0700
// when missing (its parent must exist); otherwise Path must be a real folder
// (not a link) owned by the effective user with no group or other
// permissions. Throws EKivPiattaforma otherwise.
void PreparaCartellaPrivata(const std::filesystem::path& Path);

// Creates a new file exclusively (fails when the name exists, never follows a
// link) and returns false when that is not possible.
bool CreaFileEsclusivo(const std::filesystem::path& Path);

// Per-user configuration folder of the program: $XDG_CONFIG_HOME/kiv-player
// when that variable is absolute, else $HOME/.config/kiv-player (the home
// folder of the user database when HOME is unset). Not created here. Throws
// EKivPiattaforma when no home folder is known.
std::filesystem::path CartellaConfigurazione();

// The user's home folder: $HOME, else the home folder of the user database.
// Throws EKivPiattaforma when neither is known.
std::filesystem::path CartellaPersonale();

// The user's music folder: XDG_MUSIC_DIR of user-dirs.dirs (in
// $XDG_CONFIG_HOME when absolute, else ~/.config) when it is set to a folder
// other than home itself, else ~/Music. Read on every call; not created here.
// Throws EKivPiattaforma when no home folder is known.
std::filesystem::path CartellaMusica();

// The folder of the running executable ("beside the program"). Throws
// EKivPiattaforma when it cannot be found.
std::filesystem::path CartellaProgramma();

// True when the user's language starts with "it" (any letter case): the
// first non-empty of LC_ALL, LC_MESSAGES and LANG; when that is empty, "C",
// "POSIX" or "C.<codeset>", the first entry of LANGUAGE.
bool LinguaSistemaItaliana();

// Modello with each "%s" replaced by the next of Argomenti, in order; a "%s"
// beyond the last argument stays as it is.
std::string RiempiModello(const std::string& Modello, const std::vector<std::string>& Argomenti);

// Error of the platform layer. This layer knows no language: Modello is the
// Italian text for the user, whose "%s" take Argomenti (paths, the system's
// reasons), so that the layer that shows it can translate the template before
// filling it. what() is the Italian text filled in.
struct EKivPiattaforma : std::runtime_error {
    explicit EKivPiattaforma(const std::string& Modello, std::vector<std::string> Argomenti = {})
        : std::runtime_error(RiempiModello(Modello, Argomenti)), Modello(Modello), Argomenti(std::move(Argomenti))
    {
    }

    std::string Modello;
    std::vector<std::string> Argomenti;
};

} // namespace kiv
