// A karaoke song prepared with the touch-up plays through the engine to its
// end: the added crashes, fills, passing notes and answers leave nothing
// sounding after the song.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_midiaudiobalance.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/engine/kiv_test_render.h"
#include "tests/fixtures/kiv_test_karaoke.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;

TEST(PreparedSongRender, ATouchedUpKaraokeSongPlaysToItsEndWithoutHangingNotes)
{
    // Sections at bars 1, 13 and 25 and one answer: about 52 seconds.
    test::KaraokeSong K;
    K.Bars = 26;
    test::TempDir Dir;
    const std::string Song = Dir.File("song.kar");
    test::WriteFile(Song, K.Build());

    TPlayerOptions P = DefaultPlayerOptions();
    P.MidiRitocco = true;
    P.MidiStyle = 7;  // "Blues"
    test::TOfflineDriver Out;
    TFluidSynthEngine E;
    E.UscitaEsterna = &Out;
    E.MidiFixOptions = OpzioniMidiFix(P, 1, 0);
    E.SetDspParams(DspOptionsFromSettings(DefaultPlayerOptions()));
    ASSERT_TRUE(E.Play(Song, "/usr/share/sounds/sf2/TimGM6mb.sf2", 0, true, true)) << E.LastError;
    EXPECT_EQ(UltimoRapportoRitocco().rfind("Ritocco: 3 crash, 3 rullate, ", 0), 0u) << UltimoRapportoRitocco();
    // The file the player was given closes every note it opens.
    const test::DecodedFile F = test::DecodeSmfFile(LastProcessedMidiPath());
    int Aperte[16][128] = {}, Risposte = 0;
    for (const test::Decoded& X : test::SortedByTime(F.Events)) {
        const int C = X.Status & 0x0F, T = X.Status & 0xF0;
        if (T == 0x90 && X.Data[1] > 0) {
            ++Aperte[C][X.Data[0]];
            Risposte += C == 12;
        } else if ((T == 0x80 || T == 0x90) && Aperte[C][X.Data[0]] > 0) --Aperte[C][X.Data[0]];
    }
    EXPECT_EQ(Risposte, 5) << "one answer, on the first free channel";
    for (int C = 0; C < 16; ++C)
        for (int N = 0; N < 128; ++N) EXPECT_EQ(Aperte[C][N], 0) << "hanging note " << C << "/" << N;
    EXPECT_GT(E.Finale.FineBrano, 45.0);
    test::VerificaFinoAllaFine(E, Out, 80.0);
    E.Stop();
}
