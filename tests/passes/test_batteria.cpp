// The drum channel pass, as a file-to-file function on songs built in code.
// It names its own output ("batteria_", second pattern) only when it has
// something to write, and leaves no file when it fails or changes nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "passes/kiv_player_batteria.h"
#include "model/kiv_player_midifile.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Runs the pass, which must change something; decodes and removes the output.
DecodedFile Drums(const std::string& In)
{ return DecodeOwnOutput(&CorreggiBatteria, In, "batteria_"); }

Decoded Ev(int Track, int64_t Tick, uint8_t Status, Bytes Data) { return {Track, Tick, Status, std::move(Data)}; }

const Bytes Eot = {0x2F};

} // namespace

TEST(DrumPass, DoubleStrikeAtOneTickBecomesOneHitEndingAtTheSecondRelease)
{
    TempDir D;
    TrackBuilder T;
    T.NoteOn(0, 9, 38, 70).NoteOn(0, 9, 38, 100);   // flam at one tick: one hit at 100
    T.NoteOff(50, 9, 38).NoteOn(30, 9, 38, 0);      // the first release goes, the second ends it
    T.NoteOn(100, 9, 36, 110).NoteOn(0, 9, 36, 60); // the louder strike first: it stays 110
    T.NoteOff(10, 9, 36).NoteOff(10, 9, 36);
    T.NoteOn(100, 9, 42, 80).NoteOn(1, 9, 42, 80);  // one tick apart: both kept
    T.NoteOff(10, 9, 42).NoteOff(0, 9, 42);
    T.NoteOn(0, 0, 60, 80).NoteOn(0, 0, 60, 90);    // not the drum channel
    T.NoteOff(10, 0, 60).NoteOff(0, 0, 60);
    T.End(0);
    const auto F = Drums(SmfBuilder().Track(T).Write(D.File("a.mid")));
    const std::vector<Decoded> Expected = {
        Ev(0, 0, 0x99, {38, 100}),
        Ev(0, 80, 0x99, {38, 0}),
        Ev(0, 180, 0x99, {36, 110}),
        Ev(0, 200, 0x89, {36, 0}),
        Ev(0, 300, 0x99, {42, 80}),
        Ev(0, 301, 0x99, {42, 80}),
        Ev(0, 311, 0x89, {42, 0}),
        Ev(0, 311, 0x89, {42, 0}),
        Ev(0, 311, 0x90, {60, 80}),
        Ev(0, 311, 0x90, {60, 90}),
        Ev(0, 321, 0x80, {60, 0}),
        Ev(0, 321, 0x80, {60, 0}),
        Ev(0, 321, 0xFF, Eot),
    };
    EXPECT_EQ(F.Events, Expected);
}

TEST(DrumPass, BalanceGoesAndFarPansAreCentredOnChannelTenOnly)
{
    TempDir D;
    TrackBuilder T;
    for (int Pan : {43, 85, 44, 64, 84, 0, 127}) T.Cc(10, 9, 10, Pan);
    T.Cc(10, 9, 8, 20).Cc(10, 0, 8, 20).Cc(10, 0, 10, 0).Cc(10, 9, 7, 10);
    T.End(0);
    const auto F = Drums(SmfBuilder().Track(T).Write(D.File("p.mid")));
    const std::vector<Decoded> Expected = {
        Ev(0, 10, 0xB9, {10, 64}), Ev(0, 20, 0xB9, {10, 64}), Ev(0, 30, 0xB9, {10, 44}),
        Ev(0, 40, 0xB9, {10, 64}), Ev(0, 50, 0xB9, {10, 84}), Ev(0, 60, 0xB9, {10, 64}),
        Ev(0, 70, 0xB9, {10, 64}),
        Ev(0, 90, 0xB0, {8, 20}),   // balance on another channel stays
        Ev(0, 100, 0xB0, {10, 0}),  // so does a hard pan there
        Ev(0, 110, 0xB9, {7, 10}),
        Ev(0, 110, 0xFF, Eot),
    };
    EXPECT_EQ(F.Events, Expected);
}

TEST(DrumPass, LayoutIsKeptAndEachTrackStartsAfresh)
{
    // Format, division and a foreign chunk among the tracks come through; a
    // strike in one track and one at the same tick in another are not a
    // double strike.
    TempDir D;
    TrackBuilder A, B;
    A.Tempo(0, 500000).Note(0, 9, 38, 90, 10).Cc(0, 9, 8, 64).End(0);
    B.Note(0, 9, 38, 90, 10).End(0);
    const std::string In = SmfBuilder()
                               .Format(1)
                               .Division(0xE728)
                               .Track(A)
                               .Chunk("XFIH", {9, 9})
                               .Track(B)
                               .Write(D.File("l.mid"));
    std::string Out;
    ASSERT_TRUE(CorreggiBatteria(In, Out));
    const Bytes Got = ReadFile(Out);
    std::filesystem::remove(Out);

    TrackBuilder A2;
    A2.Tempo(0, 500000).Note(0, 9, 38, 90, 10).End(0);
    const Bytes Expected = SmfBuilder().Format(1).Division(0xE728).Track(A2).Chunk("XFIH", {9, 9}).Track(B).Build();
    EXPECT_EQ(Got, Expected);
}

TEST(DrumPass, NothingToChangeGivesFalseAndNoFile)
{
    TempDir D;
    TrackBuilder Clean, NoDrums;
    Clean.Cc(0, 9, 10, 64).Note(0, 9, 38, 100, 10).Note(0, 9, 38, 100, 10).End(0);
    NoDrums.Cc(0, 0, 8, 0).Cc(0, 0, 10, 0).Note(0, 0, 60, 100, 10).NoteOn(0, 0, 60, 100).End(0);
    for (const TrackBuilder* T : {&Clean, &NoDrums}) {
        std::string Out = "previous";
        EXPECT_FALSE(CorreggiBatteria(SmfBuilder().Track(*T).Write(D.File("n.mid")), Out));
        EXPECT_TRUE(Out.empty());  // never named, so nothing was created
    }
}

TEST(DrumPass, FailureLeavesNoFile)
{
    TempDir D;
    WriteFile(D.File("x.mid"), Bytes(20, 'x'));
    TrackBuilder T;
    T.Cc(0, 9, 8, 0).End(0);
    const std::string Short = SmfBuilder().DeclaredTracks(2).Track(T).Write(D.File("short.mid"));
    for (const std::string& Bad : {D.File("none.mid"), D.File("x.mid"), Short}) {
        std::string Out = "previous";
        EXPECT_FALSE(CorreggiBatteria(Bad, Out)) << Bad;
        EXPECT_TRUE(Out.empty()) << Bad;
    }

    // A failure while writing: removing the balance controller joins two
    // deltas into one too long for a four-byte quantity. The name was given,
    // the file is not there.
    TrackBuilder Long;
    Long.Cc(MaxVLQ, 9, 8, 0).NoteOn(MaxVLQ, 9, 38, 100).End(0);
    std::string Out;
    EXPECT_FALSE(CorreggiBatteria(SmfBuilder().Track(Long).Write(D.File("long.mid")), Out));
    EXPECT_FALSE(Out.empty());
    EXPECT_FALSE(std::filesystem::exists(Out));
}
