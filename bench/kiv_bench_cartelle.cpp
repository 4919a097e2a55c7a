// The "Percorso" folder scan over 10,000 files in 200 folders: the scan by
// itself, then through the window, counting how often a 10 ms timer of the
// window's event loop fired meanwhile and the longest gap between two.
// Run with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/kiv_player_main.h"
#include "app/kiv_player_playlist.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const fs::path Base = fs::temp_directory_path() / ("kiv_bench_cartelle_" + std::to_string(::getpid()));
    const fs::path Albero = Base / "Brani";
    constexpr int Cartelle = 200, PerCartella = 50;
    for (int C = 0; C < Cartelle; ++C) {
        const fs::path D = Albero / ("g" + std::to_string(C / 20)) / ("c" + std::to_string(C));
        fs::create_directories(D);
        for (int F = 0; F < PerCartella; ++F) {
            // Mostly MIDI; some MP3 files alone (their tags are read) and
            // some MP3 + CD+G pairs.
            const std::string N = "s" + std::to_string(F);
            const char* Est = F % 10 == 0 ? ".mp3" : F % 10 == 1 ? ".cdg" : ".mid";
            if (F % 20 == 1) {  // the CD+G companion of the MP3 before it
                std::ofstream(D / ("s" + std::to_string(F - 1) + ".cdg")) << "x";
                continue;
            }
            std::ofstream(D / (N + Est)) << "x";
        }
    }
    ::setenv("HOME", Base.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Base / "config").c_str(), 1);
    fs::create_directories(Base / "Music");

    QElapsedTimer T;
    T.start();
    const kiv::TScansioneCartella S = kiv::ScanFolderForSongs(Albero.string());
    const qint64 MsScan = T.elapsed();
    std::printf("scan alone: %lld ms, %zu songs, %d MP3 left out\n", static_cast<long long>(MsScan),
                S.Songs.size(), S.ExcludedMp3);

    QApplication App(argc, argv);
    {
        kiv::TFMain W;
        W.ScegliCartella = [&] { return Albero.string(); };
        int Scatti = 0;
        qint64 Ultimo = 0, GapMax = 0;
        QElapsedTimer Orologio;
        QTimer Battito;
        Battito.setInterval(10);
        QObject::connect(&Battito, &QTimer::timeout, [&] {
            const qint64 Ora = Orologio.elapsed();
            GapMax = std::max(GapMax, Ora - Ultimo);
            Ultimo = Ora;
            ++Scatti;
        });
        Orologio.start();
        Battito.start();
        W.btnNewPlaylistClick();
        const qint64 Ms = Orologio.elapsed();
        GapMax = std::max(GapMax, Ms - Ultimo);  // the work after the last tick counts too
        std::printf("through the window: %lld ms, the event loop's 10 ms timer fired %d times, longest gap %lld ms\n",
                    static_cast<long long>(Ms), Scatti, static_cast<long long>(GapMax));
        std::printf("status: %s\n", W.lblPlayerStatus->text().toStdString().c_str());
    }
    std::error_code Ec;
    fs::remove_all(Base, Ec);
    return 0;
}
