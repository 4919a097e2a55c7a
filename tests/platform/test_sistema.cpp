/*
 * Checks the system helpers against the real file system and environment: private folders,
 * exclusive file creation, the configuration, temporary and program folders, language detection
 * and the millisecond clock. Folder tests build links, files and folders with unsuitable modes in
 * a temporary folder, then check both the refusal and that nothing was created or altered. Tests
 * that depend on environment variables set them through test::Ambiente. Some process-wide state
 * matters, such as the umask and the temporary folder chosen by an earlier call.
 */
#include "platform/kiv_player_sistema.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// A private folder for one test.
struct CartellaProva {
    // P is initialised from this member, so the order of the two declarations matters.
    test::TempDir Dir;
    const fs::path P = Dir.Path();
};


mode_t Modo(const fs::path& P)
{
    // lstat describes a link itself instead of its target. The mask keeps the permission bits
    // together with set-user-ID, set-group-ID and sticky, so an extra special bit also fails a
    // comparison with 0700.
    struct stat St{};
    EXPECT_EQ(lstat(P.c_str(), &St), 0) << P;
    return St.st_mode & 07777;
}

TEST(Sistema, PrivateFolderIsCreatedClosedToOthers)
{
    CartellaProva D;
    const mode_t Old = umask(0);  // a lax umask must not open the folder
    PreparaCartellaPrivata(D.P / "new");
    // This mask strips the owner's write bit: a folder requested as 0700 would come out as 0500.
    // The full mode therefore has to be set after creation.
    umask(0277);                  // a strict one must not lock us out
    PreparaCartellaPrivata(D.P / "strict");
    // The umask belongs to the whole process, so it is put back before the checks.
    umask(Old);
    EXPECT_EQ(Modo(D.P / "new"), 0700u);
    EXPECT_EQ(Modo(D.P / "strict"), 0700u);

    PreparaCartellaPrivata(D.P / "new");  // ours already: accepted
    EXPECT_EQ(Modo(D.P / "new"), 0700u);
}

