#include "app/kiv_player_playlist.h"

#include "platform/kiv_player_testo.h"

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_sistema.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {

namespace fs = std::filesystem;

namespace {

// A playlist of this size would list some hundred thousand songs; anything
// larger is not one, and reading it would only cost memory and time.
constexpr off_t MaxPlaylistBytes = 8 * 1024 * 1024;

bool Spazio(char C) { return static_cast<unsigned char>(C) <= 0x20; }

std::string Trim(const std::string& S)
{
    size_t A = 0, B = S.size();
    while (A < B && Spazio(S[A]))
        ++A;
    while (B > A && Spazio(S[B - 1]))
        --B;
    return S.substr(A, B - A);
}


bool FinisceConAscii(const std::string& S, const std::string& Fine)
{
    return S.size() >= Fine.size() && UgualeAscii(S.substr(S.size() - Fine.size()), Fine);
}

std::string ConNumero(const std::string& Formato, long long N)
{
    std::string S = Formato;
    size_t P = S.find("%d");
    if (P != std::string::npos)
        S.replace(P, 2, std::to_string(N));
    return S;
}

bool FileRegolare(const fs::path& P)
{
    std::error_code Ec;
    return fs::is_regular_file(P, Ec);
}

// True when something other than a regular file is at P (a folder, device,
// FIFO, socket); false when P is a regular file or nothing is there.
bool AltroCheFile(const std::string& P)
{
    std::error_code Ec;
    fs::file_status St = fs::status(fs::path(P), Ec);
    if (Ec)
        return false;
    return St.type() != fs::file_type::regular && St.type() != fs::file_type::not_found;
}

std::string SenzaBarraFinale(std::string S)
{
    while (S.size() > 1 && S.back() == '/')
        S.pop_back();
    return S;
}

std::string TestoErrore(int Err) { return std::strerror(Err); }

// "Music" or "Musica", ASCII case ignored.
bool SegmentoMusica(std::string_view S)
{
    return (S.size() == 5 || S.size() == 6) && UgualeAscii(std::string(S), S.size() == 5 ? "Music" : "Musica");
}

// Reads a whole regular file, refusing anything else (a FIFO would block).
std::string LeggiFileTesto(const fs::path& File)
{
    int Fd = open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (Fd < 0)
        throw EKivErrore(TestoErrore(errno));
    struct Chiudi {
        int Fd;
        ~Chiudi() { close(Fd); }
    } C{Fd};
    struct stat St{};
    if (fstat(Fd, &St) != 0)
        throw EKivErrore(TestoErrore(errno));
    if (!S_ISREG(St.st_mode))
        throw EKivErrore(Traduci("non è un file"));
    if (St.st_size > MaxPlaylistBytes)
        throw EKivErrore(Traduci("file troppo grande"));
    std::string Text;
    Text.reserve(static_cast<size_t>(St.st_size));
    char Buf[65536];
    for (;;) {
        ssize_t N = read(Fd, Buf, sizeof Buf);
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0)
            throw EKivErrore(TestoErrore(errno));
        if (N == 0)
            break;
        if (Text.size() + static_cast<size_t>(N) > static_cast<size_t>(MaxPlaylistBytes))
            throw EKivErrore(Traduci("file troppo grande"));
        Text.append(Buf, static_cast<size_t>(N));
    }
    return Text;
}

} // namespace

std::string PlaylistSuffix() { return "_kiv_win"; }

fs::path MusicFolder()
{
    fs::path Home;
    fs::path Musica;
    try {
        Home = CartellaPersonale();
        Musica = CartellaMusica();
    } catch (const EKivPiattaforma&) {
        std::error_code Ec;
        fs::path Qui = fs::current_path(Ec);
        return Ec ? fs::path("/") : Qui;
    }
    std::error_code Ec;
    if (fs::is_directory(Musica, Ec))
        return Musica;
    fs::path Tradotta = Home / Traduci("Musica");
    if (fs::is_directory(Tradotta, Ec))
        return Tradotta;
    fs::create_directories(Musica, Ec);
    if (!Ec && fs::is_directory(Musica, Ec))
        return Musica;
    return Home;
}

// ---- Line codec -----------------------------------------------------------

std::string CampoPlaylist(const std::string& Field)
{
    if (Field.find_first_of(",\"") == std::string::npos)
        return Field;
    std::string S = "\"";
    for (char C : Field) {
        if (C == '"')
            S += '"';
        S += C;
    }
    S += '"';
    return S;
}

