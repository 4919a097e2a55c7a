// Bass and pad bends at division 480 and 120 bpm, range 2 unless set.
#include <gtest/gtest.h>

#include <cmath>

#include "passes/famiglie/kiv_player_basso.h"
#include "passes/famiglie/kiv_player_pad.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

constexpr int C = 8192;

int32_t Basso(TArrayEventi& Ev, TMascheraCanali M = Maschera({0}))
{
    int32_t Count = 0;
    CorreggiBasso(Ev, M, Count, Tempo120());
    return Count;
}

} // namespace

TEST(BassBends, ANoteHeldMostlyOnAnotherSemitoneTakesItAndBendsAreCentred)
{
    struct Case {
        const char* What;
        int64_t BendTick;
        int Bend;
        int Key;
        int32_t Count;
    } Cases[] = {
        {"a semitone up for the whole note", 0, C + 4096, 41, 2},
        {"a semitone up for the last 300 ms only", 672, C + 4096, 40, 1},
        {"half a semitone never re-keys", 0, C + 2048, 40, 1},
        {"0.65 semitone is not near enough a whole key", 0, C + 2662, 40, 1},
        {"0.66 semitone is", 0, C + 2700, 41, 2},
        {"a semitone down", 0, C - 4096, 39, 2},
        {"120 from the centre stays", 0, C + 120, 40, 0},
        {"121 is centred", 0, C - 121, 40, 1},
    };
    for (const Case& K : Cases) {
        Traccia T;
        T.Suona(0, 0, 40, 960).Bend(K.BendTick, 0, K.Bend);
        TArrayEventi Ev = T.Eventi();
        EXPECT_EQ(Basso(Ev), K.Count) << K.What;
        EXPECT_EQ(NoteSuonate(Ev), (std::vector<NotaSentita>{{0, K.Key, 0, 960, 100}})) << K.What;
        const int Expected = std::abs(K.Bend - C) > 120 ? C : K.Bend;
        EXPECT_EQ(BendDi(Ev, 0), (std::vector<BendLetto>{{K.BendTick, Expected}})) << K.What;
    }
}

TEST(BassBends, StepsUnder200MsCountNothingAndTheRangeIgnoresNrpnDataEntry)
{
    // A slide up by one semitone every 96 ticks (100 ms): no stretch counts.
    Traccia T;
    T.Suona(0, 0, 40, 960);
    for (int I = 0; I < 10; ++I) T.Bend(96 * I, 0, C + 410 * I);
    TArrayEventi Ev = T.Eventi();
    Basso(Ev);
    EXPECT_EQ(NoteSuonate(Ev)[0].Key, 40);

    // NRPN 99/98 then a data entry of 12: the range stays 2, so +4096 is one
    // semitone and the note goes to 41 (at 12 it would be six semitones).
    Traccia U;
    U.Cc(0, 0, 101, 0).Cc(0, 0, 100, 0).Cc(0, 0, 99, 1).Cc(0, 0, 98, 2).Cc(0, 0, 6, 12);
    U.Suona(0, 0, 40, 960).Bend(0, 0, C + 4096);
    Ev = U.Eventi();
    Basso(Ev);
    EXPECT_EQ(NoteSuonate(Ev)[0].Key, 41);

    // Without notes the bends are centred all the same; drums are not.
    Traccia V;
    V.Bend(0, 0, C + 3000).Bend(0, 9, C + 3000);
    Ev = V.Eventi();
    EXPECT_EQ(Basso(Ev, Maschera({0, 9})), 1);
    EXPECT_EQ(BendDi(Ev, 9), (std::vector<BendLetto>{{0, C + 3000}}));
}

TEST(BassBends, OverlappingNotesOfOneKeyCloseInTheOrderTheyStarted)
{
    // Two 40s from 0 and from 480, note-offs at 960 and 1440, a semitone up
    // from 720: the second note (480..1440) spends 750 of its 1000 ms at 41.
    Traccia T;
    T.NoteOn(0, 0, 40).NoteOn(480, 0, 40).NoteOff(960, 0, 40).NoteOff(1440, 0, 40).Bend(720, 0, C + 4096);
    TArrayEventi Ev = T.Eventi();
    EXPECT_EQ(Basso(Ev), 2);
    std::vector<std::pair<int64_t, int>> Keys;
    for (const TEventoMidi& E : Ev)
        if (E.Stato == 0x90 || E.Stato == 0x80) Keys.push_back({E.Tick, E.Dato1});
    EXPECT_EQ(Keys, (std::vector<std::pair<int64_t, int>>{{0, 40}, {480, 41}, {960, 40}, {1440, 41}}));
}

