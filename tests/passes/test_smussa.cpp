// The controller smoothing pass, as a file-to-file function on songs built
// in code. It names its own output ("smooth_", NomeFileTemp) and keeps it
// only when it inserted something.
#include <gtest/gtest.h>

#include <filesystem>

#include "passes/kiv_player_smussa.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

DecodedFile Smooth(const std::string& In)
{ return DecodeOwnOutput(&SmussaControlli, In, "smooth_"); }

// The controller events (channel, controller, tick, value) of the file, in order.
struct Cc {
    int Ch, Controller;
    int64_t Tick;
    int Value;
    bool operator==(const Cc&) const = default;
};
std::ostream& operator<<(std::ostream& Os, const Cc& C)
{
    return Os << "ch" << C.Ch << " cc" << C.Controller << " @" << C.Tick << "=" << C.Value;
}
std::vector<Cc> Controllers(const DecodedFile& F)
{
    std::vector<Cc> R;
    for (const Decoded& D : F.Events)
        if ((D.Status & 0xF0) == 0xB0) R.push_back({D.Status & 0x0F, D.Data[0], D.Tick, D.Data[1]});
    return R;
}

} // namespace

TEST(ControllerSmoothing, VolumeJumpBecomesARampAheadOfEventsAtTheSameTick)
{
    // 100 -> 40 one beat later at division 480: a step of 20 ticks, 23 events
    // at 20, 40 .. 460, values 100 + round(-60 m / 24) with halves to even.
    TempDir D;
    TrackBuilder T;
    T.Cc(0, 0, 7, 100).NoteOn(40, 0, 60, 90).Cc(440, 0, 7, 40).NoteOff(0, 0, 60).End(0);
    const auto F = Smooth(SmfBuilder().Track(T).Write(D.File("r.mid")));

    const int Values[] = {98, 95, 92, 90, 88, 85, 82, 80, 78, 75, 72, 70,
                          68, 65, 62, 60, 58, 55, 52, 50, 48, 45, 42};
    std::vector<Cc> Expected = {{0, 7, 0, 100}};
    for (int M = 1; M <= 23; ++M) Expected.push_back({0, 7, 20 * M, Values[M - 1]});
    Expected.push_back({0, 7, 480, 40});
    EXPECT_EQ(Controllers(F), Expected);

    // The ramp's controller at tick 40 comes before the note read there.
    ASSERT_GE(F.Events.size(), 4u);
    EXPECT_EQ(F.Events[2], (Decoded{0, 40, 0xB0, {7, 95}}));
    EXPECT_EQ(F.Events[3], (Decoded{0, 40, 0x90, {60, 90}}));
}

TEST(ControllerSmoothing, WhichJumpsGetARamp)
{
    struct Case {
        const char* What;
        uint16_t Division;
        int From, To;
        uint32_t Distance;
        size_t Inserted;  // 0: the pass gives False and no file
    } Cases[] = {
        {"three beats away", 480, 100, 40, 1440, 59},
        {"more than three beats away", 480, 100, 40, 1441, 0},
        {"a change of 1", 480, 100, 101, 240, 0},
        {"a change of 2", 480, 100, 102, 240, 1},
        {"too close for one step (30 div 20 - 1 = 0)", 480, 100, 40, 30, 0},
        {"two steps apart", 480, 100, 40, 40, 1},
        {"at the same tick", 480, 0, 127, 0, 0},
        {"division 12: a step of 1 tick", 12, 0, 100, 36, 35},
        {"division 12, upwards by 3", 12, 10, 13, 36, 2},
    };
    TempDir D;
    for (const Case& C : Cases) {
        TrackBuilder T;
        T.Cc(0, 3, 11, C.From).Cc(C.Distance, 3, 11, C.To).End(0);
        const std::string In = SmfBuilder().Division(C.Division).Track(T).Write(D.File("w.mid"));
        if (C.Inserted == 0) {
            std::string Out;
            EXPECT_FALSE(SmussaControlli(In, Out)) << C.What;
            EXPECT_FALSE(std::filesystem::exists(Out)) << C.What;
            continue;
        }
        const auto Got = Controllers(Smooth(In));
        ASSERT_EQ(Got.size(), C.Inserted + 2) << C.What;
        // Strictly between the two read events, moving one way, the second kept.
        for (size_t I = 1; I + 1 < Got.size(); ++I) {
            EXPECT_GT(Got[I].Tick, Got[I - 1].Tick) << C.What;
            EXPECT_EQ(Got[I].Value > Got[I - 1].Value, C.To > C.From) << C.What;
        }
        EXPECT_EQ(Got.back(), (Cc{3, 11, int64_t(C.Distance), C.To})) << C.What;
    }
}

