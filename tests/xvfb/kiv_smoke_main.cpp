// The program itself on a real X display (the Xvfb server that the test
// runner starts): it opens a playlist, plays its song to the test sound
// server, and must end with "Riproduzione terminata". Screenshots of the
// screen are kept as test artefacts.
//
// Exit codes: 0 passed, 1 failed, 77 skipped (no test display).

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_karaoke.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_main.h"
#include "app/kiv_player_playlist.h"
#include "app/kiv_player_programma.h"
#include "app/kiv_player_textdisplay.h"
#include "engine/kiv_player_audioout.h"
#include "tests/xvfb/kiv_xvfb_comune.h"
#include "tests/fixtures/kiv_test_audio.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace fs = std::filesystem;
using namespace kiv;
using test::xvfb::Schermata;
using test::xvfb::Verifica;

namespace {

const char* KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// About three seconds at 120 bpm: a melody on the piano over a bass, with
// KAR syllables, one a beat.
std::string ScriviCanzone(const fs::path& Path) {
    test::TrackBuilder T;
    T.Tempo(0, 500000).Program(0, 0, 0).Program(0, 1, 33);
    const int Melodia[] = {60, 62, 64, 65, 67, 65};
    const char* Sillabe[] = {"Can", "ta ", "con ", "/noi ", "sta", "se"};
    for (int Q = 0; Q < 6; ++Q) {
        T.Text(Q == 0 ? 0 : 80, 5, Sillabe[Q]);
        T.NoteOn(0, 0, Melodia[Q], 110).NoteOn(0, 1, 36, 90);
        T.NoteOff(400, 0, Melodia[Q]).NoteOff(0, 1, 36);
    }
    T.End(0);
    return test::SmfBuilder().Format(0).Division(480).Track(T).Write(Path.string());
}

// Pixels of the lyrics' gold (#FFD800, give or take the font's smoothing)
// inside R of an image.
int PixelDorati(const QImage& Img, const QRect& R) {
    int N = 0;
    const QRect Dentro = R.intersected(Img.rect());
    for (int Y = Dentro.top(); Y <= Dentro.bottom(); ++Y)
        for (int X = Dentro.left(); X <= Dentro.right(); ++X) {
            const QColor C = Img.pixelColor(X, Y);
            if (C.red() > 230 && C.green() > 195 && C.green() < 235 && C.blue() < 60) ++N;
        }
    return N;
}

// The lyrics show the face of the font file shipped beside the program (the
// bold condensed one), not another face of its family. Empty when they do.
std::string AltraFaccia(const QFont& F) {
    if (QFontDatabase::families().contains(QStringLiteral("Impact"))) return {};  // the system's Impact wins
    const QRawFont Usato = QRawFont::fromFont(F);
    const QRawFont File(QString::fromStdString(CercaCartellaApp(NomeFontIncluso)), Usato.pixelSize());
    if (Usato.familyName() == File.familyName() && Usato.styleName() == File.styleName() && File.isValid())
        return {};
    return (Usato.familyName() + " " + Usato.styleName() + " instead of " + File.familyName() + " " +
            File.styleName())
        .toStdString();
}

// The visible one-line captions of a window whose text is wider than they are.
std::string CaptionTagliate(const QWidget& W) {
    std::string R;
    for (const QLabel* L : W.findChildren<QLabel*>())
        if (L->isVisible() && !L->wordWrap() &&
            L->contentsRect().width() < L->fontMetrics().horizontalAdvance(L->text()))
            R += " " + L->objectName().toStdString() + " \"" + L->text().toStdString() + "\"";
    return R;
}

} // namespace