namespace {

// Pad channel 0: note 60 from 0 to 1920 with a bend at 960.
TArrayEventi Pad(int Bend, int Range = 0)
{
    Traccia T;
    if (Range) T.Range(0, 0, Range);
    T.Suona(0, 0, 60, 1920, 90).Bend(960, 0, Bend);
    TArrayEventi Ev = T.Eventi();
    DerivaPad(Ev, Maschera({0}), Tempo120());
    return Ev;
}

} // namespace

TEST(PadBends, ABentPitchBecomesANoteOfItsOwnAndLongTonesGetVibrato)
{
    const TArrayEventi Ev = Pad(C + 4096);
    EXPECT_EQ(NoteSuonate(Ev), (std::vector<NotaSentita>{{0, 60, 0, 960, 90}, {0, 61, 960, 1920, 90}}));
    const auto B = BendDi(Ev, 0);
    // The original bend centred, then each tone's vibrato every 14 ticks from
    // its last two thirds, closed by a centre bend at its end.
    std::vector<int64_t> Ticks;
    for (const BendLetto& L : B) Ticks.push_back(L.Tick);
    std::vector<int64_t> Expected;
    for (int64_t S = 320; S <= 936; S += 14) Expected.push_back(S);
    Expected.push_back(960);  // the original bend, centred
    Expected.push_back(960);  // the first tone's closing centre, after it
    for (int64_t S = 1280; S <= 1896; S += 14) Expected.push_back(S);
    Expected.push_back(1920);
    EXPECT_EQ(Ticks, Expected);
    ASSERT_FALSE(B.empty());
    EXPECT_EQ(B.front(), (BendLetto{320, C}));
    int Deepest = 0;
    for (const BendLetto& L : B) {
        if (L.Tick == 960 || L.Tick == 1920) { EXPECT_EQ(L.Value, C); }
        Deepest = std::max(Deepest, std::abs(L.Value - C));
    }
    // About 12 cents (+25 % at the swell) at range 2: 12 x 1.25 / 200 x 8192 = 614.
    EXPECT_GT(Deepest, 400);
    EXPECT_LE(Deepest, 615);
    EXPECT_TRUE(InOrdine(Ev));
}

TEST(PadBends, HalfASemitoneFormsNoPlateauAndARange12BendDoes)
{
    TArrayEventi Ev = Pad(C + 2048);
    EXPECT_EQ(NoteSuonate(Ev), (std::vector<NotaSentita>{{0, 60, 0, 1920, 90}}));
    EXPECT_EQ(BendDi(Ev, 0).front().Tick, 640);

    Ev = Pad(C + 3413, 12);
    EXPECT_EQ(NoteSuonate(Ev), (std::vector<NotaSentita>{{0, 60, 0, 960, 90}, {0, 65, 960, 1920, 90}}));
}

TEST(PadBends, SmallBendsShortTonesAndOverlapsAreLeftWithoutVibrato)
{
    // Bends within 100 of the centre: the channel stays as it was.
    Traccia T;
    T.Suona(0, 0, 60, 1920).Bend(960, 0, C + 100).Bend(970, 0, C - 100);
    TArrayEventi Ev = T.Eventi();
    const TArrayEventi Before = Ev;
    DerivaPad(Ev, Maschera({0}), Tempo120());
    ASSERT_EQ(Ev.size(), Before.size());
    for (size_t I = 0; I < Ev.size(); ++I) {
        EXPECT_EQ(ConfrontaEventi(Ev[I], Before[I]), 0);
        EXPECT_EQ(Ev[I].Dato1, Before[I].Dato1);
        EXPECT_EQ(Ev[I].Dato2, Before[I].Dato2);
    }

    // 432 ticks (450 ms) per tone: no vibrato, only the centred bend.
    Traccia U;
    U.Suona(0, 0, 60, 864).Bend(432, 0, C + 4096);
    Ev = U.Eventi();
    DerivaPad(Ev, Maschera({0}), Tempo120());
    EXPECT_EQ(BendDi(Ev, 0), (std::vector<BendLetto>{{432, C}}));

    // Another note of the channel over the second tone's last two thirds.
    Traccia V;
    V.Suona(0, 0, 60, 1920).Bend(960, 0, C + 4096).Suona(1500, 0, 72, 100);
    Ev = V.Eventi();
    DerivaPad(Ev, Maschera({0}), Tempo120());
    for (const BendLetto& L : BendDi(Ev, 0)) EXPECT_LE(L.Tick, 960);
}
