/*
 * Finds the folders, clock, process id and language the program takes from the system, and hands
 * out a temporary folder private to the user. Folder lookups try environment variables first and
 * fall back to the user database or a fixed default. The temporary folder passes through one
 * TCartellaPrivata shared by the process, which checks it at every request and turns to a mkdtemp
 * folder when the check fails. Failures that leave no usable folder are thrown as EKivPiattaforma,
 * whose text is filled in by RiempiModello.
 */
#include "platform/kiv_player_sistema.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {

namespace {

std::string TestoErrno(int Err) { return std::strerror(Err); }

// A variable that is set and not empty, or nullptr.
const char* Variabile(const char* Name)
{
    const char* V = std::getenv(Name);
    return (V && *V) ? V : nullptr;
}

std::filesystem::path CartellaTempSistema()
{
    // A relative TMPDIR would make the folder depend on the working folder.
    const char* T = Variabile("TMPDIR");
    if (T && T[0] == '/')
        return std::filesystem::path(T);
    return std::filesystem::path("/tmp");
}

std::filesystem::path NomeCartellaTemp()
{
    // The effective user id keeps the folders of different users apart and is the same id the
    // ownership check compares with.
    return CartellaTempSistema() / ("kiv-player-" + std::to_string(geteuid()));
}

bool InizioItaliano(const std::string& Lingua)
{
    // Tests just the first two letters, so "it", "IT" and "it_IT.UTF-8" all pass.
    return Lingua.size() >= 2 && (Lingua[0] == 'i' || Lingua[0] == 'I')
           && (Lingua[1] == 't' || Lingua[1] == 'T');
}

// "C", "POSIX" and "C.UTF-8" name no language.
bool LocaleNeutro(const std::string& L)
{
    return L.empty() || L == "C" || L == "POSIX" || L.rfind("C.", 0) == 0;
}

} // namespace

std::string RiempiModello(const std::string& Modello, const std::vector<std::string>& Argomenti)
{
    std::string R;
    size_t Usati = 0;
    for (size_t I = 0; I < Modello.size(); ++I) {
        // Inserted arguments are not scanned again, so a path that itself holds "%s" comes through
        // unchanged. With the single argument "x", "%s: %s" becomes "x: %s".
        if (Modello[I] == '%' && I + 1 < Modello.size() && Modello[I + 1] == 's' && Usati < Argomenti.size()) {
            R += Argomenti[Usati++];
            ++I;
        } else {
            R += Modello[I];
        }
    }
    return R;
}

uint32_t IdProcesso() { return static_cast<uint32_t>(getpid()); }

uint64_t TickCountMs()
{
    timespec Ts{};
    clock_gettime(CLOCK_MONOTONIC, &Ts);
    // Whole milliseconds, rounded down: 12 s and 345,678,901 ns give 12,345.
    return static_cast<uint64_t>(Ts.tv_sec) * 1000u + static_cast<uint64_t>(Ts.tv_nsec) / 1000000u;
}

void PreparaCartellaPrivata(const std::filesystem::path& Path)
{
    const std::string P = Path.string();
    // An existing name is no error yet: mkdir decides in one step whether we made the folder, and
    // the checks below judge whatever is there.
    if (mkdir(P.c_str(), 0700) != 0 && errno != EEXIST)
        throw EKivPiattaforma("Impossibile creare la cartella temporanea %s: %s", {P, TestoErrno(errno)});

    struct stat St{};
    // lstat looks at the name itself; stat would follow a link and approve the folder it points
    // to.
    if (lstat(P.c_str(), &St) != 0)
        throw EKivPiattaforma("Impossibile controllare la cartella temporanea %s: %s", {P, TestoErrno(errno)});
    if (!S_ISDIR(St.st_mode))
        throw EKivPiattaforma("La cartella temporanea %s non è una cartella (forse un collegamento): non viene usata", {P});
    if (St.st_uid != geteuid())
        throw EKivPiattaforma("La cartella temporanea %s appartiene a un altro utente: non viene usata", {P});
    // Refused rather than repaired, since others may already have put something inside. A mode
    // such as 0500 passes here and is then widened to 0700.
    if ((St.st_mode & 077) != 0)
        throw EKivPiattaforma("La cartella temporanea %s è accessibile ad altri utenti: non viene usata", {P});
    // A folder we just made may have lost bits to the umask; one that already
    // existed may lack ours. Either way it is ours, so set it right.
    if ((St.st_mode & 07777) != 0700 && chmod(P.c_str(), 0700) != 0)
        throw EKivPiattaforma("Impossibile impostare i permessi della cartella temporanea %s: %s", {P, TestoErrno(errno)});
}

TCartellaPrivata::TCartellaPrivata(std::filesystem::path Nome) : Nome_(std::move(Nome)) {}

