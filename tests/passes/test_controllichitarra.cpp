// Guitar controller sanitising and the two bend filters, at division 480 and
// 120 bpm (one tick is 1.0417 ms).
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_bendpulita.h"
#include "passes/famiglie/kiv_player_controllichitarra.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Centre of the 14-bit pitch-bend range 0 to 16383. The tables below give bends as offsets from
// it, so an offset of 2000 goes into the track as 10192.
constexpr int C = 8192;

// Edits Ev in place and returns the count from a fresh counter. In the tests below the count rises
// for a pre-bend start and for a centred bend, but stays 0 when modulation is weakened, a pedal
// lifted or a bend moved out of silence.
int32_t Sanifica(TArrayEventi& Ev, TMascheraCanali M = Maschera({0}))
{
    int32_t Count = 0;
    SanificaControlliChitarra(Ev, M, Tempo120(), Count);
    return Count;
}

// Stato holds the message kind without the channel, so the values of all channels come back
// together in event order.
std::vector<int> Valori(const TArrayEventi& Ev, int Controller)
{
    std::vector<int> R;
    for (const TEventoMidi& E : Ev)
        if (E.Stato == 0xB0 && E.Dato1 == Controller) R.push_back(E.Dato2);
    return R;
}

} // namespace

TEST(GuitarControllers, ModulationIsWeakenedAndTheSustainPedalLifted)
{
    Traccia T;
    int64_t Tick = 0;
    for (int V : {100, 127, 10, 30, 1}) T.Cc(Tick++, 0, 1, V);
    T.Cc(10, 0, 64, 127).Cc(11, 0, 64, 1).Cc(12, 1, 1, 100);
    TArrayEventi Ev = T.Eventi();
    EXPECT_EQ(Sanifica(Ev), 0);
    // The values fit a factor of 0.35 with halves rounded to the even number: 127 gives 44.45 and
    // so 44, 3.5 goes up to 4 and 10.5 down to 10. The final 100 sits on channel 1, outside the
    // mask.
    EXPECT_EQ(Valori(Ev, 1), (std::vector<int>{35, 44, 4, 10, 0, 100}));
    EXPECT_EQ(Valori(Ev, 64), (std::vector<int>{0, 0}));
}

TEST(GuitarControllers, ABendRampJustBeforeANoteBecomesAPreBentStart)
{
    // A note held to tick 390 keeps the bends from being moved as bends in
    // silence; the note to bend starts at 400.
    struct Case {
        const char* What;
        std::vector<std::pair<int64_t, int>> Ramp;
        // Absolute values, while Ramp holds offsets. The centre bend that opens each ramp is not
        // part of it: the third row has two events and is still a ramp of one bend.
        std::vector<BendLetto> After;
        bool Made = false;
    } Cases[] = {
        {"a ramp within 300 ms", {{300, 0}, {320, 600}, {340, 1200}, {360, 2000}}, {{300, C}, {400, C + 2000}}, true},
        {"its first bend 301 ms before the note", {{100, 0}, {111, 600}, {340, 1200}, {360, 2000}},
         {{100, C}, {111, C + 600}, {340, C + 1200}, {360, C + 2000}}},
        {"a ramp of one bend", {{300, 0}, {360, 2000}}, {{300, C}, {360, C + 2000}}},
        {"a last bend of 1000", {{300, 0}, {320, 600}, {360, 1000}}, {{300, C}, {320, C + 600}, {360, C + 1000}}},
    };
    for (const Case& K : Cases) {
        Traccia T;
        T.Suona(0, 0, 48, 390);
        // 300 ms is 288 ticks here. The first row leaves the centre at 320, 80 ticks ahead of the
        // note; the second leaves it at 111, which is 289 ticks or 301 ms ahead and one tick too
        // early.
        for (auto [Tick, Off] : K.Ramp) T.Bend(Tick, 0, C + Off);
        T.Suona(400, 0, 64, 200);
        TArrayEventi Ev = T.Eventi();
        EXPECT_EQ(Sanifica(Ev), K.Made ? 1 : 0) << K.What;
        EXPECT_EQ(BendDi(Ev, 0), K.After) << K.What;
        if (K.Made) {
            // Just before the note-on at the same tick.
            const auto It = std::find_if(Ev.begin(), Ev.end(),
                                         [](const TEventoMidi& E) { return E.Stato == 0x90 && E.Tick == 400; });
            // The next check reads the event ahead of It, so the test has to stop here if there is
            // none.
            ASSERT_NE(It, Ev.begin());
            EXPECT_EQ((It - 1)->Stato, 0xE0) << K.What;
        }
    }
}

