#include "platform/kiv_player_fileatomico.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::string Leggi(const fs::path& P)
{
    std::ifstream F(P, std::ios::binary);
    return {std::istreambuf_iterator<char>(F), {}};
}

// A file whose modification time lies Secondi in the past.
void Pianta(const fs::path& P, int64_t Secondi)
{
    std::ofstream(P, std::ios::binary) << "[Lyr";
    const timespec T[2] = {{std::time(nullptr) - Secondi, 0}, {std::time(nullptr) - Secondi, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, P.c_str(), T, 0), 0);
}

// The id of a process that has ended.
pid_t PidFinito()
{
    const pid_t P = fork();
    if (P == 0)
        _exit(0);
    waitpid(P, nullptr, 0);
    return P;
}

TEST(FileAtomico, ASaveSweepsOnlyTheStaleLeftoversOfItsOwnFile)
{
    test::TempDir D;
    const fs::path File = D.Path() / "kiv-player.ini";
    const std::string Morto = std::to_string(PidFinito());
    const std::string Vivo = std::to_string(getpid());
    const std::string Mio = PrefissoTemporaneo(File);
    ASSERT_EQ(Mio, ".kiv-player.ini.kivsave-");
    struct Caso {
        std::string Nome;
        int64_t Eta;  // seconds
        bool Resta;
    };
    const Caso Casi[] = {
        {Mio + Morto + "-0-0badf00d.tmp", 120, false},   // killed save
        {Mio + Vivo + "-3-0badf00d.tmp", 7200, false},   // too old to be a save in progress
        {Mio + Vivo + "-4-0badf00d.tmp", 120, true},     // its process still runs
        {Mio + Morto + "-1-0badf00d.tmp", 5, true},      // fresh: maybe another machine's save
        {Mio + Morto + "-x-0badf00d.tmp", 7200, true},   // not the pattern
        {Mio + Morto + "-2-0badf00d", 7200, true},
        {".altro.ini.kivsave-" + Morto + "-0-0badf00d.tmp", 7200, true},  // another file's
        {".kiv-player.ini." + Morto + ".0.tmp", 120, false},              // earlier builds' patterns
        {"kiv-player.ini.kivtmp" + Morto + "_0", 120, false},
        {"kiv-player.ini.kivtmp" + Morto + "_0.bak", 7200, true},
    };
    for (const Caso& C : Casi)
        Pianta(D.Path() / C.Nome, C.Eta);

    ScriviFileAtomico(File, "[General]\nLanguage=it\n");
    EXPECT_EQ(Leggi(File), "[General]\nLanguage=it\n");
    for (const Caso& C : Casi)
        EXPECT_EQ(fs::exists(D.Path() / C.Nome), C.Resta) << C.Nome;
}

TEST(FileAtomico, ALongFileNameStillGetsATemporaryName)
{
    test::TempDir D;
    std::string Accenti;
    for (int I = 0; I < 75; ++I)
        Accenti += "\xC3\xA0";  // "à"
    for (const std::string& Nome : {std::string(250, 'a'), std::string(101, 'a') + Accenti}) {
        const fs::path File = D.Path() / Nome;
        const std::string P = PrefissoTemporaneo(File);
        // Room for "<pid>-<counter>-<8 hex>.tmp", and no character cut in two.
        EXPECT_LE(P.size() + 44, 255u);
        EXPECT_EQ(P.find("\xC3~"), std::string::npos) << P;
        ASSERT_NO_THROW(ScriviFileAtomico(File, "x"));
        EXPECT_EQ(Leggi(File), "x");
    }
    EXPECT_NE(PrefissoTemporaneo(D.Path() / (std::string(250, 'a') + "1")),
              PrefissoTemporaneo(D.Path() / (std::string(250, 'a') + "2")));
}

} // namespace
} // namespace kiv