TEST(ControllerSmoothing, EachChannelAndControllerHasItsOwnHistoryWithinATrack)
{
    // CC 7 and CC 11 are followed apart (a CC 11 between two CC 7 does not
    // break the CC 7 ramp); channel 10 and other controllers are never
    // smoothed; a ramp never spans two tracks.
    TempDir D;
    TrackBuilder A, B;
    A.Cc(0, 0, 7, 100).Cc(0, 9, 7, 100).Cc(0, 0, 10, 0).Cc(0, 1, 7, 10);
    A.Cc(10, 0, 11, 50);
    A.Cc(50, 0, 7, 97).Cc(0, 9, 7, 0).Cc(0, 0, 10, 127);  // tick 60
    A.End(0);
    B.Cc(480, 1, 7, 120).End(0);  // the channel's last CC 7 was in the other track
    const auto F = Smooth(SmfBuilder().Track(A).Track(B).Write(D.File("h.mid")));
    std::vector<Cc> Got = Controllers(F);
    const std::vector<Cc> Expected = {
        {0, 7, 0, 100}, {9, 7, 0, 100}, {0, 10, 0, 0}, {1, 7, 0, 10},
        {0, 11, 10, 50},
        {0, 7, 20, 99}, {0, 7, 40, 98},  // 3 steps of 20: two between
        {0, 7, 60, 97}, {9, 7, 60, 0}, {0, 10, 60, 127},
        {1, 7, 480, 120},
    };
    EXPECT_EQ(Got, Expected);
}

TEST(ControllerSmoothing, LayoutIsKept)
{
    TempDir D;
    TrackBuilder A, B;
    A.Tempo(0, 500000).End(0);
    B.Cc(0, 2, 7, 0).Cc(96, 2, 7, 4).End(0);
    const std::string In =
        SmfBuilder().Format(1).Division(96).Track(A).Chunk("XFIH", {1, 2, 3}).Track(B).Write(D.File("l.mid"));
    std::string Out;
    ASSERT_TRUE(SmussaControlli(In, Out));
    const Bytes Got = ReadFile(Out);
    std::filesystem::remove(Out);

    TrackBuilder B2;
    B2.Cc(0, 2, 7, 0).Cc(24, 2, 7, 1).Cc(24, 2, 7, 2).Cc(24, 2, 7, 3).Cc(24, 2, 7, 4).End(0);  // steps of 96 div 24
    EXPECT_EQ(Got, SmfBuilder().Format(1).Division(96).Track(A).Chunk("XFIH", {1, 2, 3}).Track(B2).Build());
}

TEST(ControllerSmoothing, BadDivisionOrInputGivesFalseAndNoFile)
{
    TempDir D;
    TrackBuilder T;
    T.Cc(0, 0, 7, 100).Cc(480, 0, 7, 0).End(0);
    const std::string Zero = SmfBuilder().Division(0).Track(T).Write(D.File("0.mid"));
    const std::string Smpte = SmfBuilder().Division(0x8000).Track(T).Write(D.File("s.mid"));
    const std::string Short = SmfBuilder().DeclaredTracks(2).Track(T).Write(D.File("short.mid"));
    WriteFile(D.File("x.mid"), Bytes(20, 'x'));
    for (const std::string& Bad : {Zero, Smpte, Short, D.File("x.mid"), D.File("none.mid")}) {
        std::string Out;
        EXPECT_FALSE(SmussaControlli(Bad, Out)) << Bad;
        EXPECT_FALSE(Out.empty() || std::filesystem::exists(Out)) << Bad;
    }
}
