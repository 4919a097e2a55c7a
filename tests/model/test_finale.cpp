/*
 * Checks the fade at the end of a MIDI song, from reading the file to the gain at a given second.
 * PreparaFinaleMidi reads a file built by the test, makes a tempo map, finds where the song ends
 * and says whether a fade applies. GuadagnoFinale and TickInSecondi then work from the TFinaleMidi
 * it filled, so it has to run first. A song can have a valid map and still no fade, while a file
 * that cannot be timed has neither.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "model/kiv_player_finale.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

using test::SmfBuilder;
using test::TempDir;
using test::TrackBuilder;

// At division 480 and the default tempo, one second is 960 ticks.
constexpr uint32_t Secondo = 960;

// One note from tick 0 to EndTick, then whatever Tail adds.
std::string SongEndingAt(const TempDir& Dir, uint32_t EndTick, const TrackBuilder& Tail = {},
                         uint16_t Division = 480)
{
    // Event times are deltas, so the first event of Tail is counted from the note's end. A Tail
    // event at 3 * Secondo therefore falls three seconds after the last note off.
    TrackBuilder T;
    T.Note(0, 0, 60, 100, EndTick).Raw(Tail.Body()).End();
    return SmfBuilder().Format(0).Division(Division).Track(T).Write(Dir.File("song.mid"));
}

// The fade lasts the smaller of two seconds and a quarter of the song: 60 s gives 2 s and a start
// at 58, 6 s gives 1.5 s and a start at 4.5. At 3.9 s the song is too short, and its gain stays 1
// even near its end.
TEST(SongEndFade, FadeLengthIsAQuarterOfTheSongUpToTwoSeconds)
{
    struct Case { uint32_t EndTick; bool Fade; double Start, End; };
    const Case Cases[] = {
        {60 * Secondo, true, 58.0, 60.0},
        {6 * Secondo, true, 4.5, 6.0},
        {39 * Secondo / 10, false, 0.0, 0.0},
    };
    for (const Case& C : Cases) {
        TempDir Dir;
        TFinaleMidi F;
        EXPECT_EQ(PreparaFinaleMidi(SongEndingAt(Dir, C.EndTick), F), C.Fade) << C.EndTick;
        EXPECT_EQ(F.Attivo, C.Fade);
        EXPECT_EQ(F.Division, 480);  // the map is built even without a fade
        ASSERT_FALSE(F.Tempi.empty());
        if (C.Fade) {
            EXPECT_DOUBLE_EQ(F.InizioFade, C.Start);
            EXPECT_DOUBLE_EQ(F.FineBrano, C.End);
        } else {
            EXPECT_EQ(GuadagnoFinale(F, 3.8), 1.0);
        }
    }
}

// At the default tempo 3840 ticks are exactly 4 s and fade from 3.0, while 3839 do not. At tempo
// 250000 a second is 1920 ticks, so the same limit moves to 7680; at 1000000 a second is 480 ticks
// and the limit is 1920. A song of 4.5 s fades for 1.125 s, from 3.375.
TEST(SongEndFade, OnlySongsOfFourSecondsOrMoreFade)
{
    // The threshold is in seconds at the song's tempo, not in ticks or beats.
    struct Case { uint32_t EndTick; uint32_t Tempo; bool Fade; double Start; };
    const Case Cases[] = {
        {4 * Secondo - 1, 500000, false, 0.0},
        {4 * Secondo, 500000, true, 3.0},
        {9 * Secondo / 2, 500000, true, 3.375},
        {8 * Secondo - 2, 250000, false, 0.0},  // 3.999 s at twice the speed
        {8 * Secondo, 250000, true, 3.0},
        {2 * Secondo, 1000000, true, 3.0},      // 4 s at half the speed
    };
    for (const Case& C : Cases) {
        TempDir Dir;
        TrackBuilder T;
        T.Tempo(0, C.Tempo).Note(0, 0, 60, 100, C.EndTick).End();
        TFinaleMidi F;
        EXPECT_EQ(PreparaFinaleMidi(SmfBuilder().Format(0).Track(T).Write(Dir.File("a.mid")), F), C.Fade)
            << C.EndTick << " ticks at " << C.Tempo;
        EXPECT_EQ(F.Attivo, C.Fade);
        if (C.Fade) { EXPECT_DOUBLE_EQ(F.InizioFade, C.Start) << C.EndTick << " ticks at " << C.Tempo; }
    }
}

// The gain is the sine of a quarter turn times the share of the fade still left. Halfway, at 59,
// that is sin(pi / 4), about 0.7071. Outside the fade it holds at 1 before and 0 after, and a time
// that is not a number gives full gain rather than spreading into the sound.
TEST(SongEndFade, GainFollowsAQuarterSineDownToSilence)
{
    TFinaleMidi F;
    F.Attivo = true;
    F.InizioFade = 58.0;
    F.FineBrano = 60.0;
    EXPECT_EQ(GuadagnoFinale(F, 0.0), 1.0);
    EXPECT_EQ(GuadagnoFinale(F, 58.0), 1.0);
    EXPECT_NEAR(GuadagnoFinale(F, 59.0), std::sin(std::numbers::pi / 4), 1e-12);
    EXPECT_NEAR(GuadagnoFinale(F, 59.0), 0.7071, 1e-4);
    EXPECT_GT(GuadagnoFinale(F, 58.5), GuadagnoFinale(F, 59.5));
    EXPECT_EQ(GuadagnoFinale(F, 60.0), 0.0);
    EXPECT_EQ(GuadagnoFinale(F, 75.0), 0.0);
    EXPECT_EQ(GuadagnoFinale(F, std::nan("")), 1.0);

    // Without the active flag the stored times are not used, even at the end of the song.
    F.Attivo = false;
    EXPECT_EQ(GuadagnoFinale(F, 60.0), 1.0);
}

// The last note ends at 10 s and the controller comes at 13 s. Pedal values below 64 mean
// released, so 63 moves the end and 64 does not. The fade start moves along with the end, keeping
// its two seconds.
TEST(SongEndFade, PedalReleaseOrChannelSilenceAfterTheLastNoteMovesTheEnd)
{
    struct Case { int Controller, Value; double End; };
    const Case Cases[] = {
        {64, 0, 13.0},    // sustain released 3 s after the last note off
        {64, 63, 13.0},
        {64, 64, 10.0},   // still pressed
        {66, 0, 13.0},    // sostenuto released
        {66, 127, 10.0},
        {120, 127, 13.0}, // all sound off, any value
        {123, 127, 13.0}, // all notes off, any value
        {121, 0, 10.0},   // reset all controllers is not an end
        {7, 0, 10.0},
    };
    for (const Case& C : Cases) {
        TempDir Dir;
        TrackBuilder Tail;
        Tail.Cc(3 * Secondo, 0, C.Controller, C.Value);
        TFinaleMidi F;
        ASSERT_TRUE(PreparaFinaleMidi(SongEndingAt(Dir, 10 * Secondo, Tail), F));
        EXPECT_DOUBLE_EQ(F.FineBrano, C.End) << "CC" << C.Controller << "=" << C.Value;
        EXPECT_DOUBLE_EQ(F.InizioFade, C.End - 2.0);
    }
}

// The end is the later of the last note off and the last release. Here the pedal goes up at 5 s
// while the note sounds until 10 s, so the end stays at 10.
TEST(SongEndFade, PedalReleaseBeforeTheLastNoteOffDoesNotShortenTheEnd)
{
    TempDir Dir;
    TrackBuilder T;
    T.NoteOn(0, 0, 60, 100).Cc(5 * Secondo, 0, 64, 0).NoteOff(5 * Secondo, 0, 60).End();
    TFinaleMidi F;
    ASSERT_TRUE(PreparaFinaleMidi(SmfBuilder().Format(0).Track(T).Write(Dir.File("a.mid")), F));
    EXPECT_DOUBLE_EQ(F.FineBrano, 10.0);
}

// MIDI lets a note on with velocity 0 stand for a note off. Read as a new note, it would leave the
// song ending on a sounding note and without a fade.
TEST(SongEndFade, NoteOnWithVelocityZeroEndsANote)
{
    TempDir Dir;
    TrackBuilder T;
    T.NoteOn(0, 0, 60, 100).NoteOn(8 * Secondo, 0, 60, 0).End();
    TFinaleMidi F;
    ASSERT_TRUE(PreparaFinaleMidi(SmfBuilder().Format(0).Track(T).Write(Dir.File("a.mid")), F));
    EXPECT_DOUBLE_EQ(F.FineBrano, 8.0);
}

// Format 2 holds independent songs, so there is no single timeline. A division with its top bit
// set counts SMPTE frames instead of ticks per beat. Thirteen bytes are one short of the 14-byte
// header chunk.
TEST(SongEndFade, FilesThatCannotBeTimedGetNoFadeAndNoMap)
{
    TempDir Dir;
    TrackBuilder Song;
    Song.Note(0, 0, 60, 100, 10 * Secondo).End();
    const std::string Format2 = SmfBuilder().Format(2).Track(Song).Write(Dir.File("f2.mid"));
    const std::string Smpte = SmfBuilder().Division(0xE728).Track(Song).Write(Dir.File("smpte.mid"));
    const std::string Short = SmfBuilder().Track(Song).TruncateTo(13).Write(Dir.File("short.mid"));
    const std::string NotSmf = Dir.File("text.mid");
    test::WriteFile(NotSmf, test::Bytes(64, 'x'));
    for (const std::string& Path : {Format2, Smpte, Short, NotSmf, Dir.File("missing.mid"), std::string()}) {
        TFinaleMidi F;
        // The structure starts with leftovers from an imaginary earlier song. A failed load must
        // clear them, or the next song would fade at the old time.
        F.Attivo = true;  // must be cleared
        F.Division = 7;
        EXPECT_FALSE(PreparaFinaleMidi(Path, F)) << Path;
        EXPECT_FALSE(F.Attivo);
        EXPECT_EQ(F.Division, 0);
        EXPECT_TRUE(F.Tempi.empty());
        EXPECT_EQ(GuadagnoFinale(F, 100.0), 1.0);
        EXPECT_EQ(TickInSecondi(F, 9600), 0.0);
    }
}

// The end has to come from a note that was released. Controller 123 does not stand in for the
// missing note off in Hanging, and neither does the end of the track at 10 s in NoOff.
TEST(SongEndFade, SongWithoutNotesOrEndingOnASoundingNoteGetsNoFade)
{
    TempDir Dir;
    TrackBuilder NoNotes;
    NoNotes.Cc(0, 0, 7, 100).Cc(10 * Secondo, 0, 123, 0).End();
    TrackBuilder Hanging;  // the last note is never released
    Hanging.Note(0, 0, 60, 100, 5 * Secondo).NoteOn(1, 0, 62, 100).Cc(5 * Secondo, 0, 123, 0).End();
    TrackBuilder NoOff;
    NoOff.NoteOn(0, 0, 60, 100).End(10 * Secondo);
    for (const TrackBuilder* T : {&NoNotes, &Hanging, &NoOff}) {
        TFinaleMidi F;
        EXPECT_FALSE(PreparaFinaleMidi(SmfBuilder().Format(0).Track(*T).Write(Dir.File("a.mid")), F));
        EXPECT_FALSE(F.Attivo);
        // The tempo map is still built for these songs, so ticks can be turned into seconds.
        EXPECT_EQ(F.Division, 480);
        EXPECT_EQ(GuadagnoFinale(F, 9.9), 1.0);
        std::filesystem::remove(Dir.File("a.mid"));
    }
}

// Each map entry stores the seconds reached at its tick, so a conversion needs only the last entry
// at or before it. Tick 1920 is 1.0 s at the change plus 960 ticks at 1920 per second, 1.5 s. The
// song ends at 9600, 1.0 + 8640 / 1920 = 5.5 s. Negative ticks give 0.
TEST(SongEndFade, TempoMapTurnsTicksIntoSeconds)
{
    TempDir Dir;
    TrackBuilder Conductor;  // tempo in its own track, as format 1 files have it
    Conductor.Tempo(960, 250000)
        .Meta(0, 0x51, {0x03, 0x00})        // wrong length: ignored
        .Meta(0, 0x51, {0x00, 0x00, 0x00})  // zero tempo: ignored
        .End();
    TrackBuilder Notes;
    Notes.Note(0, 0, 60, 100, 1920 * 5).End();
    TFinaleMidi F;
    ASSERT_TRUE(PreparaFinaleMidi(SmfBuilder().Format(1).Track(Conductor).Track(Notes).Write(Dir.File("a.mid")), F));
    ASSERT_EQ(F.Tempi.size(), 2u);
    EXPECT_EQ(F.Tempi[0].Tick, 0);
    EXPECT_EQ(F.Tempi[0].Tempo, 500000);
    EXPECT_EQ(F.Tempi[1].Tick, 960);
    EXPECT_DOUBLE_EQ(F.Tempi[1].Secondi, 1.0);
    EXPECT_EQ(F.Tempi[1].Tempo, 250000);
    EXPECT_DOUBLE_EQ(TickInSecondi(F, 960), 1.0);
    EXPECT_DOUBLE_EQ(TickInSecondi(F, 1920), 1.5);
    EXPECT_DOUBLE_EQ(TickInSecondi(F, 480), 0.5);
    EXPECT_DOUBLE_EQ(TickInSecondi(F, -100), 0.0);
    EXPECT_DOUBLE_EQ(F.FineBrano, 1.0 + (9600 - 960) / 1920.0);
}

// The default entry stays first and the file's tempo is added after it at the same tick, hence two
// entries. The later one must win: at 1000000 one beat of 480 ticks lasts one second, and 3840
// ticks make 8 s.
TEST(SongEndFade, TempoAtTickZeroReplacesTheDefault)
{
    TempDir Dir;
    TrackBuilder T;
    T.Tempo(0, 1000000).Note(0, 0, 60, 100, 480 * 8).End();
    TFinaleMidi F;
    ASSERT_TRUE(PreparaFinaleMidi(SmfBuilder().Format(0).Track(T).Write(Dir.File("a.mid")), F));
    ASSERT_EQ(F.Tempi.size(), 2u);
    EXPECT_EQ(F.Tempi[1].Tick, 0);
    EXPECT_DOUBLE_EQ(TickInSecondi(F, 480), 1.0);
    EXPECT_DOUBLE_EQ(F.FineBrano, 8.0);
    EXPECT_DOUBLE_EQ(F.InizioFade, 6.0);
}

// A zero division would make the tick length impossible to work out, so 480 takes its place and
// the times match those of a normal file.
TEST(SongEndFade, DivisionZeroIsTimedAs480)
{
    TempDir Dir;
    TFinaleMidi F;
    ASSERT_TRUE(PreparaFinaleMidi(SongEndingAt(Dir, 10 * Secondo, {}, 0), F));
    EXPECT_EQ(F.Division, 480);
    EXPECT_DOUBLE_EQ(F.FineBrano, 10.0);
    EXPECT_DOUBLE_EQ(F.InizioFade, 8.0);
}

// Both parts are needed for a conversion. Without entries, or with entries but division 0, the
// answer is 0.
TEST(SongEndFade, TickInSecondiWithoutAMapIsZero)
{
    TFinaleMidi F;
    EXPECT_EQ(TickInSecondi(F, 1000), 0.0);
    F.Tempi.push_back({0, 0.0, 500000});
    EXPECT_EQ(TickInSecondi(F, 1000), 0.0);  // Division 0
}

} // namespace
} // namespace kiv
