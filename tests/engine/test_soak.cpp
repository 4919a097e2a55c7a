// A long dense song with the whole chain on, rendered offline while every
// core is busy: the render waits for its workers, so not one block goes out
// without the doubling or the reverb, however slow the machine is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/kiv_player_fluidsynth.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_songs.h"
#include "tests/engine/kiv_rt_carico.h"
#include "tests/engine/kiv_rt_hooks.h"

namespace kiv {
namespace {

TEST(Soak, ADenseSongUnderFullLoadRendersOfflineWithNoLateBlock)
{
#ifndef KIV_IR_DIR
    GTEST_SKIP() << "built without the shipped impulse responses";
#else
    test::TempDir Dir;
    const std::string Brano = Dir.File("dense.mid");
    test::WriteFile(Brano, test::DenseSong(180));  // a minute and a half

    test::TOfflineDriver Out;
    Out.ConservaCampioni(false);
    TFluidSynthEngine E;
    E.UscitaEsterna = &Out;
    TPlayerOptions Options = DefaultPlayerOptions();
    Options.StereoWiden = Options.DoubleMelodic = Options.MixGlue = Options.BassMulti = Options.TubeWarmth = true;
    E.MidiFixOptions = OpzioniMidiFix(Options, 0, 0);
    E.SetDspParams(DspOptionsFromSettings(Options));
    E.DryDrums = true;
    E.DoubleMelodic = true;
    E.SetIrFile(std::string(KIV_IR_DIR) + "/Sala.wav");
    ASSERT_TRUE(E.Play(Brano, "/usr/share/sounds/sf2/TimGM6mb.sf2", 0, true, true)) << E.LastError;
    ASSERT_TRUE(E.IrActive && E.DoublingActive);
    ASSERT_NE(E.ShadowWorker, nullptr);

    test::AzzeraConteggi();
    const auto T0 = std::chrono::steady_clock::now();
    double Secondi;
    unsigned Fili;
    {
        test::TCaricoMacchina Carico;
        Fili = Carico.Threads();
        Secondi = Out.RenderFinoAllaFine(150.0);
    }
    const double Muro = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    std::printf("%.0f s of song in %.1f s beside %u spinning threads: %llu late blocks\n", Secondi, Muro, Fili,
                static_cast<unsigned long long>(E.LateBlocks()));
    EXPECT_GT(Secondi, 85.0);
    EXPECT_EQ(E.LateBlocks(), 0u);
    if (test::HookTempoRealeAttivi() && ZoneTempoRealeMarcate()) {
        EXPECT_EQ(test::ConteggioZona(TZonaTempoReale::Nostra).Allocazioni, 0u);
    }
#endif
}

} // namespace
} // namespace kiv
