// Every file the program writes for the user, saved by copies of the program
// that are killed with SIGKILL at random moments: the settings, a song
// profile, a playlist, the language key, an exported MIDI file and the
// balanced copy of a prepared song.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/kiv_player_main.h"
#include "app/kiv_player_playlist.h"
#include "app/kiv_player_settings.h"
#include "engine/kiv_player_midiaudiobalance.h"
#include "model/kiv_player_i18n.h"
#include "tests/fixtures/kiv_test_kill.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// One of the program's writers and two versions of what it saves.
struct TScrittore {
    const char* Nome;
    fs::path File;                        // the file it replaces
    std::function<bool(int Versione)> Salva;  // Versione 0 or 1
};

// Builds a small MIDI song whose length grows with Note, so two calls with different counts give
// files of clearly different size. The first note starts at once and the later ones follow after a
// delta of 10. Pitches cycle from 40 to 79: note 39 has pitch 79 and note 40 is back at 40.
test::Bytes Canzone(int Note)
{
    test::TrackBuilder T;
    T.Tempo(0, 500000).Program(0, 0, 24);
    for (int I = 0; I < Note; ++I) T.Note(I == 0 ? 0 : 10, 0, 40 + I % 40, 90, 230);
    T.End(0);
    return test::SmfBuilder().Track(T).Build();
}

// For each writer the test first records both whole texts and the folder listing. Then it runs 50
// rounds: kill the copies during their saves, check that the file is one of the two texts, save
// once normally and check that the listing is back to what it was.
TEST(SavesKilled, EveryWriterLeavesTheOldFileOrTheNewOneWholeAndTheNextSaveSweepsTheRest)
{
    test::TempDir Dir;
    // Must be set before the table below calls SettingsFileName, which builds its path from this
    // variable. Copies of the process inherit it.
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    for (const char* Sotto : {"brani", "liste", "midi", "bilanciati"}) fs::create_directories(Dir.Path() / Sotto);

    std::array<TTrackProfile, 2> Profili{DefaultTrackProfile(), DefaultTrackProfile()};
    Profili[0].Transpose = -3;
    Profili[0].Options.StereoWiden = true;
    // The long path makes version 1 much longer than version 0, so a mix of the two could not pass
    // for either.
    Profili[1].SoundFont = "/sf/" + std::string(3000, 'b') + ".sf2";
    Profili[1].Transpose = 5;
    const fs::path Brano = Dir.Path() / "brani" / "canzone.mid";
    test::WriteFile(Brano.string(), Canzone(8));

    std::array<std::vector<std::string>, 2> Liste;
    for (int I = 0; I < 3000; ++I) Liste[0].push_back("/musica/cartella " + std::to_string(I) + "/brano.mid");
    for (int I = 0; I < 200; ++I) Liste[1].push_back("/altra/" + std::to_string(I) + ".kar");

    const std::array<std::string, 2> Sorgenti{Dir.File("a.mid"), Dir.File("b.mid")};
    test::WriteFile(Sorgenti[0], Canzone(4000));
    test::WriteFile(Sorgenti[1], Canzone(700));
    std::array<std::array<double, 16>, 2> Guadagni{};
    // Version 0 keeps gains of zero in its 16 places; version 1 has -4.5 in each.
    Guadagni[1].fill(-4.5);

    // The lambdas hold references to the locals above, so those must outlive the loop. The
    // language key is saved into the same file as the settings, so its two texts also contain the
    // settings written by the first entry.
    const TScrittore Scrittori[] = {
        {"settings", SettingsFileName(), [&](int V) { return SaveSettings(Profili[V]); }},
        {"song profile", ProfileFileName(Brano), [&](int V) { return SaveTrackProfile(Brano, Profili[V]); }},
        {"playlist", Dir.Path() / "liste" / "festa_kiv_win.pli",
         [&](int V) {
             std::string Stato;
             return ScriviPlaylist(Dir.Path() / "liste" / "festa_kiv_win.pli", Liste[V], Stato);
         }},
        {"language key", SettingsFileName(),
         [&](int V) {
             SalvaImpostazioneLingua(V == 0 ? "it" : "en");
             // The language writer reports no result, so a failed save would show up only in the
             // file's content.
             return true;
         }},
        {"exported MIDI", Dir.Path() / "midi" / "canzone_elaborato.mid",
         [&](int V) {
             std::string Errore;
             return CopiaMidiElaborato(Sorgenti[V], (Dir.Path() / "midi" / "canzone_elaborato.mid").string(), Errore);
         }},
        {"balanced copy", Dir.Path() / "bilanciati" / "kiv_ultimo_elaborato.mid",
         [&](int V) {
             return EsportaMidiBilanciato(Sorgenti[V], (Dir.Path() / "bilanciati" / "kiv_ultimo_elaborato.mid").string(),
                                          Guadagni[V]);
         }},
    };

    // The fixed seed repeats the same delays in every run, though where a kill lands still depends
    // on the scheduler.
    std::mt19937 Caso(7);
    std::uniform_int_distribution<int> Ritardo(0, 3000);
    for (const TScrittore& S : Scrittori) {
        SCOPED_TRACE(S.Nome);
        // The two whole versions, once the file's layout has settled.
        std::array<std::string, 2> Testi;
        // A first save may add keys or sections that later saves keep. The second pass overwrites
        // the texts of the first, so both are taken from the settled layout.
        for (int V : {1, 0, 1, 0}) {
            ASSERT_TRUE(S.Salva(V));
            Testi[V] = test::LeggiTutto(S.File);
        }
        // Equal texts would make the checks below pass without proving anything.
        ASSERT_NE(Testi[0], Testi[1]);
        const std::vector<std::string> Cartella = test::NomiInCartella(S.File.parent_path());

        int AMeta = 0;
        for (int Giro = 0; Giro < 50; ++Giro) {
            // Rounds 2, 5, 8 and so on, 16 of the 50, run two copies against each other. The
            // copy's index is also the version it saves, so the two write different contents to
            // the same file.
            const int Copie = Giro % 3 == 2 ? 2 : 1;
            ASSERT_EQ(test::UccidiDuranteSalvataggi(Copie, std::chrono::microseconds(Ritardo(Caso)),
                                                    [&](int C, uint64_t) { return S.Salva(C); }),
                      0)
                << "a save failed on its own";
            const std::string Dentro = test::LeggiTutto(S.File);
            ASSERT_TRUE(Dentro == Testi[0] || Dentro == Testi[1]) << "round " << Giro << ": " << Dentro.size();
            // Counted but not asserted, because whether a kill falls between creating the
            // temporary file and renaming it is a matter of chance.
            if (test::NomiInCartella(S.File.parent_path()) != Cartella) ++AMeta;

            // One normal save has to succeed despite whatever the killed copies left, and it also
            // puts the file back to version 0 for the next round.
            ASSERT_TRUE(S.Salva(0));
            ASSERT_EQ(test::LeggiTutto(S.File), Testi[0]);
            ASSERT_EQ(test::NomiInCartella(S.File.parent_path()), Cartella) << "round " << Giro;
        }
        std::printf("%s: 50 rounds, %d left a temporary file that the next save removed\n", S.Nome, AMeta);
    }
}

} // namespace
} // namespace kiv
