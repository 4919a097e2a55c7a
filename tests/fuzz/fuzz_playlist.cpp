// Fuzz target of the playlist reader and of the path resolution: any bytes
// split into fields that write back as read; a path resolves to itself or
// to a file under one of the two roots, never above them, with a bounded
// number of tries; whatever a playlist file loads saves back, and the
// saved file loads the same songs again; and the same bytes as the user's
// folder list (user-dirs.dirs) give an absolute music folder.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/kiv_player_playlist.h"
#include "platform/kiv_player_sistema.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Radice()
{
    static const fs::path R = [] {
        const char* T = std::getenv("TMPDIR");
        fs::path P = fs::path(T && *T ? T : "/tmp") / ("kiv_fuzz_playlist_" + std::to_string(getpid()));
        fs::create_directories(P / "Musica" / "pop");
        fs::create_directories(P / "liste");
        std::ofstream(P / "Musica" / "pop" / "a.mid") << "MThd";
        std::ofstream(P / "liste" / "b.kar") << "MThd";
        // The music folder is looked for in this home and its folder list.
        fs::create_directories(P / "casa" / "config");
        setenv("HOME", (P / "casa").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (P / "casa" / "config").c_str(), 1);
        return P;
    }();
    return R;
}

// Fields joined as the writer joins them read back as they were.
void ControllaCampi(const std::string& Riga)
{
    const std::vector<std::string> Campi = kiv::DividiCampiPlaylist(Riga);
    if (Campi.empty()) std::abort();
    std::string Scritta;
    for (size_t I = 0; I < Campi.size(); ++I) Scritta += (I ? "," : "") + kiv::CampoPlaylist(Campi[I]);
    if (kiv::DividiCampiPlaylist(Scritta) != Campi) std::abort();
}

// The roots of the resolution, and files that exist there by name alone.
void ControllaRisoluzione(const std::string& Path)
{
    const std::string Musica = "/m/Music", Lista = "/p/l_kiv_win.pli";
    size_t Prove = 0;
    const auto Esiste = [&](const std::string& P) {
        ++Prove;
        return P.size() > 4 && P.compare(P.size() - 4, 4, ".mid") == 0 && P.rfind("/m/Music/", 0) == 0;
    };
    const std::string R = kiv::ResolvePlaylistPath(Path, Lista, Musica, Esiste);
    size_t Segmenti = 1;
    for (char C : Path) Segmenti += C == '/' || C == '\\';
    if (Prove > 1 + 2 * Segmenti) std::abort();
    if (R == Path) return;
    // A new path lies inside a root once normalised.
    if (R.rfind("/m/Music/", 0) != 0 && R.rfind("/p/", 0) != 0) std::abort();
    for (const auto& S : fs::path(R)) if (S == "..") std::abort();
}

void ControllaLettura(const uint8_t* Data, size_t Size)
{
    const fs::path File = Radice() / "liste" / "fuzz_kiv_win.pli";
    {
        std::ofstream F(File, std::ios::binary | std::ios::trunc);
        F.write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
        if (!F) return;
    }
    kiv::TPlaylistLetta L;
    if (!kiv::LeggiPlaylist(File, Radice() / "Musica", L)) std::abort();
    for (size_t I = 0; I < L.Paths.size(); ++I)
        for (size_t J = 0; J < I; ++J)
            if (L.Paths[I] == L.Paths[J]) std::abort();
    // What loaded saves, and the saved list loads the same songs.
    const fs::path Copia = Radice() / "liste" / "copia_kiv_win.pli";
    std::string Stato;
    if (!kiv::ScriviPlaylist(Copia, L.Paths, Stato)) std::abort();
    kiv::TPlaylistLetta Di;
    if (!kiv::LeggiPlaylist(Copia, Radice() / "Musica", Di) || Di.Bad != 0 || Di.Paths != L.Paths) std::abort();
}

void ControllaCartellaMusica(const uint8_t* Data, size_t Size)
{
    {
        std::ofstream F(Radice() / "casa" / "config" / "user-dirs.dirs", std::ios::binary | std::ios::trunc);
        F.write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
    }
    const std::string M = kiv::CartellaMusica().string();
    if (M.empty() || M[0] != '/' || (M.size() > 1 && M.back() == '/') || M.find('\n') != std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string Testo(reinterpret_cast<const char*>(Data), Size);
    const std::vector<std::string> Righe = kiv::DividiRighePlaylist(Testo);
    for (const std::string& R : Righe) {
        if (R.find_first_of("\r\n") != std::string::npos) std::abort();
        ControllaCampi(R);
        ControllaRisoluzione(R);
    }
    ControllaLettura(Data, Size);
    ControllaCartellaMusica(Data, Size);
    return 0;
}
