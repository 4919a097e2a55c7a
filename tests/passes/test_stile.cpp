// The style pass, as a file-to-file function. Contract checked throughout:
// the pass names its own output ("styled_..."), keeps the input's layout,
// and leaves no file when it fails.
#include <gtest/gtest.h>

#include <filesystem>

#include "passes/kiv_player_stile.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Each number is the Style argument of StilizzaMidi. 13 is the highest index IndiceStile returns
// unchanged in the tests below; 14 already counts as out of range.
constexpr int Rock = 0, Funk = 1, Jazz = 3, RnB = 13;

// Runs the pass, then decodes and deletes the file it named, so a caller holds only events and
// nothing is left on disk. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
DecodedFile Stylise(const std::string& In, int Style, bool KeepInstr = false)
{
    std::string Out;
    EXPECT_TRUE(StilizzaMidi(In, Style, Out, KeepInstr));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name begins with the prefix.
    EXPECT_EQ(std::filesystem::path(Out).filename().string().rfind("styled_", 0), 0u);
    DecodedFile F = DecodeSmfFile(Out);
    std::filesystem::remove(Out);
    return F;
}

// Comparing the whole status byte tests event type and channel at once, so program changes on
// other channels drop out.
std::vector<int> Programs(const DecodedFile& F, int Ch)
{
    std::vector<int> R;
    for (const Decoded& D : F.Events)
        if (D.Status == (0xC0 | Ch)) R.push_back(D.Data[0]);
    return R;
}

// A note-on with velocity 0 is a note-off in MIDI, so it is left out; otherwise zeros would mix
// with the scaled velocities.
std::vector<int> Velocities(const DecodedFile& F, int Ch)
{
    std::vector<int> R;
    for (const Decoded& D : F.Events)
        if (D.Status == (0x90 | Ch) && D.Data[1] > 0) R.push_back(D.Data[1]);
    return R;
}

// (tick, status, key) of every note event, in file order.
std::vector<std::tuple<int64_t, int, int>> Notes(const DecodedFile& F)
{
    // The mask 0xE0 lets note-off (0x8n) and note-on (0x9n) through together for every channel:
    // both give 0x80, while 0xAn gives 0xA0.
    std::vector<std::tuple<int64_t, int, int>> R;
    for (const Decoded& D : F.Events)
        if ((D.Status & 0xE0) == 0x80) R.emplace_back(D.Tick, D.Status, D.Data[0]);
    return R;
}

// Joins the two 7-bit data bytes, low one first, into the 14-bit bend: 0 and 64 give 64 * 128 =
// 8192, the centre.
std::vector<int> Bends(const DecodedFile& F, int Ch)
{
    std::vector<int> R;
    for (const Decoded& D : F.Events)
        if (D.Status == (0xE0 | Ch)) R.push_back(D.Data[0] | (D.Data[1] << 7));
    return R;
}

// Count triads (C4 E4 G4) of Length ticks on Ch, one after the other.
void Triads(TrackBuilder& T, int Ch, int Count, uint32_t Length, int Vel)
{
    // Only the first note-off carries the length, so the three notes start and end together and
    // the next triad starts on the tick where this one stops. Each triad yields three velocities.
    for (int I = 0; I < Count; ++I) {
        T.NoteOn(0, Ch, 60, Vel).NoteOn(0, Ch, 64, Vel).NoteOn(0, Ch, 67, Vel);
        T.NoteOff(Length, Ch, 60).NoteOff(0, Ch, 64).NoteOff(0, Ch, 67);
    }
}

} // namespace

// 0 to 13 come back unchanged and both neighbours of that range give 2. StilizzaMidi itself does
// not fall back: FailureLeavesNoFile expects it to refuse 14 and -1.
TEST(StylePass, StyleIndexFallsBackToPop)
{
    EXPECT_EQ(IndiceStile(-1), 2);
    EXPECT_EQ(IndiceStile(14), 2);
    EXPECT_EQ(IndiceStile(0), 0);
    EXPECT_EQ(IndiceStile(13), 13);
}

