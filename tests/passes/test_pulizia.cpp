// The clean-up pass, as a file-to-file function. Contract checked
// throughout: the pass names its own output ("pulito_..."), writes one only
// when it changes something (always format 0, one track), and otherwise
// returns False with no file and empty output name and report.
#include <gtest/gtest.h>

#include <filesystem>

#include "passes/kiv_player_pulizia.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Couples the decoded output with the report text, so a test can check both from a single run of
// the pass.
struct Cleaned {
    DecodedFile File;
    std::string Report;
};

// For inputs the pass must change. The checks are EXPECT and not ASSERT because the function
// returns a value, which gtest's fatal assertions don't allow. The output is decoded before it is
// removed, so nothing stays on disk for the next case of a loop.
Cleaned Clean(const std::string& In)
{
    std::string Out, Report;
    EXPECT_TRUE(PuliziaMidi(In, Out, Report));
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test.
    EXPECT_EQ(std::filesystem::path(Out).filename().string().rfind("pulito_", 0), 0u);
    Cleaned C{DecodeSmfFile(Out), Report};
    std::filesystem::remove(Out);
    EXPECT_EQ(C.File.Format, 0);
    EXPECT_EQ(C.File.Tracks, 1);
    return C;
}

// The pass finds nothing to do: False, no output, nothing left behind.
void ExpectUnchanged(const std::string& In, const std::string& What)
{
    // Compared with a second listing after the call, so files left by an earlier run don't count
    // against this one.
    const auto Before = TempFilesWithPrefix("pulito_");
    // Filled beforehand: finding them empty afterwards proves that the pass cleared them, not that
    // it left them alone.
    std::string Out = "x", Report = "x";
    EXPECT_FALSE(PuliziaMidi(In, Out, Report)) << What;
    EXPECT_TRUE(Out.empty()) << What;
    EXPECT_TRUE(Report.empty()) << What;
    EXPECT_EQ(TempFilesWithPrefix("pulito_"), Before) << What;
}

// Velocities of the notes struck on zero-based channel Ch, in file order. A note-on with velocity
// 0 ends a note and is skipped.
std::vector<int> Velocities(const DecodedFile& F, int Ch)
{
    std::vector<int> R;
    for (const Decoded& D : F.Events)
        if (D.Status == (0x90 | Ch) && D.Data[1] > 0) R.push_back(D.Data[1]);
    return R;
}

// Compares the whole status byte, channel included: 0x91 counts note-ons of channel index 1 alone.
int Count(const DecodedFile& F, uint8_t Status)
{
    int N = 0;
    for (const Decoded& D : F.Events) N += D.Status == Status;
    return N;
}

// N notes of Length ticks on Ch, the next starting Gap ticks after the last ended.
void Notes(TrackBuilder& T, int Ch, int N, int Vel, uint32_t Length = 480, int Key = 64, uint32_t Gap = 0)
{
    for (int I = 0; I < N; ++I) T.Note(Gap, Ch, Key, Vel, Length);
}

// Start and end tick of each note on Ch, listed in the order the notes end.
std::vector<std::pair<int64_t, int64_t>> NoteSpans(const DecodedFile& F, int Ch)
{
    std::vector<std::pair<int64_t, int64_t>> R;
    // One start tick per key; -1 means not sounding, since 0 is a valid start.
    std::vector<int64_t> Open(128, -1);
    for (const Decoded& D : F.Events) {
        if (D.Status == (0x90 | Ch) && D.Data[1] > 0) Open[D.Data[0]] = D.Tick;
        // A note-off for a key that isn't open is ignored, and closing resets the key so that it
        // can be struck again.
        if (D.Status == (0x80 | Ch) && Open[D.Data[0]] >= 0) {
            R.push_back({Open[D.Data[0]], D.Tick});
            Open[D.Data[0]] = -1;
        }
    }
    return R;
}

} // namespace

