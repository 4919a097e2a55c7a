#include "app/kiv_player_main.h"

#include <QLabel>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/kiv_player_listbox.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_i18n.h"
#include "tests/app/kiv_test_qt.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

using Names = std::vector<std::string>;
const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string Nome(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

std::string ScriviCanzone(const std::string& Path) {
    test::TrackBuilder M;
    M.Tempo(0, 500000).Program(0, 0, 0).Note(0, 0, 60, 100, 400).Note(80, 0, 64, 100, 400).End(0);
    return test::SmfBuilder().Format(0).Division(480).Track(M).Write(Path);
}

// The engine's background measurement replaced by a recorder; Held (when
// set) is measured only once it is let go.
class Registro {
public:
    TMisuraBilanciamento Fn() {
        return [this](const void*, const std::string& MidiPath, const std::string& SoundFont, int, int,
                      TGuadagniCanali&, std::string&, uint16_t, const std::string&, const std::string&,
                      const std::function<void(int)>&, bool, const std::atomic<bool>*) {
            std::unique_lock<std::mutex> L(M_);
            Misurati_.push_back(Nome(MidiPath));
            Font_ = SoundFont;
            Cv_.notify_all();
            Cv_.wait_for(L, std::chrono::seconds(20), [&] { return Nome(MidiPath) != Held_; });
            return true;
        };
    }
    void Trattieni(const std::string& Song) {
        std::lock_guard<std::mutex> L(M_);
        Held_ = Song;
    }
    void Lascia() {
        std::lock_guard<std::mutex> L(M_);
        Held_.clear();
        Cv_.notify_all();
    }
    bool AspettaInizio(const std::string& Song) {
        std::unique_lock<std::mutex> L(M_);
        return Cv_.wait_for(L, std::chrono::seconds(20), [&] {
            return std::find(Misurati_.begin(), Misurati_.end(), Song) != Misurati_.end();
        });
    }
    Names Prendi() {
        std::lock_guard<std::mutex> L(M_);
        Names R;
        R.swap(Misurati_);
        return R;
    }
    std::string Font() {
        std::lock_guard<std::mutex> L(M_);
        return Font_;
    }

private:
    std::mutex M_;
    std::condition_variable Cv_;
    Names Misurati_;
    std::string Held_, Font_;
};

bool AspettaCodaVuota(TFluidSynthEngine& E) {
    for (int I = 0; I < 4000; ++I) {
        {
            std::lock_guard<std::mutex> L(E.BalLock);
            if (!E.BalBusy) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct MainPrefetch : ::testing::Test {
    test::TempDir Dir;
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    test::TOfflineDriver Out;  // outlives the window's engine
    Registro Misure;           // outlives the engine's thread
    std::unique_ptr<TFMain> W;
    std::string A, B, C, D;

    void SetUp() override {
        test::AssicuraApp();
        SalvaImpostazioneLingua("it");
        const auto Cartella = Dir.Path() / "brani";
        std::filesystem::create_directories(Cartella);
        A = ScriviCanzone((Cartella / "a.mid").string());
        B = ScriviCanzone((Cartella / "b.kar").string());
        C = ScriviCanzone((Cartella / "c.mid").string());
        D = ScriviCanzone((Cartella / "d.mid").string());
        test::WriteFile((Cartella / "e.mp3").string(), test::Bytes(64, 0));
        W = std::make_unique<TFMain>();
        W->Engine->UscitaEsterna = &Out;
        W->Engine->MisuraAnticipata = Misure.Fn();
        W->GlobalSettings.SoundFont = KSoundFont;  // every song's profile starts from it
        W->SoundFontPath = KSoundFont;
    }
    void TearDown() override {
        Misure.Lascia();
        W.reset();
        ImpostaLingua(0);
    }
    Names Misurati() {
        EXPECT_TRUE(AspettaCodaVuota(*W->Engine));
        return Misure.Prendi();
    }
};

TEST_F(MainPrefetch, SelectingOrPlayingASongQueuesItAndTheSongsThatFollow) {
    if (!std::filesystem::exists(KSoundFont)) GTEST_SKIP() << "no SoundFont";
    // The first song of each request is held until the window is done, so
    // the order measured is the order queued.
    const auto Coda = [&](const std::string& Primo, const std::function<void()>& Azione) {
        Misure.Trattieni(Primo);
        Azione();
        Misure.Lascia();
        return Misurati();
    };
    // Songs joining the list: the selected one (the first dropped) and the
    // rows after it, then the whole list from the top; the MP3 row is never
    // measured in the background.
    EXPECT_EQ(Coda("b.kar", [&] { W->FormDropFiles({B, (Dir.Path() / "brani" / "e.mp3").string(), D, A, C}); }),
              (Names{"b.kar", "c.mid", "d.mid", "a.mid"}));
    EXPECT_EQ(Misure.Font(), KSoundFont) << "the SoundFont the song will play with";

    // Selecting another row: that song and the ones after it.
    EXPECT_EQ(Coda("c.mid",
                   [&] {
                       W->lbPlaylist->SetItemIndex(2);
                       W->lbPlaylistClick();
                   }),
              (Names{"c.mid", "d.mid"}));

    // Playing a song, then browsing while it plays: the row looked at and
    // the rows after it.
    W->lbPlaylist->SetItemIndex(0);
    W->lbPlaylistDblClick();
    ASSERT_TRUE(W->BranoInRiproduzione()) << W->lblPlayerStatus->text().toStdString();
    EXPECT_EQ(Misurati(), (Names{"a.mid", "b.kar", "c.mid", "d.mid"}));
    EXPECT_EQ(Coda("b.kar",
                   [&] {
                       W->lbPlaylist->SetItemIndex(1);
                       W->lbPlaylistClick();
                   }),
              (Names{"b.kar", "c.mid", "d.mid"}));
    EXPECT_EQ(W->ActiveSongPath, A) << "browsing leaves the playing song alone";
    W->btnStopClick();
}

TEST_F(MainPrefetch, ARemovedSongIsNoLongerMeasured) {
    if (!std::filesystem::exists(KSoundFont)) GTEST_SKIP() << "no SoundFont";
    Misure.Trattieni("a.mid");
    W->FormDropFiles({A, B, C, D});
    ASSERT_TRUE(Misure.AspettaInizio("a.mid"));
    // Row d.mid chosen for removal; the playing song stays selected after it.
    W->lbPlaylist->SetItemIndex(3);
    W->btnRemoveFromPlaylistClick();
    EXPECT_EQ(W->PlaylistPaths, (Names{A, B, C}));
    Misure.Lascia();
    EXPECT_EQ(Misurati(), (Names{"a.mid", "b.kar", "c.mid"}));
}

} // namespace
} // namespace kiv
