// Melody channel detection: the note list read from the file, the melody
// test over candidate channels, and the detection with its fallback.
#include <gtest/gtest.h>

#include <vector>

#include "arrange/kiv_player_midianalysis.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// A one-note-at-a-time line of N notes around Key, a note every Step ticks.
TrackBuilder Line(int Ch, int N, int Key, int Program = -1, uint32_t Step = 480, uint32_t Len = 400)
{
    TrackBuilder T;
    if (Program >= 0) T.Program(0, Ch, Program);
    for (int I = 0; I < N; ++I) T.Note(I == 0 ? 0 : Step - Len, Ch, Key + I % 5, 90, Len);
    return T.End();
}

// N three-note chords around Key.
TrackBuilder Chords(int Ch, int N, int Key, uint32_t Step = 480)
{
    TrackBuilder T;
    for (int I = 0; I < N; ++I) {
        T.NoteOn(I == 0 ? 0 : 6, Ch, Key, 70).NoteOn(0, Ch, Key + 4, 70).NoteOn(0, Ch, Key + 7, 70);
        T.NoteOff(Step - 6, Ch, Key).NoteOff(0, Ch, Key + 4).NoteOff(0, Ch, Key + 7);
    }
    return T.End();
}

const std::vector<int32_t> AllButDrums = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};

} // namespace

TEST(MelodyDetection, PicksTheHighestLineThatPlaysOneNoteAtATime)
{
    TempDir D;
    // Channel 0 sings; channel 1 accompanies lower with chords; a guitar
    // (first program 25, later a flute) and the drums play higher still.
    TrackBuilder Guitar;
    Guitar.Program(0, 2, 25).Program(0, 2, 73);
    for (int I = 0; I < 40; ++I) Guitar.Note(I == 0 ? 0 : 80, 2, 90, 90, 400);
    const std::string In = SmfBuilder()
                               .Track(Line(0, 40, 72))
                               .Track(Chords(1, 40, 48))
                               .Track(Guitar.End())
                               .Track(Line(9, 40, 100))
                               .Write(D.File("a.mid"));
    EXPECT_EQ(RilevaCanaleMelodia(In), 0);
    EXPECT_EQ(CanaleMelodia(In, {0, 1}), 0);
    // With the guitar a candidate, it would win.
    EXPECT_EQ(CanaleMelodia(In, {0, 1, 2}), 2);
    // Only the chords left against a silent channel: nothing to choose.
    EXPECT_EQ(CanaleMelodia(In, {1, 5}), -1);
    EXPECT_EQ(CanaleMelodia(In, {0}), -1);  // fewer than two candidates
}

TEST(MelodyDetection, NeedsThirtyTwoNotesAndTwoVoicedChannels)
{
    struct Case { int MelodyNotes; int OtherNotes; int32_t Expected; };
    const Case Cases[] = {{32, 8, 0}, {31, 8, -1}, {40, 7, -1}};
    for (const Case& C : Cases) {
        TempDir D;
        const std::string In =
            SmfBuilder().Track(Line(0, C.MelodyNotes, 72)).Track(Line(1, C.OtherNotes, 50)).Write(D.File("a.mid"));
        EXPECT_EQ(CanaleMelodia(In, AllButDrums), C.Expected) << C.MelodyNotes << " " << C.OtherNotes;
    }
}

TEST(MelodyDetection, EqualMeanKeysGoToTheLowerChannel)
{
    TempDir D;
    const std::string In = SmfBuilder().Track(Line(5, 40, 70)).Track(Line(3, 40, 70)).Write(D.File("a.mid"));
    EXPECT_EQ(CanaleMelodia(In, {5, 3}), 3);
}

TEST(MelodyDetection, AcceptsEightyFivePercentSingleCellsAndNoLess)
{
    // At 4 ticks per quarter note a cell is one tick: Singles one-tick notes
    // apart, then cells where Stacked notes sound together.
    const auto Song = [](int Singles, int Cells, int Stacked) {
        TrackBuilder T;
        uint32_t Gap = 0;
        for (int I = 0; I < Singles; ++I, Gap = 1) T.Note(Gap, 0, 80, 90, 1);
        for (int C = 0; C < Cells; ++C) {
            for (int K = 0; K < Stacked; ++K) T.NoteOn(K == 0 ? 1 : 0, 0, 80 + K, 90);
            for (int K = 0; K < Stacked; ++K) T.NoteOff(K == 0 ? 1 : 0, 0, 80 + K);
        }
        return SmfBuilder().Division(4).Track(T.End()).Track(Line(1, 8, 40, -1, 4, 2));
    };
    TempDir D;
    // 17 of 20 occupied cells hold one note: exactly 0.85.
    EXPECT_EQ(CanaleMelodia(Song(17, 3, 5).Write(D.File("a.mid")), {0, 1}), 0);
    // 28 of 33: 0.848.
    EXPECT_EQ(CanaleMelodia(Song(28, 5, 2).Write(D.File("b.mid")), {0, 1}), -1);
}