std::vector<std::string> DividiCampiPlaylist(const std::string& Line)
{
    std::vector<std::string> Campi;
    size_t P = 0;
    const size_t N = Line.size();
    for (;;) {
        std::string Campo;
        if (P < N && Line[P] == '"') {
            ++P;
            while (P < N) {
                if (Line[P] == '"') {
                    if (P + 1 < N && Line[P + 1] == '"') {
                        Campo += '"';
                        P += 2;
                        continue;
                    }
                    ++P;  // closing quote
                    break;
                }
                Campo += Line[P++];
            }
            Campi.push_back(Campo);
            if (P >= N)
                return Campi;
            if (Line[P] == ',')
                ++P;
            else
                continue;  // text right after the closing quote is a field of its own
            if (P >= N) {
                Campi.emplace_back();  // a comma ends the line: one more, empty field
                return Campi;
            }
            continue;
        }
        size_t Virgola = Line.find(',', P);
        if (Virgola == std::string::npos) {
            Campi.push_back(Line.substr(P));
            return Campi;
        }
        Campi.push_back(Line.substr(P, Virgola - P));
        P = Virgola + 1;
        if (P >= N) {
            Campi.emplace_back();
            return Campi;
        }
    }
}

namespace {

// Calls Fai for each line of Text in turn (the rules of DividiRighePlaylist),
// so that a file of many lines is never held as a list of them.
template <class F>
void PerOgniRiga(const std::string& Text, F&& Fai)
{
    size_t P = 0;
    if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        P = 3;
    const size_t N = Text.size();
    while (P < N) {
        size_t Fine = Text.find_first_of("\r\n", P);
        if (Fine == std::string::npos) {
            Fai(Text.substr(P));
            break;
        }
        Fai(Text.substr(P, Fine - P));
        P = Fine + 1;
        if (Text[Fine] == '\r' && P < N && Text[P] == '\n')
            ++P;
    }
}

} // namespace

std::vector<std::string> DividiRighePlaylist(const std::string& Text)
{
    std::vector<std::string> Righe;
    PerOgniRiga(Text, [&](std::string Riga) { Righe.push_back(std::move(Riga)); });
    return Righe;
}