TEST(StylePass, ProgramClasses)
{
    // The programs sit at the edges of the ranges, so a limit that is off by one shows up: 19 is
    // class 0 and 20 is class 3, 55 is class 1 and 56 is class 2. Class 3 takes what lies between
    // the ranges, and also -1, the value RapportoNoteLunghe gives a channel with no program
    // change.
    const std::pair<int, int> Cases[] = {{0, 0},  {7, 0},  {8, 3},  {16, 0}, {19, 0}, {20, 3}, {24, 0},
                                         {31, 0}, {32, 3}, {40, 1}, {55, 1}, {56, 2}, {79, 2}, {80, 3},
                                         {88, 1}, {95, 1}, {96, 3}, {-1, 3}, {127, 3}};
    for (auto [Program, Class] : Cases) EXPECT_EQ(ClasseProgramma(Program), Class) << Program;
}

// Register is weighed before polyphony: channels 0 and 1 both sound three notes at once, but keys
// 36 to 43 make channel 1 a bass. Channel 2 never has two notes sounding together, which makes it
// a melody.
TEST(StylePass, RolesFromRegisterAndPolyphony)
{
    TrackBuilder T;
    Triads(T, 0, 2, 100, 80);                                            // chords
    T.NoteOn(0, 1, 36, 80).NoteOn(0, 1, 40, 80).NoteOn(0, 1, 43, 80);    // low chord: still a bass
    T.NoteOff(10, 1, 36).NoteOff(0, 1, 40).NoteOff(0, 1, 43);
    T.Note(0, 2, 72, 80, 10).Note(0, 2, 74, 80, 10);                     // one line
    T.NoteOn(0, 4, 60, 0);                                               // velocity 0 is no note
    T.Program(0, 5, 10);                                                 // no notes at all
    TArrayEventi Ev;
    LeggiTraccia(T.Body(), Ev);
    std::array<int, 16> Roles{};
    RuoliCanali(Ev, Roles);
    EXPECT_EQ(Roles[0], ruolo::Accordi);
    EXPECT_EQ(Roles[1], ruolo::Basso);
    EXPECT_EQ(Roles[2], ruolo::Melodia);
    EXPECT_EQ(Roles[4], ruolo::Nessuno);
    EXPECT_EQ(Roles[5], ruolo::Nessuno);
    EXPECT_EQ(Roles[9], ruolo::Batteria);  // drums even when silent
}

TEST(StylePass, LongNoteShareCountsEndedNotesOnly)
{
    // At 480 a long note lasts 360 ticks or more.
    TrackBuilder T;
    // Two program changes on the same channel: the first one, 5, must be reported and not the
    // last.
    T.Program(0, 0, 5).Program(0, 0, 7);
    T.Note(0, 0, 60, 80, 359).Note(0, 0, 60, 80, 360);
    // Counted from the first strike this note would last 400 ticks and be long, which would change
    // the share expected below.
    T.NoteOn(0, 0, 62, 80).NoteOn(300, 0, 62, 80).NoteOff(100, 0, 62);  // re-strike restarts: 100, short
    T.NoteOn(0, 0, 64, 80);                                             // never ended
    T.NoteOff(0, 1, 60);                                                // never started
    TArrayEventi Ev;
    LeggiTraccia(T.Body(), Ev);
    std::array<int, 16> First{};
    std::array<double, 16> Share{};
    RapportoNoteLunghe(Ev, 480, First, Share);
    EXPECT_EQ(First[0], 5);
    EXPECT_EQ(First[1], -1);
    // Three notes ended, lasting 359, 360 and 100 ticks, and only the one of 360 is long. The note
    // on key 64 has no end and must not enter the divisor.
    EXPECT_DOUBLE_EQ(Share[0], 1.0 / 3.0);
    // Channel 1 has a note-off but no ended note; its share must be 0 and not the result of
    // dividing by zero.
    EXPECT_DOUBLE_EQ(Share[1], 0.0);

    // With division 0 all three ended notes reach the threshold, so the share is 3 / 3.
    RapportoNoteLunghe(Ev, 0, First, Share);  // threshold at least one tick
    EXPECT_DOUBLE_EQ(Share[0], 1.0);
}

