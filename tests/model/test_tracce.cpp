// The track-by-track loader: strict about the header and the declared
// tracks, where the merged loader makes do.
#include <gtest/gtest.h>

#include "model/kiv_player_tracce.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Gives two notes on channel Ch. The second delta counts from the end of the first note, so the
// events fall at ticks 10, 30, 35 and 55, with the end of track also at 55.
TrackBuilder Notes(int Ch)
{
    TrackBuilder T;
    T.Note(10, Ch, 60, 100, 20).Note(5, Ch, 62, 90, 20).End();
    return T;
}

} // namespace

TEST(TrackLoader, KeepsEachTrackApartWithItsOwnTicksAndOrder)
{
    TempDir D;
    TrackBuilder Meta;
    Meta.Tempo(0, 500000).End(100);
    const std::string In = SmfBuilder().Division(96).Track(Meta).Track(Notes(1)).Write(D.File("a.mid"));
    TTracceMidi T;
    int32_t Div = 0;
    ASSERT_TRUE(CaricaTracce(In, T, Div));
    EXPECT_EQ(Div, 96);
    ASSERT_EQ(T.size(), 2u);
    EXPECT_EQ(ToDecoded(T[1], false, 1),
              (std::vector<Decoded>{{1, 10, 0x91, {60, 100}}, {1, 30, 0x81, {60, 0}}, {1, 35, 0x91, {62, 90}},
                                    {1, 55, 0x81, {62, 0}}, {1, 55, 0xFF, {0x2F}}}));
    // Ordine restarts from zero in each track. It tells apart events on the same tick, such as the
    // last note-off and the end of track, both at 55.
    for (size_t I = 0; I < T[1].size(); ++I) EXPECT_EQ(T[1][I].Ordine, int32_t(I));
}

TEST(TrackLoader, FailsOnWhatTheMergedLoaderForgives)
{
    // A complete header takes 14 bytes, so cutting the file at 13 loses the last byte of the
    // division.
    const std::pair<const char*, SmfBuilder> Cases[] = {
        {"three tracks declared, two present", SmfBuilder().Track(Notes(0)).Track(Notes(1)).DeclaredTracks(3)},
        {"division 0", SmfBuilder().Division(0).Track(Notes(0))},
        {"SMPTE division", SmfBuilder().Division(0xE728).Track(Notes(0))},
        {"short header", SmfBuilder().Track(Notes(0)).TruncateTo(13)},
        {"header length below 6", SmfBuilder().HeaderLength(5).Track(Notes(0))},
    };
    for (const auto& [Why, Song] : Cases) {
        TempDir D;
        TTracceMidi T;
        int32_t Div = 0;
        EXPECT_FALSE(CaricaTracce(Song.Write(D.File("a.mid")), T, Div)) << Why;
    }
    TTracceMidi T;
    int32_t Div = 0;
    // An unusable path must be reported by the return value; an exception would fail the test.
    EXPECT_FALSE(CaricaTracce("", T, Div));
    TempDir D;
    EXPECT_FALSE(CaricaTracce(D.File("missing.mid"), T, Div));
    WriteFile(D.File("riff.mid"), {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96});
    EXPECT_FALSE(CaricaTracce(D.File("riff.mid"), T, Div));
}

TEST(TrackLoader, EdgesOfTheTrackList)
{
    TempDir D;
    // The same list and division serve all three loads. Each load must replace the earlier tracks:
    // appending would leave three after the last one, not two.
    TTracceMidi T;
    int32_t Div = 0;

    // No tracks at all: loads, with its division.
    ASSERT_TRUE(CaricaTracce(SmfBuilder().Division(120).Write(D.File("none.mid")), T, Div));
    EXPECT_TRUE(T.empty());
    EXPECT_EQ(Div, 120);

    // A chunk declaring more than the file holds is parsed from what is there.
    TrackBuilder Cut;
    // No end of track is written, and the two events expected below show that the loader does not
    // add one.
    Cut.NoteOn(0, 0, 60, 100).NoteOn(10, 0, 61, 100);
    ASSERT_TRUE(CaricaTracce(SmfBuilder().Chunk("MTrk", Cut.Body(), 1000).Write(D.File("cut.mid")), T, Div));
    ASSERT_EQ(T.size(), 1u);
    EXPECT_EQ(T[0].size(), 2u);

    // A foreign chunk between the tracks is not MIDI and not a track.
    ASSERT_TRUE(CaricaTracce(
        SmfBuilder().Track(Notes(0)).Chunk("XFIH", {1, 2, 3}).Track(Notes(1)).DeclaredTracks(2).Write(D.File("x.mid")),
        T, Div));
    ASSERT_EQ(T.size(), 2u);
    // Channel 1 proves that the second entry is the second real track and that the foreign chunk
    // took no place in the list.
    EXPECT_EQ(T[1][0].Canale, 1);
}