TEST(MelodyDetection, FallsBackToTheFourthChannel)
{
    struct Case { const char* Why; int Program; int Notes; int32_t Expected; };
    const Case Cases[] = {
        {"lone voiced candidate on index 3", -1, 32, 3},
        {"too few notes", -1, 31, -1},
        {"index 3 is a bass", 33, 40, -1},
    };
    for (const Case& C : Cases) {
        TempDir D;
        // Channel 0 is a guitar, so channel 3 is the only voiced candidate.
        const std::string In = SmfBuilder()
                                   .Track(Line(0, 40, 60, 25))
                                   .Track(Line(3, C.Notes, 70, C.Program))
                                   .Write(D.File("a.mid"));
        EXPECT_EQ(CanaleMelodia(In, {1, 2, 3, 4, 5}), -1) << C.Why;
        EXPECT_EQ(RilevaCanaleMelodia(In), C.Expected) << C.Why;
    }
    TempDir D;
    EXPECT_EQ(RilevaCanaleMelodia(D.File("missing.mid")), -1);
}

TEST(NoteReader, PairsNoteOnsWithTheirEnds)
{
    TempDir D;
    TrackBuilder T;
    T.RunningStatus(true);
    T.NoteOn(0, 0, 60, 100).NoteOn(10, 0, 60, 80);  // struck again: the first note ends
    T.NoteOn(20, 0, 60, 0);                         // velocity 0 ends the second
    T.NoteOff(5, 0, 61);                            // nothing open: ignored
    T.Program(0, 0, 5).NoteOn(5, 1, 64, 70);        // never closed
    T.End();
    T.NoteOn(0, 2, 70, 70);  // after the end of track: not read
    TrackBuilder T2 = Line(4, 1, 50);
    const std::string In = SmfBuilder()
                               .Division(0)
                               .Track(T)
                               .Chunk("XXXX", {1, 2, 3, 4})
                               .Track(T2)
                               .DeclaredTracks(2)
                               .Write(D.File("a.mid"));
    TNoteMidiIntArray N;
    uint16_t Div = 0;
    ASSERT_TRUE(LeggiNote(In, N, Div));
    EXPECT_EQ(Div, 480);
    ASSERT_EQ(N.size(), 4u);
    const auto Is = [](const TNotaMidiInt& A, int64_t S, int64_t E, int Ch, int Key, int Vel) {
        return A.Inizio == S && A.Fine == E && A.Canale == Ch && A.Nota == Key && A.Velocita == Vel;
    };
    EXPECT_TRUE(Is(N[0], 0, 10, 0, 60, 100));
    EXPECT_TRUE(Is(N[1], 10, 30, 0, 60, 80));
    EXPECT_TRUE(Is(N[2], 40, -1, 1, 64, 70));
    // The foreign chunk is passed over; the next track starts again at tick 0.
    EXPECT_TRUE(Is(N[3], 0, 400, 4, 50, 90));

    EXPECT_TRUE(LeggiNote(SmfBuilder().Division(0xE728).Track(T2).Write(D.File("s.mid")), N, Div));
    EXPECT_EQ(Div, 480);
    EXPECT_FALSE(LeggiNote(D.File("missing.mid"), N, Div));
    EXPECT_FALSE(LeggiNote("", N, Div));
    EXPECT_FALSE(LeggiNote(SmfBuilder().Track(T2).TruncateTo(12).Write(D.File("t.mid")), N, Div));
    EXPECT_TRUE(N.empty());
}

TEST(NoteReader, DamagedTrackKeepsTheNotesBeforeTheDamage)
{
    TempDir D;
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 10).NoteOn(5, 0, 62, 90).Raw({0x00, 0x90, 0x40});  // cut inside an event
    TNoteMidiIntArray N;
    uint16_t Div = 0;
    ASSERT_TRUE(LeggiNote(SmfBuilder().Track(T).Write(D.File("a.mid")), N, Div));
    ASSERT_EQ(N.size(), 2u);
    EXPECT_EQ(N[1].Fine, -1);

    // A meta length beyond the chunk ends it without reading past it.
    TrackBuilder M;
    M.Note(0, 0, 60, 100, 10).Raw({0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F, 'a'});
    ASSERT_TRUE(LeggiNote(SmfBuilder().Track(M).Write(D.File("b.mid")), N, Div));
    EXPECT_EQ(N.size(), 1u);
}