// The long-note share picks the instrument: triads of 200 ticks are short and those of 400 are
// long against the limit of 360. In these rows the velocity changes only where the program does. A
// Rock piano goes from 100 to 50, but a part that keeps its program, or never sent one, stays at
// 100.
TEST(StylePass, ChordPartsGetTheStyleInstrumentByArticulation)
{
    struct Case {
        const char* What;
        int Style;
        int Program;  // -1: no program change
        uint32_t Length;
        std::vector<int> WantPrograms;
        int WantVelocity;
    } Cases[] = {
        {"Rock piano, short notes", Rock, 0, 200, {30}, 50},
        {"Rock piano, long notes", Rock, 0, 400, {16}, 50},
        {"Rock piano without a program change", Rock, -1, 200, {}, 100},
        {"Rock electric piano, long notes", Rock, 4, 400, {4}, 100},
        {"Rock electric piano, short notes", Rock, 4, 200, {30}, 50},
        {"Funk strings", Funk, 48, 200, {17}, 80},
        {"Rock choir", Rock, 52, 400, {52}, 100},
        {"Rock brass", Rock, 61, 200, {61}, 100},
    };
    TempDir D;
    for (const Case& C : Cases) {
        TrackBuilder T;
        if (C.Program >= 0) T.Program(0, 2, C.Program);
        Triads(T, 2, 4, C.Length, 100);
        T.End(0);
        const auto F = Stylise(SmfBuilder().Track(T).Write(D.File("c.mid")), C.Style);
        EXPECT_EQ(Programs(F, 2), C.WantPrograms) << C.What;
        // Four triads of three notes give twelve velocities, all of them scaled alike.
        EXPECT_EQ(Velocities(F, 2), std::vector<int>(12, C.WantVelocity)) << C.What;
    }
}

// Notes of 480 ticks are above the long-note limit, so program 4 must survive for each style
// index, and its velocity with it. One input serves the whole loop because the pass writes to a
// file of its own.
TEST(StylePass, ElectricPianoWithLongNotesKeepsItsSoundInEveryStyle)
{
    TempDir D;
    TrackBuilder T;
    T.Program(0, 0, 4);
    Triads(T, 0, 3, 480, 90);
    T.End(0);
    const auto In = SmfBuilder().Track(T).Write(D.File("ep.mid"));
    for (int S = 0; S < NumeroStili; ++S) {
        const auto F = Stylise(In, S);
        EXPECT_EQ(Programs(F, 0), std::vector<int>{4}) << S;
        EXPECT_EQ(Velocities(F, 0), std::vector<int>(9, 90)) << S;
    }
}

TEST(StylePass, BassAndDrumProgramsAndFactors)
{
    TempDir D;
    TrackBuilder T;
    T.Program(0, 1, 33).Program(0, 9, 0).Program(0, 3, 73);
    for (int I = 0; I < 4; ++I) T.Note(0, 1, 40, 100, 10).Note(0, 9, 36, 100, 10).Note(0, 3, 72, 100, 10);
    T.End(0);
    // Rock turns bass program 33 into 34 and drum program 0 into 16, and scales their velocities:
    // 100 becomes 105 on the bass.
    const auto F = Stylise(SmfBuilder().Track(T).Write(D.File("b.mid")), Rock);
    EXPECT_EQ(Programs(F, 1), std::vector<int>{34});
    EXPECT_EQ(Programs(F, 9), std::vector<int>{16});
    EXPECT_EQ(Programs(F, 3), std::vector<int>{73});  // melody keeps its instrument
    EXPECT_EQ(Velocities(F, 1), std::vector<int>(4, 105));
    EXPECT_EQ(Velocities(F, 9), std::vector<int>(4, 127));  // 130 limited
    EXPECT_EQ(Velocities(F, 3), std::vector<int>(4, 100));
}

TEST(StylePass, SoftenedBassStopsAtTheSongAverage)
{
    // Jazz softens basses by 0.95; the overall mean is the mean of the
    // per-channel means (channels with 8 notes or more).
    struct Case {
        // With 100 and 80 the mean is 90, so the softened 95 stands. With 100 and 96 the mean is
        // 98, and 95 is lifted to it. With 80 and 100 the bass is already below the mean of 90 and
        // stays at 80: it is neither softened to 76 nor raised.
        int Bass, Other, Want;
    } Cases[] = {{100, 80, 95}, {100, 96, 98}, {80, 100, 80}};
    TempDir D;
    for (const Case& C : Cases) {
        TrackBuilder T;
        // Eight notes is the smallest count that lets a channel into the mean; with fewer, the
        // limit under test would have nothing to work from.
        for (int I = 0; I < 8; ++I) T.Note(0, 0, 40, C.Bass, 10).Note(0, 1, 72, C.Other, 10);
        T.End(0);
        const auto F = Stylise(SmfBuilder().Track(T).Write(D.File("j.mid")), Jazz);
        EXPECT_EQ(Velocities(F, 0), std::vector<int>(8, C.Want)) << C.Bass << " vs " << C.Other;
    }
}