// Removal needs both at least ten notes and a mean velocity below 5; the two other cases miss one
// condition by a single step.
TEST(CleanUpPass, SilentChannelLosesItsNotesOnly)
{
    TempDir D;
    struct Case {
        int Notes, Vel;
        bool Removed;
    } Cases[] = {{10, 4, true}, {9, 4, false}, {10, 5, false}};
    for (const Case& C : Cases) {
        TrackBuilder T;
        // Channels are zero-based here and one-based in the report, so index 2 is reported as
        // "canale 3".
        T.Program(0, 2, 0).Cc(0, 2, 7, 100);
        Notes(T, 2, C.Notes, C.Vel);
        T.End(0);
        const auto In = SmfBuilder().Track(T).Write(D.File("s.mid"));
        if (!C.Removed) {
            ExpectUnchanged(In, std::to_string(C.Notes) + " notes at " + std::to_string(C.Vel));
            continue;
        }
        const auto R = Clean(In);
        EXPECT_EQ(R.Report, "Pulizia: tolto il canale 3 (muto nel MIDI originale, velocity media < 5).\r\n");
        // Program and volume survive. The end of track falls back to tick 0, although the notes
        // had filled 4800 ticks.
        const std::vector<Decoded> Expected = {
            {0, 0, 0xC2, {0}}, {0, 0, 0xB2, {7, 100}}, {0, 0, 0xFF, {0x2F}}};
        EXPECT_EQ(R.File.Events, Expected);
    }
}

TEST(CleanUpPass, DrumChannelIsNeverTouched)
{
    // Silent, short, choir-programmed and high: still left alone on channel 10.
    TempDir D;
    TrackBuilder T;
    T.Program(0, 9, 52).Cc(0, 9, 64, 127);
    Notes(T, 9, 12, 2, 10, 85);
    T.End(0);
    ExpectUnchanged(SmfBuilder().Track(T).Write(D.File("d.mid")), "drums");
}

// Against 100 notes of the main guitar, 14 are few enough to go while 15 stay, so the limit of 15
// % is exclusive.
TEST(CleanUpPass, FewNotesOnAnotherGuitarAreRemoved)
{
    TempDir D;
    for (int Second : {14, 15}) {
        TrackBuilder T;
        T.Program(0, 0, 25).Program(0, 1, 27);
        Notes(T, 0, 100, 80);
        Notes(T, 1, Second, 80);
        T.End(0);
        const auto In = SmfBuilder().Track(T).Write(D.File("g.mid"));
        if (Second == 15) {
            ExpectUnchanged(In, "15 % of the main guitar");
            continue;
        }
        const auto R = Clean(In);
        EXPECT_EQ(R.Report, "Pulizia: tolta la chitarra di contorno del canale 2 (pochi accenti, in conflitto con "
                            "l'accompagnamento).\r\n");
        EXPECT_EQ(Count(R.File, 0x91), 0);
        EXPECT_EQ(Count(R.File, 0x90), 100);
    }
}

// The channel with fewer notes becomes the shadow; at 100 notes each, the higher channel does.
TEST(CleanUpPass, SecondGuitarOnTheSameInstrumentBecomesAShadow)
{
    TempDir D;
    struct Case {
        int A, B;  // notes on channels 1 and 2
        int Shadow;
        std::string Line;
    } Cases[] = {
        {80, 120, 0, "Pulizia: chitarra del canale 1 affianca quella del canale 2 (stesso strumento): fa da ombra, "
                     "volume al 60%.\r\n"},
        {100, 100, 1, "Pulizia: chitarra del canale 2 affianca quella del canale 1 (stesso strumento): fa da ombra, "
                      "volume al 60%.\r\n"},
    };
    for (const Case& C : Cases) {
        TrackBuilder T;
        T.Program(0, 0, 29).Program(0, 1, 29);
        // Alternating 100 and 101 shows the rounding: 100 x 0.6 = 60, and 101 x 0.6 = 60.6 gives
        // 61.
        for (int I = 0; I < C.A; ++I) T.Note(0, 0, 52, I % 2 ? 101 : 100, 480);
        for (int I = 0; I < C.B; ++I) T.Note(0, 1, 55, I % 2 ? 101 : 100, 480);
        T.End(0);
        const auto R = Clean(SmfBuilder().Track(T).Write(D.File("h.mid")));
        EXPECT_EQ(R.Report, C.Line);
        const auto Shadow = Velocities(R.File, C.Shadow);
        ASSERT_GE(Shadow.size(), 2u);
        EXPECT_EQ(Shadow[0], 60);
        EXPECT_EQ(Shadow[1], 61);  // 60.6
        // The channels are 0 and 1, so 1 - Shadow is the other guitar, whose velocities must stay
        // as written.
        for (int V : Velocities(R.File, 1 - C.Shadow)) EXPECT_GE(V, 100);
    }
}

