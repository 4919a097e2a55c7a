// Media songs from the main window (media made by GStreamer in the test),
// and seeking by a click on the progress bar (a MIDI song through the
// offline output, so positions are exact).
#include "app/kiv_player_main.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/kiv_player_listbox.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_audioout.h"
#include "engine/kiv_player_gst.h"
#include "model/kiv_player_i18n.h"
#include "tests/app/kiv_test_qt.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_audio.h"
#include "tests/fixtures/kiv_test_cdg.h"
#include "tests/fixtures/kiv_test_id3.h"
#include "tests/fixtures/kiv_test_media.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string T(const QLabel* L) { return L->text().toStdString(); }

// Ticks the window until Cond holds; the bound only stops a broken run.
bool TickFinche(TFMain& W, const std::function<bool()>& Cond, int TimeoutMs = 15000) {
    for (int Atteso = 0; Atteso < TimeoutMs; Atteso += 25) {
        W.PlaybackTimerTick();
        if (Cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return Cond();
}

// Lets the window's timers run for a while.
void Attendi(int Ms) {
    for (int Atteso = 0; Atteso < Ms; Atteso += 10) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Clic(QWidget* W, int X) {
    QMouseEvent E(QEvent::MouseButtonPress, QPointF(X, W->height() / 2), W->mapToGlobal(QPointF(X, W->height() / 2)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W, &E);
}

struct MediaWindow : ::testing::Test {
    test::TempDir Dir;
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    test::TOfflineDriver Out;  // outlives the window's engine, which closes it

    void SetUp() override {
        test::AssicuraApp();
        SalvaImpostazioneLingua("it");
    }
    void TearDown() override { ImpostaLingua(0); }

    std::string File(const std::string& Name) { return (Dir.Path() / Name).string(); }

    std::unique_ptr<TFMain> Finestra(const std::vector<std::string>& Songs) {
        auto W = std::make_unique<TFMain>();
        W->Engine->UscitaEsterna = &Out;
        W->SoundFontPath = KSoundFont;
        for (const std::string& S : Songs) {
            W->PlaylistPaths.push_back(S);
            W->lbPlaylist->AddItem(std::filesystem::path(S).filename().string());
        }
        Seleziona(*W, 0);
        return W;
    }
    static void Seleziona(TFMain& W, int Riga) {
        W.lbPlaylist->SetItemIndex(Riga);
        W.SelectTrack();
    }
    // Four seconds at 120 bpm, a note on every beat.
    std::string Midi(const std::string& Name) {
        test::TrackBuilder M;
        M.Tempo(0, 500000).Program(0, 0, 0);
        for (int Q = 0; Q < 8; ++Q) M.NoteOn(Q == 0 ? 0 : 40, 0, 60 + Q % 5, 100).NoteOff(440, 0, 60 + Q % 5);
        return test::SmfBuilder().Format(0).Division(480).Track(M.End(0)).Write(File(Name));
    }
};

TEST_F(MediaWindow, AnMp3PlaysSeeksAndEndsWithTheTransportAtRest) {
    if (!test::GstToolsAvailable() || !test::GstHasElement("lamemp3enc")) GTEST_SKIP() << "no MP3 encoder";
    const std::string Mp3 = File("tono.mp3");
    ASSERT_TRUE(test::MakeMp3(Mp3, 2.0, 440));
    // Stored out of order; the window times them in milliseconds.
    ASSERT_TRUE(test::WithSyltLyrics(Mp3, {{"seconda riga", 1200}, {"prima riga", 100}}));
    auto W = Finestra({Mp3});

    W->btnPlayClick();
    ASSERT_TRUE(W->MediaPlaying) << T(W->lblPlayerStatus);
    ASSERT_EQ(W->LyricEvents.size(), 2u);
    EXPECT_EQ(W->LyricEvents[0].Tick, 100);
    EXPECT_NE(W->LyricEvents[0].Text.find("prima"), std::string::npos);
    EXPECT_EQ(W->LyricEvents[1].Tick, 1200);
    EXPECT_EQ(W->LyricDivision, 0);
    EXPECT_EQ(T(W->lblTopStatus), "Motore audio: GStreamer");
    EXPECT_EQ(T(W->lblPlayerStatus), "Riproduzione con GStreamer · tonalità Originale");
    EXPECT_TRUE(W->btnPause->isEnabled());
    EXPECT_TRUE(W->btnStop->isEnabled());
    EXPECT_TRUE(W->PlaybackTimer->isActive());

    // The transposition changes live, through the media player.
    if (test::GstHasElement("pitch")) {
        W->btnTransposeUpClick();
        EXPECT_EQ(T(W->lblPlayerStatus), "Tonalità aggiornata durante la riproduzione");
        EXPECT_EQ(W->MediaPlayer->Transpose(), 1);
    }

    // Pause and resume; the tick keeps polling while paused.
    W->btnPauseClick();
    EXPECT_EQ(W->btnPause->text().toStdString(), "Continua");
    EXPECT_EQ(T(W->lblPlayerStatus), "Riproduzione in pausa");
    EXPECT_TRUE(W->PlaybackTimer->isActive());
    W->btnPauseClick();
    EXPECT_EQ(W->btnPause->text().toStdString(), "Pausa");
    EXPECT_EQ(T(W->lblPlayerStatus).rfind("Riproduzione con GStreamer · tonalità ", 0), 0u) << T(W->lblPlayerStatus);

    // A seek sends the lyrics back to find their line from the start.
    W->LyricIndex = 3;
    W->SeekToFraction(0.75);
    EXPECT_EQ(W->pbProgress->value(), 750);
    EXPECT_EQ(T(W->lblPlaybackPosition), "00:01");
    EXPECT_EQ(W->LyricIndex, -1);

    ASSERT_TRUE(TickFinche(*W, [&] { return !W->MediaPlaying; })) << "no end of stream";
    EXPECT_EQ(T(W->lblPlayerStatus), "Riproduzione terminata");
    EXPECT_FALSE(W->PlaybackTimer->isActive());
    EXPECT_FALSE(W->btnPause->isEnabled());
    EXPECT_FALSE(W->btnStop->isEnabled());
    EXPECT_EQ(W->pbProgress->value(), 0);
    EXPECT_EQ(T(W->lblPlaybackPosition), "00:00");
    EXPECT_TRUE(W->VideoFrame.isNull());
}

// The mute bars act on the preparation of MIDI songs only: on an MP3 the
// change is kept in the song's profile and said to concern MIDI/KAR files,
// and nothing is prepared or restarted, whether the MP3 plays or is only
// selected.
TEST_F(MediaWindow, AMuteChangeOnAnMp3IsSavedAndSaidToConcernOnlyMidiSongs) {
    if (!test::GstToolsAvailable() || !test::GstHasElement("lamemp3enc")) GTEST_SKIP() << "no MP3 encoder";
    int Aperture = 0;
    Out.OnApri = [&](TFluidSynthEngine&) { ++Aperture; };
    const TTrackProfile Predefinito = DefaultTrackProfile();
    struct Caso {
        const char* Nome;
        bool Suona;
        std::function<void(TFMain&)> Muta;
        int Guida, Accompagnamento;  // as the song's profile then holds them
    };
    const Caso Casi[] = {
        {"suona.mp3", true,
         [](TFMain& W) {
             W.tbMuteGuide->setValue(6);  // by the keyboard: applied when the wait is over
             ASSERT_TRUE(W.MuteTimer->isActive());
             W.MuteApplyTimerTick();
         },
         6, Predefinito.MuteAccompanimentChannel},
        {"scelto.mp3", false,
         [](TFMain& W) {
             W.tbMuteMouseDown(Qt::LeftButton);
             W.tbMuteAccompaniment->setValue(2);
             W.tbMuteAccompaniment->setValue(9);
             W.tbMuteMouseUp(Qt::LeftButton);
         },
         Predefinito.MuteGuideChannel, 9},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Nome);
        const std::string Mp3 = File(C.Nome);
        ASSERT_TRUE(test::MakeMp3(Mp3, 2.0, 440));
        auto W = Finestra({Mp3});
        if (C.Suona) {
            W->btnPlayClick();
            ASSERT_TRUE(W->MediaPlaying) << T(W->lblPlayerStatus);
        }
        C.Muta(*W);
        EXPECT_EQ(T(W->lblPlayerStatus), "Il mute riguarda solo i file MIDI/KAR");
        EXPECT_FALSE(W->MutePending);
        EXPECT_EQ(Aperture, 0) << "nothing was prepared";
        EXPECT_FALSE(W->Engine->IsPlaying());
        const TTrackProfile Profilo = LoadTrackProfile(Mp3, Predefinito);
        EXPECT_TRUE(std::filesystem::exists(ProfileFileName(Mp3)));
        EXPECT_EQ(Profilo.MuteGuideChannel, C.Guida);
        EXPECT_EQ(Profilo.MuteAccompanimentChannel, C.Accompagnamento);
        EXPECT_EQ(W->MediaPlaying, C.Suona);
        if (C.Suona) {
            // The MP3 goes on as it was.
            EXPECT_TRUE(W->MediaPlayer->IsPlaying());
            EXPECT_TRUE(W->PlaybackTimer->isActive());
            EXPECT_TRUE(W->btnStop->isEnabled());
            W->btnStopClick();
        }
    }
}

TEST_F(MediaWindow, VideoAndCdgSongsPaintTheirPictureWithNoLyricsLeftOver) {
    if (!test::GstToolsAvailable() || !test::GstHasElement("lamemp3enc")) GTEST_SKIP() << "no MP3 encoder";
    // A CD+G screen filled with red; its audio has the same name, the
    // extension in capitals.
    const std::string Cdg = File("karaoke.cdg");
    {
        const std::vector<uint8_t> B = test::CdgBuilder()
                            .Colors(false, {0xF00, 0xF00, 0xF00, 0xF00, 0xF00, 0xF00, 0xF00, 0xF00})
                            .MemoryPreset(0)
                            .BorderPreset(0)
                            .Empty(600)
                            .Bytes();
        std::ofstream(Cdg, std::ios::binary).write(reinterpret_cast<const char*>(B.data()),
                                                   static_cast<std::streamsize>(B.size()));
    }
    ASSERT_TRUE(test::MakeMp3(File("karaoke.MP3"), 2.0, 440));
    struct Caso {
        std::string Path;
        QRgb Colore;
        bool Cdg;
    };
    std::vector<Caso> Casi = {{Cdg, qRgb(255, 0, 0), true}};
    if (test::GstHasElement("avenc_mpeg4") && test::GstHasElement("avimux")) {
        ASSERT_TRUE(test::MakeVideo(File("clip.avi"), "avenc_mpeg4", "lamemp3enc", "avimux", 2.0, 64, 48, 0x00ff00));
        Casi.push_back({File("clip.avi"), qRgb(0, 255, 0), false});
    }
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Path);
        auto W = Finestra({C.Path});
        W->LyricEvents.push_back({5, "vecchio"});  // a previous song's lyrics
        W->btnPlayClick();
        ASSERT_TRUE(W->MediaPlaying) << T(W->lblPlayerStatus);
        EXPECT_EQ(W->CdgPlaying, C.Cdg);
        EXPECT_TRUE(W->LyricEvents.empty());
        // The picture follows the position: the colour comes once the first
        // packets or frames are reached.
        const auto Colorato = [&] {
            if (W->VideoFrame.isNull()) return false;
            const QColor Px = W->VideoFrame.pixelColor(W->VideoFrame.width() / 2, W->VideoFrame.height() / 2);
            return std::abs(Px.red() - qRed(C.Colore)) < 40 && std::abs(Px.green() - qGreen(C.Colore)) < 40 &&
                   std::abs(Px.blue() - qBlue(C.Colore)) < 40;
        };
        EXPECT_TRUE(TickFinche(*W, Colorato)) << "no picture of the song's colour";
        W->btnStopClick();
        EXPECT_FALSE(W->MediaPlaying);
        EXPECT_TRUE(W->VideoFrame.isNull());
        EXPECT_FALSE(W->MediaPlayer->IsOpen());
    }
}

// The pictures of a CD+G song playing with its MP3, at several times (going
// back too), against ffmpeg's own decoder of the same file at the same
// times. Every tenth of a second opens with tiles, a scroll or new colours
// and then idles; the times fall in the idle stretches, so a picture off by
// more than a few hundredths of a second differs. The border is left out:
// ffmpeg paints a border preset into the screen under it.
TEST_F(MediaWindow, ACdgSongShowsThePicturesAnIndependentDecoderGivesAtTheSameTimes) {
    if (!test::FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    if (!test::GstToolsAvailable() || !test::GstHasElement("lamemp3enc")) GTEST_SKIP() << "no MP3 encoder";
    test::CdgBuilder B;
    B.Colors(false, {0x000, 0xF00, 0x0F0, 0x00F, 0xFF0, 0x0FF, 0xF0F, 0x888});
    B.Colors(true, {0x111, 0x222, 0x333, 0x444, 0x555, 0x666, 0x777, 0xFFF});
    B.MemoryPreset(8).BorderPreset(8);
    B.Idle(30 - B.Count());
    std::mt19937 Rng(11);
    const auto Caso = [&](int N) { return static_cast<uint8_t>(Rng() % static_cast<uint32_t>(N)); };
    for (int Scena = 1; Scena < 30; ++Scena) {
        const size_t Inizio = B.Count();
        for (int T = 0; T < 8; ++T) {
            std::array<uint8_t, 12> Righe{};
            for (uint8_t& R : Righe) R = static_cast<uint8_t>(Rng() & 0x3F);
            B.Tile(static_cast<uint8_t>(1 + Caso(16)), static_cast<uint8_t>(1 + Caso(48)), Caso(16), Caso(16), Righe,
                   Caso(3) == 0);
        }
        if (Scena % 7 == 2) B.Scroll(true, 0, 2, 0);
        if (Scena % 7 == 4) B.Scroll(false, Caso(16), 0, 1);
        if (Scena == 15) B.Colors(true, {0x123, 0x456, 0x789, 0xABC, 0xDEF, 0xF0F, 0x0F0, 0x369});
        B.Idle(30 - (B.Count() - Inizio));
    }
    const std::string Cdg = File("serata.cdg");
    test::WriteFile(Cdg, B.Bytes());
    ASSERT_TRUE(test::MakeMp3(File("serata.mp3"), 3.2, 330));
    auto W = Finestra({Cdg});
    W->btnPlayClick();
    ASSERT_TRUE(W->MediaPlaying && W->CdgPlaying) << T(W->lblPlayerStatus);
    W->btnPauseClick();
    const double Durata = W->MediaPlayer->DurationSeconds();
    ASSERT_GT(Durata, 3.0);

    for (int Scena : {3, 9, 16, 23, 29, 11, 2, 18}) {
        const double Quando = Scena * 0.1 + 0.07;
        SCOPED_TRACE(Quando);
        W->SeekToFraction(Quando / Durata);
        ASSERT_TRUE(TickFinche(*W, [&] { return std::abs(W->MediaPlayer->PositionSeconds() - Quando) < 0.02; }, 3000))
            << W->MediaPlayer->PositionSeconds();
        W->PlaybackTimerTick();  // the picture of the position reached
        const double Pos = W->MediaPlayer->PositionSeconds();
        const std::vector<uint8_t> Loro = test::FfmpegCdgPicture(Cdg, File("quadro.ppm"), Pos);
        ASSERT_EQ(Loro.size(), size_t(300) * 216 * 3);
        ASSERT_EQ(W->VideoFrame.width(), 300);
        ASSERT_EQ(W->VideoFrame.height(), 216);
        int Diversi = 0;
        for (int Y = 12; Y < 204; ++Y)
            for (int X = 6; X < 294; ++X) {
                const uint8_t* P = &Loro[(static_cast<size_t>(Y) * 300 + static_cast<size_t>(X)) * 3];
                const QRgb Nostro = W->VideoFrame.pixel(X, Y);
                if (qRed(Nostro) != P[0] || qGreen(Nostro) != P[1] || qBlue(Nostro) != P[2]) {
                    if (Diversi++ < 3)
                        ADD_FAILURE() << "pixel " << X << "," << Y << ": " << std::hex << (Nostro & 0xffffff)
                                      << " against " << ((P[0] << 16) | (P[1] << 8) | P[2]);
                }
            }
        EXPECT_EQ(Diversi, 0) << "at " << Pos << " s";
    }
}

TEST_F(MediaWindow, AFailedMediaStartStopsTheTimerAndItsReasonStays) {
    const std::string Rotto = File("rotto.mp3");
    std::ofstream(Rotto) << "not audio at all";
    const std::string Cdg = File("solo.cdg");
    std::ofstream(Cdg) << std::string(24 * 4, '\0');
    const std::string Song = Midi("canzone.mid");
    struct Caso {
        std::string Path;
        std::string Stato;  // empty: the player's own reason, whatever it is
    };
    const Caso Casi[] = {
        {Rotto, ""},
        {Cdg, "Audio del CDG non trovato (stesso nome, ad esempio .mp3)"},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Path);
        auto W = Finestra({Song, C.Path});
        // A MIDI song plays first, so the playback timer runs.
        W->btnPlayClick();
        ASSERT_TRUE(W->PlaybackTimer->isActive()) << T(W->lblPlayerStatus);
        Seleziona(*W, 1);
        W->btnPlayClick();
        const std::string Motivo = T(W->lblPlayerStatus);
        if (!C.Stato.empty()) {
            EXPECT_EQ(Motivo, C.Stato);
        }
        EXPECT_NE(Motivo.rfind("Riproduzione", 0), 0u) << Motivo;
        EXPECT_FALSE(W->MediaPlaying);
        EXPECT_FALSE(W->PlaybackTimer->isActive());
        EXPECT_FALSE(W->btnStop->isEnabled());
        Attendi(150);
        EXPECT_EQ(T(W->lblPlayerStatus), Motivo) << "a tick wrote over the reason";
    }
}

TEST_F(MediaWindow, AClickOnTheBarSeeksAMidiSongAndStartsOneThatIsNotPlaying) {
    auto W = Finestra({Midi("canzone.mid")});
    W->resize(1000, 700);
    const int Largo = W->pbProgress->width();
    ASSERT_GT(Largo, 0);

    // Nothing plays yet: the click starts the selected song, then seeks.
    Clic(W->pbProgress, Largo / 2);
    ASSERT_TRUE(W->Engine->IsPlaying()) << T(W->lblPlayerStatus);
    const int Totale = W->Engine->GetTotalTicks();
    ASSERT_GT(Totale, 0);
    EXPECT_NEAR(W->Engine->GetCurrentTick(), Totale / 2, Totale / Largo + 1);
    EXPECT_NEAR(W->pbProgress->value(), 500, 2);
    // It plays on from there.
    ASSERT_TRUE(Out.RenderSecondi(0.5));
    W->PlaybackTimerTick();
    EXPECT_GT(W->Engine->GetCurrentTick(), Totale / 2 + 100);

    // The far right is the last tick, not past it (a seek past the end
    // fails); left of the bar is 0. The player moves in its next block.
    struct Caso {
        int X;
        int Tick;
    };
    for (const Caso C : {Caso{-10, 0}, Caso{Largo, Totale - 1}, Caso{Largo / 4, Totale / 4}, Caso{Largo + 50, Totale - 1}}) {
        SCOPED_TRACE(C.X);
        Clic(W->pbProgress, C.X);
        ASSERT_TRUE(Out.RenderSecondi(0.01));
        EXPECT_GE(W->Engine->GetCurrentTick(), C.Tick - Totale / Largo - 1) << T(W->lblPlayerStatus);
        EXPECT_LE(W->Engine->GetCurrentTick(), C.Tick + 30) << T(W->lblPlayerStatus);
    }
    // A drag seeks with the left button held, but not again within 150 ms of
    // the last seek.
    const auto Trascina = [&](int X) {
        QMouseEvent E(QEvent::MouseMove, QPointF(X, 5), W->pbProgress->mapToGlobal(QPointF(X, 5)), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(W->pbProgress, &E);
        ASSERT_TRUE(Out.RenderSecondi(0.01));
    };
    W->LastSeekTime = 0;
    Trascina(Largo / 2);
    EXPECT_NEAR(W->Engine->GetCurrentTick(), Totale / 2, 40);
    W->LastSeekTime = INT64_MAX / 2;  // a seek just now, as far as the drag can tell
    Trascina(0);
    EXPECT_GT(W->Engine->GetCurrentTick(), Totale / 2 - 40);

    // Only the left button seeks.
    Clic(W->pbProgress, 0);
    ASSERT_TRUE(Out.RenderSecondi(0.01));
    QMouseEvent Destro(QEvent::MouseButtonPress, QPointF(Largo / 2, 5), W->pbProgress->mapToGlobal(QPointF(Largo / 2, 5)),
                       Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(W->pbProgress, &Destro);
    ASSERT_TRUE(Out.RenderSecondi(0.01));
    EXPECT_LE(W->Engine->GetCurrentTick(), 30);
}

// Through the test sound server: what the window plays is recorded.
struct MediaWindowPulse : MediaWindow {};

TEST_F(MediaWindowPulse, MediaSongsFromTheWindowAreHeardAsTheirTuneInTheChosenKey) {
    if (!test::TestSinkReachable()) GTEST_SKIP() << "no sound server with the null sink kivtest";
    if (!test::OnPath("parec")) GTEST_SKIP() << "parec missing";
    if (!test::GstToolsAvailable()) GTEST_SKIP() << "gst-launch-1.0 missing (gstreamer1.0-tools)";
    for (const char* E : {"lamemp3enc", "avenc_mpeg4", "avenc_aac", "mp4mux", "qtmux", "avimux", "pitch"})
        if (!test::GstHasElement(E)) GTEST_SKIP() << E << " missing";
    test::ClipSpec Clip;
    Clip.Seconds = 3.0;
    Clip.Tune = true;
    // One song of each kind the window plays through GStreamer, in the
    // containers and sounds the program meets most.
    struct Brano {
        const char* Nome;
        const char *Video, *Audio, *Muxer;  // no video: an MP3
        int Semitoni;
    };
    const Brano Brani[] = {{"brano.mp3", nullptr, "lamemp3enc", nullptr, -1},
                           {"brano.mp4", "avenc_mpeg4", "avenc_aac", "mp4mux", 2},
                           {"brano.mov", "avenc_mpeg4", "lamemp3enc", "qtmux", -3},
                           {"brano.avi", "avenc_mpeg4", "lamemp3enc", "avimux", 1}};
    std::vector<std::string> Percorsi;
    for (const Brano& B : Brani) {
        Percorsi.push_back(File(B.Nome));
        if (B.Video)
            ASSERT_TRUE(test::MakeVideo(Percorsi.back(), B.Video, B.Audio, B.Muxer, Clip)) << B.Nome;
        else
            ASSERT_TRUE(test::MakeMp3(Percorsi.back(), Clip));
    }
    auto W = Finestra(Percorsi);

    // A sink of this test alone, chosen as the output after the window
    // read its settings.
    test::PrivateSink Sink;
    struct Restore {
        ~Restore() { ImpostaUscitaAudio(""); }
    } RipristinaUscita;
    AggiornaUscitaPredefinita();
    ImpostaUscitaAudio(Sink.Name());

    // One recording of the songs played one after the other (parec takes
    // a while to start); each song's share begins at its click.
    const std::string Wav = File("registrato.wav");
    test::Recorder Rec(Sink.Name(), Wav, 10);
    ASSERT_TRUE(Rec.Started());
    const auto Registrati = [&] {
        std::error_code Ec;
        const auto N = std::filesystem::file_size(Wav, Ec);
        return Ec ? int64_t(0) : (static_cast<int64_t>(N) - 44) / 4;
    };
    ASSERT_TRUE(TickFinche(*W, [&] { return Registrati() > 4410; }, 5000)) << "parec records";
    std::vector<int64_t> AlClic;  // frames recorded before each click
    for (int Riga = 0; Riga < static_cast<int>(std::size(Brani)); ++Riga) {
        const Brano& C = Brani[Riga];
        SCOPED_TRACE(C.Nome);
        Seleziona(*W, Riga);
        while (W->Transpose < C.Semitoni) W->btnTransposeUpClick();
        while (W->Transpose > C.Semitoni) W->btnTransposeDownClick();
        // parec writes 16-bit stereo after a 44-byte header.
        AlClic.push_back(Registrati());
        W->btnPlayClick();
        ASSERT_TRUE(W->MediaPlaying) << T(W->lblPlayerStatus);
        ASSERT_TRUE(TickFinche(*W, [&] { return !W->MediaPlaying; }, 20000)) << "no end of stream";
        EXPECT_EQ(T(W->lblPlayerStatus), "Riproduzione terminata");
        Attendi(300);  // the last sound reaches the file, and a moment of silence parts the songs
    }
    Rec.Stop();

    int Canali = 0;
    const std::vector<float> Stereo = test::ReadWav(Wav, Canali);
    ASSERT_EQ(Canali, 2);
    const std::vector<float> Registrato = test::Mono(Stereo, Canali);
    for (int Riga = 0; Riga < static_cast<int>(std::size(Brani)); ++Riga) {
        const Brano& C = Brani[Riga];
        SCOPED_TRACE(C.Nome);
        const size_t Da = std::min(static_cast<size_t>(AlClic[Riga]), Registrato.size());
        const size_t A = Riga + 1 < static_cast<int>(AlClic.size())
                             ? std::clamp(static_cast<size_t>(AlClic[Riga + 1]), Da, Registrato.size())
                             : Registrato.size();
        const std::vector<float> Parte(Registrato.begin() + static_cast<std::ptrdiff_t>(Da),
                                       Registrato.begin() + static_cast<std::ptrdiff_t>(A));
        const test::TuneHeard H = test::ListenToTune(Parte, C.Semitoni);
        ASSERT_GE(H.First, 0) << "silence";
        EXPECT_NEAR(H.Seconds, Clip.Seconds, 0.3) << "the whole song was heard";
        EXPECT_GT(H.Rms, 0.05) << "music, not a whisper";
        // The tune, note by note, in the chosen key from its first note:
        // several different notes, not one steady tone.
        EXPECT_GE(H.Windows, 20);
        EXPECT_EQ(H.InKey, H.Windows) << "out of the key:" << H.Misses;
        EXPECT_GE(H.Distinct, 5);
        const double PrimoSuono = static_cast<double>(H.First) / 44100.0;
        RecordProperty(std::string("rms_") + C.Nome, std::to_string(H.Rms));
        RecordProperty(std::string("first_sound_s_") + C.Nome, std::to_string(PrimoSuono));
        std::printf("%s: rms %.3f, %.2f s heard, first sound %.3f s after the click, %d/%d windows in the key\n",
                    C.Nome, H.Rms, H.Seconds, PrimoSuono, H.InKey, H.Windows);
    }
}

}  // namespace
}  // namespace kiv