// At division 480 a sixteenth is 120 ticks. Each note-off shifts by the same amount as its
// note-on, so lengths survive: the first note moves by -59 and still lasts 30 ticks.
TEST(StylePass, SnapsNoteOnsToSixteenthsAndKeepsLengths)
{
    TempDir D;
    TrackBuilder T;
    T.NoteOn(59, 0, 60, 80);                      // 59 -> 0
    T.NoteOn(1, 1, 62, 80);                       // 60, exactly halfway -> 120
    T.NoteOff(29, 0, 60).NoteOff(10, 1, 62);      // each off moves with its on: 89 -> 30, 99 -> 159
    T.NoteOn(26, 2, 64, 80).NoteOff(10, 2, 64);   // 125 -> 120, off 135 -> 130
    T.NoteOn(25, 9, 36, 80).NoteOff(10, 9, 36);   // drums 160 -> 120 in Funk
    T.NoteOff(0, 3, 70);                          // no snapped note-on: stays
    T.End(0);
    const auto In = SmfBuilder().Track(T).Write(D.File("q.mid"));
    using N = std::tuple<int64_t, int, int>;
    // The events are sorted again by their new ticks, and ties keep the order in which they were
    // read: the three note-ons at 120 came from 60, 125 and 160.
    const std::vector<N> Funky = {{0, 0x90, 60},   {30, 0x80, 60},  {120, 0x91, 62}, {120, 0x92, 64},
                                  {120, 0x99, 36}, {130, 0x82, 64}, {130, 0x89, 36}, {159, 0x81, 62},
                                  {170, 0x83, 70}};
    EXPECT_EQ(Notes(Stylise(In, Funk)), Funky);

    // R&B snaps nothing: drum snapping goes only with note snapping.
    const std::vector<N> Unsnapped = {{59, 0x90, 60},  {60, 0x91, 62},  {89, 0x80, 60},
                                      {99, 0x81, 62},  {125, 0x92, 64}, {135, 0x82, 64},
                                      {160, 0x99, 36}, {170, 0x89, 36}, {170, 0x83, 70}};
    EXPECT_EQ(Notes(Stylise(In, RnB)), Unsnapped);
}

// A division of 0 gives no usable beat, and a set top bit, as in 0xE728, means SMPTE time instead
// of ticks per beat. The pass then works as if the division were 480, but the header must keep the
// value it had.
TEST(StylePass, DivisionZeroOrSmpteCountsAs480)
{
    TempDir D;
    for (uint16_t Division : {uint16_t(0), uint16_t(0xE728)}) {
        // The grid is 120 ticks and a long note 360 ticks.
        TrackBuilder T;
        T.Note(60, 0, 72, 80, 10);
        T.Program(0, 2, 0);
        Triads(T, 2, 4, 300, 100);
        T.End(0);
        const auto F = Stylise(SmfBuilder().Division(Division).Track(T).Write(D.File("d.mid")), Funk);
        EXPECT_EQ(F.Division, Division);
        ASSERT_FALSE(Notes(F).empty());
        // Tick 60 is halfway on a grid of 120 and goes up to 120, which ties the result to that
        // grid size.
        EXPECT_EQ(std::get<0>(Notes(F)[0]), 120) << Division;
        EXPECT_EQ(Programs(F, 2), std::vector<int>{28}) << Division;  // short notes
    }
}

TEST(StylePass, KeepInstrumentsOnlyMendsSynthBassesAndBends)
{
    TempDir D;
    TrackBuilder T;
    T.Program(0, 1, 38).Program(0, 9, 0).Program(0, 2, 0).Program(0, 3, 38);
    // Starting at tick 7 puts the notes off the grid. Funk would pull them to 0, so equal note
    // lists prove that snapping is off when instruments are kept.
    T.Note(7, 1, 40, 100, 33).Note(7, 9, 36, 100, 33);
    Triads(T, 2, 2, 100, 100);
    T.Note(3, 3, 72, 90, 5);  // a synth bass playing a melody is left alone
    T.End(0);
    const auto In = SmfBuilder().Track(T).Write(D.File("k.mid"));
    const auto Plain = DecodeSmfFile(In);
    for (int S : {Rock, Funk}) {
        const auto F = Stylise(In, S, true);
        // 33 is not the 34 that Rock gives a bass, so the repair does not depend on the style.
        EXPECT_EQ(Programs(F, 1), std::vector<int>{33});
        EXPECT_EQ(Programs(F, 9), std::vector<int>{0});
        EXPECT_EQ(Programs(F, 2), std::vector<int>{0});
        EXPECT_EQ(Programs(F, 3), std::vector<int>{38});
        EXPECT_EQ(Notes(F), Notes(Plain));
        for (int Ch : {1, 2, 3, 9}) EXPECT_EQ(Velocities(F, Ch), Velocities(Plain, Ch));
    }
}

