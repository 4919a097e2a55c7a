// Naming, saving and keeping the song list from the main window, and the
// list's context menu.
#include "app/kiv_player_main.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QUrl>

#include <fstream>

#include <gtest/gtest.h>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_playlist.h"
#include "app/kiv_player_popup.h"
#include "model/kiv_player_i18n.h"
#include "tests/app/kiv_test_qt.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::string T(const QLabel* L) { return L->text().toStdString(); }

// Creates missing parent folders and overwrites the file with a single x, so the result is not a
// real song; the tests here only need a path that exists.
std::string Tocca(const fs::path& P) {
    fs::create_directories(P.parent_path());
    std::ofstream(P) << "x";
    return P.string();
}

// Binary mode keeps the \r\n row endings as they are on disk, so the comparisons can check them.
std::string Leggi(const fs::path& P) {
    std::ifstream F(P, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
}

// Types Nome into the name prompt, then answers the question that follows.
void AlProssimoModaleDoppio(const QString& Nome, const QString& Risposta) {
    // The second answer is armed while the name prompt is still open and before OK is clicked. The
    // click lets SavePlaylist go on to its question, and an answer armed later would come too
    // late.
    test::AlProssimoModale([Nome, Risposta](QDialog* D) {
        if (auto* E = D->findChild<QLineEdit*>()) E->setText(Nome);
        test::Rispondi(Risposta);
        test::Pulsante(D, "OK")->click();
    });
}

struct PlaylistSave : ::testing::Test {
    test::TempDir Dir;
    // Dir is declared first because both variables and Musica are built from its path. W comes
    // last and is created in SetUp, so the window starts with HOME and the configuration folder
    // already inside Dir.
    test::Ambiente Home{"HOME", Dir.Path().c_str()};
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    fs::path Musica = Dir.Path() / "Music";
    std::unique_ptr<TFMain> W;

    void SetUp() override {
        test::AssicuraApp();
        // The expected texts are Italian, so the language is stored before the window is built.
        SalvaImpostazioneLingua("it");
        fs::create_directories(Musica);
        W = std::make_unique<TFMain>();
    }
    void TearDown() override {
        W.reset();
        ImpostaLingua(0);
    }
    void Aggiungi(const std::vector<std::string>& Files) { W->FormDropFiles(Files); }
};

TEST_F(PlaylistSave, SavingAnUnsavedListAsksANameAndWritesItToTheMusicFolder) {
    const std::string A = Tocca(Dir.Path() / "brani" / "a.mid");
    Aggiungi({A});
    EXPECT_EQ(T(W->lblPlaylistSubtitle), "Ascolto al volo · brani non salvati in playlist");

    // The surrounding blanks are trimmed and the suffix is put in lower case, while the capital of
    // Party is kept: "  Party_KIV_WIN.pli " gives Party_kiv_win.pli.
    const QString Nome = "  Party_KIV_WIN.pli ";
    test::Rispondi("OK", &Nome);
    W->btnSavePlaylistClick();
    const fs::path Atteso = Musica / "Party_kiv_win.pli";
    EXPECT_EQ(W->OpenPlaylistPath, Atteso.string());
    // One row per song: folder, comma, file name, then \r\n.
    EXPECT_EQ(Leggi(Atteso), Dir.Path().string() + "/brani,a.mid\r\n");
    EXPECT_EQ(T(W->lblPlayerStatus), "Playlist salvata · Party_kiv_win.pli");
    EXPECT_EQ(T(W->lblPlaylistSubtitle), "Party_kiv_win.pli");

    // Named now: later changes are written without asking.
    const std::string B = Tocca(Dir.Path() / "brani" / "b.kar");
    // No answer is armed here. The drop itself rewrites the file with both rows because
    // OpenPlaylistPath is now set.
    Aggiungi({B});
    EXPECT_EQ(T(W->lblPlayerStatus), "Playlist salvata · 2 brani");
    EXPECT_EQ(Leggi(Atteso), Dir.Path().string() + "/brani,a.mid\r\n" + Dir.Path().string() + "/brani,b.kar\r\n");
}

TEST_F(PlaylistSave, ARefusedNameOrACancelledPromptWritesNothing) {
    Aggiungi({Tocca(Dir.Path() / "a.mid")});

    test::Rispondi("Annulla");
    EXPECT_FALSE(W->SavePlaylist());
    EXPECT_TRUE(W->OpenPlaylistPath.empty());
    // The attempt to save changes the subtitle even when cancelled: a list just dropped reads
    // "Ascolto al volo" instead.
    EXPECT_EQ(T(W->lblPlaylistSubtitle), "Nuova playlist · modifiche non salvate");

    // A slash, nothing but blanks, and a colon are each refused after OK, with the path left
    // empty.
    for (const QString& Nome : {QString("a/b"), QString("   "), QString("sera:ta")}) {
        test::Rispondi("OK", &Nome);
        EXPECT_FALSE(W->SavePlaylist()) << Nome.toStdString();
        EXPECT_TRUE(W->OpenPlaylistPath.empty());
        ASSERT_NE(ModelessPopup(), nullptr);  // the warning
    }
    // Checks the whole folder, so a file written under an altered name would be caught too.
    EXPECT_TRUE(fs::is_empty(Musica));

    // An existing playlist of that name is replaced only on Yes.
    const fs::path Esistente = Musica / "serata_kiv_win.pli";
    std::ofstream(Esistente) << "vecchia";
    const QString Nome = "serata";
    // The typed name has no suffix; it becomes serata_kiv_win.pli and so meets the existing file.
    AlProssimoModaleDoppio(Nome, "No");
    EXPECT_FALSE(W->SavePlaylist());
    EXPECT_EQ(Leggi(Esistente), "vecchia");
    AlProssimoModaleDoppio(Nome, "Sì");
    EXPECT_TRUE(W->SavePlaylist());
    EXPECT_NE(Leggi(Esistente), "vecchia");
}

TEST_F(PlaylistSave, ClosingWithAnUnsavedListAsksAndCancelKeepsTheWindowOpen) {
    bool Chiudi = false;
    W->FormCloseQuery(Chiudi);
    EXPECT_TRUE(Chiudi);  // empty list: nothing to ask

    Aggiungi({Tocca(Dir.Path() / "a.mid")});
    // Chiudi is still true from the empty list, so the false below shows that the handler wrote
    // it.
    test::Rispondi("Annulla");
    W->FormCloseQuery(Chiudi);
    EXPECT_FALSE(Chiudi);
    // No lets the window close and discards the list: no playlist path is set.
    test::Rispondi("No");
    W->FormCloseQuery(Chiudi);
    EXPECT_TRUE(Chiudi);
    EXPECT_TRUE(W->OpenPlaylistPath.empty());
}

TEST_F(PlaylistSave, TheContextMenuOpensTheSongsFolderThroughTheSystemHandlerOnly) {
    std::vector<QUrl> Aperti;
    // The previous handler is kept and put back at the end, since this one refers to the local
    // Aperti.
    const TApriUrl Prima = ImpostaApriUrl([&Aperti](const QUrl& U) {
        Aperti.push_back(U);
        return true;
    });
    W->OpenSongFolder();  // nothing selected
    EXPECT_TRUE(Aperti.empty());

    // A folder name that a shell would take apart reaches the handler intact.
    const std::string A = Tocca(Dir.Path() / "a b; rm -rf $HOME" / "x.mid");
    Aggiungi({A});
    W->PlaylistMenuPopup();
    EXPECT_TRUE(W->miOpenSongFolder->isEnabled());
    W->OpenSongFolder();
    ASSERT_EQ(Aperti.size(), 1u);
    // The folder is passed as a local file URL, with a slash at its end.
    EXPECT_EQ(Aperti[0].toLocalFile().toStdString(), (Dir.Path() / "a b; rm -rf $HOME").string() + "/");

    // The song stays in the list while its folder disappears from disk.
    fs::remove_all(Dir.Path() / "a b; rm -rf $HOME");
    W->OpenSongFolder();
    EXPECT_EQ(T(W->lblPlayerStatus), "Cartella non trovata");
    ImpostaApriUrl([](const QUrl&) { return false; });
    // The folder is back, so the next failure comes from the handler returning false, not from a
    // missing folder.
    Tocca(Dir.Path() / "a b; rm -rf $HOME" / "x.mid");
    W->OpenSongFolder();
    EXPECT_EQ(T(W->lblPlayerStatus), "Non riesco ad aprire la cartella");
    ImpostaApriUrl(Prima);

    W->btnRemoveFromPlaylistClick();
    // The item's enabled state is worked out when the menu pops up, so this call must come before
    // the check; with the only song removed there is no folder to open.
    W->PlaylistMenuPopup();
    EXPECT_FALSE(W->miOpenSongFolder->isEnabled());
}

TEST(MainWindowHelp, HelpAnchorsFollowTheControlUnderTheMenu) {
    test::AssicuraApp();
    const std::pair<const char*, const char*> Casi[] = {
        {"btnTransposeUp", "tonalita"}, {"tbMuteGuide", "mute"},      {"cbMainStyle", "stile"},
        {"lblReverbIrTitle", "riverbero-ir"}, {"chkDrumDry", "batteria-kit"}, {"pbProgress", "seek"},
        {"btnStop", "riproduzione"},  {"lbPlaylist", "playlist"},   {"btnOpenPlaylist", "playlist"},
        {"lblImportHint", "playlist"}, {"rbLyricsRoll", "testi"},   {"btnMirrorMain", "finestre"},
        {"btnChooseSoundFont", "soundfont"}, {"btnOptions", "opzioni-rimando"}, {"lblFormatValue", "formati"},
        {"lblSelectedTitle", ""},      {"lbltranspose", ""},
    };
    for (const auto& [Nome, Ancora] : Casi) {
        QWidget C;
        // The anchor is looked up by object name, so a plain QWidget can stand for any control.
        // The last two names in the table have no anchor and give an empty string.
        C.setObjectName(Nome);
        EXPECT_EQ(MainHelpAnchor(&C), Ancora) << Nome;
    }
    EXPECT_EQ(MainHelpAnchor(nullptr), "");
}

TEST(MainWindowHelp, ALongTitleShrinksItsFontDownToTenPixels) {
    // Width grows with the pixel height: 20 per pixel for a long title.
    EXPECT_EQ(AltezzaFontTitolo([](int H) { return 20 * H; }, 300), 15);   // 3000 <= 5184
    EXPECT_EQ(AltezzaFontTitolo([](int H) { return 45 * H; }, 300), 11);   // 4950 <= 5184 < 5400
    // Even at 10 pixels the width is 1000, which counts as 10000 against 5184; the height stops at
    // 10 although the title still does not fit.
    EXPECT_EQ(AltezzaFontTitolo([](int H) { return 100 * H; }, 300), 10);
}

} // namespace
} // namespace kiv
