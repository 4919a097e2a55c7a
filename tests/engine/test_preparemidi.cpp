/*
 * Builds small songs byte by byte, passes them through PrepareMidi or straight through
 * SanitizeMidi and TransposeMidi, and decodes the result to compare events, ticks and headers.
 * PrepareMidi hands back the song's own path when nothing needs changing; otherwise it writes a
 * numbered copy to the temporary folder and reports its name in Temp. SanitizeMidi and
 * TransposeMidi work in place on bytes in memory, and the tests that use both sanitise first.
 * SanitizeMidi returns whether it changed the bytes, so a second pass over a repaired song must
 * return false. Damage beyond repair is expected as an EKivErrore with an exact text. The tests
 * share the real temporary folder, so the copies they make are removed by CopyGuard.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/kiv_player_preparemidi.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "platform/kiv_player_sistema.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Decoded;
using test::SmfBuilder;
using test::TrackBuilder;

// The name the next sanitised copy would get.
std::string NextCopyName()
{
    // Tries kiv00000.tmp, kiv00001.tmp and so on, and returns the first name not in use.
    // symlink_status looks at the link itself, so a dangling link also counts as taken. The name
    // is only a prediction: nothing is reserved, and another process could take it before the test
    // does.
    for (int N = 0; N <= 99999; ++N) {
        char Name[24];
        std::snprintf(Name, sizeof Name, "kiv%05d.tmp", N);
        const fs::path P = CartellaTemp() / Name;
        std::error_code Ec;
        if (!fs::exists(fs::symlink_status(P, Ec))) return P.string();
    }
    // Reached only when all 100000 names are taken.
    return "";
}

// Deletes the copy a test made.
struct CopyGuard {
    // Passed to PrepareMidi as its Temp argument, so it is filled with the name of the copy. It
    // stays empty when no copy was made, and then nothing is deleted.
    std::string Path;
    // The error code overload keeps the destructor from throwing when the file is already gone.
    ~CopyGuard()
    {
        std::error_code Ec;
        if (!Path.empty()) fs::remove(Path, Ec);
    }
};

// A clean two-track song: tempo track, then melody on channel 0, drums on
// channel 9 and a polyphonic key pressure.
SmfBuilder CleanSong(bool Running = false)
{
    // The notes start at tick 0, the key pressure comes at 10 and the note-offs at 10 + 470 = 480.
    // Key 126 sits close enough to the top that a shift of 2 must be clamped, and key 36 on
    // channel 9 shows whether drums are left alone.
    TrackBuilder Tempo;
    Tempo.Tempo(0, 500000).TimeSig(0, 4, 2).End(0);
    TrackBuilder Music;
    Music.RunningStatus(Running)
        .NoteOn(0, 0, 60, 100)
        .NoteOn(0, 0, 126, 90)
        .NoteOn(0, 9, 36, 100)
        .Channel(10, 0xA0, {60, 50})
        .NoteOff(470, 0, 60)
        .NoteOff(0, 0, 126)
        .NoteOff(0, 9, 36)
        .End(0);
    return SmfBuilder().Format(1).Division(480).Track(Tempo).Track(Music);
}

// Keeps the events of one kind on whatever channel, in file order, so callers may index the
// result. A note-on of velocity 0 still counts as 0x90 here. System and meta events are excluded
// first, because masking 0xF7 or 0xFF would leave 0xF0.
std::vector<Decoded> OfStatus(const std::vector<Decoded>& Ev, uint8_t HighNibble)
{
    std::vector<Decoded> R;
    for (const Decoded& D : Ev)
        if (D.Status < 0xF0 && (D.Status & 0xF0) == HighNibble) R.push_back(D);
    return R;
}

// For a meta event the decoder puts the type in Data[0] and the body after it, so an end of track
// with a body is recognised too.
bool IsTrackEnd(const Decoded& D) { return D.Status == 0xFF && !D.Data.empty() && D.Data[0] == 0x2F; }

// The song's events as the program's own reader merges them, without ends
// of track and without track numbers: what a player hears.
std::vector<Decoded> Heard(const Bytes& File)
{
    // Division is filled by the loader but not compared. A failed load is reported here and the
    // events read so far are still returned.
    uint16_t Division;
    TArrayEventi Ev;
    EXPECT_TRUE(CaricaMidiMemoria(File.data(), File.size(), Division, Ev));
    std::vector<Decoded> R;
    for (Decoded D : test::ToDecoded(Ev, false)) {
        if (IsTrackEnd(D)) continue;
        R.push_back(std::move(D));
    }
    // The sort must be stable: events on the same tick keep the order in which they reach the
    // synthesizer, and a program change that slipped behind its note would sound different.
    std::stable_sort(R.begin(), R.end(), [](const Decoded& A, const Decoded& B) { return A.Tick < B.Tick; });
    return R;
}

// The chunk length follows the four letters of the header's name; a standard header holds 6 bytes.
// The caller must make sure F has at least 8 bytes.
uint32_t HeaderLength(const Bytes& F) { return LeggiBE32(&F[4]); }

// What FluidSynth's player needs of the copy it is given.
void ExpectPlayable(const Bytes& F)
{
    // A failed ASSERT leaves only this helper, not the test that called it. It guards the header
    // reads below.
    ASSERT_GE(F.size(), 14u);
    EXPECT_EQ(HeaderLength(F), 6u);
    const test::DecodedFile D = test::DecodeSmf(F);
    EXPECT_LE(D.Format, 1);
    EXPECT_NE(D.Division, 0);
    // The top bit set would mean SMPTE time instead of ticks per quarter note.
    EXPECT_EQ(D.Division & 0x8000, 0);
    EXPECT_LE(D.Tracks, MaxPlayerTracks);
    // The highest track number that holds an event stands for the number of tracks really there.
    // This works because a repaired track holds at least its end of track.
    int Present = 0;
    for (const Decoded& E : D.Events) Present = std::max(Present, E.Track + 1);
    EXPECT_LE(D.Tracks, Present) << "the header declares tracks the file lacks";
}

TEST(PrepareMidi, ACleanSongIsHandedOnUnderItsOwnPath)
{
    test::TempDir Dir;
    for (bool Running : {false, true}) {
        SCOPED_TRACE(Running ? "running status" : "explicit status");
        const std::string Song = CleanSong(Running).Write(Dir.Path() / "song.mid");
        // Starts with a leftover value to prove that Temp is cleared even when no copy is written.
        std::string Temp = "stale";
        EXPECT_EQ(PrepareMidi(Song, 0, Temp), Song);
        EXPECT_EQ(Temp, "");
    }
}

TEST(PrepareMidi, TransposesNotesOutsideTheDrumChannelIntoAPrivateCopy)
{
    test::TempDir Dir;
    const std::string Song = CleanSong(true).Write(Dir.Path() / "song.mid");
    const Bytes Original = test::ReadFile(Song);

    CopyGuard Up;
    // EXPECT_EQ takes its arguments by reference, so the second one is read after the call has
    // filled it. The returned path and the name in Temp must be the same.
    EXPECT_EQ(PrepareMidi(Song, 2, Up.Path), Up.Path);
    ASSERT_FALSE(Up.Path.empty());
    EXPECT_EQ(fs::path(Up.Path).parent_path(), CartellaTemp());
    EXPECT_TRUE(std::regex_match(fs::path(Up.Path).filename().string(), std::regex("kiv[0-9]{5}\\.tmp")));
    EXPECT_EQ(test::ReadFile(Song), Original) << "the song itself is never changed";

    const auto Ev = test::DecodeSmfFile(Up.Path).Events;
    const std::vector<Decoded> On = OfStatus(Ev, 0x90), Off = OfStatus(Ev, 0x80), Pressure = OfStatus(Ev, 0xA0);
    // Shifted by 2, key 60 becomes 62, while 126 would become 128 and is held at 127. The matching
    // note-offs must move in the same way, or the notes would never end.
    ASSERT_EQ(On.size(), 3u);
    EXPECT_EQ(On[0].Data, (Bytes{62, 100}));
    EXPECT_EQ(On[1].Data, (Bytes{127, 90})) << "keys stop at 127";
    EXPECT_EQ(On[2].Data, (Bytes{36, 100})) << "drums keep their keys";
    ASSERT_EQ(Off.size(), 3u);
    EXPECT_EQ(Off[0].Data[0], 62);
    EXPECT_EQ(Off[2].Data[0], 36);
    ASSERT_EQ(Pressure.size(), 1u);
    EXPECT_EQ(Pressure[0].Data, (Bytes{60, 50})) << "key pressure is not moved";

    CopyGuard Down;
    // Key 60 - 70 is -10 and is held at 0; 126 - 70 is 56; the drum key stays 36.
    PrepareMidi(Song, -70, Down.Path);
    const std::vector<Decoded> Low = OfStatus(test::DecodeSmfFile(Down.Path).Events, 0x90);
    ASSERT_EQ(Low.size(), 3u);
    EXPECT_EQ(Low[0].Data[0], 0) << "keys stop at 0";
    EXPECT_EQ(Low[1].Data[0], 56);
    EXPECT_EQ(Low[2].Data[0], 36);
}

TEST(PrepareMidi, TheCopyTakesTheNextFreeNumberAndNeverAnExistingFile)
{
    test::TempDir Dir;
    const std::string Song = CleanSong().Write(Dir.Path() / "song.mid");
    // Occupies the name the next copy would get, so PrepareMidi has to step over it. The guard
    // removes this file as well.
    const std::string Taken = NextCopyName();
    test::WriteFile(Taken, {'m', 'i', 'n', 'e'});
    CopyGuard Mine{Taken};

    CopyGuard Copy;
    PrepareMidi(Song, 1, Copy.Path);
    EXPECT_NE(Copy.Path, Taken);
    EXPECT_EQ(test::ReadFile(Taken), (Bytes{'m', 'i', 'n', 'e'}));
}

TEST(SanitizeMidi, RepairsWhatPlayersStumbleOver)
{
    // A tempo of four bytes between two notes: dropped, the next note keeps its tick.
    TrackBuilder BadTempo;
    // The damaged tempo comes 100 ticks after the first note and the next note 140 later, so that
    // note must land on 240 once the tempo is gone. The end follows 480 ticks on, at 720.
    BadTempo.RunningStatus(true)
        .NoteOn(0, 0, 60, 100)
        .Meta(100, 0x51, {7, 161, 32, 0})
        .NoteOn(140, 0, 62, 100)
        .NoteOn(0, 0, 60, 0)
        .End(480);
    Bytes File = SmfBuilder().Format(0).Track(BadTempo).Build();
    ASSERT_TRUE(SanitizeMidi(File));
    std::vector<Decoded> Ev = test::DecodeSmf(File).Events;
    const std::vector<Decoded> Want = {{0, 0, 0x90, {60, 100}},
                                       {0, 240, 0x90, {62, 100}},
                                       {0, 240, 0x90, {60, 0}},
                                       {0, 720, 0xFF, {0x2F}}};
    EXPECT_EQ(Ev, Want) << "running status is spelled out in the copy";

    // Ten bytes after the end of track: gone, and the chunk length follows.
    TrackBuilder Tail;
    // Raw bytes go in after the end of track but inside the chunk, so the declared length covers
    // them until the repair.
    Tail.Note(0, 0, 60, 100, 480).End(0).Raw(Bytes(10, 0x42));
    File = SmfBuilder().Format(0).Track(Tail).Build();
    const size_t Before = File.size();
    ASSERT_TRUE(SanitizeMidi(File));
    EXPECT_EQ(File.size(), Before - 10);
    // With a 14 byte file header, the track's length field sits at 14 + 4 = 18 and its body starts
    // at 22. As this is the last chunk, its length is the file size less 22.
    EXPECT_EQ(LeggiBE32(&File[18]), File.size() - 22);
    EXPECT_TRUE(IsTrackEnd(test::DecodeSmf(File).Events.back()));
}

// FluidSynth's player refuses a whole file for any of these and plays
// nothing: the copy leaves them out, and the next event keeps its tick.
TEST(SanitizeMidi, EventsThePlayerRefusesAreLeftOutAndTheirTimeKept)
{
    // Each case yields the same four events once repaired, so one expected list serves them all.
    struct Case {
        const char* Name;
        Bytes Inserted;  // delta 100 and the event, between the first two notes
        bool Running;    // the notes after it rely on running status
        Bytes EndBody;   // the body of the end of track
    };
    const Case Cases[] = {
        {"stray status 0xF4", {100, 0xF4, 0x01, 0x02}, true, {}},
        {"stray status 0xF1", {100, 0xF1, 0x7F, 0x00}, true, {}},
        {"stray real-time status 0xF8", {100, 0xF8, 0x10, 0x20}, true, {}},
        {"stray status 0xFE", {100, 0xFE, 0x00, 0x00}, true, {}},
        {"escape 0xF7", {100, 0xF7, 0x02, 0xF8, 0xFA}, false, {}},
        {"SMPTE offset of three bytes", {100, 0xFF, 0x54, 0x03, 1, 2, 3}, true, {}},
        {"end of track with a body", {}, true, {0x00}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TrackBuilder T;
        T.RunningStatus(C.Running).NoteOn(0, 0, 60, 100).Raw(C.Inserted);
        // The inserted event already carries 100 ticks, so the note adds 140; with nothing
        // inserted it carries all 240. With Running set the note has no status byte of its own and
        // depends on the 0x90 from before the dropped event, which the copy must write out.
        T.NoteOn(C.Inserted.empty() ? 240 : 140, 0, 62, 100).NoteOn(0, 0, 60, 0).Meta(480, 0x2F, C.EndBody);
        Bytes File = SmfBuilder().Format(0).Track(T).Build();
        ASSERT_TRUE(SanitizeMidi(File));
        const std::vector<Decoded> Want = {{0, 0, 0x90, {60, 100}},
                                           {0, 240, 0x90, {62, 100}},
                                           {0, 240, 0x90, {60, 0}},
                                           {0, 720, 0xFF, {0x2F}}};
        EXPECT_EQ(test::DecodeSmf(File).Events, Want);
        // Transposed too: the transposer, which refuses a stray status,
        // never meets one.
        TransposeMidi(File, 2);
        // Index 1 is the note that followed the dropped event: key 62 moved up by 2.
        EXPECT_EQ(OfStatus(test::DecodeSmf(File).Events, 0x90)[1].Data, (Bytes{64, 100}));
    }
    // Left to itself the transposer refuses a stray status with a clear text.
    Bytes Stray = SmfBuilder().Format(0).Chunk("MTrk", {0x00, 0xF2, 0x10, 0x10, 0x00, 0xFF, 0x2F, 0x00}).Build();
    try {
        // Called without SanitizeMidi in front of it, so the 0xF2 status is still there.
        TransposeMidi(Stray, 3);
        ADD_FAILURE() << "no failure";
    } catch (const EKivErrore& E) {
        EXPECT_STREQ(E.what(), "Evento di sistema MIDI non supportato");
    }
}

TEST(SanitizeMidi, ACopyForTheSynthesizerHasATickDivisionFewTracksAndAPlainHeader)
{
    TrackBuilder T;
    T.Tempo(0, 400000).Note(0, 0, 60, 100, 1000).End(0);
    const Bytes Track = T.Body();

    struct Case {
        const char* Name;
        SmfBuilder File;
        uint16_t Division;  // expected
        int Tracks;         // expected
    };
    std::vector<Case> Cases;
    Cases.push_back({"format 2", SmfBuilder().Format(2).Track(T).Track(T), 480, 2});
    Cases.push_back({"division 0", SmfBuilder().Format(0).Division(0).Track(T), 480, 1});
    Cases.push_back({"header of 8 bytes", SmfBuilder().HeaderLength(8).Track(T), 480, 1});
    Cases.push_back({"more tracks declared than present", SmfBuilder().DeclaredTracks(3).Track(T), 480, 1});
    // In an SMPTE division the high byte is the negated frame rate and the low byte the ticks per
    // frame: 0xE7 is -25 and 0x28 is 40, giving 1000 ticks a second.
    Cases.push_back({"SMPTE 25 fps, 40 ticks a frame", SmfBuilder().Division(0xE728).Track(T), 1000, 1});
    // 0xE3 is -29, the code for 29.97 frames a second, which counts as 30: 30 * 80 = 2400.
    Cases.push_back({"SMPTE 29.97 fps, 80 ticks a frame", SmfBuilder().Division(0xE350).Track(T), 2400, 1});
    // 0xF0 is -16, no rate the format knows, so the usual 480 ticks are expected instead.
    Cases.push_back({"SMPTE of an unknown rate", SmfBuilder().Division(0xF00A).Track(T), 480, 1});
    // Dropping the last three bytes removes FF 2F 00 and leaves its delta with no event behind it,
    // while the chunk still declares the full length.
    Cases.push_back({"a track cut by the end of the file",
                     SmfBuilder().Format(0).Chunk("MTrk", Bytes(Track.begin(), Track.end() - 3), Track.size()), 480,
                     1});
    for (Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Bytes F = C.File.Build();
        ASSERT_TRUE(SanitizeMidi(F));
        ExpectPlayable(F);
        const test::DecodedFile D = test::DecodeSmf(F);
        EXPECT_EQ(D.Division, C.Division);
        EXPECT_EQ(D.Tracks, C.Tracks);
        // Each track holds one note, so there must be as many note-ons as tracks.
        EXPECT_EQ(OfStatus(D.Events, 0x90).size(), size_t(C.Tracks)) << "every note survives";
    }
}

TEST(SanitizeMidi, AnSmpteSongKeepsItsTimingInSeconds)
{
    // 25 frames of 40 ticks: 1000 ticks a second, whatever tempo events say.
    TrackBuilder T;
    // The second note starts at 1000 + 500 = 1500, right after a tempo change. In SMPTE time
    // neither tempo event affects the speed, so leaving them in a copy that counts by quarters
    // would alter the timing.
    T.Tempo(0, 400000).Note(0, 0, 60, 100, 1000).Tempo(500, 250000).Note(0, 0, 62, 100, 1500).End(0);
    Bytes F = SmfBuilder().Format(0).Division(0xE728).Track(T).Build();
    ASSERT_TRUE(SanitizeMidi(F));
    const test::DecodedFile D = test::DecodeSmf(F);
    std::vector<Decoded> Tempi;
    for (const Decoded& E : D.Events)
        if (E.Status == 0xFF && E.Data[0] == 0x51) Tempi.push_back(E);
    // One quarter of a second of 1000 ticks at 1000 ticks a quarter.
    ASSERT_EQ(Tempi.size(), 1u);
    // 0x0F4240 is 1000000 microseconds a quarter. With 1000 ticks a quarter, one tick still lasts
    // a millisecond.
    EXPECT_EQ(Tempi[0], (Decoded{0, 0, 0xFF, {0x51, 0x0F, 0x42, 0x40}}));
    const std::vector<Decoded> On = OfStatus(D.Events, 0x90);
    ASSERT_EQ(On.size(), 2u);
    EXPECT_EQ(On[0].Tick, 0);
    EXPECT_EQ(On[1].Tick, 1500) << "ticks stay where they were";
}

TEST(SanitizeMidi, AGapTooLongForTheFormatShrinksToTheLongestItHolds)
{
    // Three dropped events, each after the longest delta four bytes hold:
    // their time passes to the note after them, more than a delta can say.
    // Players (and this reader) refuse a longer quantity, so the gap is
    // written as the longest one; the copy reads whole and stays as it is.
    constexpr uint32_t Max = (1u << 28) - 1;
    // The three metas have bodies of the wrong size and are dropped. Their deltas and the note's
    // own add up to 4 * Max, which is cut to Max; the later events keep their distances of 10 and
    // 5 from there.
    TrackBuilder T;
    T.NoteOn(0, 0, 60, 100).Meta(Max, 0x51, {1, 2}).Meta(Max, 0x58, {4}).Meta(Max, 0x59, {1, 2, 3});
    T.NoteOn(Max, 0, 60, 0).NoteOn(10, 0, 62, 100).End(5);
    Bytes F = SmfBuilder().Format(0).Track(T).Build();
    ASSERT_TRUE(SanitizeMidi(F));
    ExpectPlayable(F);
    const std::vector<Decoded> Want = {{0, 0, 0x90, {60, 100}},
                                       {0, Max, 0x90, {60, 0}},
                                       {0, int64_t(Max) + 10, 0x90, {62, 100}},
                                       {0, int64_t(Max) + 15, 0xFF, {0x2F}}};
    EXPECT_EQ(test::DecodeSmf(F).Events, Want);
    Bytes Again = F;
    // False means nothing was left to repair; a shortened gap must not be taken for damage on a
    // second pass.
    EXPECT_FALSE(SanitizeMidi(Again));
    TransposeMidi(F, 1);
    EXPECT_EQ(OfStatus(test::DecodeSmf(F).Events, 0x90)[2].Data, (Bytes{63, 100}));
}

TEST(SanitizeMidi, AQuantityWrittenInFiveBytesIsWrittenAnewInFewer)
{
    // Players read no quantity longer than four bytes and refuse the whole
    // song; this reader stops after five, even when the fifth asks for more.
    auto Format0 = [](const Bytes& Body) { return SmfBuilder().Format(0).Chunk("MTrk", Body).Build(); };
    // Four bytes of 0x80 add only zero groups, so the fifth byte alone gives the value: 3, 0, 2
    // and 5. In the second case the fifth byte is 0x80 too; reading stops there with 0, and the
    // 0x00 after it is the next event's delta.
    const struct {
        const char* Name;
        Bytes Body;
        std::vector<Decoded> Want;
    } Cases[] = {
        {"a text's length",
         {0x00, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x03, 'a', 'b', 'c', 0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00},
         {{0, 0, 0xFF, {0x01, 'a', 'b', 'c'}}, {0, 0, 0x90, {60, 100}}, {0, 0, 0xFF, {0x2F}}}},
        {"a length whose fifth byte asks for more",
         {0x00, 0xFF, 0x7F, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00},
         {{0, 0, 0xFF, {0x7F}}, {0, 0, 0x90, {60, 100}}, {0, 0, 0xFF, {0x2F}}}},
        {"a system exclusive's length",
         {0x00, 0xF0, 0x80, 0x80, 0x80, 0x80, 0x02, 0x7E, 0xF7, 0x05, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00},
         {{0, 0, 0xF0, {0x7E, 0xF7}}, {0, 5, 0x90, {60, 100}}, {0, 5, 0xFF, {0x2F}}}},
        {"a delta",
         {0x80, 0x80, 0x80, 0x80, 0x05, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00},
         {{0, 5, 0x90, {60, 100}}, {0, 5, 0xFF, {0x2F}}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Bytes F = Format0(C.Body);
        ASSERT_TRUE(SanitizeMidi(F));
        ExpectPlayable(F);
        EXPECT_EQ(test::DecodeSmf(F).Events, C.Want);
        Bytes Again = F;
        EXPECT_FALSE(SanitizeMidi(Again));
        TransposeMidi(F, 2);
        EXPECT_EQ(OfStatus(test::DecodeSmf(F).Events, 0x90)[0].Data, (Bytes{62, 100}));
    }
}

TEST(PrepareMidi, TheTranspositionLeavesOtherChunksAsTheyAre)
{
    // A chunk that is not a track may hold bytes that look like one, even
    // one running over the chunks after it: the transposition passes it by
    // its length, as the sanitiser and the player do, and changes neither
    // it nor the headers after it.
    const Bytes Foreign = {'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 60, 100, 0x00, 0x90, 'M', 'T'};
    // The false track inside the foreign chunk claims 12 bytes but only 8 are left, so it reaches
    // over the real track's MTrk letters. A search for those letters would shift keys in the
    // foreign bytes and miss the real note.
    TrackBuilder T;
    T.Note(0, 0, 64, 100, 480).End(0);
    Bytes F = SmfBuilder().Chunk("XFIH", Foreign).Track(T).Build();
    const Bytes Before = F;
    TransposeMidi(F, 3);
    // The foreign body starts at 14 + 8 = 22 and is 16 bytes long. The real track's 8 byte header
    // follows at 38 and ends at 46, the end of the range compared next.
    EXPECT_TRUE(std::equal(Foreign.begin(), Foreign.end(), F.begin() + 22)) << "the foreign chunk is untouched";
    EXPECT_TRUE(std::equal(Before.begin(), Before.begin() + 46, F.begin())) << "and so is every header";
    const std::vector<Decoded> On = OfStatus(test::DecodeSmf(F).Events, 0x90);
    ASSERT_EQ(On.size(), 1u);
    EXPECT_EQ(On[0].Data[0], 67);
}

TEST(SanitizeMidi, ASongOfThreeHundredTracksIsMergedIntoWhatThePlayerHolds)
{
    SmfBuilder S;
    S.Format(1).Division(96);
    for (int I = 0; I < 300; ++I) {
        TrackBuilder T;
        const int Ch = I % 16;
        // The remainders vary start, key and length so that the merged tracks interleave. The
        // velocity runs from 1 to 127 and is never 0, which would turn the note-on into a
        // note-off.
        T.Program(0, Ch, I % 128).Note(uint32_t(I * 7 % 50), Ch, 30 + I % 60, 1 + I % 127, 10 + I % 13).End(3);
        S.Track(T);
    }
    Bytes F = S.Build();
    const std::vector<Decoded> Before = Heard(F);

    ASSERT_TRUE(SanitizeMidi(F));
    ExpectPlayable(F);
    const test::DecodedFile D = test::DecodeSmf(F);
    EXPECT_EQ(D.Tracks, MaxPlayerTracks);
    EXPECT_EQ(Heard(F), Before) << "every event plays at its tick, in the same order";

    // The tracks before the last one are untouched; the last ends once, last.
    const test::DecodedFile Orig = test::DecodeSmf(S.Build());
    auto TrackOf = [](const test::DecodedFile& X, int K) {
        std::vector<Decoded> R;
        for (const Decoded& E : X.Events)
            if (E.Track == K) R.push_back(E);
        return R;
    };
    // Track 125 is the last one kept as it was; tracks 126 to 299 share the final slot.
    EXPECT_EQ(TrackOf(D, 125), TrackOf(Orig, 125));
    const std::vector<Decoded> Last = TrackOf(D, 126);
    // An end of track carried over from one of the merged tracks would cut off the notes behind
    // it.
    EXPECT_EQ(std::count_if(Last.begin(), Last.end(), IsTrackEnd), 1);
    EXPECT_TRUE(IsTrackEnd(Last.back()));
    int64_t LastTick = 0;
    // The merged track must last as long as the longest of those it took in.
    for (const Decoded& E : Orig.Events)
        if (E.Track >= 126) LastTick = std::max(LastTick, E.Tick);
    EXPECT_EQ(Last.back().Tick, LastTick);
}

TEST(PrepareMidi, DamagedSongsFailWithAClearTextAndLeaveNoFile)
{
    test::TempDir Dir;
    struct Case {
        const char* Name;
        Bytes File;
        int Semitones;
        const char* Text;
    };
    TrackBuilder Good;
    Good.Note(0, 0, 60, 100, 480).End(0);
    const Bytes G = Good.Body();
    auto Format0 = [](const Bytes& Body) { return SmfBuilder().Format(0).Chunk("MTrk", Body).Build(); };
    // Lengths reach past the data on purpose: the meta declares 0x20 = 32 bytes with two present,
    // the system exclusive 5 with two present. In the first case five bytes of the track remain,
    // the note-on and the first byte of the two-byte delta 480.
    const std::vector<Case> Cases = {
        {"file cut inside a note", SmfBuilder().Format(0).Track(Good).TruncateTo(14 + 8 + 5).Build(), 0,
         "MIDI troncato"},
        {"meta longer than its track", Format0({0x00, 0xFF, 0x01, 0x20, 'a', 'b'}), 0, "MIDI troncato"},
        {"meta without its type", Format0({0x00, 0xFF}), 0, "MIDI troncato"},
        {"system exclusive longer than its track", Format0({0x00, 0xF0, 0x05, 0x7E, 0xF7}), 0, "MIDI troncato"},
        {"delta cut at the end", Format0({0x00, 0x90, 60, 100, 0x81}), 0, "MIDI troncato"},
        {"data byte before any status", Format0({0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00}), 0, "MIDI senza stato"},
        {"running status across a meta event, transposed",
         Format0({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x00, 0x10, 60, 0, 0x00, 0xFF, 0x2F, 0x00}), 3,
         "Evento MIDI senza stato"},
        {"not a MIDI file, transposed", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 4, 'R', 'M', 'I', 'D', 0, 0, 0, 0}, 2,
         "Intestazione MIDI non valida"},
        {"shorter than a header, transposed", Bytes{'M', 'T', 'h', 'd', 0, 0}, 2, "File MIDI non valido"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Song = Dir.File("bad.mid");
        test::WriteFile(Song, C.File);
        // Taken before the call: this is the name a copy would have received, so it must still be
        // free afterwards.
        const std::string Next = NextCopyName();
        std::string Temp = "stale";
        try {
            PrepareMidi(Song, C.Semitones, Temp);
            ADD_FAILURE() << "no failure";
        } catch (const EKivErrore& E) {
            EXPECT_STREQ(E.what(), C.Text);
        }
        // Temp must be cleared even when the call throws, or the caller might delete or play a
        // file from an earlier song.
        EXPECT_EQ(Temp, "");
        EXPECT_FALSE(fs::exists(Next)) << "a failed preparation leaves no copy";
        EXPECT_EQ(test::ReadFile(Song), C.File);
    }
}

TEST(PrepareMidi, ATrackCutByTheEndOfTheFileIsRepairedAndCanBeTransposed)
{
    // The synthesizer refuses a chunk that runs past the end of the file,
    // even when it was cut between two events.
    test::TempDir Dir;
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 480).Note(0, 0, 64, 100, 480).End(0);
    const Bytes Body = T.Body();
    // Four bytes for the note-on and five for the note-off, whose delta of 480 takes two. The
    // chunk below still declares the length of the whole body.
    const Bytes Cut(Body.begin(), Body.begin() + 9);  // the first note only
    const std::string Song =
        SmfBuilder().Format(0).Chunk("MTrk", Cut, int64_t(Body.size())).Write(Dir.Path() / "cut.mid");

    // The repair alone calls for a copy, so even a shift of 0 returns the copy's path and not the
    // song's.
    for (int Semitones : {0, 5}) {
        SCOPED_TRACE(Semitones);
        CopyGuard Copy;
        EXPECT_EQ(PrepareMidi(Song, Semitones, Copy.Path), Copy.Path);
        const Bytes F = test::ReadFile(Copy.Path);
        ExpectPlayable(F);
        const std::vector<Decoded> On = OfStatus(test::DecodeSmf(F).Events, 0x90);
        ASSERT_EQ(On.size(), 1u);
        EXPECT_EQ(On[0].Data[0], 60 + Semitones);
    }
}

TEST(PrepareMidi, ASongOfMoreThan64MiBIsRefusedAndOneOfExactly64MiBIsRead)
{
    test::TempDir Dir;
    const std::string Big = Dir.File("big.mid");
    test::WriteFile(Big, {});
    fs::resize_file(Big, MaxFileMidi + 1);  // sparse: costs no disk
    std::string Temp;
    try {
        PrepareMidi(Big, 0, Temp);
        ADD_FAILURE() << "no failure";
    } catch (const EKivErrore& E) {
        EXPECT_STREQ(E.what(), "File MIDI troppo grande (limite 64 MB)");
    }

    // The limit itself is allowed. The file is all zeros and has no MIDI header, so this also
    // shows that, without a transposition, such content is handed on under its own path.
    fs::resize_file(Big, MaxFileMidi);
    EXPECT_EQ(PrepareMidi(Big, 0, Temp), Big);
    EXPECT_EQ(Temp, "");
}

TEST(PrepareMidi, AnyCutOrDamageOfASongEndsInACopyThatReadsOrAClearFailure)
{
    TrackBuilder A;
    A.Tempo(0, 500000).Text(0, 0x03, "lead").SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).End(0);
    TrackBuilder B;
    B.RunningStatus(true).Program(0, 0, 5).Note(0, 0, 60, 100, 240).Note(0, 0, 62, 90, 240).Cc(0, 0, 7, 90);
    B.Bend(10, 0, 9000).Note(0, 9, 38, 100, 100).End(0);
    const Bytes Good = SmfBuilder().Track(A).Track(B).Build();

    // The fixed seed makes each run try the same damage, so a failure can be repeated.
    std::mt19937 Rng(12345);
    std::vector<Bytes> Inputs;
    // Every proper prefix of the song, from the empty file to one byte short of whole.
    for (size_t N = 0; N < Good.size(); ++N) Inputs.emplace_back(Good.begin(), Good.begin() + N);
    for (int I = 0; I < 3000; ++I) {
        Bytes F = Good;
        // Only bytes behind the 14 byte header are overwritten, so these inputs get past the
        // header check and exercise the track reader. The same position may be drawn twice.
        for (int K = 0; K < 3; ++K) F[14 + Rng() % (F.size() - 14)] = uint8_t(Rng());
        Inputs.push_back(std::move(F));
    }
    for (const Bytes& In : Inputs)
        for (int Semitones : {0, 4}) {
            Bytes F = In;
            // Only EKivErrore counts as an answer; another exception type leaves the loop and
            // fails the test.
            try {
                const bool Changed = SanitizeMidi(F);
                if (Semitones) TransposeMidi(F, Semitones);
                // Unchanged input may be shorter than a header, so the fields at 10 and 12 are
                // read only after a repair.
                if (Changed) {
                    SCOPED_TRACE(testing::PrintToString(In));
                    EXPECT_EQ(HeaderLength(F), 6u);
                    EXPECT_LE(LeggiBE16(&F[10]), MaxPlayerTracks);
                    EXPECT_EQ(LeggiBE16(&F[12]) & 0x8000, 0);
                }
            } catch (const EKivErrore&) {
                // A clear failure is an answer too.
            }
        }
}

TEST(Vlq, WritesAsManyGroupsAsTheValueNeeds)
{
    // Each byte carries 7 bits, and the top bit says that more follow. 128 is one group of 1 and
    // one of 0, hence 81 00; 2^28 is the first value to need a fifth byte.
    const std::vector<std::pair<uint64_t, Bytes>> Cases = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0x10000000, {0x81, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto& [Value, Want] : Cases) {
        Bytes Out;
        WriteVlq(Out, Value);
        EXPECT_EQ(Out, Want) << Value;
        size_t Pos = 0;
        // Reading back must also stop exactly at the end, since the next event would start there.
        EXPECT_EQ(ReadVlqUnlimited(Out, Pos, Out.size()), Value);
        EXPECT_EQ(Pos, Out.size());
    }
    // The sanitiser's reader stops after five bytes.
    const Bytes Long = {0x81, 0x80, 0x80, 0x80, 0x80, 0x00};
    size_t Pos = 0;
    // The six bytes spell 2^35. Stopping after five gives 2^28 and leaves the last byte unread.
    EXPECT_EQ(ReadVlq(Long, Pos, Long.size()), uint64_t(1) << 28);
    EXPECT_EQ(Pos, 5u);
}

} // namespace
} // namespace kiv