// An unwanted bend is set to the centre, 8192, and not removed, so the lists keep their length.
// Channel 2 ends on a guitar, yet its bend is centred because the pass replaced the instrument.
TEST(StylePass, BendsStayOnlyOnBendingInstrumentsTheStyleLeftAlone)
{
    TempDir D;
    TrackBuilder First, Second;
    First.Program(0, 2, 0);
    Triads(First, 2, 3, 100, 100);
    First.Bend(0, 2, 10000);                                 // piano turned into distortion guitar
    First.Program(0, 3, 25).Note(0, 3, 72, 80, 10).Bend(0, 3, 10000);  // steel guitar, untouched
    First.Bend(0, 4, 10000);                                 // never a program: program 0
    First.Bend(0, 9, 10000);                                 // drums
    First.End(0);
    // A later chunk with no program change bends with the program carried over.
    Second.Bend(0, 3, 9000).Note(0, 3, 72, 80, 10);
    Second.End(0);
    const auto F = Stylise(SmfBuilder().Track(First).Track(Second).Write(D.File("p.mid")), Rock);
    EXPECT_EQ(Programs(F, 2), std::vector<int>{30});
    EXPECT_EQ(Bends(F, 2), std::vector<int>{8192});
    EXPECT_EQ(Bends(F, 3), (std::vector<int>{10000, 9000}));
    EXPECT_EQ(Bends(F, 4), std::vector<int>{8192});
    EXPECT_EQ(Bends(F, 9), std::vector<int>{10000});
}

// Comparing whole files also covers what the decoder helpers skip: the foreign chunk between the
// tracks, the text, the SysEx and the end delta of 5. The note starts at tick 0, so snapping
// cannot move it. With nothing to change, the pass still returns true and writes a file.
TEST(StylePass, KeepsTheLayoutAndCopiesAnUnchangedSong)
{
    TempDir D;
    TrackBuilder A, B;
    A.Tempo(0, 500000).Text(0, 0x03, "Song").End(0);
    B.Program(0, 3, 73).Note(0, 3, 72, 80, 10).SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).End(5);
    const auto In = SmfBuilder().Track(A).Chunk("XFIH", {1, 2, 3}).Track(B).Write(D.File("l.mid"));
    std::string Out;
    ASSERT_TRUE(StilizzaMidi(In, Rock, Out, false));
    EXPECT_EQ(ReadFile(Out), ReadFile(In));  // a melody alone: nothing to change
    std::filesystem::remove(Out);
}

TEST(StylePass, FailureLeavesNoFile)
{
    TempDir D;
    TrackBuilder T;
    T.Note(0, 0, 60, 80, 10).End(0);
    WriteFile(D.File("x.mid"), Bytes(20, 'x'));
    const std::string Good = SmfBuilder().Track(T).Write(D.File("g.mid"));
    const std::string Missing = SmfBuilder().DeclaredTracks(2).Track(T).Write(D.File("m.mid"));
    // The last two rows pair a readable song with a bad style, so only the index can cause the
    // failure. Missing declares two tracks but holds one.
    struct Case {
        std::string In;
        int Style;
    } Cases[] = {{D.File("x.mid"), Rock}, {D.File("none.mid"), Rock}, {Missing, Rock}, {Good, 14}, {Good, -1}};
    for (const Case& C : Cases) {
        std::string Out;
        EXPECT_FALSE(StilizzaMidi(C.In, C.Style, Out, false)) << C.In;
        // Out is filled in even on failure, which lets the next check look for the very file the
        // pass would have written.
        EXPECT_EQ(std::filesystem::path(Out).filename().string().rfind("styled_", 0), 0u);
        EXPECT_FALSE(std::filesystem::exists(Out));
    }
}
