// A change during playback of a dense five-minute song, at the player's
// default options through the offline output: the time from the click (a
// transposition or a mute change) to the first block of the new sound at
// the same tick, which is the whole new preparation plus one block.
//
// Usage: kiv_bench_live [SoundFont] [repetitions]

#include <QApplication>
#include <QSlider>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/kiv_player_main.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_settings.h"
#include "engine/kiv_player_fluidsynth.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace {

using namespace kiv;
using Clock = std::chrono::steady_clock;

// 120 bpm for five minutes: fifteen melodic channels playing chords and
// runs on every eighth, and drums in sixteenths.
std::string ScriviBranoDenso(const std::string& Path) {
    const int Ottavi = 300 * 4;  // 300 s at 4 eighths a second
    const int Programmi[16] = {0, 4, 24, 25, 33, 48, 49, 52, 56, 61, 65, 73, 80, 88, 19, 0};
    test::SmfBuilder Smf;
    Smf.Format(1).Division(480);
    test::TrackBuilder Tempo;
    Tempo.Tempo(0, 500000).TimeSig(0, 4, 2).End(0);
    Smf.Track(Tempo);
    for (int Ch = 0; Ch < 16; ++Ch) {
        test::TrackBuilder T;
        if (Ch == 9) {
            for (int S = 0; S < Ottavi * 2; ++S)
                T.NoteOn(S == 0 ? 0 : 110, 9, S % 4 == 0 ? 36 : (S % 4 == 2 ? 38 : 42), 90).NoteOff(10, 9, 42);
        } else {
            T.Program(0, Ch, Programmi[Ch]);
            const int Base = 40 + (Ch * 5) % 36;
            for (int E = 0; E < Ottavi; ++E) {
                const int K = Base + (E * 7 + Ch) % 12;
                T.NoteOn(E == 0 ? 0 : 20, Ch, K, 70 + (E * 13) % 40).NoteOn(0, Ch, K + 4, 60);
                T.NoteOff(220, Ch, K).NoteOff(0, Ch, K + 4);
            }
        }
        Smf.Track(T.End(0));
    }
    return Smf.Write(Path);
}

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

} // namespace

int main(int argc, char** argv) {
    std::string Sf = argc > 1 ? argv[1] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (!std::filesystem::exists(Sf)) Sf = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    const int Ripetizioni = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    test::TempDir Casa;
    setenv("XDG_CONFIG_HOME", (Casa.Path() / "config").c_str(), 1);
    QApplication App(argc, argv);

    const std::string Brano = ScriviBranoDenso(Casa.File("denso.mid"));
    test::TOfflineDriver Out;
    Out.ConservaCampioni(false);
    TFMain W;
    W.Engine->UscitaEsterna = &Out;
    W.PlaylistPaths.push_back(Brano);
    W.lbPlaylist->AddItem("denso.mid");
    W.lbPlaylist->SetItemIndex(0);
    W.SelectTrack();
    W.SoundFontPath = Sf;
    W.Options = DefaultPlayerOptions();  // the player's defaults
    const auto T0 = Clock::now();
    W.btnPlayClick();
    const double PrimoPlay = Ms(Clock::now() - T0);
    if (!W.Engine->IsPlaying()) {
        std::printf("Play failed: %s\n", W.Engine->LastError.c_str());
        return 1;
    }
    Out.RenderSecondi(60.0);

    std::vector<double> Tempi;
    int Sbagliati = 0;
    for (int I = 0; I < Ripetizioni; ++I) {
        Out.RenderSecondi(2.0);
        const int Tick = W.Engine->GetCurrentTick();
        const auto A = Clock::now();
        if (I % 2 == 0) {
            if (W.Transpose < 12) W.btnTransposeUpClick(); else W.btnTransposeDownClick();
        } else {
            W.tbMuteAccompaniment->setValue(1 + I % 16);
            W.ApplicaMuteOra();
        }
        Out.Render(Out.BlockFrames());  // the first block of the new sound
        Tempi.push_back(Ms(Clock::now() - A));
        const int Dopo = W.Engine->GetCurrentTick();
        if (Dopo < Tick || Dopo > Tick + 480) ++Sbagliati;
        std::printf("%-13s at tick %7d: %7.1f ms (tick after the block %d)\n",
                    I % 2 == 0 ? "transposition" : "mute", Tick, Tempi.back(), Dopo);
    }
    std::vector<double> Ordinati = Tempi;
    std::sort(Ordinati.begin(), Ordinati.end());
    std::printf("first Play (preparation from nothing): %.1f ms\n", PrimoPlay);
    std::printf("click to new sound at the same tick: median %.1f ms, worst %.1f ms (target 150 ms)\n",
                Ordinati[Ordinati.size() / 2], Ordinati.back());
    W.btnStopClick();
    return Sbagliati == 0 ? 0 : 1;
}