TCartellaPrivata::~TCartellaPrivata()
{
    // Only the process that made it, not a forked child leaving early.
    if (!Riserva_.empty() && Creatore_ == getpid())
        (void)rmdir(Riserva_.c_str());
}

// Called with Lock_ held, so it must not take the lock itself. If it throws, Riserva_ and
// Creatore_ keep their former values.
std::filesystem::path TCartellaPrivata::NuovaRiserva()
{
    // mkdtemp overwrites the six X in place, so Modello holds the real folder name afterwards.
    std::string Modello = Nome_.string() + "-XXXXXX";
    if (!mkdtemp(Modello.data())) {
        const int Err = errno;
        throw EKivPiattaforma("Impossibile creare la cartella temporanea %s: %s", {Modello, TestoErrno(Err)});
    }
    // mkdtemp made it ours, 0700 less the umask: the check sets the mode.
    PreparaCartellaPrivata(Modello);
    Creatore_ = getpid();
    return Modello;
}

std::filesystem::path TCartellaPrivata::Percorso()
{
    std::lock_guard<std::mutex> G(Lock_);
    // Once a fallback exists, Nome_ is not tried again, even if the name becomes free; files of
    // one run would otherwise be spread over two folders.
    if (Riserva_.empty()) {
        try {
            PreparaCartellaPrivata(Nome_);
            return Nome_;
        } catch (const EKivPiattaforma&) {
            // Taken by someone else: never ours again during this run.
            Riserva_ = NuovaRiserva();
            return Riserva_;
        }
    }
    // The fallback is tested without repair: a missing folder, another owner or any mode but
    // exactly 0700 leads to a new one.
    struct stat St{};
    if (lstat(Riserva_.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == geteuid()
        && (St.st_mode & 07777) == 0700)
        return Riserva_;
    Riserva_ = NuovaRiserva();
    return Riserva_;
}

std::filesystem::path CartellaTemp()
{
    // Named at first use; the check runs on every call.
    static TCartellaPrivata Cartella(NomeCartellaTemp());
    return Cartella.Percorso();
}

bool CreaFileEsclusivo(const std::filesystem::path& Path)
{
    // O_CREAT with O_EXCL makes the existence test and the creation one step, so of two processes
    // choosing the same name only one succeeds. The file is left empty, readable and writable by
    // its owner alone.
    int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        return false;
    close(Fd);
    return true;
}

std::filesystem::path CartellaConfigurazione()
{
    const char* X = Variabile("XDG_CONFIG_HOME");
    if (X && X[0] == '/')
        return std::filesystem::path(X) / "kiv-player";
    std::string Home;
    if (const char* H = Variabile("HOME")) {
        Home = H;
    } else {
        // getpwuid_r stores the strings of Pw in Buf, so the home path must be copied out before
        // Buf goes away.
        std::vector<char> Buf(16384);
        passwd Pw{};
        passwd* Res = nullptr;
        if (getpwuid_r(getuid(), &Pw, Buf.data(), Buf.size(), &Res) == 0 && Res && Res->pw_dir)
            Home = Res->pw_dir;
    }
    if (Home.empty())
        throw EKivPiattaforma("Impossibile trovare la cartella personale dell'utente");
    return std::filesystem::path(Home) / ".config" / "kiv-player";
}

std::filesystem::path CartellaPersonale()
{
    if (const char* H = Variabile("HOME"))
        return std::filesystem::path(H);
    std::vector<char> Buf(16384);
    passwd Pw{};
    passwd* Res = nullptr;
    // A return of 0 with a null Res means the user has no entry, so both are tested.
    if (getpwuid_r(getuid(), &Pw, Buf.data(), Buf.size(), &Res) == 0 && Res && Res->pw_dir && *Res->pw_dir)
        return std::filesystem::path(Res->pw_dir);
    throw EKivPiattaforma("Impossibile trovare la cartella personale dell'utente");
}

namespace {

// The value of XDG_MUSIC_DIR in a user-dirs.dirs text (shell syntax: a
// double-quoted string, "$HOME" allowed only at its start); empty when the
// key is missing or its value is not usable. The last assignment wins.
std::string MusicaDaUserDirs(const std::string& Text, const std::string& Home)
{
    static const std::string Chiave = "XDG_MUSIC_DIR=";
    std::string Risultato;
    size_t Inizio = 0;
    while (Inizio < Text.size()) {
        size_t Fine = Text.find('\n', Inizio);
        if (Fine == std::string::npos)
            Fine = Text.size();
        std::string Riga = Text.substr(Inizio, Fine - Inizio);
        Inizio = Fine + 1;
        size_t P = Riga.find_first_not_of(" \t");
        // Only the first non-blank text of a line can match, which also skips lines commented out
        // with "#".
        if (P == std::string::npos || Riga.compare(P, Chiave.size(), Chiave) != 0)
            continue;
        P += Chiave.size();
        bool Citato = P < Riga.size() && Riga[P] == '"';
        if (Citato)
            ++P;
        std::string Valore;
        // An unquoted value needs no closing mark. A quoted one that never closes is dropped, as
        // can happen to a line cut off by the caller's size limit.
        bool Chiuso = !Citato;
        for (; P < Riga.size(); ++P) {
            char C = Riga[P];
            if (C == '\\' && P + 1 < Riga.size()) {
                Valore += Riga[++P];
            } else if (Citato && C == '"') {
                Chiuso = true;
                break;
            } else if (!Citato && (C == ' ' || C == '\t' || C == '\r')) {
                break;
            } else {
                Valore += C;
            }
        }
        if (!Chiuso)
            continue;
        // With Home "/home/u", "$HOME/Musica" loses its first five characters and becomes
        // "/home/u/Musica". A name such as "$HOMEX" does not match and is rejected below as not
        // absolute.
        if (Valore == "$HOME" || Valore.rfind("$HOME/", 0) == 0)
            Valore = Home + Valore.substr(5);
        // An unusable value is passed over without clearing Risultato, so an earlier good
        // assignment still counts.
        if (Valore.empty() || Valore[0] != '/')
            continue;
        Risultato = Valore;
    }
    return Risultato;
}

} // namespace

std::filesystem::path CartellaMusica()
{
    const std::filesystem::path Home = CartellaPersonale();
    const char* X = Variabile("XDG_CONFIG_HOME");
    const std::filesystem::path File = (X && X[0] == '/' ? std::filesystem::path(X) : Home / ".config") / "user-dirs.dirs";
    std::string Text;
    // Only a regular file is read, and only its first 64 KiB: the real one is
    // a few hundred bytes.
    struct stat St{};
    // stat follows links, so a linked settings file still works. Opening a FIFO could block, hence
    // the type test here and O_NONBLOCK below, in case the file is swapped in between.
    if (stat(File.c_str(), &St) == 0 && S_ISREG(St.st_mode)) {
        int Fd = open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (Fd >= 0) {
            std::vector<char> Buf(65536);
            size_t Letti = 0;
            for (;;) {
                // A read may return less than asked, so the loop goes on to the end of the file or
                // a full buffer. An error other than EINTR keeps what was read so far.
                ssize_t N = read(Fd, Buf.data() + Letti, Buf.size() - Letti);
                if (N < 0 && errno == EINTR)
                    continue;
                if (N <= 0)
                    break;
                Letti += static_cast<size_t>(N);
                if (Letti == Buf.size())
                    break;
            }
            close(Fd);
            Text.assign(Buf.data(), Letti);
        }
    }
    std::string Musica = MusicaDaUserDirs(Text, Home.string());
    // A directory set to home itself means the user turned it off.
    if (!Musica.empty()) {
        // Makes spellings comparable: "/home/u/" and "/home/u/." both become "/home/u", while the
        // root stays "/". It works on the text alone, so a link that leads to home counts as a
        // different folder.
        auto SenzaBarra = [](std::filesystem::path P) {
            std::string S = P.lexically_normal().string();
            while (S.size() > 1 && S.back() == '/')
                S.pop_back();
            return S;
        };
        if (SenzaBarra(Musica) != SenzaBarra(Home))
            return std::filesystem::path(SenzaBarra(Musica));
    }
    return Home / "Music";
}

std::filesystem::path CartellaProgramma()
{
    std::vector<char> Buf(4096);
    for (;;) {
        ssize_t N = readlink("/proc/self/exe", Buf.data(), Buf.size());
        if (N < 0)
            throw EKivPiattaforma("Impossibile trovare la cartella del programma: %s", {TestoErrno(errno)});
        // readlink adds no terminator and cuts silently, so a result that exactly fills the buffer
        // is ambiguous. Only a shorter one is accepted; otherwise 4096 bytes become 8192, and so
        // on.
        if (static_cast<size_t>(N) < Buf.size())
            return std::filesystem::path(std::string(Buf.data(), static_cast<size_t>(N))).parent_path();
        // The name may have been cut to the buffer: try a larger one.
        Buf.resize(Buf.size() * 2);
    }
}

bool LinguaSistemaItaliana()
{
    std::string Locale;
    for (const char* Name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* V = Variabile(Name)) {
            Locale = V;
            break;
        }
    }
    // A locale that names a language decides alone: with LANG "en_US.UTF-8", a LANGUAGE of "it" is
    // ignored. With LANG "C" and LANGUAGE "it:en", the first entry "it" gives true.
    if (!LocaleNeutro(Locale))
        return InizioItaliano(Locale);
    const char* L = Variabile("LANGUAGE");
    if (!L)
        return false;
    std::string Primo(L);
    Primo = Primo.substr(0, Primo.find(':'));
    return InizioItaliano(Primo);
}

} // namespace kiv
