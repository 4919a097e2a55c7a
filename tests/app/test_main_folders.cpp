// Playlists built from a folder, the playlist search box and control hints
// in the status line.
#include "app/kiv_player_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "app/kiv_player_listbox.h"
#include "app/kiv_player_playlist.h"
#include "model/kiv_player_i18n.h"
#include "tests/app/kiv_test_qt.h"
#include "tests/fixtures/kiv_test_id3.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since an output stream makes none, so one call can lay down a
// whole branch such as sub/deep/f.kar. The stream is a temporary that closes at the end of its
// statement, so the one-byte file is on disk before the path is returned.
std::string Tocca(const fs::path& P) {
    fs::create_directories(P.parent_path());
    std::ofstream(P) << "x";
    return P.string();
}

// Takes its own copy to sort. Directory iteration has no specified order, so both sides of a
// comparison go through here.
std::vector<std::string> Ordinati(std::vector<std::string> V) {
    std::sort(V.begin(), V.end());
    return V;
}

// Four songs are expected from this tree: B.cdg, c.mid, f.kar and h.mp3. b.mp3 counts as the audio
// of B.cdg although the case differs, so it is neither a song nor an exclusion. Only a.mp3 is
// excluded, and note.txt is not counted at all.
TEST(FolderScan, AddsPlayableSongsOnceSkipsDotNamesLinkedFoldersAndMp3WithoutLyrics) {
    test::TempDir Dir;
    const fs::path R = Dir.Path() / "Rock";
    Tocca(R / "a.mp3");  // no companion, no lyrics
    Tocca(R / "b.mp3");
    const std::string Bcdg = Tocca(R / "B.cdg");
    const std::string C = Tocca(R / "c.mid");
    const std::string F = Tocca(R / "sub" / "deep" / "f.kar");
    // An MP3 alone that carries its lyrics is a song.
    const std::string H = (R / "sub" / "h.mp3").string();
    {
        test::Id3Tag Tag;
        // This frame is the one thing that sets h.mp3 apart from a.mp3: both stand without a
        // companion file, but only h.mp3 carries timed text.
        Tag.Frames.push_back({"SYLT", test::SyltData(3, {{"la", 0}, {"riga", 500}})});
        const test::Id3Bytes B = test::BuildId3(Tag);
        std::ofstream(H, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), B.size());
    }
    Tocca(R / "sub" / "note.txt");
    Tocca(R / ".nascosta" / "d.mid");
    Tocca(R / ".e.mid");
    // A link back to the top and one to a folder outside: neither is followed.
    fs::create_directory_symlink(R, R / "sub" / "giro");
    // If the outside folder were followed, g.mid would turn up as a fifth song. Following the link
    // to the top would list the same songs again under longer paths.
    Tocca(Dir.Path() / "fuori" / "g.mid");
    fs::create_directory_symlink(Dir.Path() / "fuori", R / "fuori");

    const TScansioneCartella S = ScanFolderForSongs(R.string());
    EXPECT_EQ(Ordinati(S.Songs), Ordinati({Bcdg, C, F, H}));
    EXPECT_EQ(S.ExcludedMp3, 1);
    EXPECT_FALSE(S.Cancelled);

    // The flag is already set when the scan starts, so the result must say cancelled and hold no
    // songs.
    std::atomic<bool> Annulla{true};
    const TScansioneCartella Annullata = ScanFolderForSongs(R.string(), &Annulla);
    EXPECT_TRUE(Annullata.Cancelled);
    EXPECT_TRUE(Annullata.Songs.empty());
}

TEST(FolderScan, ACancelStopsTheScanAtTheNextEntryEvenInsideOneFolder) {
    test::TempDir Dir;
    const fs::path R = Dir.Path() / "Chiavetta";
    for (const char* N : {"a.mid", "b.mid", "c.mid", "d.mid", "e.mid"}) Tocca(R / N);
    std::atomic<bool> Annulla{false};
    std::atomic<int64_t> Visti{0};
    int Sondate = 0;
    // The probe runs on the calling thread for each entry looked at, so the plain int needs no
    // lock. Only counts are checked, because which file comes second depends on the file system.
    const TScansioneCartella S = ScanFolderForSongs(R.string(), &Annulla, &Visti, [&](const fs::path&) {
        // With five files, the flag goes up during the second probe. A third call would make the
        // count 3, so the scan has to test the flag between entries and not just between folders.
        if (++Sondate == 2) Annulla = true;  // the user cancels while the second file is looked at
    });
    EXPECT_TRUE(S.Cancelled);
    EXPECT_EQ(Sondate, 2) << "no entry looked at after the cancel";
    EXPECT_EQ(Visti.load(), 2);
}

