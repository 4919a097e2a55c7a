/*
 * Checks how song playlists are written, read back, named and saved, and how a song path from
 * another machine is found again on this one. The codec tests work on strings alone, turning a
 * path into a line of folder and file name and splitting text back into lines and fields. The
 * other playlist tests put real files under a scratch folder, load a list from there and compare
 * the paths, the count of bad lines and the status text. The music folder tests build on the same
 * scratch folder and also change process-wide environment variables, which have to be restored
 * before the next test runs.
 */
#include "app/kiv_player_playlist.h"
#include "model/kiv_player_comune.h"
#include "platform/kiv_player_sistema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kiv;

namespace {

// Gives each test its own folder tree on disk, so that file checks, permissions and pipes are the
// real ones of the system. Lists usually go in Root/lists and the music folder is
// Root/home/Musica.
class Playlist : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart and the test name keeps tests of one run apart,
        // as in kiv_playlist_test_4242_PathResolution.
        Root = fs::temp_directory_path() / ("kiv_playlist_test_" + std::to_string(getpid()) + "_"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run can leave a folder behind and process ids come round again, so old
        // contents go before the tree is built.
        fs::remove_all(Root);
        fs::create_directories(Root);
        // The folder is called Musica while most test lines say Music, so a hit shows that the
        // lookup maps onto the folder passed in, not onto one that happens to share the name.
        Music = Root / "home" / "Musica";
        fs::create_directories(Music);
    }
    void TearDown() override { fs::remove_all(Root); }

    static void Scrivi(const fs::path& P, const std::string& Data)
    {
        fs::create_directories(P.parent_path());
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before the caller goes on to read it.
        std::ofstream(P, std::ios::binary) << Data;
    }
    // Binary mode returns the bytes as stored, which lets tests compare \r\n line ends exactly. A
    // file that cannot be opened gives an empty string.
    static std::string Leggi(const fs::path& P)
    {
        std::ifstream F(P, std::ios::binary);
        std::stringstream S;
        S << F.rdbuf();
        return S.str();
    }
    // A song file that exists.
    std::string Brano(const std::string& Rel)
    {
        // The path is returned spelled as Root plus Rel, and tests compare it character by
        // character, so Rel should be written in the form the loader is expected to give.
        fs::path P = Root / Rel;
        Scrivi(P, "MThd");
        return P.string();
    }
    // The default name carries the _kiv_win ending, without which loading is refused. The check is
    // not fatal: after a failed load the caller still gets the result and goes on. Relative song
    // lines resolve against Root/lists, where the file is written.
    TPlaylistLetta Carica(const std::string& Text, const std::string& Name = "lista_kiv_win.pli")
    {
        fs::path File = Root / "lists" / Name;
        Scrivi(File, Text);
        TPlaylistLetta L;
        EXPECT_TRUE(LeggiPlaylist(File, Music, L)) << L.Status;
        return L;
    }
    std::vector<std::string> FileTemporanei(const fs::path& Folder)
    {
        // Looks at one folder without descending. The extension is the last suffix, so
        // .perm_kiv_win.pli.4242.0.tmp counts as a temporary file.
        std::vector<std::string> T;
        for (const auto& E : fs::directory_iterator(Folder))
            if (E.path().extension() == ".tmp")
                T.push_back(E.path().filename().string());
        return T;
    }

    fs::path Root;
    fs::path Music;
};

} // namespace