std::string RigaPlaylist(const std::string& SongPath)
{
    if (SongPath.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw EKivErrore(Traduci("il nome di un brano contiene un a capo"));
    size_t Barra = SongPath.rfind('/');
    if (SongPath.empty() || SongPath[0] != '/' || Barra == SongPath.size() - 1)
        throw EKivErrore(Traduci("percorso del brano non valido") + ": " + SongPath);
    std::string Cartella = SenzaBarraFinale(SongPath.substr(0, Barra == 0 ? 1 : Barra));
    return CampoPlaylist(Cartella) + "," + CampoPlaylist(SongPath.substr(Barra + 1));
}

std::string TestoPlaylist(const std::vector<std::string>& SongPaths)
{
    std::string S;
    for (const std::string& P : SongPaths)
        S += RigaPlaylist(P) + "\r\n";
    return S;
}

// ---- Names ----------------------------------------------------------------

bool NomeBranoAccettabile(const std::string& SongPath)
{
    return SongPath.find_first_of("\r\n") == std::string::npos;
}

bool NomePlaylistDaRisposta(const std::string& Risposta, std::string& Base, std::string& Warning)
{
    Warning.clear();
    std::string Nome = Trim(Risposta);
    size_t Punto = Nome.rfind('.');
    if (Punto != std::string::npos && Punto != 0)
        Nome.erase(Punto);
    for (char C : Nome) {
        // Control characters too: a name is one line of text.
        if (std::strchr(":/\\*?\"<>|", C) != nullptr || static_cast<unsigned char>(C) < 0x20) {
            Warning = Traduci("Il nome contiene caratteri non validi.");
            return false;
        }
    }
    if (Nome.empty()) {
        Warning = Traduci("Inserisci un nome per la playlist.");
        return false;
    }
    if (FinisceConAscii(Nome, PlaylistSuffix()))
        Nome.erase(Nome.size() - PlaylistSuffix().size());
    Base = Nome;
    return true;
}

fs::path PercorsoPlaylist(const fs::path& Folder, const std::string& Base)
{
    return Folder / (Base + PlaylistSuffix() + PlaylistExtension);
}

bool NomePlaylistCompatibile(const fs::path& FileName)
{
    return FinisceConAscii(FileName.filename().stem().string(), PlaylistSuffix());
}

// ---- Path resolution ------------------------------------------------------

std::string ResolvePlaylistPath(const std::string& Path, const std::string& PlaylistFileName,
                                const fs::path& MusicDir, const TFileEsiste& FileEsiste)
{
    // A path this long names no file (the system refuses it), so it is
    // never built: the work stays linear in the length of the line.
    auto Prova = [&](const std::string& P) { return P.size() < PATH_MAX && FileEsiste(P); };
    if (Prova(Path))
        return Path;
    std::string Unix = Path;
    for (char& C : Unix)
        if (C == '\\')
            C = '/';
    // The tail after segment i is the text from the "/" that ends it: a
    // suffix of Unix, never built unless it is short enough to be tried.
    // It climbs out when a ".." segment starts after that "/".
    size_t UltimoRisalita = 0;  // offset of the last ".." segment, 0 when none
    for (size_t B = 0; B <= Unix.size();) {
        const size_t E = std::min(Unix.find('/', B), Unix.size());
        if (E - B == 2 && Unix.compare(B, 2, "..") == 0)
            UltimoRisalita = B;
        B = E + 1;
    }
    std::error_code Ec;
    const fs::path Lista = fs::absolute(fs::path(PlaylistFileName), Ec).lexically_normal();
    std::vector<std::string> Radici;
    for (const std::string& R : {SenzaBarraFinale(MusicDir.string()), SenzaBarraFinale(Lista.parent_path().string())})
        if (!R.empty())
            Radici.push_back(R == "/" ? std::string() : R);  // the tail brings its own "/"
    for (size_t B = 0;;) {
        const size_t E = Unix.find('/', B);
        if (E == std::string::npos)
            break;  // the last segment (a file named Music) is no root
        // A tail that climbs out would reach files outside both folders.
        if (SegmentoMusica(std::string_view(Unix).substr(B, E - B)) && UltimoRisalita <= E) {
            const size_t Coda = Unix.size() - E;
            for (const std::string& Radice : Radici) {
                if (Radice.size() + Coda >= PATH_MAX)
                    continue;
                const std::string Candidato = Radice + Unix.substr(E);
                if (Prova(Candidato))
                    return fs::path(Candidato).lexically_normal().string();
            }
        }
        B = E + 1;
    }
    return Path;
}

std::string ResolvePlaylistPath(const std::string& Path, const std::string& PlaylistFileName,
                                const fs::path& MusicDir)
{
    return ResolvePlaylistPath(Path, PlaylistFileName, MusicDir,
                               [](const std::string& P) { return FileRegolare(P); });
}

std::string ResolvePlaylistPath(const std::string& Path, const std::string& PlaylistFileName)
{
    return ResolvePlaylistPath(Path, PlaylistFileName, MusicFolder());
}

// ---- Load and save --------------------------------------------------------

bool LeggiPlaylist(const fs::path& FileName, TPlaylistLetta& Out)
{
    return LeggiPlaylist(FileName, MusicFolder(), Out);
}

bool LeggiPlaylist(const fs::path& FileName, const fs::path& MusicDir, TPlaylistLetta& Out)
{
    Out = TPlaylistLetta{};
    if (!NomePlaylistCompatibile(FileName)) {
        Out.Status = Traduci("La playlist non è compatibile con questo sistema");
        return false;
    }
    std::string Text;
    std::error_code Ec;
    fs::path Completo = fs::absolute(FileName, Ec).lexically_normal();
    try {
        if (Ec)
            throw EKivErrore(Ec.message());
        Text = LeggiFileTesto(Completo);
    } catch (const EKivErrore& E) {
        Out.Status = Traduci("Impossibile leggere la playlist: ") + E.what();
        return false;
    }
    const std::string CartellaLista = SenzaBarraFinale(Completo.parent_path().string());
    std::set<std::string> Visti;
    PerOgniRiga(Text, [&](const std::string& Riga) {
        if (Trim(Riga).empty())
            return;
        try {
            std::vector<std::string> Campi = DividiCampiPlaylist(Riga);
            if (Campi.size() != 2 || Campi[0].empty() || Campi[1].empty()
                || Riga.find('\0') != std::string::npos) {
                ++Out.Bad;
                return;
            }
            std::string Path = Campi[0];
            if (Path.back() != '/')
                Path += '/';
            Path += Campi[1];
            // A line can only write one "/" between folder and name: runs
            // of them (which name the same file) are read as one, so that
            // the path saves back as it loaded.
            Path.erase(std::unique(Path.begin(), Path.end(), [](char A, char B) { return A == '/' && B == '/'; }),
                       Path.end());
            if (Path[0] != '/')
                Path = fs::path(CartellaLista + "/" + Path).lexically_normal().string();
            Path = ResolvePlaylistPath(Path, Completo.string(), MusicDir);
            if (AltroCheFile(Path)) {
                ++Out.Bad;
                return;
            }
            // What loads must save back: a path the writer refuses (one that
            // names a folder, "x/" or "x/.") would fail every later save of
            // the list, so it is dropped here as an invalid line (throws).
            (void)RigaPlaylist(Path);
            if (Visti.insert(Path).second)
                Out.Paths.push_back(Path);
        } catch (const std::exception&) {
            ++Out.Bad;
        }
    });
    Out.File = Completo.string();
    if (Out.Bad > 0)
        Out.Status = ConNumero(Traduci("Playlist caricata; ignorate %d righe non valide"), Out.Bad);
    else
        Out.Status = ConNumero(Traduci("Playlist caricata · %d brani"), static_cast<long long>(Out.Paths.size()));
    return true;
}

bool ScriviPlaylist(const fs::path& File, const std::vector<std::string>& SongPaths, std::string& Status,
                    const TGuastoScrittura& Guasto)
{
    Status.clear();
    try {
        ScriviFileAtomico(File, TestoPlaylist(SongPaths), Guasto);
        return true;
    } catch (const EKivErrore& E) {
        Status = Traduci("Impossibile salvare la playlist: ") + E.what();
        return false;
    } catch (const EKivPiattaforma& E) {
        Status = Traduci("Impossibile salvare la playlist: ") + E.what();
        return false;
    }
}

} // namespace kiv
