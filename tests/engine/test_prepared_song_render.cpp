// Songs prepared with every step that stands play through the engine to
// their end: music all along, no note left hanging after the end.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/kiv_player_fluidsynth.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/engine/kiv_test_render.h"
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
        EXPECT_GT(E.Finale.FineBrano, 20.0);
        test::VerificaFinoAllaFine(E, Out, 60.0);
        E.Stop();
    }
}
