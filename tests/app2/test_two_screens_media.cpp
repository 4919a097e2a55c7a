// Media songs of every kind from the main window with two monitors, so that
// both lyrics windows are on screen: the docked mirror and the window on the
// second monitor. Media made by GStreamer in the test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/kiv_player_karaoke.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_main.h"
#include "app/kiv_player_textdisplay.h"
#include "engine/kiv_player_gst.h"
#include "model/kiv_player_i18n.h"
#include "tests/fixtures/kiv_test_sanitizer.h"
#include "tests/engine/kiv_test_gst.h"
#include "tests/fixtures/kiv_test_id3.h"
#include "tests/fixtures/kiv_test_media.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

std::string T(const QLabel* L) { return L->text().toStdString(); }

// Ticks the window until Cond holds; the bound only stops a broken run.
bool TickFinche(TFMain& W, const std::function<bool()>& Cond, int TimeoutMs = 15000) {
    for (int Atteso = 0; Atteso < TimeoutMs; Atteso += 25) {
        W.PlaybackTimerTick();
        QApplication::processEvents();
        if (Cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return Cond();
}

bool Vicino(QColor C, unsigned Rgb) {
    return std::abs(C.red() - int((Rgb >> 16) & 0xff)) < 40 && std::abs(C.green() - int((Rgb >> 8) & 0xff)) < 40 &&
           std::abs(C.blue() - int(Rgb & 0xff)) < 40;
}

// What the window paints in the middle of its picture.
QColor Centro(TTextDisplayForm* F) {
    const QImage I = F->VideoDisplay->grab().toImage();
    return I.isNull() ? QColor() : I.pixelColor(I.width() / 2, I.height() / 2);
}

// The locale of the test process comes back whatever happens.
struct LocaleNumerica {
    std::string Prima = std::setlocale(LC_NUMERIC, nullptr);
    ~LocaleNumerica() { std::setlocale(LC_NUMERIC, Prima.c_str()); }
};

struct TwoScreensMedia : ::testing::Test {
    test::TempDir Dir;
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    void SetUp() override {
        SalvaImpostazioneLingua("it");
        if (!test::GstToolsAvailable()) GTEST_SKIP() << "gst-launch-1.0 missing (gstreamer1.0-tools)";
    }
};

// Each kind of media song: three seconds of the test tune, in two halves of
// different colours for the videos; an MP3 carries synchronised lyrics.
TEST_F(TwoScreensMedia, EveryKindPlaysTransposedWithItsPictureInBothWindowsSeeksAndEnds) {
    kiv::test::SenzaControlloPerditeAllUscita();
    const unsigned Prima = 0xd02020, Seconda = 0x20a0e0;
    struct Tipo {
        const char* Nome;
        const char *Video, *Audio, *Muxer;
    };
    const Tipo Tipi[] = {{"canzone.mp3", nullptr, "lamemp3enc", nullptr},
                         {"clip.mp4", "avenc_mpeg4", "avenc_aac", "mp4mux"},
                         {"clip.mov", "avenc_mpeg4", "lamemp3enc", "qtmux"},
                         {"clip.avi", "avenc_mpeg4", "lamemp3enc", "avimux"}};
    if (!test::GstHasElement("pitch")) GTEST_SKIP() << "no pitch element (gstreamer1.0-plugins-bad)";
    // The transposition reaches GStreamer as text: a locale with decimal
    // commas must not change it.
    LocaleNumerica Ripristina;
    const std::string Virgola = test::SetCommaLocale(Dir.Path().string());
    if (!Virgola.empty()) {
        char B[8];
        std::snprintf(B, sizeof B, "%.1f", 1.5);
        ASSERT_STREQ(B, "1,5");
    }
    for (const Tipo& K : Tipi) {
        SCOPED_TRACE(K.Nome);
        const bool Video = K.Video != nullptr;
        if ((Video && !test::GstHasElement(K.Video)) || !test::GstHasElement(K.Audio) ||
            (K.Muxer && !test::GstHasElement(K.Muxer))) {
            ADD_FAILURE() << "missing encoder or muxer";
            continue;
        }
        const std::string File = Dir.File(K.Nome);
        test::ClipSpec Clip;
        Clip.Seconds = 3.0;
        Clip.Tune = true;
        Clip.Colours = {Prima, Seconda};
        if (Video) {
            ASSERT_TRUE(test::MakeVideo(File, K.Video, K.Audio, K.Muxer, Clip));
        } else {
            ASSERT_TRUE(test::MakeMp3(File, Clip));
            ASSERT_TRUE(test::WithSyltLyrics(File, {{"prima riga", 100}, {"seconda riga", 2000}}));
        }

        TFMain W;
        W.show();
        W.PlaylistPaths.push_back(File);
        W.lbPlaylist->AddItem(K.Nome);
        W.lbPlaylist->SetItemIndex(0);
        W.SelectTrack();
        // Two semitones up before Play.
        W.btnTransposeUpClick();
        W.btnTransposeUpClick();
        ASSERT_EQ(W.Transpose, 2);

        W.btnPlayClick();
        ASSERT_TRUE(W.MediaPlaying) << T(W.lblPlayerStatus);
        EXPECT_EQ(T(W.lblPlayerStatus), "Riproduzione con GStreamer · tonalità +2 semitoni");
        EXPECT_EQ(T(W.lblTopStatus), "Motore audio: GStreamer");
        EXPECT_NEAR(test::PitchOf(*W.MediaPlayer), 1.122462, 1e-5);
        EXPECT_NEAR(W.MediaPlayer->DurationSeconds(), 3.0, 0.15);
        // And one down while it plays.
        W.btnTransposeDownClick();
        EXPECT_EQ(T(W.lblPlayerStatus), "Tonalità aggiornata durante la riproduzione");
        EXPECT_NEAR(test::PitchOf(*W.MediaPlayer), 1.059463, 1e-5);

        // Both windows: the second monitor's on Play, the mirror by its button.
        ASSERT_TRUE(W.LyricsWindow->isVisible()) << "the lyrics window opens on the second monitor";
        W.btnMirrorClick();
        ASSERT_TRUE(W.MirrorWindow->isVisible());
        ASSERT_TRUE(W.MirrorWindow->IsIncorporata());
        TTextDisplayForm* const Finestre[] = {W.LyricsWindow, W.MirrorWindow};
        const auto Mostrano = [&](unsigned Rgb) {
            for (TTextDisplayForm* F : Finestre)
                if (!F->VideoDisplay->isVisible() || !Vicino(Centro(F), Rgb)) return false;
            return true;
        };
        const auto Testo = [&](const std::string& Riga) {
            for (TTextDisplayForm* F : Finestre)
                if (F->KaraokeDisplay->GetText().find(Riga) == std::string::npos) return false;
            return true;
        };
        if (Video) {
            for (TTextDisplayForm* F : Finestre) {
                EXPECT_TRUE(F->VideoDisplay->isVisible());
                EXPECT_FALSE(F->KaraokeDisplay->isVisible());
                EXPECT_EQ(F->VideoDisplay->GetBitmap(), &W.VideoFrame);
            }
            EXPECT_TRUE(TickFinche(W, [&] { return Mostrano(Prima); })) << "the first half's picture";
        } else {
            for (TTextDisplayForm* F : Finestre) EXPECT_FALSE(F->VideoDisplay->isVisible());
            EXPECT_TRUE(TickFinche(W, [&] { return Testo("prima riga"); })) << "the first line of the lyrics";
        }

        // A seek into the second half: the picture, the lyrics and the
        // position follow.
        W.SeekToFraction(0.75);
        EXPECT_EQ(W.pbProgress->value(), 750);
        EXPECT_EQ(T(W.lblPlaybackPosition), "00:02");
        EXPECT_TRUE(TickFinche(W, [&] { return W.MediaPlayer->PositionSeconds() >= 2.2; }, 3000))
            << W.MediaPlayer->PositionSeconds();
        if (Video)
            EXPECT_TRUE(TickFinche(W, [&] { return Mostrano(Seconda); })) << "the second half's picture";
        else
            EXPECT_TRUE(TickFinche(W, [&] { return Testo("seconda riga"); })) << "the second line of the lyrics";
        EXPECT_GE(W.pbProgress->value(), 740);

        // The end: transport at rest, both windows back to text.
        ASSERT_TRUE(TickFinche(W, [&] { return !W.MediaPlaying; })) << "no end of stream";
        EXPECT_EQ(T(W.lblPlayerStatus), "Riproduzione terminata");
        EXPECT_FALSE(W.btnStop->isEnabled());
        EXPECT_EQ(W.pbProgress->value(), 0);
        EXPECT_EQ(T(W.lblPlaybackPosition), "00:00");
        EXPECT_TRUE(W.VideoFrame.isNull());
        EXPECT_FALSE(W.MediaPlayer->IsOpen());
        for (TTextDisplayForm* F : Finestre) {
            EXPECT_FALSE(F->VideoDisplay->isVisible());
            EXPECT_TRUE(F->KaraokeDisplay->isVisible());
        }
    }
    if (Virgola.empty()) GTEST_SKIP() << "no locale with decimal commas here (the rest was checked)";
}

} // namespace
} // namespace kiv