TEST(PlaylistCodec, QuotesOnlyFieldsWithCommaOrQuote)
{
    // The path is cut at its last slash and each half is quoted on its own, so a comma in the name
    // leaves the folder bare.
    EXPECT_EQ(RigaPlaylist("/Songs/Me, You.mid"), "/Songs,\"Me, You.mid\"");
    // A quote inside a field is doubled and the field is wrapped in quotes. The blank in the name
    // does not call for quoting.
    EXPECT_EQ(RigaPlaylist("/So\"ngs/a b.mid"), "\"/So\"\"ngs\",a b.mid");
    // A song directly under the root keeps "/" as its folder, since an empty folder field would be
    // rejected on loading.
    EXPECT_EQ(RigaPlaylist("/a.mid"), "/,a.mid");
    EXPECT_EQ(TestoPlaylist({"/x/a.mid", "/x/b.kar"}), "/x,a.mid\r\n/x,b.kar\r\n");
    EXPECT_EQ(TestoPlaylist({}), "");
}

TEST(PlaylistCodec, RefusesPathsThatWouldNotReadBack)
{
    // The explicit length 8 is needed for the path with a zero byte: built from the literal alone,
    // the string would stop at "/a" and be a valid path.
    for (const std::string& P : {std::string("relative/a.mid"), std::string("/folder/"), std::string("/a\nb.mid"),
                                 std::string("/a\rb.mid"), std::string("/a\0b.mid", 8), std::string()})
        EXPECT_THROW(RigaPlaylist(P), EKivErrore) << P;
    EXPECT_FALSE(NomeBranoAccettabile("/x/a\nb.mid"));
    EXPECT_FALSE(NomeBranoAccettabile("/x/a\rb.mid"));
    // Accented letters, commas, blanks and quotes are all fine in a name, as quoting can carry
    // them; a line break cannot be carried because lines are split before fields.
    EXPECT_TRUE(NomeBranoAccettabile("/x/è, \"a\".mid"));
}

TEST(PlaylistCodec, SplitsFieldsAsWritten)
{
    struct Caso {
        std::string Riga;
        std::vector<std::string> Campi;
    };
    // The splitter reports what is there and judges nothing: blanks stay, a trailing comma adds an
    // empty field, text after a closing quote starts a new field, and an unclosed quote runs to
    // the end of the line. Rejecting wrong field counts is left to the loader.
    const Caso Casi[] = {
        {"/a,b.mid", {"/a", "b.mid"}},
        {" /a , b.mid ", {" /a ", " b.mid "}},
        {"/a,\"x, y.mid\"", {"/a", "x, y.mid"}},
        {"\"q\"\"d\",f", {"q\"d", "f"}},
        {"/a,b.mid,", {"/a", "b.mid", ""}},
        {",b.mid", {"", "b.mid"}},
        {"/a,", {"/a", ""}},
        {"\"x\"y,z", {"x", "y", "z"}},
        {"\"open,ended", {"open,ended"}},
        {"one", {"one"}},
    };
    for (const Caso& C : Casi)
        EXPECT_EQ(DividiCampiPlaylist(C.Riga), C.Campi) << C.Riga;
}