TEST(Sistema, PrivateFolderRefusesLinksFilesAndOpenFolders)
{
    CartellaProva D;
    // The link's target is an acceptable folder in its own right, closed to others, so the link
    // alone can be the reason for the refusal.
    fs::create_directory(D.P / "real");
    fs::permissions(D.P / "real", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(D.P / "real", D.P / "link");
    EXPECT_THROW(PreparaCartellaPrivata(D.P / "link"), EKivPiattaforma);

    fs::create_symlink(D.P / "nowhere", D.P / "dangling");
    EXPECT_THROW(PreparaCartellaPrivata(D.P / "dangling"), EKivPiattaforma);
    // The refusal must not have created the target of the dangling link either.
    EXPECT_FALSE(fs::exists(D.P / "nowhere"));

    std::ofstream(D.P / "file") << "x";
    EXPECT_THROW(PreparaCartellaPrivata(D.P / "file"), EKivPiattaforma);

    // One mode opens the folder to the group, one fully to others, and 0701 gives others nothing
    // but the search bit; even that is refused. The names use the decimal value, so 0750 becomes
    // open488.
    for (mode_t M : {0750u, 0707u, 0701u}) {
        const fs::path Open = D.P / ("open" + std::to_string(M));
        ASSERT_EQ(mkdir(Open.c_str(), 0700), 0);
        // mkdir's mode is filtered by the umask, so the exact bits need a separate chmod.
        ASSERT_EQ(chmod(Open.c_str(), M), 0);
        EXPECT_THROW(PreparaCartellaPrivata(Open), EKivPiattaforma) << std::oct << M;
        EXPECT_EQ(Modo(Open), M);  // refused, not "repaired"
    }

    // Just the last level is created; a missing parent is an error.
    EXPECT_THROW(PreparaCartellaPrivata(D.P / "missing" / "child"), EKivPiattaforma);

    if (geteuid() == 0) {  // only root can plant a folder owned by someone else
        const fs::path Foreign = D.P / "foreign";
        ASSERT_EQ(mkdir(Foreign.c_str(), 0700), 0);
        ASSERT_EQ(chown(Foreign.c_str(), 65534, 65534), 0);
        // The mode is 0700 as required, which leaves the owner as the reason for the refusal.
        EXPECT_THROW(PreparaCartellaPrivata(Foreign), EKivPiattaforma);
    }
}

TEST(Sistema, TempFolderLivesInTmpdirAndComesBackWhenRemoved)
{
    CartellaProva D;
    test::Ambiente T("TMPDIR", D.P.c_str());
    const fs::path C = CartellaTemp();
    EXPECT_EQ(C.filename(), "kiv-player-" + std::to_string(geteuid()));
    EXPECT_EQ(Modo(C), 0700u);
    // The choice lasts for the process. If an earlier call made it, the TMPDIR set here has no
    // effect on it, and the removal below would hit a folder outside this test.
    if (C.parent_path() != D.P)
        GTEST_SKIP() << "the temporary folder was chosen earlier in this process";
    fs::remove(C);
    EXPECT_EQ(CartellaTemp(), C);
    EXPECT_EQ(Modo(C), 0700u);
}

TEST(Sistema, PrivateFolderIsCheckedEveryTimeItIsHandedOut)
{
    CartellaProva D;
    const fs::path Nome = D.P / "kiv-player-test";
    const fs::path Vittima = D.P / "altrui";
    fs::create_directory(Vittima);
    TCartellaPrivata C(Nome);
    ASSERT_EQ(C.Percorso(), Nome);

    fs::remove(Nome);  // a temp cleaner removes it while the program runs
    EXPECT_EQ(C.Percorso(), Nome);
    EXPECT_EQ(Modo(Nome), 0700u);

    // Then someone else takes the name: a fallback of our own is used.
    const std::vector<std::pair<const char*, std::function<void()>>> Intrusi = {
        {"link", [&] { fs::create_directory_symlink(Vittima, Nome); }},
        {"open folder", [&] { ASSERT_EQ(mkdir(Nome.c_str(), 0700), 0); ASSERT_EQ(chmod(Nome.c_str(), 0777), 0); }},
        {"file", [&] { std::ofstream(Nome) << "x"; }},
    };
    for (const auto& [Cosa, Prendi] : Intrusi) {
        SCOPED_TRACE(Cosa);
        // A fresh object for each intruder, because one that has moved to a fallback stays there.
        TCartellaPrivata Nuova(Nome);
        fs::remove_all(Nome);
        ASSERT_EQ(Nuova.Percorso(), Nome);
        fs::remove(Nome);
        // The name is taken between two calls to Percorso, so the second call has to look at the
        // folder again rather than return the path it gave before.
        Prendi();
        const fs::path R = Nuova.Percorso();
        EXPECT_NE(R, Nome);
        EXPECT_EQ(R.parent_path(), D.P);
        EXPECT_EQ(R.filename().string().rfind("kiv-player-test-", 0), 0u) << R;
        EXPECT_EQ(Modo(R), 0700u);
        EXPECT_FALSE(fs::is_symlink(R));
        // Creating a real file shows where writes end up: if the returned path led through the
        // link, brano.mid would appear in Vittima.
        ASSERT_TRUE(CreaFileEsclusivo(R / "brano.mid"));
        EXPECT_TRUE(fs::is_empty(Vittima)) << "nothing is written through the link";
        EXPECT_EQ(Nuova.Percorso(), R) << "the fallback stays for the run";

        fs::remove_all(R);  // the fallback removed too: another one
        const fs::path R2 = Nuova.Percorso();
        EXPECT_NE(R2, Nome);
        EXPECT_EQ(Modo(R2), 0700u);
        fs::remove_all(R2);
        // Frees the name for the next intruder. For a link this removes the link and leaves
        // Vittima in place.
        fs::remove(Nome);
    }
}

TEST(Sistema, ExclusiveCreateRefusesExistingNamesAndLinks)
{
    CartellaProva D;
    const fs::path F = D.P / "a.mid";
    ASSERT_TRUE(CreaFileEsclusivo(F));
    EXPECT_EQ(Modo(F), 0600u);
    // A name already in use is an ordinary false, not an exception.
    EXPECT_FALSE(CreaFileEsclusivo(F));

    fs::create_symlink(D.P / "target", D.P / "dangling");
    // The link counts as an existing name even though its target is missing; following it would
    // create the target.
    EXPECT_FALSE(CreaFileEsclusivo(D.P / "dangling"));
    EXPECT_FALSE(fs::exists(D.P / "target"));
    fs::create_symlink(F, D.P / "tofile");
    EXPECT_FALSE(CreaFileEsclusivo(D.P / "tofile"));
}

TEST(Sistema, ConfigFolderFollowsXdgWhenAbsolute)
{
    test::Ambiente H("HOME", "/home/anna");
    const struct { const char* Xdg; const char* Expected; } Casi[] = {
        {"/cfg", "/cfg/kiv-player"},
        {"relative/cfg", "/home/anna/.config/kiv-player"},
        {"", "/home/anna/.config/kiv-player"},
        {nullptr, "/home/anna/.config/kiv-player"},
    };
    for (const auto& C : Casi) {
        // A null value leaves the variable unset. The relative path, the empty value and the unset
        // variable all fall back to .config under HOME.
        test::Ambiente X("XDG_CONFIG_HOME", C.Xdg);
        EXPECT_EQ(CartellaConfigurazione(), fs::path(C.Expected)) << (C.Xdg ? C.Xdg : "(unset)");
    }
}

TEST(Sistema, ItalianIsDetectedFromTheLocaleVariables)
{
    // LC_ALL comes before LC_MESSAGES, and that before LANG. LANGUAGE has a say where the locale
    // found is C, C.UTF-8 or POSIX, and then its first entry decides: it_IT:en is Italian, en:it
    // is not. The single letter i checks a value too short to hold a language code.
    const struct { const char *All, *Messages, *Lang, *Language; bool Italian; } Casi[] = {
        {nullptr, nullptr, "it_IT.UTF-8", nullptr, true},
        {nullptr, nullptr, "IT_ch", nullptr, true},
        {nullptr, nullptr, "en_US.UTF-8", "it:en", false},   // a real locale wins
        {"", "it_IT", "en_US", nullptr, true},                // empty counts as unset
        {"en_GB", "it_IT", "it_IT", nullptr, false},
        {nullptr, nullptr, "C", "it_IT:en", true},
        {nullptr, nullptr, "C.UTF-8", "it", true},
        {nullptr, nullptr, "POSIX", "en:it", false},
        {nullptr, nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "i", nullptr, false},
    };
    for (const auto& C : Casi) {
        // All four variables are set or unset in each round, so the environment the tests run in
        // cannot affect the outcome.
        test::Ambiente A("LC_ALL", C.All), M("LC_MESSAGES", C.Messages), L("LANG", C.Lang),
            G("LANGUAGE", C.Language);
        EXPECT_EQ(LinguaSistemaItaliana(), C.Italian)
            << (C.All ? C.All : "-") << " " << (C.Messages ? C.Messages : "-") << " "
            << (C.Lang ? C.Lang : "-") << " " << (C.Language ? C.Language : "-");
    }
}

TEST(Sistema, ProgramFolderHoldsTheRunningProgram)
{
    const fs::path C = CartellaProgramma();
    EXPECT_TRUE(C.is_absolute()) << C;
    // glibc takes this name from the last part of argv[0], so the check expects the test program
    // to be started under its own file name.
    EXPECT_TRUE(fs::is_regular_file(C / program_invocation_short_name)) << C;
}

TEST(Sistema, TickCountNeverGoesBack)
{
    const uint64_t A = TickCountMs();
    usleep(20000);
    const uint64_t B = TickCountMs();
    // The sleep lasts at least 20 ms unless a signal cuts it short; the bound of 19 leaves one
    // millisecond for rounding.
    EXPECT_GE(B, A + 19);
}

} // namespace
} // namespace kiv
