// The basic correction pass, as a file-to-file function (it names its own
// output and removes it when it fails).
#include <gtest/gtest.h>

#include <filesystem>

#include "passes/kiv_player_midicorrector.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Runs the pass and decodes its output; the output is removed afterwards.
DecodedFile Correct(const std::string& In)
{ return DecodeOwnOutput(&CorreggiMidi, In, "corrected_"); }

std::vector<Decoded> OfTrack(const DecodedFile& F, int Track)
{
    std::vector<Decoded> R;
    for (const Decoded& D : F.Events)
        if (D.Track == Track) R.push_back(D);
    return R;
}

Decoded Ch(int Track, int64_t Tick, uint8_t Status, Bytes Data) { return {Track, Tick, Status, std::move(Data)}; }

const Bytes Tempo = {0x51, 0x07, 0xA1, 0x20};
const Bytes Metre = {0x58, 0x04, 0x02, 0x18, 0x08};
const Bytes Key = {0x59, 0x00, 0x00};
const Bytes Eot = {0x2F};

} // namespace

TEST(BasicCorrection, RepairsNotesAndClosesWhatIsLeftHeld)
{
    TempDir D;
    TrackBuilder T;
    T.Tempo(0, 600000).TimeSig(0, 3, 2).Meta(0, 0x59, {0, 0});
    T.NoteOn(0, 0, 60, 80).NoteOn(100, 0, 60, 0);    // velocity-0 note-on ends the note
    T.NoteOn(0, 0, 62, 80).NoteOn(50, 0, 62, 90);    // struck again while sounding
    T.NoteOff(50, 0, 62).NoteOff(10, 0, 65);         // orphan note-off
    T.Cc(0, 1, 64, 127).NoteOn(0, 1, 70, 80);        // left held with the pedal down
    T.End(40);
    const auto F = Correct(SmfBuilder().Track(T).Write(D.File("a.mid")));

    const std::vector<Decoded> Expected = {
        Ch(0, 0, 0xFF, {0x51, 0x09, 0x27, 0xC0}),
        Ch(0, 0, 0xFF, {0x58, 3, 2, 24, 8}),
        Ch(0, 0, 0xFF, Key),
        Ch(0, 0, 0x90, {60, 80}),
        Ch(0, 100, 0x80, {60, 0}),
        Ch(0, 100, 0x90, {62, 80}),
        Ch(0, 200, 0x80, {62, 0}),
        Ch(0, 210, 0xB1, {64, 127}),
        Ch(0, 210, 0x91, {70, 80}),
        Ch(0, 250, 0x81, {70, 0}),
        Ch(0, 250, 0xB1, {64, 0}),
        Ch(0, 250, 0xB0, {123, 0}),
        Ch(0, 250, 0xB1, {123, 0}),
        Ch(0, 250, 0xFF, Eot),
    };
    EXPECT_EQ(F.Events, Expected);
}

TEST(BasicCorrection, DefaultTempoMetreAndKeyOnlyInTheFirstTrack)
{
    TempDir D;
    TrackBuilder First, Second;
    First.Text(0, 0x03, "Intro").End(0);
    Second.Tempo(0, 400000).Note(0, 2, 60, 64, 10).End(0);
    const auto F = Correct(SmfBuilder().Track(First).Track(Second).Write(D.File("b.mid")));
    const auto T0 = OfTrack(F, 0);
    ASSERT_EQ(T0.size(), 5u);
    EXPECT_EQ(T0[0].Data, Tempo);
    EXPECT_EQ(T0[1].Data, Metre);
    EXPECT_EQ(T0[2].Data, Key);
    EXPECT_EQ(T0[3].Data, (Bytes{0x03, 'I', 'n', 't', 'r', 'o'}));

    // A first track holding all three gets nothing added.
    TrackBuilder Full;
    Full.Tempo(0, 500000).TimeSig(0, 4, 2).Meta(0, 0x59, {1, 0}).End(0);
    EXPECT_EQ(Correct(SmfBuilder().Track(Full).Write(D.File("c.mid"))).Events.size(), 4u);
}