TEST(CleanUpPass, ShortNotesLengthenedTo180msUntilTheNextStrike)
{
    // 500000 us per quarter at 480: 180 ms is 173 ticks.
    TempDir D;
    // Gaps count from the end of the previous note, whatever its channel, so the piano note starts
    // at 1223, where the last string note ends.
    TrackBuilder T;
    T.Program(0, 0, 48);
    T.Note(0, 0, 60, 80, 100);                      // 0..100 -> 173
    T.Note(200, 0, 62, 80, 100).Note(50, 0, 62, 80, 100);  // 300..400, next strike at 450 -> 449
    T.Note(500, 0, 64, 80, 173);                    // already long enough
    T.Program(0, 1, 0).Note(0, 1, 60, 80, 10);      // piano: not lengthened
    T.Note(0, 2, 60, 80, 10);                       // no program: not lengthened
    T.End(0);
    const auto R = Clean(SmfBuilder().Track(T).Write(D.File("l.mid")));
    EXPECT_EQ(R.Report,
              "Pulizia: allungate 3 note troppo corte (minimo 180 ms) di chitarre, archi, cori e fiati.\r\n");
    // The second note would reach 300 + 173 = 473, but stops at 449, one tick before its key is
    // struck again. The third gets its full length, 450 + 173 = 623.
    const std::vector<std::pair<int64_t, int64_t>> Strings = {{0, 173}, {300, 449}, {450, 623}, {1050, 1223}};
    EXPECT_EQ(NoteSpans(R.File, 0), Strings);
    EXPECT_EQ(NoteSpans(R.File, 1), (std::vector<std::pair<int64_t, int64_t>>{{1223, 1233}}));
    EXPECT_EQ(NoteSpans(R.File, 2), (std::vector<std::pair<int64_t, int64_t>>{{1233, 1243}}));
}

TEST(CleanUpPass, TempoDecidesTheMinimumLength)
{
    // The tempo of another track applies: at 1,000,000 us per quarter 180 ms
    // is 86 ticks, after a change to 250,000 it is 346.
    TempDir D;
    TrackBuilder Conductor, Strings;
    // A tick lasts 1,000,000 / 480 = 2083 us at first, so 180 ms is 86.4 ticks, cut to 86. From
    // tick 1000 it lasts 521 us, giving 345.6, rounded to 346.
    Conductor.Tempo(0, 1000000).Tempo(1000, 250000).End(0);
    // The second note starts at 10 + 1000 = 1010, just after the tempo change, and so ends at 1010
    // + 346 = 1356.
    Strings.Program(0, 3, 40).Note(0, 3, 70, 80, 10).Note(1000, 3, 72, 80, 10).End(0);
    const auto R = Clean(SmfBuilder().Track(Conductor).Track(Strings).Write(D.File("t.mid")));
    EXPECT_EQ(NoteSpans(R.File, 3), (std::vector<std::pair<int64_t, int64_t>>{{0, 86}, {1010, 1356}}));
}

