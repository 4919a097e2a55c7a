// Humanisation and piano dynamics on small songs built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "model/kiv_player_random.h"
#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_umanizza.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

const std::string Canzone = "/musica/Umana.mid";

// Runs the step; the output's bytes, or empty when it returned False (and
// then no file may be left).
Bytes Umanizza(const Bytes& Song, bool Humanize, bool PianoDyn, const std::string& Seed = Canzone)
{
    TempDir D;
    const std::string In = D.File("in.mid");
    WriteFile(In, Song);
    std::string Out;
    if (!UmanizzaMidi(In, Seed, Humanize, PianoDyn, Out)) {
        EXPECT_TRUE(Out.empty() || !fs::exists(Out)) << "a step that fails leaves no file";
        return {};
    }
    EXPECT_EQ(fs::path(Out).filename().string().rfind("kiv_human_", 0), 0u) << Out;
    Bytes B = ReadFile(Out);
    fs::remove(Out);
    EXPECT_EQ(ReadFile(In), Song) << "the input is never changed";
    return B;
}

std::vector<int> Velocita(const Bytes& File, int Ch)
{
    std::vector<int> V;
    for (const Decoded& E : DecodeSmf(File).Events)
        if (E.Status == (0x90 | Ch) && E.Data[1] > 0) V.push_back(E.Data[1]);
    return V;
}

std::vector<int64_t> FiniNote(const Bytes& File, int Ch)
{
    std::vector<int64_t> T;
    for (const Decoded& E : DecodeSmf(File).Events)
        if (E.Status == (0x80 | Ch) || (E.Status == (0x90 | Ch) && E.Data[1] == 0)) T.push_back(E.Tick);
    return T;
}

// One channel's notes a beat apart, each 240 ticks long; Program < 0 sets none.
Bytes Linea(int Ch, int Program, const std::vector<int>& Vel)
{
    TrackBuilder T;
    if (Program >= 0) T.Program(0, Ch, Program);
    for (size_t I = 0; I < Vel.size(); ++I) T.Note(I == 0 ? 0 : 240, Ch, 60 + int(I % 5), Vel[I], 240);
    return SmfBuilder().Format(0).Division(480).Track(T.End()).Build();
}

} // namespace

TEST(Humanisation, VelocitiesSpreadOverTheChannelsRangeWithTheSongsOwnOffsets)
{
    struct Case {
        const char* Nome;
        int Canale, Programma;
        std::vector<int> Suonate, Base;  // Base: before the random offset
        int Min, Max;
    };
    const Case Cases[] = {
        // One flat velocity: the range counts as 20 and every note sits at its bottom.
        {"flat piano", 0, 0, {100, 100, 100}, {62, 62, 62}, 25, 127},
        {"piano 40..120", 0, 0, {120, 40, 80}, {123, 32, 78}, 25, 127},
        {"narrow piano", 0, 0, {100, 110}, {62, 93}, 25, 127},
        // Drums a little softer, and held to 35..122.
        {"drums", 9, -1, {40, 100}, {30, 103}, 35, 122},
        // A sustained family keeps its own velocity, offset only.
        {"string ensemble", 2, 48, {100, 26, 70}, {100, 26, 70}, 25, 127},
    };
    for (const Case& K : Cases) {
        const Bytes Out = Umanizza(Linea(K.Canale, K.Programma, K.Suonate), true, false);
        // The offsets are the song's own: salt 5 on the file name, one draw a note.
        SemeCasuale("Umana.mid", 5);
        std::vector<int> Attese;
        for (int B : K.Base) Attese.push_back(std::clamp(B + Random(7) - 3, K.Min, K.Max));
        EXPECT_EQ(Velocita(Out, K.Canale), Attese) << K.Nome;
    }
}

