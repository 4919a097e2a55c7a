#include "platform/kiv_player_fileatomico.h"
#include "platform/kiv_player_sistema.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fixtures/kiv_test_kill.h"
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
        bool Tenuto = false;  // a save holds its lock on it
    };
    const Caso Casi[] = {
        {Mio + Morto + "-0-0badf00d.tmp", 120, false},   // killed save
        {Mio + Morto + "-1-0badf00d.tmp", 0, false},     // killed a moment ago
        {Mio + Vivo + "-3-0badf00d.tmp", 7200, false},   // nobody holds it: its id was reused
        {Mio + Vivo + "-4-0badf00d.tmp", 2, true},       // maybe a save between its create and its lock
        {Mio + Morto + "-5-0badf00d.tmp", 7200, true, true},  // held: another machine's save in progress
        {Mio + Vivo + "-6-0badf00d.tmp", 0, true, true},
        {Mio + Morto + "-x-0badf00d.tmp", 7200, true},   // not the pattern
        {Mio + Morto + "-2-0badf00d", 7200, true},
        {".altro.ini.kivsave-" + Morto + "-0-0badf00d.tmp", 7200, true},  // another file's
        {".kiv-player.ini." + Morto + ".0.tmp", 120, false},              // earlier builds' patterns,
        {".kiv-player.ini." + Morto + ".1.tmp", 5, true},                 //   which take no lock
        {"kiv-player.ini.kivtmp" + Morto + "_0", 120, false},
        {"kiv-player.ini.kivtmp" + Vivo + "_1", 120, true},
        {"kiv-player.ini.kivtmp" + Morto + "_0.bak", 7200, true},
    };
    std::vector<int> Prese;
    for (const Caso& C : Casi) {
        Pianta(D.Path() / C.Nome, C.Eta);
        if (C.Tenuto) {
            const int Fd = open((D.Path() / C.Nome).c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(Fd, 0);
            ASSERT_EQ(flock(Fd, LOCK_EX | LOCK_NB), 0);
            Prese.push_back(Fd);
        }
    }

    ScriviFileAtomico(File, "[General]\nLanguage=it\n");
    EXPECT_EQ(Leggi(File), "[General]\nLanguage=it\n");
    for (const Caso& C : Casi)
        EXPECT_EQ(fs::exists(D.Path() / C.Nome), C.Resta) << C.Nome;
    for (int Fd : Prese)
        close(Fd);
}

TEST(FileAtomico, EveryFailingStepLeavesTheOldFileOrTheNewOneWholeAndNoTemporaryFile)
{
    test::TempDir D;
    const fs::path File = D.Path() / "party_kiv_win.pli";
    const std::string Vecchio = "/x,vecchio.mid\r\n";
    const std::string Nuovo = std::string(100000, 'n');
    struct Caso {
        TFaseScrittura Fase;
        bool Riesce;  // the rename was done: the new file is in place
    };
    const Caso Casi[] = {
        {TFaseScrittura::Crea, false},        {TFaseScrittura::Scrivi, false},
        {TFaseScrittura::Sincronizza, false}, {TFaseScrittura::Chiudi, false},
        {TFaseScrittura::Rinomina, false},    {TFaseScrittura::SincronizzaCartella, true},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(static_cast<int>(C.Fase));
        const auto Guasto = [&](TFaseScrittura F) { return F == C.Fase; };
        // Over an old file, and where there was none.
        for (const bool ConVecchio : {true, false}) {
            fs::remove(File);
            if (ConVecchio)
                ScriviFileAtomico(File, Vecchio);
            if (C.Riesce)
                EXPECT_NO_THROW(ScriviFileAtomico(File, Nuovo, Guasto));
            else
                EXPECT_THROW(ScriviFileAtomico(File, Nuovo, Guasto), EKivPiattaforma);
            if (C.Riesce) {
                EXPECT_EQ(test::LeggiTutto(File), Nuovo);
            } else if (ConVecchio) {
                EXPECT_EQ(test::LeggiTutto(File), Vecchio);
            }
            const std::vector<std::string> Atteso = {File.filename().string()};
            EXPECT_EQ(test::NomiInCartella(D.Path()), C.Riesce || ConVecchio ? Atteso : std::vector<std::string>{});
        }
    }
}

// A sweeper that cannot see the save's lock (another machine on a shared
// folder) removes the temporary file before its rename: the save writes it
// again instead of failing.
TEST(FileAtomico, ATemporaryFileRemovedUnderTheSaveIsWrittenAgain)
{
    test::TempDir D;
    const fs::path File = D.Path() / "kiv-player.ini";
    ScriviFileAtomico(File, "vecchio");
    int Tolti = 0;
    const auto Spazzino = [&](TFaseScrittura F) {
        if (F == TFaseScrittura::Chiudi && Tolti == 0)
            for (const std::string& Nome : test::NomiInCartella(D.Path()))
                if (Nome.rfind(PrefissoTemporaneo(File), 0) == 0 && fs::remove(D.Path() / Nome)) ++Tolti;
        return false;
    };
    ASSERT_NO_THROW(ScriviFileAtomico(File, "nuovo", Spazzino));
    EXPECT_EQ(Tolti, 1);
    EXPECT_EQ(test::LeggiTutto(File), "nuovo");
    EXPECT_EQ(test::NomiInCartella(D.Path()), std::vector<std::string>{"kiv-player.ini"});
}

// Saves killed with SIGKILL at random moments, one copy of the program at a
// time or two saving the same file at once: the file always holds one whole
// version, and the next save leaves nothing else in the folder.
TEST(FileAtomico, SavesKilledAtRandomMomentsLeaveOneWholeVersionAndTheNextSaveSweepsTheRest)
{
    test::TempDir D;
    const fs::path File = D.Path() / "kiv-player.ini";
    // Sizes apart, so that any mix of two versions differs from all three.
    const std::string Versioni[3] = {"[A]\n" + std::string(256 * 1024, 'a'), "[B]\n" + std::string(96 * 1024, 'b'),
                                     "[C]\nLanguage=it\n"};
    ScriviFileAtomico(File, Versioni[2]);
    std::mt19937 Caso(20240611);
    std::uniform_int_distribution<int> Ritardo(0, 4000);
    int Uccisioni = 0, AMeta = 0;
    for (int Giro = 0; Giro < 300; ++Giro) {
        const int Copie = Giro % 3 == 2 ? 2 : 1;
        ASSERT_EQ(test::UccidiDuranteSalvataggi(Copie, std::chrono::microseconds(Ritardo(Caso)),
                                                [&](int C, uint64_t) {
                                                    ScriviFileAtomico(File, Versioni[C]);
                                                    return true;
                                                }),
                  0)
            << "a save failed on its own";
        Uccisioni += Copie;
        const std::string Dentro = test::LeggiTutto(File);
        ASSERT_TRUE(Dentro == Versioni[0] || Dentro == Versioni[1] || Dentro == Versioni[2])
            << "round " << Giro << ": " << Dentro.size() << " bytes";
        if (test::NomiInCartella(D.Path()).size() > 1)
            ++AMeta;  // a temporary file was left by a save killed midway

        ScriviFileAtomico(File, Versioni[2]);
        ASSERT_EQ(test::NomiInCartella(D.Path()), std::vector<std::string>{File.filename().string()})
            << "round " << Giro;
        ASSERT_EQ(test::LeggiTutto(File), Versioni[2]);
    }
    std::printf("%d saves killed in 300 rounds; in %d rounds a temporary file was left, and the next save removed it\n",
                Uccisioni, AMeta);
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