TEST(GuitarControllers, BendsUnderAChordAreCentred)
{
    struct Case {
        const char* What;
        std::vector<std::pair<int, int64_t>> Notes;  // key, start
        int Bend;
        bool Centred;
    } Cases[] = {
        {"a chord struck together", {{60, 0}, {64, 0}, {67, 10}}, 500, true},
        {"a single note", {{60, 0}}, 500, false},
        {"two notes 40 ms apart", {{60, 0}, {64, 39}}, 500, false},
        {"a bend of 250", {{60, 0}, {64, 0}, {67, 0}}, 250, false},
    };
    for (const Case& K : Cases) {
        Traccia T;
        // Each note lasts 400 ticks, so the bend at 200 falls while all notes of its row sound. A
        // third note 10 ticks late (10.4 ms) still belongs to the chord.
        for (auto [Key, Start] : K.Notes) T.Suona(Start, 0, Key, 400);
        T.Bend(200, 0, C + K.Bend);
        TArrayEventi Ev = T.Eventi();
        EXPECT_EQ(Sanifica(Ev), K.Centred ? 1 : 0) << K.What;
        EXPECT_EQ(BendDi(Ev, 0), (std::vector<BendLetto>{{200, K.Centred ? C : C + K.Bend}})) << K.What;
    }
}

TEST(GuitarControllers, ABendInSilenceMovesToTheNextNoteAndATrailingOneStays)
{
    Traccia T;
    // The first note ends at 100 and the next begins at 300, so nothing sounds under the bend at
    // 150.
    T.Suona(0, 0, 60, 100).Bend(150, 0, C + 3000).Suona(300, 0, 62, 100);
    TArrayEventi Ev = T.Eventi();
    EXPECT_EQ(Sanifica(Ev), 0);
    EXPECT_EQ(BendDi(Ev, 0), (std::vector<BendLetto>{{300, C + 3000}}));
    ASSERT_EQ(Ev.size(), 5u);
    EXPECT_EQ(Ev[2].Stato, 0xE0);  // before the note it bends
    EXPECT_EQ(Ev[3].Stato, 0x90);

    // A bend after the last note stays where it is, also when the track got
    // other bends moved.
    for (bool Others : {false, true}) {
        Traccia U;
        if (Others) U.Bend(10, 0, C + 500);
        U.Suona(20, 0, 60, 100).Bend(500, 0, C + 3000);
        TArrayEventi E = U.Eventi();
        Sanifica(E);
        EXPECT_EQ(BendDi(E, 0).back(), (BendLetto{500, C + 3000})) << Others;
    }
}

TEST(GuitarControllers, OtherChannelsAndDrumsKeepTheirControllers)
{
    Traccia T;
    // On a masked melodic channel each of these would change: the modulation, the pressed pedal,
    // and the bend in the silence before the note at 10. Channel 1 is spared by the mask, channel
    // 9 although it is in the mask.
    T.Cc(0, 1, 1, 100).Cc(0, 9, 64, 127).Bend(5, 1, C + 3000).Suona(10, 1, 60, 10);
    TArrayEventi Ev = T.Eventi();
    EXPECT_EQ(Sanifica(Ev, Maschera({0, 9})), 0);
    EXPECT_EQ(Valori(Ev, 1), (std::vector<int>{100}));
    EXPECT_EQ(Valori(Ev, 64), (std::vector<int>{127}));
    EXPECT_EQ(BendDi(Ev, 1), (std::vector<BendLetto>{{5, C + 3000}}));
}