TEST(PlaylistCodec, AcceptsEveryLineEndAndSkipsTheMark)
{
    // The literal is split after the mark because "a" is a hex digit and would otherwise be read
    // as part of the \xBF escape.
    EXPECT_EQ(DividiRighePlaylist("\xEF\xBB\xBF" "a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // The last line end closes line "b" and opens no further one, while the empty line in the
    // middle is kept for the loader to skip.
    EXPECT_EQ(DividiRighePlaylist("a\r\n\r\nb\r\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(DividiRighePlaylist("").empty());
    EXPECT_TRUE(DividiRighePlaylist("\xEF\xBB\xBF").empty());
}

TEST_F(Playlist, RoundTripKeepsEveryPath)
{
    const std::vector<std::string> Paths = {
        Brano("Songs/Me, You.mid"),
        Brano("Songs/Say \"hi\".kar"),
        Brano("Canzoni/Perché così/città  due.mid"),
        Brano("Songs/a, \"b\", c.mid"),
    };
    fs::path File = Root / "lists" / "round_kiv_win.pli";
    // The folder has to exist first, since saving does not create it; a save into a missing folder
    // is expected to fail.
    fs::create_directories(File.parent_path());
    std::string Status;
    ASSERT_TRUE(ScriviPlaylist(File, Paths, Status)) << Status;
    std::string Text = Leggi(File);
    // With a start position of 0, rfind can match at the very beginning or nowhere, so this is a
    // "does not start with" check.
    EXPECT_NE(Text.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark is written";
    EXPECT_EQ(Text.substr(Text.size() - 2), "\r\n");

    TPlaylistLetta L;
    ASSERT_TRUE(LeggiPlaylist(File, Music, L)) << L.Status;
    EXPECT_EQ(L.Paths, Paths);
    EXPECT_EQ(L.Bad, 0);
    EXPECT_EQ(L.Status, "Playlist caricata · 4 brani");
    EXPECT_EQ(L.File, File.lexically_normal().string());

    // The same text with a mark and bare LF ends reads the same.
    std::string Lf;
    // Dropping each \r turns the saved text into one with bare \n ends; nothing else is lost, as a
    // song path may not contain \r.
    for (char C : Text)
        if (C != '\r')
            Lf += C;
    EXPECT_EQ(Carica("\xEF\xBB\xBF" + Lf).Paths, Paths);
}

TEST_F(Playlist, BrokenLinesAreCountedBlankLinesSkipped)
{
    std::string A = Brano("s/a.mid");
    // Two lines are blank and go uncounted. The five bad ones have a third empty field, an empty
    // folder, an empty name, one field alone, and three fields: "x"y,z splits into x, y and z
    // although it holds one comma.
    TPlaylistLetta L = Carica(RigaPlaylist(A) + "\r\n"
                              "   \r\n"
                              "\r\n"
                              "/s,a.mid,\r\n"
                              ",a.mid\r\n"
                              "/s,\r\n"
                              "just one field\r\n"
                              "\"x\"y,z\r\n");
    EXPECT_EQ(L.Paths, std::vector<std::string>{A});
    EXPECT_EQ(L.Bad, 5);
    EXPECT_EQ(L.Status, "Playlist caricata; ignorate 5 righe non valide");
}

TEST_F(Playlist, EmptyFileGivesEmptyList)
{
    TPlaylistLetta L = Carica("");
    EXPECT_TRUE(L.Paths.empty());
    EXPECT_EQ(L.Status, "Playlist caricata · 0 brani");

    fs::path File = Root / "empty_kiv_win.pli";
    std::string Status;
    ASSERT_TRUE(ScriviPlaylist(File, {}, Status));
    // An empty list is saved as zero bytes, with no line end, which matches the empty text loaded
    // above.
    EXPECT_EQ(fs::file_size(File), 0u);
}

TEST_F(Playlist, PathResolution)
{
    const std::string Lista = (Root / "lists" / "p_kiv_win.pli").string();
    const std::string Assoluto = Brano("abs/a.mid");
    const std::string Relativo = Brano("lists/Karaoke/a.kar");
    const std::string InMusica = Brano("home/Musica/Pop/a.mid");
    const std::string InLista = Brano("lists/Rock/b.mid");
    Brano("home/secret.mid");  // reachable from the music folder only by climbing out
    // A song really named Music sits in the music folder, so the /old/Pop,Music row shows that the
    // last part of a path is not taken as a music segment even then.
    Brano("home/Musica/Music");

    struct Caso {
        std::string Riga;
        std::string Atteso;
    };
    // A path that exists is kept, and a relative one is joined to the list's folder. For a missing
    // path, what follows a Music or Musica segment, in either case, is looked up in the music
    // folder or beside the list: /mnt/MUSICA/Pop/a.mid gives Pop/a.mid under home/Musica. Tails
    // that climb out with ".." are not followed, though home/secret.mid exists. With no hit the
    // path stays as written.
    const Caso Casi[] = {
        {RigaPlaylist(Assoluto), Assoluto},
        {"Karaoke,a.kar", Relativo},
        {"./Karaoke/../Karaoke,a.kar", Relativo},
        {"/home/u1/Music/Pop,a.mid", InMusica},
        {"/mnt/MUSICA/Pop,a.mid", InMusica},
        {"C:\\Users\\u1\\Music\\Pop,a.mid", InMusica},  // a line written on Windows
        {"/elsewhere/Music/Rock,b.mid", InLista},
        {"/old/Music/..,secret.mid", "/old/Music/../secret.mid"},
        {"/old/Music/x/../..,secret.mid", "/old/Music/x/../../secret.mid"},
        {"/old/Pop,Music", "/old/Pop/Music"},  // a file named Music is not a root
        {"/old/Music/Pop,missing.mid", "/old/Music/Pop/missing.mid"},
    };
    for (const Caso& C : Casi) {
        TPlaylistLetta L = Carica(C.Riga + "\r\n", "p_kiv_win.pli");
        // Fatal on purpose, because the next check reads element 0.
        ASSERT_EQ(L.Paths.size(), 1u) << C.Riga;
        EXPECT_EQ(L.Paths[0], C.Atteso) << C.Riga;
    }
    // Music segments are tried in order; the first with a hit wins.
    const std::string Profondo = Brano("home/Musica/Live/Music/c.mid");
    const std::string Corto = Brano("home/Musica/c.mid");
    // The first segment leaves Live/Music/c.mid, which exists and wins although c.mid exists too.
    // In the next call Nope/Music/c.mid is missing, so the second segment's c.mid is taken.
    EXPECT_EQ(ResolvePlaylistPath("/x/Music/Live/Music/c.mid", Lista, Music), Profondo);
    EXPECT_EQ(ResolvePlaylistPath("/x/Music/Nope/Music/c.mid", Lista, Music), Corto);
}

TEST_F(Playlist, WhatLoadsSavesBack)
{
    const std::string A = Brano("s/a.mid");
    const std::string Liste = (Root / "lists").string();
    struct Caso {
        std::string Riga;
        std::optional<std::string> Brano;  // nullopt: dropped as invalid
    };
    // Relative rows land under the list's folder, and those ending in a folder name or in dots are
    // invalid. An absolute path ending in "." is kept, as nothing shows it to be a folder here.
    const Caso Casi[] = {
        {"/nope/x,a/", std::nullopt},  // names a folder
        {"rel,.", std::nullopt},       // the folder rel itself
        {".,.", std::nullopt},
        {"rel/..,x/..", std::nullopt},
        {"/nope,.", "/nope/."},        // written as it was read
        {"/nope,a.mid", "/nope/a.mid"},
        {"rel,a.mid", Liste + "/rel/a.mid"},
        {"/nope//,b.mid", "/nope/b.mid"},  // a run of "/" names the same file
        {"/nope,\"c//d, e.mid\"", "/nope/c/d, e.mid"},
    };
    // Starts with a song that exists, so the expected list mixes found and missing songs and also
    // checks that order survives the dropped lines.
    std::string Testo = RigaPlaylist(A) + "\r\n";
    std::vector<std::string> Attesi = {A};
    int Scartate = 0;
    for (const Caso& C : Casi) {
        Testo += C.Riga + "\r\n";
        if (C.Brano)
            Attesi.push_back(*C.Brano);
        else
            ++Scartate;
    }
    const TPlaylistLetta L = Carica(Testo);
    EXPECT_EQ(L.Paths, Attesi);
    EXPECT_EQ(L.Bad, Scartate);
    // The 4 is written out and must follow the number of nullopt rows in the table.
    EXPECT_EQ(L.Status, "Playlist caricata; ignorate 4 righe non valide");

    std::string Status;
    // Saves over the file just loaded. The dropped lines were never in Paths, so the second load
    // must give the same songs with no bad lines.
    ASSERT_TRUE(ScriviPlaylist(L.File, L.Paths, Status)) << Status;
    TPlaylistLetta Di_nuovo;
    ASSERT_TRUE(LeggiPlaylist(L.File, Music, Di_nuovo)) << Di_nuovo.Status;
    EXPECT_EQ(Di_nuovo.Paths, Attesi);
    EXPECT_EQ(Di_nuovo.Bad, 0);
}

// Re-rooting one line costs work in proportion to its length: the paths it
// tries add up to a few times the line, never a tail per Music segment.
TEST_F(Playlist, ResolvingALongLineIsLinear)
{
    const std::string Trovato = Brano("home/Musica/Pop/a.mid");
    std::string Lunga = "/x/";
    for (int I = 0; I < 200000; ++I)
        Lunga += "Music/";
    const std::string Lista = (Root / "lists" / "p_kiv_win.pli").string();
    for (const auto& [Riga, Atteso] : {std::pair{Lunga + "Pop/a.mid", Trovato},
                                       std::pair{Lunga + "Pop/gone.mid", Lunga + "Pop/gone.mid"}}) {
        // Counts the bytes of each candidate path handed to the file check. The line has about 1.2
        // million characters, so the limit is near 4.8 million; one tail for each of the 200000
        // segments would add up to about 120 thousand million.
        size_t Provati = 0;
        const size_t Limite = 4 * Riga.size();
        auto Conta = [&](const std::string& P) {
            Provati += P.size();
            // Throwing stops the test at once; merely counting would let a quadratic lookup run on
            // for a very long time.
            if (Provati > Limite)
                throw std::runtime_error("quadratic: " + std::to_string(Provati) + " bytes tried");
            return fs::is_regular_file(P);
        };
        EXPECT_EQ(ResolvePlaylistPath(Riga, Lista, Music, Conta), Atteso);
    }
}

TEST_F(Playlist, OnlyRegularFilesJoinTheList)
{
    fs::create_directories(Root / "s" / "folder.mid");
    ASSERT_EQ(mkfifo((Root / "s" / "pipe.mid").c_str(), 0600), 0);
    const std::string S = (Root / "s").string();
    // A folder, a pipe and a device exist but are not regular files, so they count as bad. The
    // fourth path names nothing at all and is kept, so a song on an absent disk is not lost from
    // the list.
    TPlaylistLetta L = Carica(S + ",folder.mid\r\n" + S + ",pipe.mid\r\n/dev,null\r\n" + S + ",gone.mid\r\n");
    EXPECT_EQ(L.Paths, std::vector<std::string>{S + "/gone.mid"}) << "a missing song stays, marked by the list";
    EXPECT_EQ(L.Bad, 3);

    // A folder in the music folder is no target for re-rooting either.
    fs::create_directories(Music / "Pop" / "d.mid");
    EXPECT_EQ(ResolvePlaylistPath("/old/Music/Pop/d.mid", (Root / "p_kiv_win.pli").string(), Music),
              "/old/Music/Pop/d.mid");
}

TEST_F(Playlist, SongPathsAreComparedExactly)
{
    const std::string Upper = Brano("s/A.mid");
    const std::string Lower = Brano("s/a.mid");
    const std::string S = (Root / "s").string();
    // The third line repeats the first, with a bare \n end, and is dropped. The first occurrence
    // keeps its place, and names differing in case are two songs.
    TPlaylistLetta L = Carica(S + ",A.mid\r\n" + S + ",a.mid\r\n" + S + ",A.mid\n");
    EXPECT_EQ(L.Paths, (std::vector<std::string>{Upper, Lower}));
    EXPECT_EQ(L.Bad, 0) << "duplicates are dropped silently";
}

TEST_F(Playlist, LoadRefusalsLeaveNothingLoaded)
{
    TPlaylistLetta L;
    Scrivi(Root / "x.pli", RigaPlaylist(Brano("s/a.mid")) + "\r\n");
    // The content is a valid line for an existing song, so the refusal can come from the file name
    // alone.
    EXPECT_FALSE(LeggiPlaylist(Root / "x.pli", Music, L));
    EXPECT_EQ(L.Status, "La playlist non è compatibile con questo sistema");
    EXPECT_TRUE(L.Paths.empty());

    // The ending is matched without regard to case, and the extension does not have to be .pli.
    Scrivi(Root / "x_KIV_WIN.txt", RigaPlaylist(Brano("s/a.mid")) + "\r\n");
    EXPECT_TRUE(LeggiPlaylist(Root / "x_KIV_WIN.txt", Music, L));
    EXPECT_EQ(L.Paths.size(), 1u);

    EXPECT_FALSE(LeggiPlaylist(Root / "missing_kiv_win.pli", Music, L));
    EXPECT_EQ(L.Status.rfind("Impossibile leggere la playlist: ", 0), 0u) << L.Status;

    // A FIFO under a playlist name must not hang the window.
    ASSERT_EQ(mkfifo((Root / "pipe_kiv_win.pli").c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until somebody writes to it, so this call has to
    // return with an error by itself.
    EXPECT_FALSE(LeggiPlaylist(Root / "pipe_kiv_win.pli", Music, L));
    EXPECT_EQ(L.Status.rfind("Impossibile leggere la playlist: ", 0), 0u) << L.Status;
}

TEST_F(Playlist, AFileFarTooLargeIsRefusedAndLeftAsItIs)
{
    const fs::path File = Root / "lists" / "big_kiv_win.pli";
    const std::string Inizio = RigaPlaylist(Brano("s/a.mid")) + "\r\n";
    constexpr off_t Grande = 9 * 1024 * 1024;  // sparse: nothing written past the first line
    Scrivi(File, Inizio);
    // Lengthens the file to 9437184 bytes, the added part reading as zeros. Its first line is a
    // good song, so the empty Paths below shows that nothing is taken from a refused file.
    ASSERT_EQ(truncate(File.c_str(), Grande), 0);
    TPlaylistLetta L;
    EXPECT_FALSE(LeggiPlaylist(File, Music, L));
    EXPECT_EQ(L.Status, "Impossibile leggere la playlist: file troppo grande");
    EXPECT_TRUE(L.Paths.empty());
    EXPECT_EQ(fs::file_size(File), static_cast<uintmax_t>(Grande));
    EXPECT_EQ(Leggi(File).substr(0, Inizio.size()), Inizio);
}

TEST_F(Playlist, InterruptedSaveKeepsTheOldFile)
{
    fs::path File = Root / "party_kiv_win.pli";
    const std::vector<std::string> Vecchi = {"/x/old.mid"};
    const std::vector<std::string> Nuovi = {"/x/new.mid", "/x/other.kar"};
    std::string Status;
    ASSERT_TRUE(ScriviPlaylist(File, Vecchi, Status));
    const std::string Prima = Leggi(File);

    for (TFaseScrittura Fase : {TFaseScrittura::Crea, TFaseScrittura::Scrivi, TFaseScrittura::Sincronizza,
                                TFaseScrittura::Chiudi, TFaseScrittura::Rinomina}) {
        // The callback is asked at each stage of the save and returning true makes that stage
        // fail, so each round breaks one stage. Whichever it is, the old bytes must remain and no
        // temporary file may be left beside them.
        EXPECT_FALSE(ScriviPlaylist(File, Nuovi, Status, [&](TFaseScrittura F) { return F == Fase; }))
            << static_cast<int>(Fase);
        EXPECT_EQ(Status.rfind("Impossibile salvare la playlist: ", 0), 0u) << Status;
        EXPECT_GT(Status.size(), std::string("Impossibile salvare la playlist: ").size()) << "the error text follows";
        EXPECT_EQ(Leggi(File), Prima) << static_cast<int>(Fase);
        EXPECT_TRUE(FileTemporanei(Root).empty()) << static_cast<int>(Fase);
    }

    // A path that cannot become a line fails the save before anything is touched.
    EXPECT_FALSE(ScriviPlaylist(File, {"/x/a\nb.mid"}, Status));
    EXPECT_EQ(Leggi(File), Prima);

    EXPECT_FALSE(ScriviPlaylist(Root / "no" / "such" / "p_kiv_win.pli", Nuovi, Status));
    EXPECT_EQ(Status.rfind("Impossibile salvare la playlist: ", 0), 0u);

    // The same save without a failing stage goes through, which shows that the earlier failures
    // left nothing in its way.
    ASSERT_TRUE(ScriviPlaylist(File, Nuovi, Status)) << Status;
    EXPECT_EQ(Leggi(File), TestoPlaylist(Nuovi));
    EXPECT_TRUE(FileTemporanei(Root).empty());
}

TEST_F(Playlist, SaveKeepsPermissionsAndNeverWritesThroughALeftoverTemp)
{
    fs::path File = Root / "perm_kiv_win.pli";
    std::string Status;
    ASSERT_TRUE(ScriviPlaylist(File, {"/x/a.mid"}, Status));
    // The save puts a new file in place by renaming, so the mode of the old one has to be carried
    // over; 0640 is set by hand to differ from the usual default.
    ASSERT_EQ(chmod(File.c_str(), 0640), 0);
    // A name squatting on the first temporary name is skipped, not written.
    fs::path Squat = Root / (".perm_kiv_win.pli." + std::to_string(getpid()) + ".0.tmp");
    Scrivi(Squat, "keep");
    ASSERT_TRUE(ScriviPlaylist(File, {"/x/b.mid"}, Status)) << Status;
    EXPECT_EQ(Leggi(File), "/x,b.mid\r\n");
    EXPECT_EQ(Leggi(Squat), "keep");
    struct stat St{};
    ASSERT_EQ(stat(File.c_str(), &St), 0);
    // The mask keeps the permission bits, as st_mode also holds the file type.
    EXPECT_EQ(St.st_mode & 0777, 0640u);
}

TEST(PlaylistNames, AnswerBecomesBaseName)
{
    struct Caso {
        std::string Risposta;
        std::optional<std::string> Base;  // nullopt: refused
    };
    // Outer blanks go first, then one extension, then one _kiv_win ending in any case: "Rock 2.0"
    // loses ".0", and x_kiv_win_kiv_win keeps its first ending. A leading dot does not start an
    // extension. "_kiv_win" gives an empty but accepted base, whereas a blank answer is refused.
    const Caso Casi[] = {
        {"  Rock 2.0 \t", "Rock 2"},
        {"party.pli", "party"},
        {".hidden", ".hidden"},
        {"Party_KIV_WIN", "Party"},
        {"_kiv_win", ""},
        {"x_kiv_win_kiv_win", "x_kiv_win"},
        {"a/b", std::nullopt},
        {"a:b", std::nullopt},
        {"a|b", std::nullopt},
        {"a\"b", std::nullopt},
        {"a\nb", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Caso& C : Casi) {
        std::string Base, Warning;
        bool Ok = NomePlaylistDaRisposta(C.Risposta, Base, Warning);
        EXPECT_EQ(Ok, C.Base.has_value()) << C.Risposta;
        if (Ok)
            EXPECT_EQ(Base, *C.Base) << C.Risposta;
        else
            EXPECT_FALSE(Warning.empty());
    }
    std::string Base, Warning;
    NomePlaylistDaRisposta("", Base, Warning);
    EXPECT_EQ(Warning, "Inserisci un nome per la playlist.");
    NomePlaylistDaRisposta("a*b", Base, Warning);
    EXPECT_EQ(Warning, "Il nome contiene caratteri non validi.");

    EXPECT_EQ(PercorsoPlaylist("/m", "Party"), fs::path("/m/Party_kiv_win.pli"));
    // The counterpart of the "_kiv_win" answer above: an empty base still leads back to the file
    // _kiv_win.pli.
    EXPECT_EQ(PercorsoPlaylist("/m", ""), fs::path("/m/_kiv_win.pli"));
    EXPECT_TRUE(NomePlaylistCompatibile("/a/x_KIV_WIN.txt"));
    EXPECT_TRUE(NomePlaylistCompatibile("/a/x_kiv_win"));
    EXPECT_FALSE(NomePlaylistCompatibile("/a/x.pli"));
    // The ending counts in the file name, not in a folder on the way to it.
    EXPECT_FALSE(NomePlaylistCompatibile("/a_kiv_win/x.pli"));
}

// The music folder follows user-dirs.dirs; HOME and XDG_CONFIG_HOME are
// pointed at a scratch folder for the test and put back afterwards.
class MusicFolderTest : public Playlist {
protected:
    void SetUp() override
    {
        // Has to run first, as Home is placed under the Root made there.
        Playlist::SetUp();
        for (const char* V : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* Old = std::getenv(V);
            // The value is copied because setenv below may invalidate the pointer from getenv. An
            // unset variable is stored as nullopt, distinct from one set to an empty text.
            Salvate.emplace_back(V, Old ? std::optional<std::string>(Old) : std::nullopt);
        }
        Home = Root / "u";
        fs::create_directories(Home / ".config");
        setenv("HOME", Home.c_str(), 1);
        // With this unset the lookup falls back to .config under HOME, so a value from the user's
        // own session cannot leak into the test.
        unsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override
    {
        for (const auto& [V, Old] : Salvate) {
            if (Old)
                setenv(V.c_str(), Old->c_str(), 1);
            else
                unsetenv(V.c_str());
        }
        // Comes last so that HOME no longer points into the tree when it is deleted.
        Playlist::TearDown();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> Salvate;
    fs::path Home;
};

TEST_F(MusicFolderTest, FollowsUserDirsElseHomeMusic)
{
    EXPECT_EQ(CartellaMusica(), Home / "Music");
    EXPECT_EQ(MusicFolder(), Home / "Music");
    EXPECT_TRUE(fs::is_directory(Home / "Music")) << "created when missing";

    // The wanted key is found after a comment and another key, $HOME is expanded, and the escaped
    // quotes lose their backslashes.
    Scrivi(Home / ".config" / "user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                "XDG_MUSIC_DIR=\"$HOME/Brani \\\"vari\\\"\"\n");
    EXPECT_EQ(CartellaMusica(), Home / "Brani \"vari\"");
    EXPECT_EQ(MusicFolder(), Home / "Brani \"vari\"");

    Scrivi(Home / ".config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"/srv/musica\"\n");
    // An absolute value is taken as it stands. MusicFolder is not called here, so the test does
    // not try to use a folder outside its scratch tree.
    EXPECT_EQ(CartellaMusica(), fs::path("/srv/musica"));

    // Set to home itself means turned off; a relative value is not usable.
    for (const char* Riga : {"XDG_MUSIC_DIR=\"$HOME/\"\n", "XDG_MUSIC_DIR=\"Music2\"\n", "XDG_MUSIC_DIR=\"$HOME/x\n"}) {
        // The third value lacks its closing quote and is passed over like the other two.
        Scrivi(Home / ".config" / "user-dirs.dirs", Riga);
        EXPECT_EQ(CartellaMusica(), Home / "Music") << Riga;
    }

    // XDG_CONFIG_HOME moves the file.
    fs::path Conf = Root / "conf";
    // The file under .config is still there and would give Music, so getting Altrove shows that
    // the new place is read. $HOME in the value still means the home folder, not the configuration
    // folder.
    Scrivi(Conf / "user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Altrove\"\n");
    setenv("XDG_CONFIG_HOME", Conf.c_str(), 1);
    EXPECT_EQ(CartellaMusica(), Home / "Altrove");
}
