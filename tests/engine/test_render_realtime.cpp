// The render path keeps the real-time rules: over whole songs with every
// stage of the chain on (doubling, impulse-response reverb, widener, the
// separate drum synthesizer, the balance and the song-end fade), and while
// the user seeks, pauses and changes the chain, the audio function, the
// playback callback inside it and the workers it waits on allocate nothing,
// wait on no lock, never sleep and write nothing (the step log open, so a
// log line would show). FluidSynth's own calls are counted apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kiv_player_diagnostica.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_temporeale.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_songs.h"
#include "tests/engine/kiv_rt_hooks.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr const char* KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The offline output as a real-time one: the audio function does not wait
// for its workers but sends a block out without their share, as it would
// to the sound card.
class TUscitaSenzaAttesa : public test::TOfflineDriver {
public:
    bool AttendeLavoratori() const override { return false; }
};

TDspOptions TuttaLaCatena()
{
    TDspOptions O;
    O.Mastering = O.Presence = O.MixGlue = O.StereoWiden = O.BassBoost = O.TrebleBoost = O.MidLowBoost =
        O.BassMulti = O.TubeWarmth = true;
    O.StyleLowDb = 3.0;
    O.StyleMidDb = -2.0;
    O.StyleHighDb = 2.5;
    return O;
}

std::string Conteggio(const test::TConteggioZona& C, double Blocchi)
{
    char B[200];
    std::snprintf(B, sizeof B, "%llu allocator calls (%.2f a block), %llu lock waits, %llu sleeps, %llu writes",
                  static_cast<unsigned long long>(C.Allocazioni), C.Allocazioni / Blocchi,
                  static_cast<unsigned long long>(C.Blocchi), static_cast<unsigned long long>(C.Attese),
                  static_cast<unsigned long long>(C.Scritture));
    return B;
}

TEST(RealTime, TheRenderPathAllocatesNothingWaitsOnNoLockAndWritesNothingWithTheWholeChainOn)
{
    if (!ZoneTempoRealeMarcate()) GTEST_SKIP() << "this build does not mark the real-time zones";
    if (!test::HookTempoRealeAttivi()) GTEST_SKIP() << "a sanitizer owns the allocator";
#ifndef KIV_IR_DIR
    GTEST_SKIP() << "built without the shipped impulse responses";
#else
    test::TempDir Dir;
    std::vector<std::string> Brani;
    Brani.push_back(Dir.File("band.mid"));
    test::WriteFile(Brani[0], test::BandSong(16));
    // A real song too, where Debian's are installed.
    if (fs::exists("/usr/share/planetblupi/music/music003.mid"))
        Brani.push_back("/usr/share/planetblupi/music/music003.mid");

    // The step log is open: a log line from the render path would be a write.
    test::Ambiente Debug{"KIV_DEBUG", "1"};
    ASSERT_TRUE(ApriDebugLog(Dir.Path()));

    for (const bool Attende : {true, false}) {
        for (const std::string& Brano : Brani) {
            const std::string Nome = fs::path(Brano).filename().string() + (Attende ? ", offline" : ", not waiting");
            SCOPED_TRACE(Nome);
            test::TOfflineDriver Offline;
            TUscitaSenzaAttesa SenzaAttesa;
            test::TOfflineDriver& Out = Attende ? Offline : SenzaAttesa;
            Out.ConservaCampioni(false);

            TFluidSynthEngine E;
            E.UscitaEsterna = &Out;
            TPlayerOptions Options = DefaultPlayerOptions();
            Options.StereoWiden = Options.DoubleMelodic = Options.BassBoost = Options.TrebleBoost = true;
            Options.MidLowBoost = Options.MixGlue = Options.BassMulti = Options.TubeWarmth = true;
            E.MidiFixOptions = OpzioniMidiFix(Options, 0, 0);
            E.SetDspParams(TuttaLaCatena());
            E.DryDrums = true;
            E.DoubleMelodic = true;
            E.SetIrFile(std::string(KIV_IR_DIR) + "/Sala.wav");
            ASSERT_TRUE(E.Play(Brano, KSoundFont, 0, true, true)) << E.LastError;
            ASSERT_TRUE(E.IrActive && E.DoublingActive && E.DryDrumsActive && E.Finale.Attivo && E.BalanceActive);
            ASSERT_NE(E.ShadowWorker, nullptr);

            test::AzzeraConteggi();
            // Play, then what a user does while the song plays: a change
            // of the chain, of the drum kit and of the reverb, a seek back,
            // a pause; then on to the fade and the end.
            ASSERT_TRUE(Out.RenderSecondi(4.0));
            TDspOptions Meno = TuttaLaCatena();
            Meno.TubeWarmth = Meno.BassMulti = false;
            Meno.StyleMidDb = 1.0;
            E.SetDspParams(Meno);
            E.SetDrumKit(25);
            ASSERT_TRUE(Out.RenderSecondi(2.0));
            E.SetIrFile(std::string(KIV_IR_DIR) + "/Stanza.wav");
            ASSERT_TRUE(Out.RenderSecondi(2.0));
            ASSERT_TRUE(E.Seek(E.GetCurrentTick() / 2));
            ASSERT_TRUE(Out.RenderSecondi(2.0));
            ASSERT_TRUE(E.Pause());
            ASSERT_TRUE(Out.RenderSecondi(0.5));
            ASSERT_TRUE(E.Resume());
            E.SetDspParams(TuttaLaCatena());
            // The built song to its end; of a real one the next 20 seconds.
            Out.RenderFinoAllaFine(Brano == Brani[0] ? 120.0 : 20.0, 1.0);
            const double Blocchi = static_cast<double>(Out.TempiBlocchi().size());

            const test::TConteggioZona Nostre = test::ConteggioZona(TZonaTempoReale::Nostra);
            const test::TConteggioZona DiFluid = test::ConteggioZona(TZonaTempoReale::FluidSynth);
            std::printf("%s, %.0f blocks: ours %s; FluidSynth's own %s\n", Nome.c_str(),
                        Blocchi, Conteggio(Nostre, Blocchi).c_str(), Conteggio(DiFluid, Blocchi).c_str());
            EXPECT_EQ(Nostre.Allocazioni, 0u);
            EXPECT_EQ(Nostre.Blocchi, 0u);
            EXPECT_EQ(Nostre.Attese, 0u);
            EXPECT_EQ(Nostre.Scritture, 0u);
            if (Nostre.Allocazioni + Nostre.Blocchi + Nostre.Attese + Nostre.Scritture > 0)
                test::StampaPrimaViolazione();
            if (Attende) { EXPECT_EQ(E.LateBlocks(), 0u); }
            E.Stop();
        }
    }
    ChiudiDebugLog();
#endif
}

} // namespace
} // namespace kiv