TEST(CleanGuitarBends, ShallowOrShortGesturesAreRemovedWithTheirReturn)
{
    struct Case {
        const char* What;
        std::vector<std::pair<int64_t, int>> In;
        std::vector<BendLetto> Out;
        // Counts gestures, not events: the first row loses three bends for a count of 1. A gesture
        // runs from its first bend off the centre to the return, there 10 to 100, which is 90
        // ticks or 94 ms. Depth takes 8192 as 200 cents, so 4096 is 100 and 2600 about 63.
        int32_t Count;
    } Cases[] = {
        {"100 cents for 94 ms", {{0, 0}, {10, 3000}, {20, 4096}, {100, 0}}, {{0, C}}, 1},
        {"100 cents for 406 ms", {{0, 0}, {10, 3000}, {20, 4096}, {400, 0}},
         {{0, C}, {10, C + 3000}, {20, C + 4096}, {400, C}}, 0},
        {"63 cents however long", {{0, 0}, {10, 2600}, {2000, 0}}, {{0, C}}, 1},
        {"the last gesture without a return", {{0, 0}, {10, 3000}}, {{0, C}, {10, C + 3000}}, 0},
        {"250 is near enough the centre", {{0, 250}, {10, -250}}, {{0, C + 250}, {10, C - 250}}, 0},
    };
    for (const Case& K : Cases) {
        Traccia T;
        for (auto [Tick, Off] : K.In) T.Bend(Tick, 0, C + Off);
        TArrayEventi Ev = T.Eventi();
        int32_t Count = 0;
        FiltraBendPulita(Ev, Maschera({0}), Tempo120(), Count);
        EXPECT_EQ(Count, K.Count) << K.What;
        EXPECT_EQ(BendDi(Ev, 0), K.Out) << K.What;
    }
}

TEST(AttackBends, AStrongBendAroundAChordStartIsReplacedByACentreBend)
{
    Traccia T;
    T.Bend(470, 0, C + 2000).Suona(480, 0, 60, 200).Suona(480, 0, 64, 200).Bend(560, 0, C);
    TArrayEventi Ev = T.Eventi();
    int32_t Count = 0;
    TogliBendAttacco(Ev, Maschera({0}), Tempo120(), Count);
    EXPECT_EQ(Count, 1);
    // The strong bend at 470 is gone and a centre bend stands at the chord's own tick. The return
    // at 560 stays, although it now only repeats the centre.
    EXPECT_EQ(BendDi(Ev, 0), (std::vector<BendLetto>{{480, C}, {560, C}}));
    EXPECT_EQ(Ev[0].Stato, 0xE0);  // ahead of both note-ons
    EXPECT_TRUE(InOrdine(Ev));
}

TEST(AttackBends, WhatKeepsItsBends)
{
    struct Case {
        const char* What;
        bool Chord;
        int64_t BendStart, Return;
    } Cases[] = {
        {"a lone note with nothing before it", false, 470, 560},
        {"a return more than 300 ms after the start", true, 470, 770},
        {"a strong stretch begun more than 300 ms before", true, 191, 560},
    };
    for (const Case& K : Cases) {
        Traccia T;
        // The second bend at 470 puts a strong value close to the chord in each row, so the 191
        // row turns on where the strong stretch began, 289 ticks (301 ms) before. The return at
        // 770 comes 290 ticks, or 302 ms, after the start.
        T.Bend(K.BendStart, 0, C + 2000).Bend(470, 0, C + 2000).Suona(480, 0, 60, 200);
        if (K.Chord) T.Suona(480, 0, 64, 200);
        T.Bend(K.Return, 0, C);
        TArrayEventi Ev = T.Eventi();
        const auto Before = BendDi(Ev, 0);
        int32_t Count = 0;
        TogliBendAttacco(Ev, Maschera({0}), Tempo120(), Count);
        EXPECT_EQ(Count, 0) << K.What;
        EXPECT_EQ(BendDi(Ev, 0), Before) << K.What;
    }
    // The strong bend alone, 301 ms before the chord.
    Traccia L;
    L.Bend(191, 0, C + 2000).Suona(480, 0, 60, 200).Suona(480, 0, 64, 200).Bend(560, 0, C);
    TArrayEventi Lontano = L.Eventi();
    int32_t Nessuno = 0;
    TogliBendAttacco(Lontano, Maschera({0}), Tempo120(), Nessuno);
    EXPECT_EQ(Nessuno, 0);

    // A note following closely on another counts like a chord note.
    Traccia U;
    // The 55 starts 480 ticks (500 ms) before the 60. Without such an earlier note, the lone note
    // in the table above keeps its bends.
    U.Suona(0, 0, 55, 100).Bend(470, 0, C + 2000).Suona(480, 0, 60, 200).Bend(560, 0, C);
    TArrayEventi Ev = U.Eventi();
    int32_t Count = 0;
    TogliBendAttacco(Ev, Maschera({0}), Tempo120(), Count);
    EXPECT_EQ(Count, 1);
}
