// Guitar pitch-bend clean-up on tracks built in memory: only bend values
// change, never the events themselves.
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_bendchitarra.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// A 14-bit bend runs from 0 to 16383 with its centre here, so offsets in the tables must stay
// within -8192..8191. At range 2 one semitone is 4096 steps, at range 12 about 683.
constexpr int C = 8192;

// Reads channel 0 only, in array order, as signed distances from the centre, so results compare
// directly with the offsets fed in.
std::vector<int> Offsets(const TArrayEventi& T)
{
    std::vector<int> R;
    for (const BendLetto& B : BendDi(T, 0)) R.push_back(B.Value - C);
    return R;
}

} // namespace

// The limit follows the bend range: at range 12, 3.5 semitones are 3.5 / 12 x 8192 = 2389.3, so a
// peak of 2389 stays and 2390 goes. At range 2 a full bend reaches only two semitones. One peak
// over the limit centres its whole gesture.
TEST(GuitarBendCleanUp, GesturesDeeperThanThreeAndAHalfSemitonesAreCentred)
{
    struct Case {
        const char* What;
        // 0 writes no RPN events, which leaves the channel at the default range of 2.
        int Range;
        std::vector<std::pair<int64_t, int>> In;
        std::vector<int> Out;
    } Cases[] = {
        {"range 2 never qualifies", 0, {{10, 8000}, {20, 0}}, {8000, 0}},
        {"range 12, 2390 is above 3.5 semitones", 12, {{10, 1000}, {20, 2390}, {30, 50}}, {0, 0, 50}},
        {"range 12, 2389 stays", 12, {{10, 1000}, {20, 2389}, {30, 50}}, {1000, 2389, 50}},
        {"a sign change splits the gesture", 12, {{10, 3000}, {20, -500}}, {0, -500}},
        {"a bend within 100 splits and stays", 12, {{10, 3000}, {20, 100}, {30, 2000}}, {0, 100, 2000}},
    };
    for (const Case& K : Cases) {
        Traccia T;
        if (K.Range) T.Range(0, 0, K.Range);
        for (auto [Tick, Off] : K.In) T.Bend(Tick, 0, C + Off);
        TArrayEventi Ev = T.Eventi();
        TogliBendEccessivi(Ev, Maschera({0}));
        EXPECT_EQ(Offsets(Ev), K.Out) << K.What;
    }
}

TEST(GuitarBendCleanUp, ARangeChangeInsideAnOpenGestureAppliesToAllOfIt)
{
    Traccia T;
    // At range 12 the peak of 2400 is 3.52 semitones, just over the limit; at the range of 2 in
    // force when the gesture opened it would be 0.59, and both bends would stay.
    T.Bend(10, 0, C + 2000).Range(15, 0, 12).Bend(20, 0, C + 2400);
    TArrayEventi Ev = T.Eventi();
    TogliBendEccessivi(Ev, Maschera({0}));
    EXPECT_EQ(Offsets(Ev), (std::vector<int>{0, 0}));
    // 101 = 0 then 100 = 1 selects another parameter: the range stays 2.
    Traccia U;
    // At range 12 this bend would be 11.7 semitones and be centred; at range 2 it is 1.95 and
    // stays.
    U.Cc(0, 0, 101, 0).Cc(0, 0, 100, 1).Cc(0, 0, 6, 12).Bend(10, 0, C + 8000);
    Ev = U.Eventi();
    TogliBendEccessivi(Ev, Maschera({0}));
    EXPECT_EQ(Offsets(Ev), (std::vector<int>{8000}));
}

// A quarter semitone is 1024 steps at range 2 and 170.7 at range 12, hence the pairs 1024/1025 and
// 170/171. Here a sign change does not split a gesture: 900 alone would be centred, but it stays
// because it shares a gesture with -1100.
TEST(GuitarBendCleanUp, GesturesWithinAQuarterSemitoneAreCentred)
{
    struct Case {
        const char* What;
        int Range;
        std::vector<std::pair<int64_t, int>> In;
        std::vector<int> Out;
    } Cases[] = {
        {"peak 1024 at range 2", 0, {{10, 500}, {20, 1024}, {30, 0}}, {0, 0, 0}},
        {"peak 1025 stays", 0, {{10, 500}, {20, 1025}, {30, 0}}, {500, 1025, 0}},
        {"crossing the centre without touching it is one gesture", 0, {{10, 900}, {20, -1100}, {30, 0}},
         {900, -1100, 0}},
        {"range 12: 170 is a quarter semitone", 12, {{10, 170}, {20, 0}, {30, 171}}, {0, 0, 171}},
        {"the gesture left open at the end is judged too", 0, {{10, 300}}, {0}},
    };
    for (const Case& K : Cases) {
        Traccia T;
        if (K.Range) T.Range(0, 0, K.Range);
        for (auto [Tick, Off] : K.In) T.Bend(Tick, 0, C + Off);
        TArrayEventi Ev = T.Eventi();
        TogliBendPiccoli(Ev, Maschera({0}));
        EXPECT_EQ(Offsets(Ev), K.Out) << K.What;
    }
}

