// Songs prepared with every step that stands play through the engine to
// their end: music all along, no note left hanging after the end.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/kiv_player_fluidsynth.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_songs.h"
#include "tests/prepare/kiv_test_opzioni.h"

using namespace kiv;

namespace {

TOpzioniMidiFix SoloFamiglie()
{
    TOpzioniMidiFix O = test::TuttoSpento();
    O.InstrumentCorrections = true;
    return O;
}

} // namespace

TEST(PreparedSongRender, PlaysToItsEndWithoutSilenceOrHangingNotes)
{
    struct Case {
        const char* What;
        test::Bytes Song;
        TOpzioniMidiFix Options;
        int Semitones;
    };
    const Case Cases[] = {
        {"band song, default options", test::BandSong(12), OpzioniMidiFix(DefaultPlayerOptions(), 4, 0), 0},
        // Half a minute of the dense song: 16 busy channels through every step.
        {"dense song, every switch on", test::DenseSong(60), test::TuttoAcceso(), -2},
        {"dense song, family corrections alone", test::DenseSong(60), SoloFamiglie(), 0},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.What);
        test::TempDir Dir;
        const std::string Song = Dir.File("song.mid");
        test::WriteFile(Song, K.Song);

        test::TOfflineDriver Out;
        TFluidSynthEngine E;
        E.UscitaEsterna = &Out;
        E.MidiFixOptions = K.Options;
        E.SetDspParams(DspOptionsFromSettings(DefaultPlayerOptions()));
        ASSERT_TRUE(E.Play(Song, "/usr/share/sounds/sf2/TimGM6mb.sf2", K.Semitones, true, true)) << E.LastError;
        ASSERT_TRUE(E.Finale.Attivo);
        const double End = E.Finale.FineBrano;
        EXPECT_GT(End, 20.0);

        Out.RenderFinoAllaFine(60.0, 1.0);
        EXPECT_FALSE(E.IsPlaying()) << "the player reached the end of the song";

        const auto& L = Out.Left();
        const auto& R = Out.Right();
        auto At = [](double S) { return static_cast<int64_t>(S * 44100.0); };
        // Every second of the song up to the fade carries music.
        for (double S = 0.5; S + 1.0 < E.Finale.InizioFade; S += 1.0)
            EXPECT_GT(test::Rms(L, R, At(S), At(S + 1.0)), 0.005) << "silence at " << S << " s";
        // After the end nothing sounds: every note was closed.
        EXPECT_EQ(test::Picco(L, R, At(End) + 2 * 512, Out.Frames()), 0.0);
        for (float X : L) ASSERT_TRUE(std::isfinite(X));
        E.Stop();
    }
}
