// The whole engine on a song shaped like a real one: the player's defaults
// with the impulse-response reverb, the stereo widener and the instrument
// doubling on, rendered offline to its end.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/kiv_player_fluidlib.h"
#include "engine/kiv_player_fluidsynth.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_songs.h"

namespace kiv {
namespace {

using TVoiceCount = int (*)(fluid_synth_t*);

TEST(FullChain, ABandSongWithReverbWidenerAndDoublingRendersAsMusicWithNoLateBlock)
{
#ifndef KIV_IR_DIR
    GTEST_SKIP() << "built without the shipped impulse responses";
#else
    test::TempDir Dir;
    const std::string Song = Dir.File("band.mid");
    test::WriteFile(Song, test::BandSong(16));

    test::TOfflineDriver Out;
    TFluidSynthEngine E;
    E.UscitaEsterna = &Out;
    TPlayerOptions Options = DefaultPlayerOptions();
    Options.StereoWiden = true;
    Options.DoubleMelodic = true;
    E.MidiFixOptions = OpzioniMidiFix(Options, 0, 0);
    E.SetDspParams(DspOptionsFromSettings(Options));
    E.DryDrums = Options.DryDrums;
    E.DoubleMelodic = Options.DoubleMelodic;
    E.SetIrFile(std::string(KIV_IR_DIR) + "/Sala.wav");
    ASSERT_TRUE(E.Play(Song, "/usr/share/sounds/sf2/TimGM6mb.sf2", 0, Options.Reverb, Options.Chorus))
        << E.LastError;
    ASSERT_TRUE(E.IrActive);
    ASSERT_TRUE(E.DoublingActive);
    ASSERT_NE(E.ShadowWorker, nullptr) << "the doubling renders on its worker";
    ASSERT_TRUE(E.DryDrumsActive);
    ASSERT_TRUE(E.Finale.Attivo);
    const double End = E.Finale.FineBrano;
    ASSERT_GT(End, 25.0);

    // The tail covers the reverb and a crash cymbal dying away on its own.
    Out.RenderFinoAllaFine(90.0, 6.0);
    EXPECT_FALSE(E.IsPlaying()) << "the player reached the end of the song";
    EXPECT_EQ(E.LateBlocks(), 0u) << "an offline render waits for the doubling and the reverb";
    EXPECT_FALSE(E.DoublingReport().empty()) << "something was doubled";

    const auto& L = Out.Left();
    const auto& R = Out.Right();
    for (size_t I = 0; I < L.size(); ++I) ASSERT_TRUE(std::isfinite(L[I]) && std::isfinite(R[I])) << I;
    auto At = [](double S) { return static_cast<int64_t>(S * 44100.0); };
    EXPECT_GT(test::Rms(L, R, At(0.5), At(E.Finale.InizioFade)), 0.03) << "music, not a whisper";
    EXPECT_LE(test::Picco(L, R, 0, Out.Frames()), 0.99) << "the limiter holds the peaks";
    // No dropout anywhere in the song: no 50 ms of silence from the first
    // beat to the fade.
    EXPECT_LT(test::SilenzioPiuLungo(L, R, At(0.1), At(E.Finale.InizioFade), 1e-4), At(0.05));

    // Nothing is left sounding once the song and its tails are over: the
    // note the song leaves held at its end was closed, on every synthesizer.
    auto Voices = reinterpret_cast<TVoiceCount>(SimboloFluid("fluid_synth_get_active_voice_count"));
    ASSERT_NE(Voices, nullptr);
    for (fluid_synth_t* S : {E.Synth, E.ShadowSynth, E.DrySynth}) EXPECT_EQ(Voices(S), 0);
    EXPECT_EQ(test::Picco(L, R, At(End) + 2 * 512, Out.Frames()), 0.0);
#endif
}

} // namespace
} // namespace kiv
