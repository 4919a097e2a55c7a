// Fret-noise removal and insertion, file to file. Both passes work under the
// pipeline-named contract: the caller chooses the output path, the pass
// refuses when that file exists, writes one format-0 track, and never
// deletes the path itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "passes/kiv_player_rumoretasti.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

const Bytes Eot = {0x2F};
const Bytes GmReset = {0x7E, 0x7F, 0x09, 0x01, 0xF7};

Decoded Ev(int64_t Tick, uint8_t Status, Bytes Data) { return {0, Tick, Status, std::move(Data)}; }

// Asserts the single-track layout and returns the file.
DecodedFile ReadSingleTrack(const std::string& Path)
{
    DecodedFile F = DecodeSmfFile(Path);
    EXPECT_EQ(F.Format, 0);
    EXPECT_EQ(F.Tracks, 1);
    int Ends = 0;
    for (const Decoded& D : F.Events) {
        EXPECT_EQ(D.Track, 0);
        Ends += D.Status == 0xFF && D.Data == Eot;
    }
    EXPECT_EQ(Ends, 1);
    if (!F.Events.empty()) {
        EXPECT_EQ(F.Events.back().Data, Eot);
    }
    return F;
}

// ---------------------------------------------------------------- removal

TEST(FretNoiseRemoval, DropsNoiseNotesByTheProgramInForceInTimeOrderAcrossTracks)
{
    TempDir D;
    // Track 0 sets program 120 on channel 2 at tick 480; the notes are in
    // track 1: the one before the change stays, the one after it goes.
    TrackBuilder T0;
    T0.Tempo(0, 500000).Program(480, 2, 120).End(2000);
    TrackBuilder T1;
    T1.Note(0, 2, 40, 90, 100).Note(860, 2, 41, 90, 100).Bend(0, 2, 9000).Note(0, 0, 60, 80, 10).End();
    const std::string In = SmfBuilder().Track(T0).Track(T1).Write(D.File("in.mid"));
    const std::string Out = D.File("out.mid");

    int32_t Removed = -1;
    ASSERT_TRUE(TogliRumoreTasti(In, Out, Removed));
    EXPECT_EQ(Removed, 1);
    const DecodedFile F = ReadSingleTrack(Out);
    const std::vector<Decoded> Expected = {
        Ev(0, 0xFF, {0x51, 0x07, 0xA1, 0x20}),
        Ev(0, 0x92, {40, 90}),
        Ev(100, 0x82, {40, 0}),
        Ev(480, 0xC2, {120}),
        Ev(1060, 0xE2, {9000 & 0x7F, 9000 >> 7}),  // the noise channel's bends stay
        Ev(1060, 0x90, {60, 80}),
        Ev(1070, 0x80, {60, 0}),
        Ev(2480, 0xFF, Eot),  // the song's greatest tick, from track 0's end
    };
    EXPECT_EQ(F.Events, Expected);
}

TEST(FretNoiseRemoval, FollowsNoteOffsOfRemovedNotesPastProgramChangesAndLeavesDrums)
{
    TempDir D;
    TrackBuilder T;
    T.Program(0, 3, 120).Program(0, 9, 120);
    T.NoteOn(0, 3, 50, 90);
    T.NoteOn(0, 9, 36, 100).NoteOff(10, 9, 36);  // drums keep their notes whatever the program
    T.Program(90, 3, 25);                        // the noise note still sounds
    T.NoteOff(100, 3, 50);                       // and still loses its note-off
    T.Note(100, 3, 52, 70, 100);                 // a real note after the change
    T.Program(0, 4, 120);
    T.NoteOn(0, 4, 64, 80).NoteOn(10, 4, 64, 80);  // struck twice while waiting
    T.NoteOff(10, 4, 64).NoteOff(10, 4, 64);       // the first off goes, the second finds no mark
    T.End();
    const std::string In = SmfBuilder().Format(0).Track(T).Write(D.File("in.mid"));
    const std::string Out = D.File("out.mid");

    int32_t Removed = 0;
    ASSERT_TRUE(TogliRumoreTasti(In, Out, Removed));
    EXPECT_EQ(Removed, 3);
    const DecodedFile F = ReadSingleTrack(Out);
    const std::vector<Decoded> Expected = {
        Ev(0, 0xC3, {120}),   Ev(0, 0xC9, {120}),   Ev(0, 0x99, {36, 100}), Ev(10, 0x89, {36, 0}),
        Ev(100, 0xC3, {25}),  Ev(300, 0x93, {52, 70}), Ev(400, 0x83, {52, 0}), Ev(400, 0xC4, {120}),
        Ev(430, 0x84, {64, 0}), Ev(430, 0xFF, Eot),
    };
    EXPECT_EQ(F.Events, Expected);
}