TEST(FolderScan, SuggestedNamesTellRemovableDrivesDisksAndFolders) {
    // Stands in for the system's drive query, so Windows roots can be tried on any platform. It
    // matches exact strings: "E:" earns its _usb ending only if it arrives here as "E:\", and the
    // CHIAVE path only if its final slash was removed.
    const TChiediRadice Radice = [](const std::string& F) {
        if (F == "E:\\" || F == "/media/u/CHIAVE") return TTipoRadice::Removibile;
        if (F == "C:\\" || F == "/") return TTipoRadice::Disco;
        return TTipoRadice::Cartella;
    };
    // "e:\" matches nothing in the fake and comes back as a plain folder, yet a drive root must
    // still end in _hd, with its letter's case kept. "/" has no name of its own, so musica takes
    // its place.
    const std::pair<const char*, const char*> Casi[] = {
        {"E:", "E_usb"}, {"e:\\", "e_hd"}, {"C:\\", "C_hd"}, {"/media/u/CHIAVE/", "CHIAVE_usb"},
        {"/home/u/Music/Rock", "Rock_dir"}, {"/", "musica_hd"},
    };
    for (const auto& [Cartella, Atteso] : Casi) EXPECT_EQ(SuggestPlaylistName(Cartella, Radice), Atteso) << Cartella;
}

TEST(PlaylistSearch, FindsTheNextRowHoldingTheTextWrappingRoundAndIgnoringCase) {
    const std::vector<std::string> Righe = {"Alpha.mid", "beta.kar", "ÀLPHABET.mid (non trovato)", "Àlba.mp3"};
    struct Caso {
        const char* Testo;
        int Da, Atteso;
    };
    // The start row is itself searched: "àl" from 3 finds row 3. From 4, one past the end, the
    // search wraps and finds row 2. Accents count, so "alpha" from 1 passes over ÀLPHABET and
    // wraps to row 0, while À and à are equal. Spaces and tabs around the text are dropped, and a
    // blank text finds nothing.
    const Caso Casi[] = {
        {"alpha", 0, 0}, {"alpha", 1, 0}, {"ALPHA", 3, 0}, {" àl\t", 0, 2}, {"àl", 3, 3},
        {"àl", 4, 2},    {"trovato", -5, 2},      {"zzz", 0, -1},  {" \t ", 0, -1},
    };
    for (const Caso& K : Casi) EXPECT_EQ(CercaRiga(Righe, K.Testo, K.Da), K.Atteso) << K.Testo << " " << K.Da;
    // With no rows there is nothing to wrap round, and the answer is still -1.
    EXPECT_EQ(CercaRiga({}, "a", 0), -1);
}

TEST(FolderScan, SongsSortByFileNameIgnoringAsciiCaseAndEqualNamesKeepTheirOrder) {
    // Folders play no part: /z/b.mid stays ahead of /a/B.MID because the names are equal and the
    // input order decides. "_" lands after the b names, which fits a comparison in upper case (B
    // is 0x42, _ is 0x5F); in lower case it would come first.
    std::vector<std::string> P = {"/z/b.mid", "/a/B.MID", "/c/a.kar", "/y/b.mid", "/x/_.mid", "/w/à.mid"};
    SortSongPaths(P);
    EXPECT_EQ(P, (std::vector<std::string>{"/c/a.kar", "/z/b.mid", "/a/B.MID", "/y/b.mid", "/x/_.mid", "/w/à.mid"}));
}

// Dir is declared first because the members below build their values from its path, and it is
// destroyed last. HOME and the config folder both point inside it, so playlists and settings stay
// out of the user's own.
struct FolderPlaylist : ::testing::Test {
    test::TempDir Dir;
    test::Ambiente Home{"HOME", Dir.Path().c_str()};
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    fs::path Musica = Dir.Path() / "Music";
    std::unique_ptr<TFMain> W;