TEST(Humanisation, AQuietChannelKeepsItsVelocitiesAndDrawsNothing)
{
    // Channel 0 never goes above 10; channel 1 is a flat piano after it.
    TrackBuilder T;
    T.Program(0, 1, 0);
    for (int I = 0; I < 4; ++I) T.Note(I == 0 ? 0 : 240, 0, 60, 5 + I, 240).Note(0, 1, 64, 100, 0);
    const Bytes Out = Umanizza(SmfBuilder().Format(0).Track(T.End()).Build(), true, false);
    EXPECT_EQ(Velocita(Out, 0), (std::vector<int>{5, 6, 7, 8}));
    SemeCasuale("Umana.mid", 5);
    std::vector<int> Attese;
    for (int I = 0; I < 4; ++I) Attese.push_back(62 + Random(7) - 3);
    EXPECT_EQ(Velocita(Out, 1), Attese) << "the piano's offsets are the first draws";
    // Its note ends still breathe.
    EXPECT_EQ(FiniNote(Out, 0), (std::vector<int64_t>{320, 800, 1280, 1760}));
}

TEST(Humanisation, NoteEndsGrowWithinTheNextNoteAndThePedal)
{
    struct Case {
        const char* Nome;
        int Canale, Programma;
        bool Pedale;  // sustain pressed 10 ticks after the last note ends
        std::vector<int64_t> Fini;
    };
    // Notes 0..400 and 440..840 at division 480 (a sixth of a beat is 80):
    // the first may take half the 40 ticks to the next note, the last 80 ticks.
    const Case Cases[] = {
        {"piano", 0, 0, false, {420, 920}},
        {"pedal", 0, 0, true, {420, 849}},
        {"brass", 3, 60, false, {400, 840}},
        {"drums", 9, -1, false, {400, 840}},
    };
    for (const Case& K : Cases) {
        TrackBuilder T;
        if (K.Programma >= 0) T.Program(0, K.Canale, K.Programma);
        T.Note(0, K.Canale, 60, 90, 400).Note(40, K.Canale, 62, 70, 400);
        if (K.Pedale) T.Cc(10, K.Canale, 64, 127);
        const Bytes Out = Umanizza(SmfBuilder().Format(0).Track(T.End()).Build(), true, false);
        EXPECT_EQ(FiniNote(Out, K.Canale), K.Fini) << K.Nome;
    }
}

TEST(PianoDynamics, APianoNoteFallsAtMostFifteenStepsAndNothingElseMoves)
{
    // No program change counts as a piano.
    const Bytes Out = Umanizza(Linea(0, -1, {100, 60, 20, 90}), false, true);
    EXPECT_EQ(Velocita(Out, 0), (std::vector<int>{100, 85, 70, 90}));
    EXPECT_EQ(FiniNote(Out, 0), (std::vector<int64_t>{240, 720, 1200, 1680})) << "note ends stay";

    // The first program in file order is the channel's, even when a later
    // track sets another one earlier in time.
    TrackBuilder Primo, Secondo;
    Primo.Program(480, 0, 0).End();
    Secondo.Program(0, 0, 40).Note(0, 0, 60, 100, 240).Note(0, 0, 62, 60, 240).End();
    const Bytes Tracce = Umanizza(SmfBuilder().Track(Primo).Track(Secondo).Build(), false, true);
    EXPECT_EQ(Velocita(Tracce, 0), (std::vector<int>{100, 85}));

    // Not a piano: nothing to do, no file.
    EXPECT_TRUE(Umanizza(Linea(0, 40, {100, 60}), false, true).empty());
    EXPECT_TRUE(test::TempFilesWithPrefix("kiv_human_" + std::to_string(IdProcesso()) + "_").empty());
}

TEST(Humanisation, ASongComesOutTheSameEveryTimeAndAnotherNameDiffers)
{
    const Bytes Song = Linea(0, 0, {100, 90, 80, 70, 60, 50, 40, 30});
    const Bytes A = Umanizza(Song, true, true);
    ASSERT_FALSE(A.empty());
    // Something else drawing from the generator in between must not matter.
    SemeCasuale("altro", 1);
    Random(1000);
    EXPECT_EQ(Umanizza(Song, true, true), A);
    EXPECT_EQ(Umanizza(Song, true, true, "C:\\altrove\\Umana.mid"), A) << "only the file name counts";
    EXPECT_NE(Umanizza(Song, true, true, "/musica/Altra.mid"), A);
}
