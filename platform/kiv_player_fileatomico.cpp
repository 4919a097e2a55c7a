#include "platform/kiv_player_fileatomico.h"

#include "platform/kiv_player_descrittore.h"
#include "platform/kiv_player_sistema.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr const char* Marca = ".kivsave-";
// "<pid>-<counter>-<8 hex>.tmp" at most, pid and counter in decimal.
constexpr size_t CodaMassima = 10 + 1 + 20 + 1 + 8 + 4;
// Files of the earlier patterns carry no lock: one this old is a leftover,
// whoever made it; one whose process is gone is a leftover after a minute.
constexpr int64_t SecondiOrfano = 60;
constexpr int64_t SecondiSempre = 3600;
// A file of our pattern that no save holds is a leftover at once when its
// process is gone; when that process id is alive it may be a save between
// its create and its lock, which never takes this long (or the id was
// reused).
constexpr int64_t SecondiSenzaBlocco = 10;

[[noreturn]] void Errore(int Err) { throw EKivPiattaforma(std::strerror(Err)); }

bool Cifre(const std::string& S, size_t Da, size_t A)
{
    if (Da >= A)
        return false;
    for (size_t I = Da; I < A; ++I)
        if (S[I] < '0' || S[I] > '9')
            return false;
    return true;
}

bool Esadecimali(const std::string& S, size_t Da, size_t A)
{
    if (Da >= A)
        return false;
    for (size_t I = Da; I < A; ++I)
        if (!std::isxdigit(static_cast<unsigned char>(S[I])))
            return false;
    return true;
}

// The process id of Coda when it is "<pid>-<counter>-<hex>.tmp", else 0.
long PidNuovo(const std::string& Coda)
{
    const size_t A = Coda.find('-');
    const size_t B = A == std::string::npos ? A : Coda.find('-', A + 1);
    if (B == std::string::npos || Coda.size() < B + 5 || Coda.compare(Coda.size() - 4, 4, ".tmp") != 0)
        return 0;
    if (!Cifre(Coda, 0, A) || !Cifre(Coda, A + 1, B) || !Esadecimali(Coda, B + 1, Coda.size() - 4) || A > 10)
        return 0;
    return std::stol(Coda.substr(0, A));
}

// Earlier builds named their temporary files "." + name + ".<pid>.<n>.tmp"
// (playlists) and name + ".kivtmp<pid>_<n>" (the language key).
long PidVecchio(const std::string& Nome, const std::string& Bersaglio)
{
    const std::string P1 = "." + Bersaglio + ".";
    if (Nome.size() > P1.size() + 4 && Nome.compare(0, P1.size(), P1) == 0
        && Nome.compare(Nome.size() - 4, 4, ".tmp") == 0) {
        const size_t Fine = Nome.size() - 4;
        const size_t Punto = Nome.find('.', P1.size());
        if (Punto < Fine && Punto - P1.size() <= 10 && Cifre(Nome, P1.size(), Punto) && Cifre(Nome, Punto + 1, Fine))
            return std::stol(Nome.substr(P1.size(), Punto - P1.size()));
    }
    const std::string P2 = Bersaglio + ".kivtmp";
    if (Nome.size() > P2.size() && Nome.compare(0, P2.size(), P2) == 0) {
        const size_t Linea = Nome.find('_', P2.size());
        if (Linea != std::string::npos && Linea - P2.size() <= 10 && Cifre(Nome, P2.size(), Linea)
            && Cifre(Nome, Linea + 1, Nome.size()))
            return std::stol(Nome.substr(P2.size(), Linea - P2.size()));
    }
    return 0;
}

bool ProcessoVivo(long Pid)
{
    if (Pid <= 0 || Pid > INT_MAX)
        return false;
    return kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM;
}

enum class TPresa { Tenuta, Libera, Ignota };

