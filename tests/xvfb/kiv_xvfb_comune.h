// What the programs that run on the test runner's Xvfb display share: the
// check lines they print, the screenshot, and a display and home of their own.
#pragma once

#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/kiv_player_audioout.h"
#include "tests/fixtures/kiv_test_audio.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv::test::xvfb {

namespace fs = std::filesystem;

// Checks failed so far; the program's exit code says whether any did.
inline int Falliti = 0;

inline void Verifica(bool Ok, const std::string& Cosa)
{
    std::printf("%s %s\n", Ok ? "[ok]  " : "[FAIL]", Cosa.c_str());
    if (!Ok) ++Falliti;
}

// A screenshot of the whole X screen, taken by imagemagick's import.
inline bool Schermata(const fs::path& File)
{
    QProcess P;
    P.start("import", {"-window", "root", QString::fromStdString(File.string())});
    return P.waitForFinished(20000) && P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0 &&
           fs::exists(File);
}

// Points Qt at the test display; false when the runner gave none (the
// program then skips with 77).
inline bool UsaDisplayDiProva()
{
    const char* Display = std::getenv("KIV_XVFB_DISPLAY");
    if (!Display || !*Display) {
        std::printf("skipped: no test display (KIV_XVFB_DISPLAY)\n");
        return false;
    }
    setenv("DISPLAY", Display, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}

// Where the screenshots go: the first argument, else the current folder.
inline fs::path CartellaArtefatti(int argc, char** argv)
{
    const fs::path A = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    fs::create_directories(A);
    return A;
}

// A home of the run's own with the program's settings file holding Ini.
inline void UsaCasa(const TempDir& Casa, const std::string& Ini)
{
    setenv("HOME", Casa.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Casa.Path() / "config").c_str(), 1);
    fs::create_directories(Casa.Path() / "config" / "kiv-player");
    std::ofstream(Casa.Path() / "config" / "kiv-player" / "kiv-player.ini") << Ini;
}

// What the program plays, recorded by parec from a null sink of this run,
// when the test runner gave a sound server; otherwise nothing is heard and
// the sound is not checked.
class Ascolto {
public:
    explicit Ascolto(const fs::path& Wav) : Wav_(Wav)
    {
        if (!OnPath("parec") || !OnPath("pactl") || !std::getenv("PULSE_SERVER")) return;
        Sink_ = std::make_unique<PrivateSink>();
        Rec_ = std::make_unique<Recorder>(Sink_->Name(), Wav_.string());
    }
    // Inside the program: its output goes to the sink.
    void Instrada() const
    {
        if (!Sink_) return;
        AggiornaUscitaPredefinita();
        ImpostaUscitaAudio(Sink_->Name());
    }
    void Ferma()
    {
        if (Rec_) Rec_->Stop();
    }
    // The loudest second of the recording is above MinRms.
    void VerificaSuono(double MinRms) const
    {
        if (!Sink_) {
            std::printf("[--]   no test sound server: sound not checked\n");
            return;
        }
        int Canali = 0;
        const std::vector<float> Campioni = ReadWav(Wav_.string(), Canali);
        const double Rms = LoudestWindowRms(Campioni, Canali);
        Verifica(Rms > MinRms, "the song is heard on the sound server (loudest RMS " + std::to_string(Rms) + ")");
    }

private:
    fs::path Wav_;
    std::unique_ptr<PrivateSink> Sink_;
    std::unique_ptr<Recorder> Rec_;
};

} // namespace kiv::test::xvfb