int main(int argc, char** argv) {
    if (!test::xvfb::UsaDisplayDiProva()) return 77;
    if (!fs::exists(KSoundFont)) {
        std::printf("skipped: %s missing\n", KSoundFont);
        return 77;
    }
    const fs::path Artefatti = test::xvfb::CartellaArtefatti(argc, argv);

    // A home of its own: settings, music folder and songs.
    test::TempDir Casa;
    test::xvfb::UsaCasa(Casa, std::string("[General]\nLanguage=it\n[SoundFont]\nlinux=") + KSoundFont + "\n");
    fs::create_directories(Casa.Path() / "Music" / "Serata");
    const std::string Brano = ScriviCanzone(Casa.Path() / "Music" / "Serata" / "canzone.kar");
    const fs::path Playlist = Casa.Path() / "Music" / "serata_kiv_win.pli";
    std::string Errore;
    if (!ScriviPlaylist(Playlist, {Brano}, Errore)) {
        std::printf("cannot write the playlist: %s\n", Errore.c_str());
        return 1;
    }

    // The sound goes to a null sink of this run, recorded by parec.
    test::xvfb::Ascolto Audio(Casa.Path() / "uscita.wav");

    std::set<std::string> Stati;
    bool PosizioneAvanzata = false, BarraAvanzata = false, FineVista = false, MirrorFotografato = false;
    const int Codice = EseguiProgramma(argc, argv, [&](TFMain& W) {
        Audio.Instrada();
        Verifica(W.LoadPlaylist(Playlist.string()), "the playlist opens");
        Verifica(W.lbPlaylist->Count() == 1 && W.SelectedSongPath() == Brano, "its song is listed and selected");
        QTimer::singleShot(800, &W, [&W] { W.lbPlaylistDblClick(); });

        auto* Sonda = new QTimer(&W);
        auto Inizio = std::make_shared<int>(0);
        QObject::connect(Sonda, &QTimer::timeout, &W, [&, Sonda, Inizio] {
            const std::string Stato = W.lblPlayerStatus->text().toStdString();
            Stati.insert(Stato);
            if (W.lblPlaybackPosition->text() != "00:00") PosizioneAvanzata = true;
            // A second into the song: the docked mirror shows the lyrics with
            // the sung line in gold.
            if (!MirrorFotografato && W.lblPlaybackPosition->text() == "00:01" && W.MirrorWindow) {
                MirrorFotografato = true;
                const fs::path Foto = Artefatti / "mirror_during_song.png";
                Verifica(W.MirrorWindow->isVisible() && W.MirrorWindow->IsIncorporata(),
                         "the mirror is docked and shown");
                for (const TTextDisplayForm* F : {W.MirrorWindow, W.LyricsWindow}) {
                    const std::string Altra = AltraFaccia(F->KaraokeDisplay->font());
                    Verifica(Altra.empty(), std::string(F->IsMirror() ? "the mirror" : "the lyrics window") +
                                                " paints with the shipped bold condensed face" +
                                                (Altra.empty() ? "" : ": " + Altra));
                }
                QApplication::processEvents();
                Verifica(Schermata(Foto), "screenshot of the mirror during the song");
                if (fs::exists(Foto)) {
                    const QRect R(W.MirrorWindow->mapToGlobal(QPoint(0, 0)), W.MirrorWindow->size());
                    const int Oro = PixelDorati(QImage(QString::fromStdString(Foto.string())), R);
                    Verifica(Oro > 50, "the mirror shows highlighted (gold) lyrics: " + std::to_string(Oro) + " pixels");
                }
                // Two semitones up while it plays: prepared again, it goes on
                // from where it was, and the captions say the new key.
                W.btnTransposeUpClick();
                W.btnTransposeUpClick();
                Verifica(W.lblTransposeValue->text() == "+2 semitoni" && W.btnStop->isEnabled(),
                         "the song plays on two semitones up: " + W.lblPlayerStatus->text().toStdString());
                QApplication::processEvents();
                Verifica(Schermata(Artefatti / "main_window_transposed.png"), "screenshot of the transposed song");
                W.cbLanguage->setCurrentIndex(2);
                QApplication::processEvents();
                Verifica(Schermata(Artefatti / "main_window_transposed_en.png"),
                         "screenshot of the transposed song in English");
                W.cbLanguage->setCurrentIndex(1);
                QApplication::processEvents();
            }
            if (W.pbProgress->value() > 0) BarraAvanzata = true;
            *Inizio += 50;
            if (Stato == "Riproduzione terminata") {
                FineVista = true;
                Sonda->stop();
                Verifica(Schermata(Artefatti / "main_window_end.png"), "screenshot of the main window");
                Verifica(CaptionTagliate(W).empty(), "no caption is cut in Italian:" + CaptionTagliate(W));
                W.cbLanguage->setCurrentIndex(2);
                QApplication::processEvents();
                Verifica(W.btnPause->text() != "Pausa", "the window switches to English");
                Verifica(CaptionTagliate(W).empty(), "no caption is cut in English:" + CaptionTagliate(W));
                Verifica(Schermata(Artefatti / "main_window_end_en.png"), "screenshot of the English window");
                W.close();
                return;
            }
            if (*Inizio > 60000) {
                Sonda->stop();
                Schermata(Artefatti / "main_window_timeout.png");
                std::printf("last status: %s\n", Stato.c_str());
                QApplication::exit(1);
            }
        });
        Sonda->start(50);
    });
    Audio.Ferma();

    Verifica(Codice == 0, "the program ends normally");
    Verifica(FineVista, "the song ends with \"Riproduzione terminata\"");
    bool Suona = false;
    for (const std::string& S : Stati)
        if (S.rfind("Riproduzione MIDI/KAR con FluidSynth", 0) == 0) Suona = true;
    Verifica(Suona, "the status line shows the song playing");
    Verifica(PosizioneAvanzata, "the position caption advances");
    Verifica(BarraAvanzata, "the progress bar advances");
    Verifica(MirrorFotografato, "the mirror was looked at during the song");
    Audio.VerificaSuono(0.01);
    return test::xvfb::Falliti == 0 ? 0 : 1;
}
