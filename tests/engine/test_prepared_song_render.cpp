// Songs prepared with every step that stands play through the engine to
// their end: music all along, no note left hanging after the end.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "arrange/kiv_player_tracciar.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_midifile.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/engine/kiv_note_aperte.h"
#include "tests/engine/kiv_test_render.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_songs.h"
#include "tests/prepare/kiv_test_opzioni.h"

using namespace kiv;
using kiv::test::NoteAperte;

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

namespace {

// The first Ticks ticks of a real song: what starts later is dropped, notes
// still sounding end there.
test::Bytes Estratto(const std::string& Path, int64_t Ticks)
{
    uint16_t Formato = 1, Division = 480;
    TTracceR T;
    EXPECT_TRUE(LeggiSmf(Path, Formato, Division, T));
    for (TTracciaR& Tr : T) {
        for (int32_t I = 0; I < Tr.Conteggio; ++I) {
            TEvR& E = Tr.Eventi[size_t(I)];
            if (E.Tick < Ticks) continue;
            if (E.Tipo == 2)
                E.Tick = Ticks;
            else
                E.Cancellato = true;
        }
        Tr.TickFine = std::min(Tr.TickFine, Ticks);
    }
    return ComponiSmf(Division, T, TTracciaR{});
}

} // namespace

TEST(PreparedSongRender, RealSongsRearrangedPlayToTheirEndWithoutSilenceOrHangingNotes)
{
    // Two songs of a game's soundtrack, their melody marked on the guide bar.
    struct Brano {
        const char* File;
        int Guide;
        std::vector<int32_t> Styles;  // of the main window's list
    };
    const Brano Brani[] = {{"music006.mid", 7, {1, 9}}, {"music004.mid", 7, {4, 8}}};  // Rock, Latin; Jazz, Disco
    const std::string Cartella = "/usr/share/planetblupi/music/";
    if (!std::filesystem::exists(Cartella + Brani[0].File)) GTEST_SKIP() << "no real songs installed";
    for (const Brano& B : Brani) {
        // The first minute or so of each.
        const test::Bytes Song = Estratto(Cartella + B.File, 192 * 4 * 26);
        for (int32_t Style : B.Styles) {
            SCOPED_TRACE(std::string(B.File) + " style " + std::to_string(Style));
            test::TempDir Dir;
            const std::string Path = Dir.File("song.mid");
            test::WriteFile(Path, Song);
            TPlayerOptions Options = DefaultPlayerOptions();
            Options.MidiStyle = Style;
            test::TOfflineDriver Out;
            TFluidSynthEngine E;
            E.UscitaEsterna = &Out;
            E.MidiFixOptions = OpzioniMidiFix(Options, B.Guide, 0);
            E.SetDspParams(DspOptionsFromSettings(Options));
            ASSERT_TRUE(E.Play(Path, "/usr/share/sounds/sf2/TimGM6mb.sf2", 0, true, true)) << E.LastError;
            EXPECT_EQ(UltimoErroreRiarrangiamento(), "") << "re-arranged";
            EXPECT_GT(E.Finale.FineBrano, 45.0);
            // Every note the player is given meets its note-off (the song-end
            // fade would hide one that does not); the player ends once the
            // last cymbal has rung out.
            EXPECT_EQ(NoteAperte(E.PlayerFile()), 0);
            test::VerificaFinoAllaFine(E, Out, E.Finale.FineBrano + 15.0);
            E.Stop();
        }
    }
}