TEST(FretNoiseRemoval, WritesNothingWhenRefusedOrWhenThereIsNothingToRemove)
{
    TempDir D;
    TrackBuilder Noise;
    Noise.Program(0, 1, 120).Note(0, 1, 60, 90, 100).End();
    TrackBuilder Clean;
    Clean.Program(0, 1, 25).Note(0, 1, 60, 90, 100).End();

    struct Case {
        const char* Name;
        SmfBuilder File;
    };
    const std::vector<Case> Cases = {
        {"no program 120", SmfBuilder().Track(Clean)},
        {"format 2", SmfBuilder().Format(2).Track(Noise)},
        {"header length 8", SmfBuilder().HeaderLength(8).Track(Noise)},
        {"SMPTE division", SmfBuilder().Division(0xE728).Track(Noise)},
        {"not a MIDI file", SmfBuilder().Track(Noise).TruncateTo(10)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string In = C.File.Write(D.File("in.mid"));
        const std::string Out = D.File("out.mid");
        int32_t Removed = 7;
        EXPECT_FALSE(TogliRumoreTasti(In, Out, Removed));
        EXPECT_EQ(Removed, 0);
        EXPECT_FALSE(std::filesystem::exists(Out));
    }

    // A missing input, and an output that exists already (left untouched).
    int32_t Removed = 0;
    EXPECT_FALSE(TogliRumoreTasti(D.File("missing.mid"), D.File("out.mid"), Removed));
    const std::string In = SmfBuilder().Track(Noise).Write(D.File("in.mid"));
    WriteFile(D.File("taken.mid"), {1, 2, 3});
    EXPECT_FALSE(TogliRumoreTasti(In, D.File("taken.mid"), Removed));
    EXPECT_EQ(ReadFile(D.File("taken.mid")), (Bytes{1, 2, 3}));
}

// ---------------------------------------------------------------- insertion

struct Guitar {
    int Ch = 0;
    int Program = 25;
    int Volume = 100;
    int Velocity = 100;
    int Pan = 64;
};

// A slide with portamento on: the second note (4 semitones up, struck as
// the first ends) is a kind-0 candidate 480 ticks after the first.
TrackBuilder& Slide(TrackBuilder& T, const Guitar& G, uint32_t Gap = 480)
{
    T.Program(0, G.Ch, G.Program).Cc(0, G.Ch, 7, G.Volume).Cc(0, G.Ch, 10, G.Pan);
    T.Cc(0, G.Ch, 65, 127).Cc(0, G.Ch, 5, 20);
    return T.Note(0, G.Ch, 60, G.Velocity, Gap).Note(0, G.Ch, 64, G.Velocity, 480);
}

struct Inserted {
    int32_t Result = 0, Channel = 0, Count = 0;
    std::string Status;
};

Inserted Insert(const std::string& In, const std::string& Out, uint16_t SkipMask = 0)
{
    Inserted R;
    R.Result = AggiungiRumoreTasti(In, Out, R.Channel, R.Count, R.Status, SkipMask);
    return R;
}

// Note-ons on the noise channel after the set-up, as (tick, velocity).
std::vector<std::pair<int64_t, int>> NoiseHits(const DecodedFile& F, int Channel)
{
    std::vector<std::pair<int64_t, int>> R;
    for (const Decoded& D : F.Events)
        if (D.Status == (0x90 | Channel)) R.emplace_back(D.Tick, D.Data[1]);
    return R;
}

TEST(FretNoiseInsertion, PlacesANoiseBeforeASlideOnAFreeChannelAfterTheStartReset)
{
    TempDir D;
    TrackBuilder T0;
    T0.Tempo(0, 500000).SysEx(0, GmReset).End();
    TrackBuilder T1;
    Slide(T1, Guitar{}).End();
    const std::string In = SmfBuilder().Track(T0).Track(T1).Write(D.File("in.mid"));

    const Inserted R = Insert(In, D.File("out.mid"));
    ASSERT_EQ(R.Result, 1) << R.Status;
    EXPECT_EQ(R.Channel, 1);
    EXPECT_EQ(R.Count, 1);
    EXPECT_EQ(R.Status, "1 espliciti, 0 spostamenti melodici, 0 cambi di accordo, 0 passi di basso");

    const DecodedFile F = ReadSingleTrack(D.File("out.mid"));
    const std::vector<Decoded> Expected = {
        Ev(0, 0xFF, {0x51, 0x07, 0xA1, 0x20}),
        Ev(0, 0xF0, GmReset),
        // The noise channel's set-up follows the reset that would undo it.
        Ev(0, 0xB1, {0, 0}), Ev(0, 0xB1, {32, 0}), Ev(0, 0xC1, {120}), Ev(0, 0xB1, {7, 110}),
        Ev(0, 0xB1, {11, 127}), Ev(0, 0xB1, {10, 64}), Ev(0, 0xB1, {91, 110}),
        Ev(0, 0xC0, {25}), Ev(0, 0xB0, {7, 100}), Ev(0, 0xB0, {10, 64}), Ev(0, 0xB0, {65, 127}),
        Ev(0, 0xB0, {5, 20}), Ev(0, 0x90, {60, 100}),
        // Lead min(480 div 10, 480 div 2) = 48, length 480 div 4.
        Ev(432, 0xB1, {10, 64}), Ev(432, 0x91, {60, 100}),
        Ev(480, 0x80, {60, 0}), Ev(480, 0x90, {64, 100}),
        Ev(552, 0x81, {60, 0}),
        Ev(960, 0x80, {64, 0}),
        // One beat after the noise's end, later than the song's last event.
        Ev(1032, 0xFF, Eot),
    };
    EXPECT_EQ(F.Events, Expected);

    // Nothing random: the same song gives the same bytes again.
    EXPECT_EQ(Insert(In, D.File("again.mid")).Result, 1);
    EXPECT_EQ(ReadFile(D.File("again.mid")), ReadFile(D.File("out.mid")));
}

TEST(FretNoiseInsertion, NoiseVelocityFollowsLevelAndGuitarKind)
{
    struct Case {
        const char* Name;
        Guitar G;
        int Expected;  // noise velocity, 0 for no noise
    };
    const std::vector<Case> Cases = {
        {"steel", {0, 25, 100, 100}, 100},
        {"nylon squeaks less", {0, 24, 100, 100}, 70},
        {"muted", {0, 28, 100, 100}, 50},
        {"loud is capped", {0, 25, 127, 127}, 110},
        {"quiet", {0, 26, 50, 60}, 30},
        {"velocity 10 is too soft", {0, 25, 100, 10}, 0},
        {"program 29 is not a guitar here", {0, 29, 100, 100}, 0},
        {"volume 0", {0, 25, 0, 100}, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TempDir D;
        TrackBuilder T;
        Slide(T, C.G).Text(2000, 0x01, "end").End();
        const std::string In = SmfBuilder().Track(T).Write(D.File("in.mid"));
        const Inserted R = Insert(In, D.File("out.mid"));
        if (C.Expected == 0) {
            EXPECT_EQ(R.Result, 0);
            EXPECT_EQ(R.Status, "no_slide_or_position_change");
            EXPECT_FALSE(std::filesystem::exists(D.File("out.mid")));
            continue;
        }
        ASSERT_EQ(R.Result, 1);
        const DecodedFile F = ReadSingleTrack(D.File("out.mid"));
        EXPECT_EQ(NoiseHits(F, R.Channel), (std::vector<std::pair<int64_t, int>>{{432, C.Expected}}));
        // The song's last event lies beyond the noise: the end stays there.
        EXPECT_EQ(F.Events.back().Tick, 2960);
    }
}

TEST(FretNoiseInsertion, LeadIsATenthOfABeatOrHalfTheGapAndCloseNotesGetNone)
{
    struct Case {
        uint16_t Division;
        uint32_t Gap;  // ticks from the previous note-on
        int64_t Lead;  // 0: no noise
    };
    const std::vector<Case> Cases = {
        {480, 480, 48}, {480, 80, 40}, {480, 60, 30}, {480, 59, 0},
        {0, 80, 40},    // a division of 0 counts as 480
        {96, 480, 9},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(::testing::Message() << "division " << C.Division << " gap " << C.Gap);
        TempDir D;
        TrackBuilder T;
        Slide(T, Guitar{}, C.Gap).End();
        const std::string In = SmfBuilder().Division(C.Division).Track(T).Write(D.File("in.mid"));
        const Inserted R = Insert(In, D.File("out.mid"));
        if (C.Lead == 0) {
            EXPECT_EQ(R.Result, 0);
            continue;
        }
        ASSERT_EQ(R.Result, 1);
        const DecodedFile F = ReadSingleTrack(D.File("out.mid"));
        EXPECT_EQ(F.Division, C.Division);  // the header's division is kept as read
        EXPECT_EQ(NoiseHits(F, R.Channel), (std::vector<std::pair<int64_t, int>>{{C.Gap - C.Lead, 100}}));
    }
}

TEST(FretNoiseInsertion, PositionShiftScalesWithTheJump)
{
    TempDir D;
    TrackBuilder T;
    // Three notes in a narrow range, then a jump 5 above the highest.
    T.Program(0, 0, 25);
    T.Note(0, 0, 60, 100, 240).Note(0, 0, 61, 100, 240).Note(0, 0, 62, 100, 240).Note(0, 0, 67, 100, 240);
    T.End();
    const std::string In = SmfBuilder().Track(T).Write(D.File("in.mid"));
    const Inserted R = Insert(In, D.File("out.mid"));
    ASSERT_EQ(R.Result, 1);
    EXPECT_EQ(R.Status, "0 espliciti, 1 spostamenti melodici, 0 cambi di accordo, 0 passi di basso");
    const DecodedFile F = ReadSingleTrack(D.File("out.mid"));
    // Factor (5 - 3) * 0.5 / 9 + 0.5 = 0.611...; lead min(48, 240 div 2).
    EXPECT_EQ(NoiseHits(F, R.Channel), (std::vector<std::pair<int64_t, int>>{{720 - 48, 61}}));
}

TEST(FretNoiseInsertion, ChordShapeMovedAlongTheNeck)
{
    struct Case {
        std::vector<int> Shift;  // per string, low to high
        int Expected;            // noise velocity, 0 for none
    };
    const std::vector<Case> Cases = {
        {{3, 3, 3}, 50},   // factor 0.5
        {{5, 5, 6}, 61},   // m = (6 + 5) div 2 = 5: factor 0.611
        {{2, 3, 3}, 0},    // m = 2: too small a move
        {{2, 4}, 0},       // strings move apart: another shape
        {{-4, -4, -4}, 56},  // down the neck: m = |-4|
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(::testing::PrintToString(C.Shift));
        TempDir D;
        const std::vector<int> First = {52, 57, 62};
        TrackBuilder T;
        T.Program(0, 0, 25);
        // The first chord comes a beat in: a chord right at the start of
        // the song is not remembered as the channel's previous chord.
        for (size_t I = 0; I < C.Shift.size(); ++I) T.NoteOn(I == 0 ? 480 : 0, 0, First[I], 100);
        for (size_t I = 0; I < C.Shift.size(); ++I) T.NoteOff(I == 0 ? 480 : 0, 0, First[I]);
        for (size_t I = 0; I < C.Shift.size(); ++I) T.NoteOn(0, 0, First[I] + C.Shift[I], 100);
        for (size_t I = 0; I < C.Shift.size(); ++I) T.NoteOff(I == 0 ? 480 : 0, 0, First[I] + C.Shift[I]);
        T.End();
        const std::string In = SmfBuilder().Track(T).Write(D.File("in.mid"));
        const Inserted R = Insert(In, D.File("out.mid"));
        if (C.Expected == 0) {
            EXPECT_EQ(R.Result, 0);
            continue;
        }
        ASSERT_EQ(R.Result, 1);
        EXPECT_EQ(R.Status, "0 espliciti, 0 spostamenti melodici, 1 cambi di accordo, 0 passi di basso");
        EXPECT_EQ(NoiseHits(ReadSingleTrack(D.File("out.mid")), R.Channel),
                  (std::vector<std::pair<int64_t, int>>{{912, C.Expected}}));
    }
}

TEST(FretNoiseInsertion, GuitarsTakeTurnsAndNoiseIsSpacedByABeat)
{
    TempDir D;
    // Two guitars in two tracks sliding at the same moments, every beat;
    // the track order must not decide: the walk is in time order.
    auto Sliding = [](int Ch, int Pan) {
        TrackBuilder T;
        T.Program(0, Ch, 25).Cc(0, Ch, 10, Pan).Cc(0, Ch, 65, 127).Cc(0, Ch, 5, 20);
        for (int I = 0; I < 4; ++I) T.Note(0, Ch, I % 2 ? 64 : 60, 100, 480);
        return T.End();
    };
    // A third guitar with a slide candidate every half beat gets at most one
    // noise per beat.
    TrackBuilder Fast;
    Fast.Program(0, 4, 25).Cc(0, 4, 10, 1).Cc(0, 4, 65, 127).Cc(0, 4, 5, 20);
    for (int I = 0; I < 5; ++I) Fast.Note(0, 4, I % 2 ? 64 : 60, 100, 240);
    Fast.End();
    const std::string In = SmfBuilder().Track(Sliding(2, 100)).Track(Sliding(0, 20)).Write(D.File("in.mid"));

    const Inserted R = Insert(In, D.File("out.mid"));
    ASSERT_EQ(R.Result, 1);
    EXPECT_EQ(R.Channel, 1);
    // Candidates at 480, 960 and 1440 on both guitars: channel 0 first (after
    // none served), then channel 2, then channel 0 again.
    std::vector<int> Pans;
    std::vector<int64_t> Ticks;
    for (const Decoded& E : ReadSingleTrack(D.File("out.mid")).Events)
        if (E.Status == 0xB1 && E.Data[0] == 10 && E.Tick > 0) {
            Pans.push_back(E.Data[1]);
            Ticks.push_back(E.Tick);
        }
    EXPECT_EQ(Pans, (std::vector<int>{20, 100, 20}));
    EXPECT_EQ(Ticks, (std::vector<int64_t>{432, 912, 1392}));
    EXPECT_EQ(R.Count, 3);

    const std::string InFast = SmfBuilder().Track(Fast).Write(D.File("fast.mid"));
    const Inserted RF = Insert(InFast, D.File("fast_out.mid"));
    ASSERT_EQ(RF.Result, 1);
    // Candidates at 240, 480, 720, 960: only 240 and 720 are a beat apart.
    const auto Hits = NoiseHits(ReadSingleTrack(D.File("fast_out.mid")), RF.Channel);
    ASSERT_EQ(Hits.size(), 2u);
    EXPECT_EQ(Hits[0].first, 240 - 48);
    EXPECT_EQ(Hits[1].first, 720 - 48);
}

TEST(FretNoiseInsertion, MaskedGuitarGetsNoNoiseButKeepsItsChannel)
{
    TempDir D;
    TrackBuilder T;
    Slide(T, Guitar{}).End();
    const std::string In = SmfBuilder().Track(T).Write(D.File("in.mid"));

    const Inserted R = Insert(In, D.File("out.mid"), 0x0001);
    EXPECT_EQ(R.Result, 0);
    EXPECT_EQ(R.Status, "no_slide_or_position_change");
    EXPECT_EQ(R.Channel, 1);  // channel 0 is still in use
    EXPECT_EQ(R.Count, 0);
    EXPECT_FALSE(std::filesystem::exists(D.File("out.mid")));
}

TEST(FretNoiseInsertion, RefusesWithAReasonAndWritesNothing)
{
    TempDir D;
    TrackBuilder Song;
    Slide(Song, Guitar{}).End();
    const std::string In = SmfBuilder().Track(Song).Write(D.File("in.mid"));

    // Every channel but the drums in use: nowhere to put the noise.
    TrackBuilder Busy;
    Slide(Busy, Guitar{});
    for (int Ch = 1; Ch < 16; ++Ch) Busy.Cc(0, Ch, 7, 100);
    Busy.End();
    const std::string Full = SmfBuilder().Track(Busy).Write(D.File("full.mid"));

    struct Case {
        const char* Name;
        std::string In;
        int32_t Result;
        const char* Status;
    };
    const std::vector<Case> Cases = {
        {"full", Full, 0, "full"},
        {"read", SmfBuilder().Track(Song).TruncateTo(12).Write(D.File("short.mid")), -1, "read"},
        {"missing", D.File("missing.mid"), -1, "read"},
        {"format 2", SmfBuilder().Format(2).Track(Song).Write(D.File("f2.mid")), -1, "format"},
        {"SMPTE", SmfBuilder().Division(0xE728).Track(Song).Write(D.File("smpte.mid")), -1, "format"},
        {"header length", SmfBuilder().HeaderLength(10).Track(Song).Write(D.File("h10.mid")), -1, "format"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const Inserted R = Insert(C.In, D.File("out.mid"));
        EXPECT_EQ(R.Result, C.Result);
        EXPECT_EQ(R.Status, C.Status);
        EXPECT_FALSE(std::filesystem::exists(D.File("out.mid")));
    }

    // The output exists, or names the input under another spelling.
    WriteFile(D.File("taken.mid"), {9});
    EXPECT_EQ(Insert(In, D.File("taken.mid")).Status, "exists");
    EXPECT_EQ(ReadFile(D.File("taken.mid")), (Bytes{9}));
    const Bytes Before = ReadFile(In);
    const std::string Other = (D.Path() / "sub" / ".." / "in.mid").string();
    const Inserted Same = Insert(In, Other);
    EXPECT_EQ(Same.Result, -1);
    EXPECT_EQ(Same.Status, "exists");
    EXPECT_EQ(ReadFile(In), Before);
}

} // namespace