    void SetUp() override {
        test::AssicuraApp();
        // The language is stored before the window is built, since the tests compare status texts
        // word for word in Italian.
        SalvaImpostazioneLingua("it");
        fs::create_directories(Musica);
        W = std::make_unique<TFMain>();
    }
    void TearDown() override {
        // The window goes first, while the language and the temporary folders it was built with
        // are still in place.
        W.reset();
        ImpostaLingua(0);
    }
    std::string Stato() const { return W->lblPlayerStatus->text().toStdString(); }
    // sendEvent delivers the key before it returns, so a test can read the new selection straight
    // after. The event may live on the stack because sendEvent does not take ownership.
    void Invio() {
        QKeyEvent E(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
        QApplication::sendEvent(W->edSearchPl, &E);
    }
};

TEST_F(FolderPlaylist, PercorsoSavesTheFolderSongsUnderTheSuggestedNameAndReportsExcludedMp3) {
    const fs::path R = Dir.Path() / "Serata";
    Tocca(R / "a.mp3");
    Tocca(R / "b.mp3");
    Tocca(R / "b.cdg");
    Tocca(R / "c.mid");
    Tocca(R / "altro" / "b.mid");
    // The added slash must not leave the suggested name empty: it still has to be Serata_dir.
    W->ScegliCartella = [&] { return R.string() + "/"; };
    W->btnNewPlaylistClick();

    const fs::path File = Musica / "Serata_dir_kiv_win.pli";
    EXPECT_EQ(Stato(), "Playlist creata · 3 brani · Serata_dir_kiv_win.pli · 1 MP3 senza testo esclusi");
    EXPECT_EQ(W->OpenPlaylistPath, File.string());
    // b.mid comes from the subfolder altro but sorts by file name, between b.cdg and c.mid. This
    // is an ASSERT because the row numbers below depend on it.
    ASSERT_EQ(W->lbPlaylist->Items(), (std::vector<std::string>{"b.cdg", "b.mid", "c.mid"}));
    TPlaylistLetta Letta;
    ASSERT_TRUE(LeggiPlaylist(File, Letta));
    EXPECT_EQ(Letta.Paths.size(), 3u);

    // Enter walks every matching row and starts again at the top.
    W->edSearchPl->setText("B.");
    // Typing alone selects the first match. "B." fits rows 0 and 1 but not c.mid, so three presses
    // of Enter go to 1, wrap to 0 and reach 1 again.
    EXPECT_EQ(W->lbPlaylist->ItemIndex(), 0);
    std::vector<int> Passi;
    for (int I = 0; I < 3; ++I) {
        Invio();
        Passi.push_back(W->lbPlaylist->ItemIndex());
    }
    EXPECT_EQ(Passi, (std::vector<int>{1, 0, 1}));
    W->edSearchPl->setText("nessuno");
    EXPECT_EQ(W->lbPlaylist->ItemIndex(), 1);  // no match: selection kept
}

// The scan runs off the window's thread behind a progress box. Here it is
// held at the first entry of a subfolder until the box's cancel button is
// pressed: the box shows how many entries were looked at, the scan stops
// there, and the playlist the user agreed to replace is left as it was.
TEST_F(FolderPlaylist, AScanInProgressShowsItsCountAndItsCancelLeavesNothingHalfDone) {
    const fs::path R = Dir.Path() / "Serata";
    for (const char* N : {"a.mid", "b.mid", "c.kar", "sub/d.mid", "sub/e.mid"}) Tocca(R / N);
    const fs::path File = Musica / "Serata_dir_kiv_win.pli";
    // Binary mode keeps the CR LF as written, so the content can be compared byte for byte at the
    // end.
    std::ofstream(File, std::ios::binary) << "/vecchia,canzone.mid\r\n";
    W->ScegliCartella = [&] { return R.string(); };

    // The two flags carry the handshake between threads: the scan raises Tenuta when it is held,
    // and the window's side raises Rilascia to let it go.
    std::atomic<bool> Tenuta{false}, Rilascia{false};
    std::vector<std::string> Viste;  // written by the scan's thread, read once the button has joined it
    W->SondaScansione = [&](const fs::path& P) {
        Viste.push_back(P.filename().string());
        // Holds once only. Entries outside sub pass straight through, and so would later ones
        // inside it.
        if (Tenuta || P.parent_path().filename() != "sub") return;
        Tenuta = true;
        // Bounded, so that a box that never comes fails the test instead of hanging it.
        for (int I = 0; I < 20000 && !Rilascia; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Meanwhile, on the window's thread: the box as the user sees it, then its cancel button.
    std::string Testo, StatoIntanto;
    bool Clessidra = false;
    QTimer Utente;
    Utente.setInterval(5);
    // Fires while btnNewPlaylistClick is still running, so it depends on the progress box keeping
    // the event loop turning.
    QObject::connect(&Utente, &QTimer::timeout, [&] {
        auto* Box = W->findChild<QProgressDialog*>();
        // The box may first show its text without a count, so the handler keeps polling until the
        // scan is held and the count is on screen.
        if (!Tenuta || !Box || !Box->isVisible() || !Box->labelText().contains("esaminati")) return;
        Utente.stop();
        Testo = Box->labelText().toStdString();
        StatoIntanto = Stato();
        Clessidra = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        QPushButton* Annulla = test::Pulsante(Box, "Annulla");
        ASSERT_NE(Annulla, nullptr);
        // The cancel comes before the release; the other way round, the scan could reach a sixth
        // entry. The click must also return without waiting for the scan, which is freed only on
        // the next line.
        Annulla->click();
        Rilascia = true;
    });
    Utente.start();
    // The answer is set up before the click because the question appears inside that call.
    test::Rispondi("Sì");  // replace the playlist of that name
    W->btnNewPlaylistClick();
    Utente.stop();
    Rilascia = true;

    EXPECT_EQ(Testo, "Ricerca dei brani in corso... 5 file esaminati");
    EXPECT_EQ(StatoIntanto, "Ricerca dei brani in corso...");
    EXPECT_TRUE(Clessidra);
    EXPECT_EQ(Stato(), "Ricerca annullata");
    EXPECT_EQ(Viste.size(), 5u) << "the four entries of the folder and the one it was held at";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(W->findChild<QProgressDialog*>(), nullptr);
    EXPECT_TRUE(W->PlaylistPaths.empty());
    EXPECT_TRUE(W->lbPlaylist->Items().empty());
    EXPECT_TRUE(W->OpenPlaylistPath.empty());
    {
        std::ifstream F(File, std::ios::binary);
        // The extra parentheses round the first iterator keep this from being parsed as a function
        // declaration.
        const std::string Contenuto((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
        EXPECT_EQ(Contenuto, "/vecchia,canzone.mid\r\n") << "the old playlist is untouched";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Musica), fs::directory_iterator()), 1) << "no other file written";

    // Run again to its end, the same folder gives the whole playlist.
    W->SondaScansione = nullptr;
    // The old file survived the cancel, so the question about replacing it comes again and needs a
    // second answer.
    test::Rispondi("Sì");
    W->btnNewPlaylistClick();
    EXPECT_EQ(Stato(), "Playlist creata · 5 brani · Serata_dir_kiv_win.pli");
    TPlaylistLetta Letta;
    ASSERT_TRUE(LeggiPlaylist(File, Letta));
    EXPECT_EQ(Letta.Paths.size(), 5u);
}

TEST_F(FolderPlaylist, AFolderWithoutSongsLeavesTheListEmptyAndUnsaved) {
    const fs::path R = Dir.Path() / "Vuota";
    Tocca(R / "a.mp3");
    Tocca(R / "leggimi.txt");
    // The dropped song leaves an unsaved list on show, which is why starting a new playlist asks a
    // question first. That song must be gone afterwards too.
    W->FormDropFiles({Tocca(Dir.Path() / "x.mid")});
    W->ScegliCartella = [&] { return R.string(); };
    test::Rispondi("No");  // do not save the songs shown
    W->btnNewPlaylistClick();
    EXPECT_EQ(Stato(), "Nessun brano riproducibile trovato in questo percorso");
    EXPECT_TRUE(W->PlaylistPaths.empty());
    EXPECT_TRUE(W->OpenPlaylistPath.empty());
    EXPECT_FALSE(fs::exists(Musica / "Vuota_dir_kiv_win.pli"));
}

TEST_F(FolderPlaylist, HintsShowInTheStatusLineAndGiveItBackUnlessItChanged) {
    W->SetStatus("Pronto");
    QWidget* ConHint = nullptr;
    // Keeps the last child with a visible hint; which one it is does not matter. The status label
    // is left out because it is where hints are displayed.
    for (QWidget* C : W->findChildren<QWidget*>())
        if (!C->toolTip().trimmed().isEmpty() && C != W->lblPlayerStatus) ConHint = C;
    ASSERT_NE(ConHint, nullptr);
    QWidget* Vuoto = W->btnOpenPlaylist;  // blank hint
    QEvent Entra(QEvent::Enter), Esce(QEvent::Leave);

    QApplication::sendEvent(Vuoto, &Entra);
    EXPECT_EQ(Stato(), "Pronto");
    QApplication::sendEvent(ConHint, &Entra);
    EXPECT_EQ(Stato(), ConHint->toolTip().trimmed().toStdString());
    QApplication::sendEvent(ConHint, &Esce);
    EXPECT_EQ(Stato(), "Pronto");

    QApplication::sendEvent(ConHint, &Entra);
    // The status changes while the hint is showing. Leaving must then keep the new text and not
    // bring back "Pronto", and the remembered hint must be cleared.
    W->SetStatus("Nuovo stato");
    QApplication::sendEvent(ConHint, &Esce);
    EXPECT_EQ(Stato(), "Nuovo stato");
    EXPECT_TRUE(W->StatusHintText.empty());

    // pointSize() gives -1 for a font sized in pixels, so this also requires the size to be set in
    // points.
    for (QPushButton* B : {W->btnNewPlaylist, W->btnOpenPlaylist, W->btnSavePlaylist, W->btnRemoveFromPlaylist,
                           W->btnAddToPlaylist})
        EXPECT_EQ(B->font().pointSize(), 10) << B->objectName().toStdString();
}

} // namespace
} // namespace kiv