TEST(CleanUpPass, ChoirsLoseShortNotesLoudnessPedalAndHighKeys)
{
    // 260 ms is 250 ticks at the default tempo.
    TempDir D;
    {
        TrackBuilder T;
        T.Program(0, 4, 52);
        Notes(T, 4, 10, 64, 250);
        // One tick under the limit: this note goes, while the ten of exactly 250 stay.
        T.Note(0, 4, 64, 64, 249);
        T.End(0);
        const auto R = Clean(SmfBuilder().Track(T).Write(D.File("c1.mid")));
        EXPECT_EQ(R.Report,
                  "Pulizia: tolte 1 note brevi dei cori (sotto 260 ms: passaggi da tastiera, non cantabili).\r\n");
        EXPECT_EQ(Count(R.File, 0x94), 10);
        // The note-off has to go together with its note-on.
        EXPECT_EQ(Count(R.File, 0x84), 10);
    }
    {
        TrackBuilder T;
        T.Program(0, 4, 53);
        Notes(T, 4, 10, 100, 480);
        T.End(0);
        const auto R = Clean(SmfBuilder().Track(T).Write(D.File("c2.mid")));
        EXPECT_EQ(R.Report, "Pulizia: coro del canale 5 con velocity piatta e alta: volume al 75%.\r\n");
        EXPECT_EQ(Velocities(R.File, 4), std::vector<int>(10, 75));

        TrackBuilder Quiet;
        Quiet.Program(0, 4, 53);
        Notes(Quiet, 4, 9, 100, 480);
        Quiet.Note(0, 4, 64, 91, 480);  // mean just below 100
        Quiet.End(0);
        ExpectUnchanged(SmfBuilder().Track(Quiet).Write(D.File("c3.mid")), "choir at mean 99");
    }
    {
        TrackBuilder T;
        T.Program(0, 4, 54).Cc(0, 4, 64, 127);
        Notes(T, 4, 9, 64, 480, 60);
        // Key 80 drops an octave to 68; 79 is the highest key left in place.
        T.Note(0, 4, 80, 64, 480).Note(0, 4, 79, 64, 480);
        T.Cc(0, 4, 64, 0).End(0);
        const auto R = Clean(SmfBuilder().Track(T).Write(D.File("c4.mid")));
        // The four events are the two pedal messages and the note-on and note-off of key 80.
        EXPECT_EQ(R.Report, "Pulizia: cori senza pedale di sustain e note acute oltre il Sol5 riportate un'ottava "
                            "sotto (4 eventi).\r\n");
        EXPECT_EQ(Count(R.File, 0xB4), 0);
        const std::vector<Decoded> High = {{0, 4320, 0x94, {68, 64}}, {0, 4800, 0x84, {68, 0}},
                                           {0, 4800, 0x94, {79, 64}}, {0, 5280, 0x84, {79, 0}}};
        // The last five events without the closing end of track.
        const std::vector<Decoded> Got(R.File.Events.end() - 5, R.File.Events.end() - 1);
        EXPECT_EQ(Got, High);
    }
}

TEST(CleanUpPass, MergesEveryTrackIntoOneFormatZeroTrack)
{
    TempDir D;
    TrackBuilder A, B;
    A.Tempo(0, 500000).Text(0, 0x03, "Song").End(0);
    // The short string note gives the pass something to change; without a change it would write no
    // file to inspect.
    B.Program(0, 0, 48).Note(0, 0, 60, 80, 100).End(300);
    // The chunk between the tracks is not an MTrk and must leave no trace in the output.
    const auto R = Clean(SmfBuilder().Division(480).Track(A).Chunk("XFIH", {1, 2}).Track(B).Write(D.File("m.mid")));
    EXPECT_EQ(R.File.Division, 480);
    // At equal ticks the first track's events precede the second's. The end of track sits at 173,
    // right after the lengthened note, not at the 400 where the second track ended.
    const std::vector<Decoded> Expected = {
        {0, 0, 0xFF, {0x51, 0x07, 0xA1, 0x20}}, {0, 0, 0xFF, {0x03, 'S', 'o', 'n', 'g'}},
        {0, 0, 0xC0, {48}},                     {0, 0, 0x90, {60, 80}},
        {0, 173, 0x80, {60, 0}},                {0, 173, 0xFF, {0x2F}},
    };
    EXPECT_EQ(R.File.Events, Expected);
}

// Unreadable input gives the same result as a song with nothing to clean, so the same helper
// checks it.
TEST(CleanUpPass, UnreadableSongGivesFalseAndNoFile)
{
    TempDir D;
    WriteFile(D.File("x.mid"), Bytes(20, 'x'));
    ExpectUnchanged(D.File("x.mid"), "not MIDI");
    ExpectUnchanged(D.File("none.mid"), "missing");
    ExpectUnchanged("", "empty path");
}
