// Process, time, folders and language of the running system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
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
// absolute, else /tmp, as it was at first use), named "kiv-player-<uid>",
// handed out through a TCartellaPrivata: checked every time, made again when
// removed meanwhile (a temp cleaner), and replaced by a fallback folder when
// the name is taken by something not ours. Throws EKivPiattaforma when no
// private folder can be made at all.
std::filesystem::path CartellaTemp();

// The check behind CartellaTemp, for any path: creates Path with mode 0700
// when missing (its parent must exist); otherwise Path must be a real folder
// (not a link) owned by the effective user with no group or other
// permissions. Throws EKivPiattaforma otherwise.
void PreparaCartellaPrivata(const std::filesystem::path& Path);

// A private folder under a fixed name, checked (PreparaCartellaPrivata) every
// time it is handed out, so a folder removed while the program runs and
// then taken by another user is never written into. When the name is taken
// by something not ours (a link, a file, a folder of another user or open to
// others), a fallback folder of mode 0700 made with mkdtemp beside it
// ("<name>-XXXXXX") is handed out instead, checked the same way and kept for
// the rest of the run (a new one when it is gone). Thread-safe.
class TCartellaPrivata {
public:
    explicit TCartellaPrivata(std::filesystem::path Nome);
    // Removes the fallback folder when it is left empty.
    ~TCartellaPrivata();
    TCartellaPrivata(const TCartellaPrivata&) = delete;
    TCartellaPrivata& operator=(const TCartellaPrivata&) = delete;

    // The folder to use now. Throws EKivPiattaforma when neither the folder
    // nor a fallback can be made.
    std::filesystem::path Percorso();

private:
    std::filesystem::path NuovaRiserva();

    std::mutex Lock_;
    const std::filesystem::path Nome_;
    std::filesystem::path Riserva_;  // empty while the folder itself is used
    int Creatore_ = 0;               // process that made the fallback
};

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
