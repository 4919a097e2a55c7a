// A video song in the program itself on a real X display (the test runner's
// Xvfb server): opened from a playlist, played to the test sound server,
// its picture photographed in the docked lyrics window while it plays, and
// the song must end with "Riproduzione terminata". The screenshots are kept
// as test artefacts.
//
// Exit codes: 0 passed, 1 failed, 77 skipped (no test display or encoders).

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "app/kiv_player_listbox.h"
#include "app/kiv_player_main.h"
#include "app/kiv_player_playlist.h"
#include "app/kiv_player_programma.h"
#include "app/kiv_player_textdisplay.h"
#include "engine/kiv_player_audioout.h"
#include "tests/xvfb/kiv_xvfb_comune.h"
#include "tests/fixtures/kiv_test_audio.h"
#include "tests/fixtures/kiv_test_media.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace fs = std::filesystem;
using namespace kiv;
using test::xvfb::Schermata;
using test::xvfb::Verifica;

namespace {

// Pixels within 40 of Rgb in each channel inside R of an image.
int PixelDi(const QImage& Img, const QRect& R, unsigned Rgb) {
    int N = 0;
    const QRect Dentro = R.intersected(Img.rect());
    for (int Y = Dentro.top(); Y <= Dentro.bottom(); ++Y)
        for (int X = Dentro.left(); X <= Dentro.right(); ++X) {
            const QColor C = Img.pixelColor(X, Y);
            if (std::abs(C.red() - int(Rgb >> 16)) < 40 && std::abs(C.green() - int((Rgb >> 8) & 0xff)) < 40 &&
                std::abs(C.blue() - int(Rgb & 0xff)) < 40)
                ++N;
        }
    return N;
}

} // namespace

int main(int argc, char** argv) {
    if (!test::xvfb::UsaDisplayDiProva()) return 77;
    if (!test::GstToolsAvailable()) {
        std::printf("skipped: gst-launch-1.0 missing\n");
        return 77;
    }
    for (const char* E : {"avenc_mpeg4", "avenc_aac", "mp4mux"})
        if (!test::GstHasElement(E)) {
            std::printf("skipped: %s missing\n", E);
            return 77;
        }
    const fs::path Artefatti = test::xvfb::CartellaArtefatti(argc, argv);

    // A home of its own: settings, music folder and the song.
    test::TempDir Casa;
    test::xvfb::UsaCasa(Casa, std::string("[General]\nLanguage=it\n"));
    fs::create_directories(Casa.Path() / "Music" / "Video");
    const std::string Brano = (Casa.Path() / "Music" / "Video" / "barre colorate.mp4").string();
    test::ClipSpec Clip;
    Clip.Seconds = 4.0;
    Clip.Tune = true;
    Clip.Width = 320;
    Clip.Height = 180;
    Clip.Bars = true;
    if (!test::MakeVideo(Brano, "avenc_mpeg4", "avenc_aac", "mp4mux", Clip)) {
        std::printf("cannot make the video song\n");
        return 1;
    }
    const fs::path Playlist = Casa.Path() / "Music" / "video_kiv_win.pli";
    std::string Errore;
    if (!ScriviPlaylist(Playlist, {Brano}, Errore)) {
        std::printf("cannot write the playlist: %s\n", Errore.c_str());
        return 1;
    }

    // The sound goes to a null sink of this run, recorded by parec.
    test::xvfb::Ascolto Audio(Casa.Path() / "uscita.wav");

    std::set<std::string> Stati;
    bool Fotografato = false, FineVista = false;
    const int Codice = EseguiProgramma(argc, argv, [&](TFMain& W) {
        Audio.Instrada();
        Verifica(W.LoadPlaylist(Playlist.string()), "the playlist opens");
        Verifica(W.lbPlaylist->Count() == 1 && W.SelectedSongPath() == Brano, "its video song is listed and selected");
        QTimer::singleShot(800, &W, [&W] { W.lbPlaylistDblClick(); });

        auto* Sonda = new QTimer(&W);
        auto Trascorso = std::make_shared<int>(0);
        QObject::connect(Sonda, &QTimer::timeout, &W, [&, Sonda, Trascorso] {
            const std::string Stato = W.lblPlayerStatus->text().toStdString();
            Stati.insert(Stato);
            // Past the first second: the docked mirror shows the picture.
            if (!Fotografato && W.MediaPlaying && W.lblPlaybackPosition->text() == "00:01") {
                Fotografato = true;
                TTextDisplayForm* M = W.MirrorWindow;
                Verifica(M && M->isVisible() && M->IsIncorporata(), "the docked mirror is shown");
                Verifica(M && M->VideoDisplay->isVisible() && !W.VideoFrame.isNull(),
                         "it shows the video picture, not the lyrics");
                QApplication::processEvents();
                const fs::path Foto = Artefatti / "video_song_playing.png";
                Verifica(Schermata(Foto), "screenshot of the video song playing");
                if (M && fs::exists(Foto)) {
                    const QImage Img(QString::fromStdString(Foto.string()));
                    const QRect R(M->VideoDisplay->mapToGlobal(QPoint(0, 0)), M->VideoDisplay->size());
                    // The bars, each well visible: yellow, cyan and magenta.
                    for (unsigned Colore : {0xc0c000u, 0x00c0c0u, 0xc000c0u}) {
                        const int N = PixelDi(Img, R, Colore);
                        char Cosa[96];
                        std::snprintf(Cosa, sizeof Cosa, "the mirror shows the bar #%06x: %d pixels", Colore, N);
                        Verifica(N > R.width() * R.height() / 30, Cosa);
                    }
                }
            }
            *Trascorso += 50;
            if (Stato == "Riproduzione terminata") {
                FineVista = true;
                Sonda->stop();
                Verifica(!W.MirrorWindow->VideoDisplay->isVisible(), "the mirror is back to the lyrics");
                Verifica(Schermata(Artefatti / "video_song_end.png"), "screenshot after the video song");
                W.close();
                return;
            }
            if (*Trascorso > 60000) {
                Sonda->stop();
                Schermata(Artefatti / "video_song_timeout.png");
                std::printf("last status: %s\n", Stato.c_str());
                QApplication::exit(1);
            }
        });
        Sonda->start(50);
    });
    Audio.Ferma();

    Verifica(Codice == 0, "the program ends normally");
    Verifica(Fotografato, "the picture was looked at while the song played");
    Verifica(FineVista, "the song ends with \"Riproduzione terminata\"");
    Verifica(Stati.count("Riproduzione con GStreamer · tonalità Originale") == 1,
             "the status line shows the song playing through GStreamer");
    Audio.VerificaSuono(0.05);
    return test::xvfb::Falliti == 0 ? 0 : 1;
}