// Whether a save still holds the temporary file Nome: each save keeps an
// exclusive lock on its file until the rename is done, and the system drops
// the lock when the process dies. Ignota when the file cannot be opened or
// the file system takes no locks.
TPresa Presa(int Cartella, const std::string& Nome)
{
    TDescrittore F(openat(Cartella, Nome.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (F.V < 0)
        return TPresa::Ignota;
    if (flock(F.V, LOCK_SH | LOCK_NB) == 0)
        return TPresa::Libera;  // dropped again with the descriptor
    return errno == EWOULDBLOCK ? TPresa::Tenuta : TPresa::Ignota;
}

// Removes the leftovers of File's killed saves from the open folder Cartella.
// Best effort: a save goes on whatever happens here.
void TogliAbbandonati(int Cartella, const fs::path& File)
{
    const int Copia = dup(Cartella);
    if (Copia < 0)
        return;
    DIR* D = fdopendir(Copia);
    if (!D) {
        close(Copia);
        return;
    }
    const std::string Bersaglio = File.filename().string();
    const std::string Prefisso = PrefissoTemporaneo(File);
    const int64_t Adesso = static_cast<int64_t>(std::time(nullptr));
    while (const dirent* E = readdir(D)) {
        const std::string Nome = E->d_name;
        long Pid = 0;
        bool Nostro = false;
        if (Nome.size() > Prefisso.size() && Nome.compare(0, Prefisso.size(), Prefisso) == 0) {
            Pid = PidNuovo(Nome.substr(Prefisso.size()));
            Nostro = true;
        } else {
            Pid = PidVecchio(Nome, Bersaglio);
        }
        if (Pid <= 0)
            continue;
        struct stat St{};
        if (fstatat(Cartella, Nome.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(St.st_mode))
            continue;
        const int64_t Eta = Adesso - static_cast<int64_t>(St.st_mtime);
        const TPresa P = Nostro ? Presa(Cartella, Nome) : TPresa::Ignota;
        bool Abbandonato;
        if (P == TPresa::Tenuta)
            Abbandonato = false;
        else if (P == TPresa::Libera)
            Abbandonato = Eta >= SecondiSenzaBlocco || !ProcessoVivo(Pid);
        else
            Abbandonato = Eta >= SecondiSempre || (Eta >= SecondiOrfano && !ProcessoVivo(Pid));
        if (Abbandonato)
            (void)unlinkat(Cartella, Nome.c_str(), 0);
    }
    closedir(D);
}

uint32_t Casuale()
{
    uint32_t R = 0;
    if (getrandom(&R, sizeof R, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof R))
        return R;
    timespec Ts{};
    clock_gettime(CLOCK_REALTIME, &Ts);
    return static_cast<uint32_t>(Ts.tv_nsec) ^ static_cast<uint32_t>(Ts.tv_sec * 2654435761u);
}

std::string NomeTemporaneo(const fs::path& File)
{
    static std::atomic<uint64_t> Contatore{0};
    char Coda[64];
    std::snprintf(Coda, sizeof Coda, "%u-%llu-%08x.tmp", static_cast<unsigned>(getpid()),
                  static_cast<unsigned long long>(Contatore.fetch_add(1)), static_cast<unsigned>(Casuale()));
    return PrefissoTemporaneo(File) + Coda;
}

// One write of Data over File through a new temporary file. False when the
// temporary file vanished before its rename: a sweeper that could not see
// our lock (another machine on a shared folder) took it for a leftover.
bool ProvaScrittura(int Dir, const fs::path& File, const std::string& Data, mode_t Modo,
                    const std::function<bool(TFaseScrittura)>& Fallisce)
{
    std::string Temp;
    int Fd = -1;
    for (int Tentativo = 0; Fd < 0; ++Tentativo) {
        Temp = NomeTemporaneo(File);
        // Exclusive and never through a link: a name someone planted is
        // skipped, not written.
        Fd = openat(Dir, Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Modo);
        if (Fd < 0 && (errno != EEXIST || Tentativo >= 100))
            Errore(errno);
    }

    // From here on every exit removes the temporary file unless it was renamed.
    struct Pulizia {
        int& Fd;
        int Dir;
        const std::string& Temp;
        int Presa = -1;
        bool Rinominato = false;
        ~Pulizia()
        {
            if (Fd >= 0)
                close(Fd);
            if (!Rinominato)
                unlinkat(Dir, Temp.c_str(), 0);
            if (Presa >= 0)
                close(Presa);
        }
    } P{Fd, Dir, Temp};

    // Held until the rename is done, past the close of the written
    // descriptor: it tells the next save that this file is no leftover. A
    // sweeper only holds its shared lock for a moment; a file system without
    // locks leaves the file to the sweep's age rules.
    for (int I = 0; I < 100 && flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; ++I)
        usleep(200);
    P.Presa = dup(Fd);
    if (Fallisce(TFaseScrittura::Crea))
        Errore(EACCES);

    if (Modo != 0666)
        (void)fchmod(Fd, Modo);  // exact bits, past the umask; best effort
    const bool Spezza = Fallisce(TFaseScrittura::Scrivi);
    const size_t Totale = Spezza ? Data.size() / 2 : Data.size();
    size_t Scritti = 0;
    while (Scritti < Totale) {
        const ssize_t N = write(Fd, Data.data() + Scritti, Totale - Scritti);
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0)
            Errore(errno);
        Scritti += static_cast<size_t>(N);
    }
    if (Spezza)
        Errore(ENOSPC);
    // The content must reach the disk before the name does, or a crash could
    // leave an empty file in the old one's place.
    if (fsync(Fd) != 0 && errno != EINVAL)
        Errore(errno);
    if (Fallisce(TFaseScrittura::Sincronizza))
        Errore(EIO);
    const int F = Fd;
    Fd = -1;
    if (close(F) != 0)
        Errore(errno);
    if (Fallisce(TFaseScrittura::Chiudi))
        Errore(EIO);
    if (Fallisce(TFaseScrittura::Rinomina))
        Errore(EXDEV);
    if (renameat(Dir, Temp.c_str(), Dir, File.filename().c_str()) != 0) {
        const int Err = errno;
        struct stat St{};
        if (Err == ENOENT && fstatat(Dir, Temp.c_str(), &St, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        Errore(Err);
    }
    P.Rinominato = true;
    return true;
}

} // namespace

std::string PrefissoTemporaneo(const fs::path& File)
{
    std::string Nome = File.filename().string();
    const size_t Spazio = NAME_MAX - 1 - std::strlen(Marca) - CodaMassima;
    if (Nome.size() > Spazio) {
        // FNV-1a of the whole name keeps long names that share a start apart.
        uint64_t H = 1469598103934665603ull;
        for (unsigned char C : Nome)
            H = (H ^ C) * 1099511628211ull;
        char Hash[24];
        std::snprintf(Hash, sizeof Hash, "~%016llx", static_cast<unsigned long long>(H));
        size_t Taglio = Spazio - std::strlen(Hash);
        // Cut at a character boundary of the UTF-8 name.
        while (Taglio > 0 && (static_cast<unsigned char>(Nome[Taglio]) & 0xC0) == 0x80)
            --Taglio;
        Nome = Nome.substr(0, Taglio) + Hash;
    }
    return "." + Nome + Marca;
}

void ScriviFileAtomico(const fs::path& File, const std::string& Data, const TGuastoScrittura& Guasto)
{
    auto Fallisce = [&](TFaseScrittura F) { return Guasto && Guasto(F); };
    if (File.filename().empty())
        Errore(EISDIR);
    const fs::path Cartella = File.parent_path().empty() ? fs::path(".") : File.parent_path();

    TDescrittore Dir(open(Cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (Dir.V < 0)
        Errore(errno);
    TogliAbbandonati(Dir.V, File);

    // Keep the old file's permissions; a new file gets the usual ones.
    mode_t Modo = 0666;
    struct stat Vecchio{};
    if (stat(File.c_str(), &Vecchio) == 0 && S_ISREG(Vecchio.st_mode))
        Modo = Vecchio.st_mode & 07777;

    bool Fatto = false;
    for (int Tentativo = 0; !Fatto; ++Tentativo) {
        Fatto = ProvaScrittura(Dir.V, File, Data, Modo, Fallisce);
        if (!Fatto && Tentativo >= 2)
            Errore(ENOENT);
    }

    // The rename itself reaches the disk with the folder. Best effort: the
    // new file is in place whatever this says.
    (void)fsync(Dir.V);
    (void)Fallisce(TFaseScrittura::SincronizzaCartella);
}

} // namespace kiv
