/*
 * Exercises two MIDI exports that merge a song into one format 0 track: the balanced export, which
 * lowers channel volumes, and the drum context, which adapts velocities. Songs are built in
 * memory, exported, decoded again and compared with MergedSong or with the notes of one channel.
 * The processed copy and the first-note lookup come at the end. Some calls write to the folder
 * given by CartellaTemp, outside the TempDir, so the drum context files made there are removed
 * through Cleanup.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/kiv_player_midiaudiobalance.h"
#include "model/kiv_player_comune.h"
#include "platform/kiv_player_sistema.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Decoded;
using test::SmfBuilder;
using test::TrackBuilder;

constexpr std::array<double, 16> Zero{};
constexpr int Seg = 8 * 480;  // one balance segment at 480 ticks a quarter

// In a meta event, status 0xFF, Data begins with the meta type, and 0x2F is end of track; the
// empty check guards that first byte.
bool IsTrackEnd(const Decoded& D) { return D.Status == 0xFF && !D.Data.empty() && D.Data[0] == 0x2F; }

// The song as one track: every event in time order (earlier tracks first at
// equal ticks) and one end of track at the last tick.
std::vector<Decoded> MergedSong(const Bytes& File)
{
    std::vector<Decoded> R;
    int64_t Last = 0;
    for (Decoded D : test::SortedByTime(test::DecodeSmf(File).Events)) {
        // The last tick is taken before ends of track are dropped, because a track may end after
        // its last event. In the first merge test below, track A ends at tick 2000 while the last
        // note ends at 1210, so the single end belongs at 2000.
        Last = std::max(Last, D.Tick);
        if (IsTrackEnd(D)) continue;
        D.Track = 0;
        R.push_back(std::move(D));
    }
    R.push_back({0, Last, 0xFF, {0x2F}});
    return R;
}

// A note-on with velocity 0 is a note-off in MIDI, so it is left out and does not appear as a zero
// in Velocities.
std::vector<Decoded> Notes(const std::vector<Decoded>& Ev, int Channel)
{
    std::vector<Decoded> R;
    for (const Decoded& D : Ev)
        if (D.Status == (0x90 | Channel) && D.Data[1] > 0) R.push_back(D);
    return R;
}

std::vector<int> Velocities(const std::vector<Decoded>& Ev, int Channel)
{
    std::vector<int> R;
    for (const Decoded& D : Notes(Ev, Channel)) R.push_back(D.Data[1]);
    return R;
}

// A unique file stem, so that tests sharing the private folder never meet.
std::string UniqueStem()
{
    std::random_device Rd;
    return "kivtest_" + std::to_string(IdProcesso()) + "_" + std::to_string(Rd());
}

struct Cleanup {
    std::vector<std::string> Paths;
    ~Cleanup()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code Ec;
        for (const std::string& P : Paths)
            if (!P.empty()) fs::remove(P, Ec);
    }
};

// Three notes per segment on each of Channels, at Velocity(segment).
template <typename F>
void ThreeNotesPerSegment(TrackBuilder& T, int Channel, int Segments, F Velocity, int64_t Start = 0)
{
    // Deltas count from the previous event, so Now remembers where the last note ended. Notes
    // start two beats apart: in segment 0 they fall at 0, 960 and 1920, and segment 1 begins at
    // 3840, a delta of 1440 after the note that ended at 2400. The builder must still be at tick 0
    // on entry, and its track is closed on return, so callers add nothing after it.
    int64_t Now = 0;
    for (int S = 0; S < Segments; ++S)
        for (int K = 0; K < 3; ++K) {
            const int64_t At = Start + int64_t(S) * Seg + K * 960;
            T.Note(uint32_t(At - Now), Channel, 60 + Channel, Velocity(S), 480);
            Now = At + 480;
        }
    T.End(0);
}

TEST(BalancedExport, NeverWritesOverItsOwnSource)
{
    test::TempDir Dir;
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 480).End(0);
    const std::string Song = SmfBuilder().Track(T).Write(Dir.Path() / "song.mid");
    const Bytes Before = test::ReadFile(Song);
    fs::create_symlink(Song, Dir.Path() / "link.mid");
    std::array<double, 16> Gains{};
    Gains[0] = -6;

    // Three spellings of one file: the plain path, one with a dot folder in it and a symbolic
    // link. Comparing path strings would miss the last two, and opening any of them for writing
    // would destroy the song.
    for (const std::string& Dst : {Song, (Dir.Path() / "." / "song.mid").string(), Dir.File("link.mid")}) {
        SCOPED_TRACE(Dst);
        EXPECT_FALSE(EsportaMidiBilanciato(Song, Dst, Gains));
        EXPECT_FALSE(EsportaMidiContestoBatteria(Song, Dst, Gains, -1, Song));
        EXPECT_EQ(test::ReadFile(Song), Before);
    }
    EXPECT_FALSE(EsportaMidiBilanciato(Dir.File("missing.mid"), Dir.File("out.mid"), Gains));
    EXPECT_FALSE(fs::exists(Dir.File("out.mid")));
}

TEST(BalancedExport, WithoutGainsTheSongIsOnlyMergedIntoOneTrack)
{
    test::TempDir Dir;
    TrackBuilder A;
    A.Tempo(0, 600000).Text(0, 0x05, "la").Note(100, 0, 60, 100, 400).End(1500);
    TrackBuilder B;
    B.Program(0, 1, 33).Note(0, 1, 40, 90, 1000).Cc(0, 1, 7, 80).Note(200, 9, 36, 100, 10).End(10);
    // The second division has its top bit set, which means SMPTE time: 0xE7 is -25, for 25 frames
    // a second, and 0x28 is 40 ticks a frame. The export writes 480 for it and keeps the tick
    // numbers as they are.
    for (uint16_t Division : {uint16_t(192), uint16_t(0xE728)}) {
        SCOPED_TRACE(Division);
        const Bytes Src = SmfBuilder().Format(1).Division(Division).Track(A).Track(B).Build();
        test::WriteFile(Dir.File("src.mid"), Src);
        // An ordinary destination that already exists is replaced, unlike in the drum context
        // export, which throws.
        test::WriteFile(Dir.File("out.mid"), {'o', 'l', 'd'});

        ASSERT_TRUE(EsportaMidiBilanciato(Dir.File("src.mid"), Dir.File("out.mid"), Zero));
        const test::DecodedFile Out = test::DecodeSmfFile(Dir.File("out.mid"));
        EXPECT_EQ(Out.Format, 0);
        EXPECT_EQ(Out.Tracks, 1);
        EXPECT_EQ(Out.Division, Division & 0x8000 ? 480 : Division);
        EXPECT_EQ(Out.Events, MergedSong(Src));
    }
}

// Play counts on it: with no channel to turn down, balancing the drum
// context again writes the very same file, so its copy already is the
// balanced export.
TEST(BalancedExport, OfTheDrumContextWithNothingToTurnDownIsThatFileByteForByte)
{
    test::TempDir Dir;
    Cleanup Files;
    TrackBuilder A;
    A.Tempo(0, 600000).TimeSig(0, 3, 2).Text(0, 0x05, "la").SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    A.Program(0, 0, 48).Cc(0, 0, 7, 90).Note(0, 0, 60, 100, 400).Bend(10, 0, 9000).Note(0, 0, 62, 80, 1000);
    A.Channel(0, 0xD0, {40}).Channel(0, 0xA0, {62, 30}).NoteOn(0, 0, 64, 70).NoteOff(300, 0, 64, 40).End(4 * Seg);
    TrackBuilder B;
    B.RunningStatus(true);
    ThreeNotesPerSegment(B, 9, 4, [](int S) { return 40 + 20 * S; });
    TrackBuilder C;
    C.Program(0, 3, 0);
    ThreeNotesPerSegment(C, 3, 4, [](int S) { return 100 - 10 * S; }, Seg);
    std::array<double, 16> Uniform;  // every channel as loud as the loudest
    Uniform.fill(2.0);
    for (uint16_t Division : {uint16_t(480), uint16_t(0xE728)}) {
        SCOPED_TRACE(Division);
        const std::string Song =
            SmfBuilder().Format(1).Division(Division).Track(A).Track(B).Track(C).Write(Dir.File("song.mid"));
        std::string Ctx;
        ASSERT_TRUE(EsportaContestoBatteriaTemp(Song, Zero, 3, Song, Ctx));
        Files.Paths.push_back(Ctx);
        // Equal gains leave no channel below the loudest, so they count as nothing to apply, just
        // like zeros; further down, 1.5 against 2 on channel 3 is enough to change that.
        for (const std::array<double, 16>& Gains : {Zero, Uniform}) {
            EXPECT_FALSE(GuadagniDaApplicare(Gains));
            ASSERT_TRUE(EsportaMidiBilanciato(Ctx, Dir.File("balanced.mid"), Gains));
            EXPECT_EQ(test::ReadFile(Dir.File("balanced.mid")), test::ReadFile(Ctx));
        }
    }
    std::array<double, 16> OneDown = Uniform;
    OneDown[3] = 1.5;
    EXPECT_TRUE(GuadagniDaApplicare(OneDown));
}

TEST(BalancedExport, ChannelGainsBecomeChannelVolumesThatOnlyGoDown)
{
    test::TempDir Dir;
    const Bytes GmOn = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 100)
        .Note(0, 1, 62, 100, 100)
        .SysEx(760, GmOn)
        .Note(200, 1, 64, 100, 100)
        .Cc(0, 2, 7, 100)
        .Note(0, 2, 65, 100, 100)
        .Cc(0, 2, 7, 0)
        .Note(0, 3, 67, 100, 100)
        .End(0);
    const std::string Src = SmfBuilder().Format(0).Track(T).Write(Dir.Path() / "src.mid");
    auto Volumes = [](const std::vector<Decoded>& Ev, int Ch) {
        std::vector<std::pair<int64_t, int>> R;
        for (size_t I = 0; I < Ev.size(); ++I)
            if (Ev[I].Status == (0xB0 | Ch) && Ev[I].Data[0] == 7) R.push_back({Ev[I].Tick, Ev[I].Data[1]});
        return R;
    };
    using V = std::vector<std::pair<int64_t, int>>;

    // Channels 1 and 2 at -6 dB: nearest(10^(-6/40) * 100) = 71.
    std::array<double, 16> Gains{};
    Gains[1] = -6;
    Gains[2] = -6;
    ASSERT_TRUE(EsportaMidiBilanciato(Src, Dir.File("a.mid"), Gains));
    std::vector<Decoded> Ev = test::DecodeSmfFile(Dir.File("a.mid")).Events;
    // Channel 1 has no volume of its own, so it starts from the default of 100 and gets one before
    // its first note, then another after the reset at tick 960 has undone it. Channel 2 already
    // writes volumes, and those are scaled in place: 100 becomes 71 and 0 stays 0.
    EXPECT_EQ(Volumes(Ev, 0), V{});
    EXPECT_EQ(Volumes(Ev, 1), (V{{100, 71}, {1160, 71}})) << "again after the General MIDI reset";
    EXPECT_EQ(Volumes(Ev, 2), (V{{1260, 71}, {1360, 0}})) << "its own volumes scaled, none added";
    for (size_t I = 0; I + 1 < Ev.size(); ++I) {
        if (Ev[I].Status == 0xB1) {
            EXPECT_EQ(Ev[I + 1].Status, 0x91) << "the volume comes just before the note";
        }
    }

    // The loudest finite gain is the reference; gains that are not finite
    // leave their channel alone.
    Gains.fill(0);
    Gains[0] = std::numeric_limits<double>::quiet_NaN();
    // Channel 1 at +3 dB becomes the reference and gets no volume, since boosts are not written.
    // Channel 2 at 0 is then 3 dB below it: 10^(-3/40) * 100 = 84.1, written as 84.
    Gains[1] = 3;
    Gains[3] = std::numeric_limits<double>::infinity();
    ASSERT_TRUE(EsportaMidiBilanciato(Src, Dir.File("b.mid"), Gains));
    Ev = test::DecodeSmfFile(Dir.File("b.mid")).Events;
    EXPECT_EQ(Volumes(Ev, 0), V{});
    EXPECT_EQ(Volumes(Ev, 1), V{});
    EXPECT_EQ(Volumes(Ev, 2), (V{{1260, 84}, {1360, 0}}));
    EXPECT_EQ(Volumes(Ev, 3), V{});
}

TEST(DrumContext, DrumsFollowTheLoudnessOfEachSectionButNotOfTheMelody)
{
    test::TempDir Dir;
    SmfBuilder S;
    S.Format(1);
    for (int Ch : {0, 1, 2}) {
        TrackBuilder T;
        ThreeNotesPerSegment(T, Ch, 4, [](int Sg) { return Sg < 2 ? 100 : 50; });
        S.Track(T);
    }
    TrackBuilder Melody;  // loud, but the guide is left out of the measure
    // Counting this melody would raise the level of the last two segments and hide part of the
    // drop that the drums should follow.
    ThreeNotesPerSegment(Melody, 4, 2, [](int) { return 127; }, 2 * Seg);
    S.Track(Melody);
    TrackBuilder Drums;
    for (int Sg = 0; Sg < 4; ++Sg) Drums.Note(Sg == 0 ? 0 : Seg - 10, 9, 36, 80, 10);
    S.Track(Drums.End(0));
    const std::string Src = S.Write(Dir.Path() / "src.mid");

    ASSERT_TRUE(EsportaMidiContestoBatteria(Src, Dir.File("ctx.mid"), Zero, 4, Src));
    const test::DecodedFile Out = test::DecodeSmfFile(Dir.File("ctx.mid"));
    EXPECT_EQ(Out.Format, 0);
    // Deviations of +-3.6 dB, clamped to 3 and smoothed: +3, +1.5, -1.5, -3.
    EXPECT_EQ(Velocities(Out.Events, 9), (std::vector<int>{95, 87, 73, 67}));
    EXPECT_EQ(Velocities(Out.Events, 0), (std::vector<int>{100, 100, 100, 100, 100, 100, 50, 50, 50, 50, 50, 50}));
    for (const Decoded& D : Out.Events) EXPECT_NE(D.Status & 0xF0, 0xB0) << "no volume is written";
}

TEST(DrumContext, StringsAreSoftenedUntilTheMelodyEnters)
{
    test::TempDir Dir;
    auto Song = [](int64_t MelodyStart) {
        SmfBuilder S;
        S.Format(1);
        for (int Ch : {0, 1}) {
            TrackBuilder T;
            ThreeNotesPerSegment(T, Ch, 4, [](int) { return 100; });
            S.Track(T);
        }
        TrackBuilder Strings;
        // Program 48, counted from zero, is a General MIDI string ensemble.
        Strings.Program(0, 2, 48);
        ThreeNotesPerSegment(Strings, 2, 4, [](int) { return 127; });
        S.Track(Strings);
        TrackBuilder Melody;
        Melody.Note(uint32_t(MelodyStart), 3, 72, 100, 480).End(0);
        return S.Track(Melody).Build();
    };

    // The strings stand 4.15 dB above the others: they come down to their
    // level, easing back over the last four beats before the melody.
    test::WriteFile(Dir.File("late.mid"), Song(2 * Seg + 2880));
    ASSERT_TRUE(EsportaMidiContestoBatteria(Dir.File("late.mid"), Dir.File("late_ctx.mid"), Zero, 3,
                                            Dir.File("late.mid")));
    EXPECT_EQ(Velocities(test::DecodeSmfFile(Dir.File("late_ctx.mid")).Events, 2),
              (std::vector<int>{100, 100, 100, 100, 100, 100, 100, 100, 113, 127, 127, 127}));

    // A melody within the first eight beats: nothing is softened, and the
    // file is the merged song.
    test::WriteFile(Dir.File("early.mid"), Song(Seg));
    ASSERT_TRUE(EsportaMidiContestoBatteria(Dir.File("early.mid"), Dir.File("early_ctx.mid"), Zero, 3,
                                            Dir.File("early.mid")));
    EXPECT_EQ(test::DecodeSmfFile(Dir.File("early_ctx.mid")).Events, MergedSong(Song(Seg)));
}

TEST(DrumContext, ASongWithoutMeasurableSectionsIsOnlyMerged)
{
    test::TempDir Dir;
    struct Case {
        const char* Name;
        int Channels, Segments;
    };
    // Each case falls short in one respect: three channels but two segments, or five segments but
    // two channels. Velocities climb by 20 a segment, so there would be loudness changes to follow
    // if the sections were measured.
    for (const Case& C : {Case{"two segments", 3, 2}, Case{"two channels", 2, 5}}) {
        SCOPED_TRACE(C.Name);
        SmfBuilder S;
        for (int Ch = 0; Ch < C.Channels; ++Ch) {
            TrackBuilder T;
            ThreeNotesPerSegment(T, Ch, C.Segments, [](int Sg) { return 40 + 20 * Sg; });
            S.Track(T);
        }
        TrackBuilder Drums;
        Drums.Note(0, 9, 36, 80, 10).End(0);
        const Bytes Src = S.Track(Drums).Build();
        test::WriteFile(Dir.File("src.mid"), Src);
        // The drum context export refuses to replace a file, so the result of the previous case
        // has to go first; removing a missing file is no error.
        fs::remove(Dir.File("ctx.mid"));
        ASSERT_TRUE(EsportaMidiContestoBatteria(Dir.File("src.mid"), Dir.File("ctx.mid"), Zero, -1, ""));
        EXPECT_EQ(test::DecodeSmfFile(Dir.File("ctx.mid")).Events, MergedSong(Src));
    }
}

TEST(DrumContext, TheFileGoesToThePrivateFolderAndNeverOverAnyExistingFile)
{
    test::TempDir Dir;
    const std::string Stem = UniqueStem();
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 480).Note(0, 9, 36, 90, 10).End(0);
    const std::string Song = SmfBuilder().Track(T).Write(Dir.Path() / (Stem + ".mid"));
    const std::string Beside = Dir.File(Stem + "_drumctx.mid");
    test::WriteFile(Beside, {'u', 's', 'e', 'r'});
    Cleanup Made;

    std::string First, Second;
    ASSERT_TRUE(EsportaContestoBatteriaTemp(Song, Zero, -1, Song, First));
    Made.Paths.push_back(First);
    // The exact names can be checked only because the random stem leaves both free in this shared
    // folder; the second export finds the first name taken and moves on to _2.
    EXPECT_EQ(First, (CartellaTemp() / (Stem + "_drumctx.mid")).string());
    EXPECT_EQ(test::DecodeSmfFile(First).Format, 0);
    const Bytes FirstBytes = test::ReadFile(First);

    ASSERT_TRUE(EsportaContestoBatteriaTemp(Song, Zero, -1, Song, Second));
    Made.Paths.push_back(Second);
    EXPECT_EQ(Second, (CartellaTemp() / (Stem + "_drumctx_2.mid")).string());
    EXPECT_EQ(test::ReadFile(First), FirstBytes) << "a taken name is never written over";

    // Even asked to, the export does not replace the user's file beside the song.
    EXPECT_THROW(EsportaMidiContestoBatteria(Song, Beside, Zero, -1, Song), EKivErrore);
    EXPECT_EQ(test::ReadFile(Beside), (Bytes{'u', 's', 'e', 'r'}));

    // A source that cannot be loaded: false and no file.
    std::string None = "stale";
    test::WriteFile(Dir.File(Stem + "x.mid"), {'j', 'u', 'n', 'k'});
    EXPECT_FALSE(EsportaContestoBatteriaTemp(Dir.File(Stem + "x.mid"), Zero, -1, "", None));
    // A failed export clears the output path, so a caller cannot go on with a name from an earlier
    // song.
    EXPECT_EQ(None, "");
    EXPECT_FALSE(fs::exists(CartellaTemp() / (Stem + "x_drumctx.mid")));
}

TEST(ProcessedCopy, KeepsTheLastSongAndNeverEmptiesItself)
{
    test::TempDir Dir;
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 480).End(0);
    const std::string Song = SmfBuilder().Track(T).Write(Dir.Path() / "My Song.mid");
    const Bytes SongBytes = test::ReadFile(Song);
    const std::string Copy = LastProcessedMidiPath();
    EXPECT_EQ(Copy, (CartellaTemp() / "kiv_ultimo_elaborato.mid").string());

    EXPECT_TRUE(SaveProcessedCopy(Song, Song));
    EXPECT_EQ(LastProcessedName(), "My Song_elaborato.mid");
    EXPECT_EQ(test::ReadFile(Copy), SongBytes);

    // Copying the file onto itself could empty it, because opening the destination for writing
    // truncates it before anything is read. Both spellings must report success and leave the bytes
    // alone.
    for (const std::string& Self : {Copy, (CartellaTemp() / "." / "kiv_ultimo_elaborato.mid").string()}) {
        EXPECT_TRUE(SaveProcessedCopy(Self, Song));
        EXPECT_EQ(test::ReadFile(Copy), SongBytes) << Self;
    }
    EXPECT_FALSE(SaveProcessedCopy(Dir.File("missing.mid"), Dir.File("other.kar")));
    // The name comes from the second argument, with its extension dropped, and it changes even
    // though the copy failed.
    EXPECT_EQ(LastProcessedName(), "other_elaborato.mid");
}

TEST(FirstNoteOfChannel, IsTheEarliestSoundingNoteInAnyTrack)
{
    test::TempDir Dir;
    TrackBuilder A;
    // The note-on at tick 100 has velocity 0 and does not sound. The first real note of track A
    // comes at 1000, so stopping at the first track with a match would give 1000, not 500.
    A.NoteOn(100, 2, 60, 0).Note(900, 2, 60, 100, 10).Note(0, 9, 36, 100, 10).End(0);
    TrackBuilder B;
    B.Note(500, 2, 62, 80, 10).End(0);
    const std::string Song = SmfBuilder().Track(A).Track(B).Write(Dir.Path() / "s.mid");
    EXPECT_EQ(PrimaNotaCanale(Song, 2), 500);
    EXPECT_EQ(PrimaNotaCanale(Song, 9), -1) << "never the drum channel";
    EXPECT_EQ(PrimaNotaCanale(Song, 3), -1);
    EXPECT_EQ(PrimaNotaCanale(Song, 16), -1);
    EXPECT_EQ(PrimaNotaCanale(Song, -1), -1);
    EXPECT_EQ(PrimaNotaCanale("", 2), -1);
    EXPECT_EQ(PrimaNotaCanale(Dir.File("missing.mid"), 2), -1);
}

} // namespace
} // namespace kiv