// At range 2, 3500 is 85 cents and 2600 is 63. Snapping scales the whole gesture by target over
// peak: 1750 x 4096 / 3500 = 2048. 5700 is 139 cents, 39 away from the nearest semitone. The
// 70-cent wobble is near enough to a semitone to snap, yet it is halved instead.
TEST(GuitarBendCleanUp, HeldBendsLandOnTheNearestSemitone)
{
    // Hold time 40 ticks; the last bend's gesture ends 40 ticks after it.
    struct Case {
        const char* What;
        std::vector<std::pair<int64_t, int>> In;
        std::vector<int> Out;
    } Cases[] = {
        {"a whole semitone is already there", {{10, 4096}}, {4096}},
        {"85 cents become 100", {{10, 3500}}, {4096}},
        {"released before the hold time", {{10, 3500}, {49, 50}}, {3500, 50}},
        {"held for the hold time", {{10, 3500}, {50, 50}}, {4096, 50}},
        {"the shape is kept", {{10, 1750}, {20, 3500}, {100, 0}}, {2048, 4096, 0}},
        {"under 65 cents nothing snaps", {{10, 2600}}, {2600}},
        {"more than 35 cents off a semitone", {{10, 5700}}, {5700}},
        // 70 cents, three turns, dipping to a quarter of the peak: halved.
        {"a wobble is halved", {{10, 2867}, {20, 700}, {30, 2867}, {40, 700}, {50, 0}},
         {1434, 350, 1434, 350, 0}},
        {"a wobble of 40 cents or less stays", {{10, 1638}, {20, 400}, {30, 1638}, {40, 400}, {50, 0}},
         {1638, 400, 1638, 400, 0}},
    };
    for (const Case& K : Cases) {
        Traccia T;
        for (auto [Tick, Off] : K.In) T.Bend(Tick, 0, C + Off);
        TArrayEventi Ev = T.Eventi();
        SmussaBend(Ev, Maschera({0}), 40);
        EXPECT_EQ(Offsets(Ev), K.Out) << K.What;
    }
}

TEST(GuitarBendCleanUp, AVibratoOnAHeldBendIsEvenedOut)
{
    // A held whole tone (8192 at range 2 is out of reach: use range 4, 4096 =
    // 2 semitones) with a vibrato dipping to 70 % of the peak, four turns.
    Traccia T;
    T.Range(0, 0, 4);
    const int Peak = 4096, Low = 2867;
    int64_t Tick = 10;
    // The step is added before use, so the bends fall on ticks 30 to 150. The peaks already sit on
    // a whole semitone and stay; only the dips rise.
    for (int Off : {Peak, Low, Peak, Low, Peak, Low, Peak}) T.Bend(Tick += 20, 0, C + Off);
    TArrayEventi Ev = T.Eventi();
    SmussaBend(Ev, Maschera({0}), 40);
    // r = 0.7 becomes 1 - 0.3 x 0.4 = 0.88: 3604.
    EXPECT_EQ(Offsets(Ev), (std::vector<int>{Peak, 3604, Peak, 3604, Peak, 3604, Peak}));
}

TEST(GuitarBendCleanUp, OnlyMaskedChannelsAndOnlyBendValuesChange)
{
    Traccia T;
    // At range 12, 3000 is 4.4 semitones, so channel 2 is centred by the first pass. Channels 3
    // and 9 keep range 2, where 3000 is 73 cents and a held bend would snap to 4096: staying at
    // 3000 shows they were skipped, channel 9 even though the mask names it.
    T.Range(0, 2, 12).Bend(10, 2, C + 3000).Bend(10, 3, C + 3000).Suona(0, 2, 60, 100).Bend(20, 9, C + 3000);
    T.Cc(5, 2, 1, 64);
    TArrayEventi Ev = T.Eventi();
    const TArrayEventi Before = Ev;
    TMascheraCanali M = Maschera({2, 9});
    TogliBendEccessivi(Ev, M);
    TogliBendPiccoli(Ev, M);
    SmussaBend(Ev, M, 40);
    ASSERT_EQ(Ev.size(), Before.size());
    for (size_t I = 0; I < Ev.size(); ++I) {
        EXPECT_EQ(Ev[I].Tick, Before[I].Tick);
        EXPECT_EQ(Ev[I].Stato, Before[I].Stato);
        EXPECT_EQ(Ev[I].Canale, Before[I].Canale);
        // Data bytes may differ only in the bends of channel 2; comparing by index also requires
        // that no pass adds, drops or moves an event.
        if (Ev[I].Stato != 0xE0 || Ev[I].Canale != 2) {
            EXPECT_EQ(Ev[I].Dato1, Before[I].Dato1);
            EXPECT_EQ(Ev[I].Dato2, Before[I].Dato2);
        }
    }
    EXPECT_EQ(BendDi(Ev, 2), (std::vector<BendLetto>{{10, C}}));

    // No bends: byte for byte the same.
    Traccia U;
    U.Suona(0, 0, 60, 100).Cc(0, 0, 7, 100);
    TArrayEventi A = U.Eventi(), B = A;
    TogliBendEccessivi(A, Maschera({0}));
    TogliBendPiccoli(A, Maschera({0}));
    SmussaBend(A, Maschera({0}), 40);
    ASSERT_EQ(A.size(), B.size());
    for (size_t I = 0; I < A.size(); ++I) EXPECT_EQ(ConfrontaEventi(A[I], B[I]), 0);
}