TEST(BasicCorrection, VelocityNormalisationPerTrack)
{
    struct Case {
        const char* What;
        std::vector<int> In;
        std::vector<int> Out;
    } Cases[] = {
        {"mean 10 scaled by 2.5, halves to even", {1, 3, 26}, {2, 8, 65}},
        {"mean 120 scaled by 110/120", {120, 120, 120}, {110, 110, 110}},
        {"mean 25 unchanged", {20, 30, 25}, {20, 30, 25}},
        {"mean 110 unchanged", {127, 93, 110}, {127, 93, 110}},
    };
    TempDir D;
    for (const Case& C : Cases) {
        TrackBuilder T;
        T.Tempo(0, 500000).TimeSig(0, 4, 2).Meta(0, 0x59, {0, 0});
        for (size_t I = 0; I < C.In.size(); ++I) T.Note(10, 0, 60 + int(I), C.In[I], 10);
        T.End(0);
        std::vector<int> Got;
        for (const Decoded& E : Correct(SmfBuilder().Track(T).Write(D.File("v.mid"))).Events)
            if (E.Status == 0x90) Got.push_back(E.Data[1]);
        EXPECT_EQ(Got, C.Out) << C.What;
    }
}

TEST(BasicCorrection, PitchBendsCentredOnInstrumentsThatShouldNotBend)
{
    TempDir D;
    TrackBuilder T;
    T.Tempo(0, 500000).TimeSig(0, 4, 2).Meta(0, 0x59, {0, 0});
    T.Bend(0, 3, 9000);                      // before any program: program 0
    T.Program(0, 0, 33).Bend(0, 0, 10000);   // bass
    T.Program(0, 1, 25).Bend(0, 1, 10000);   // guitar
    T.Bend(0, 9, 10000);                     // drums
    T.Program(0, 2, 40).Bend(0, 2, 100);     // violin
    T.End(0);
    std::vector<std::pair<int, int>> Bends;
    for (const Decoded& E : Correct(SmfBuilder().Track(T).Write(D.File("p.mid"))).Events)
        if ((E.Status & 0xF0) == 0xE0) Bends.push_back({E.Status & 0x0F, E.Data[0] | (E.Data[1] << 7)});
    const std::vector<std::pair<int, int>> Expected = {{3, 8192}, {0, 8192}, {1, 10000}, {9, 10000}, {2, 100}};
    EXPECT_EQ(Bends, Expected);
}

TEST(BasicCorrection, PedalAndAllNotesOffGoAtTheEndOfTheWholeSong)
{
    // The first track ends early with the pedal down; the second keeps
    // playing on the same channel: the release must not cut it.
    TempDir D;
    TrackBuilder Early, Late;
    Early.Tempo(0, 500000).TimeSig(0, 4, 2).Meta(0, 0x59, {0, 0}).Cc(0, 0, 64, 100).Note(0, 0, 60, 80, 100).End(0);
    Late.Note(0, 0, 48, 80, 2000).End(0);
    const auto F = Correct(SmfBuilder().Track(Early).Track(Late).Write(D.File("e.mid")));
    const auto T0 = OfTrack(F, 0);
    ASSERT_GE(T0.size(), 3u);
    EXPECT_EQ(T0[T0.size() - 3], Ch(0, 2000, 0xB0, {64, 0}));
    EXPECT_EQ(T0[T0.size() - 2], Ch(0, 2000, 0xB0, {123, 0}));
    EXPECT_EQ(T0.back().Data, Eot);
}

TEST(BasicCorrection, HeaderAndChunkEdgeCases)
{
    TempDir D;
    // No tracks: a 14-byte output.
    std::string Out;
    const auto Empty = SmfBuilder().Format(0).Write(D.File("0.mid"));
    ASSERT_TRUE(CorreggiMidi(Empty, Out));
    EXPECT_EQ(ReadFile(Out), ReadFile(Empty));
    std::filesystem::remove(Out);

    // A chunk declaring more than the file holds is read to the end and
    // written with its real length.
    TrackBuilder T;
    T.Tempo(0, 500000).TimeSig(0, 4, 2).Meta(0, 0x59, {0, 0}).Note(0, 0, 60, 80, 10);
    const auto Long = SmfBuilder().Chunk("MTrk", T.Body(), 5000).Write(D.File("l.mid"));
    const auto F = Correct(Long);
    EXPECT_EQ(F.Events.size(), 6u);  // three metas, the note, CC 123; no end of track added

    // Not a MIDI file, or a missing one: False and nothing left behind.
    WriteFile(D.File("x.mid"), Bytes(20, 'x'));
    for (const std::string& Bad : {D.File("x.mid"), D.File("none.mid")}) {
        EXPECT_FALSE(CorreggiMidi(Bad, Out));
        EXPECT_FALSE(Out.empty());
        EXPECT_FALSE(std::filesystem::exists(Out));
    }
}
