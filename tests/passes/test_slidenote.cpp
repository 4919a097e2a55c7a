// Single-note slides at division 480 and 120 bpm, range 2 unless set.
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_slidenote.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// What one run leaves behind: the sounding notes, channel 0's bends, the count the pass reports,
// and the raw events for checks on order.
struct Esito {
    std::vector<NotaSentita> Note;
    std::vector<BendLetto> Bends;
    int32_t Count = 0;
    TArrayEventi Ev;
};

// Runs the pass on its own event list built from T, so a test can call T.Eventi() again for the
// unchanged notes to compare with.
Esito Slide(const Traccia& T, TMascheraCanali M = Maschera({0}))
{
    Esito E;
    E.Ev = T.Eventi();
    SlideNote(E.Ev, M, Tempo120(), E.Count);
    E.Note = NoteSuonate(E.Ev);
    E.Bends = BendDi(E.Ev, 0);
    return E;
}

} // namespace

TEST(SingleNoteSlides, TwoNotesATonApartBecomeOneBentNote)
{
    Traccia T;
    T.Suona(0, 0, 62, 90, 80).NoteOn(96, 0, 64, 100).NoteOff(400, 0, 64);
    const Esito E = Slide(T);
    EXPECT_EQ(E.Count, 1);
    // The merged note takes its start and velocity from the first note, its key and end from the
    // second.
    EXPECT_EQ(E.Note, (std::vector<NotaSentita>{{0, 64, 0, 400, 80}}));
    // The key struck is the target, 64, so the bend starts low: two semitones down at range 2 is
    // 8192 - 8192 = 0, which sounds as 62. The centre, 8192, then brings 64 at the second note's
    // tick.
    EXPECT_EQ(E.Bends, (std::vector<BendLetto>{{0, 0}, {96, 8192}}));
    // The first bend sounds before the note starts.
    ASSERT_GE(E.Ev.size(), 2u);
    EXPECT_EQ(E.Ev[0].Stato, 0xE0);
    EXPECT_EQ(E.Ev[1].Stato, 0x90);
    EXPECT_TRUE(InOrdine(E.Ev));
}

TEST(SingleNoteSlides, AChainSlidesOnlyWithinTheBendRange)
{
    // 60, 62, 64: 60 is four semitones from the target, beyond range 2.
    Traccia T;
    T.Suona(0, 0, 60, 90).Suona(96, 0, 62, 90).Suona(192, 0, 64, 408);
    Esito E = Slide(T);
    EXPECT_EQ(E.Count, 1);
    // The slide begins at 62 instead, so 60 keeps its own note and the merged one runs from 96 to
    // 192 + 408 = 600.
    EXPECT_EQ(E.Note, (std::vector<NotaSentita>{{0, 60, 0, 90, 100}, {0, 64, 96, 600, 100}}));
    EXPECT_EQ(E.Bends, (std::vector<BendLetto>{{96, 0}, {192, 8192}}));

    Traccia U;
    U.Range(0, 0, 12).Suona(0, 0, 60, 90).Suona(96, 0, 62, 90).Suona(192, 0, 64, 408);
    E = Slide(U);
    EXPECT_EQ(E.Count, 2);
    EXPECT_EQ(E.Note, (std::vector<NotaSentita>{{0, 64, 0, 600, 100}}));
    // At range 12 a semitone is 8192 / 12 = 682.67 steps. 60 lies four below 64: 8192 - 2730.67
    // gives 5461. 62 lies two below: 8192 - 1365.33 gives 6827.
    EXPECT_EQ(E.Bends, (std::vector<BendLetto>{{0, 5461}, {96, 6827}, {192, 8192}}));
}

TEST(SingleNoteSlides, NotesThatDoNotLinkStayAsTheyAre)
{
    // Each row breaks one condition, just past its limit where that is a time. A tick lasts 500 /
    // 480 = 1.04 ms, so 155 ticks are 161.5 ms, the gap of 30 is 31.25 ms and the overlap of 130 -
    // 96 = 34 is 35.4 ms.
    struct Case {
        const char* What;
        int Key2;
        int64_t Len1, Start2;
        bool Bare;
    } Cases[] = {
        {"a first note longer than 160 ms", 64, 155, 160, true},
        {"a gap over 30 ms", 64, 60, 90, true},
        {"an overlap over 30 ms", 64, 130, 96, true},
        {"a step of three semitones", 65, 90, 96, true},
        {"a unison", 62, 90, 96, true},
        {"another note sounds along", 64, 90, 96, false},
    };
    for (const Case& K : Cases) {
        Traccia T;
        // A note struck with the first and held to the second sounds along.
        if (!K.Bare) T.Suona(0, 0, 50, 96);
        T.Suona(0, 0, 62, K.Len1).Suona(K.Start2, 0, K.Key2, 300);
        const Esito E = Slide(T);
        EXPECT_EQ(E.Count, 0) << K.What;
        EXPECT_TRUE(E.Bends.empty()) << K.What;
        EXPECT_EQ(E.Note, NoteSuonate(T.Eventi())) << K.What;
    }
}

TEST(SingleNoteSlides, AChainRunningIntoAChordIsDroppedAndTheChordStrikesEarly)
{
    Traccia T;
    // The chord's notes start up to 3 ticks apart, about 3 ms, and still count as one landing.
    T.Suona(0, 0, 62, 90, 110).NoteOn(96, 0, 64, 70).NoteOn(97, 0, 67, 120).NoteOn(99, 0, 71, 60);
    T.NoteOff(500, 0, 64).NoteOff(500, 0, 67).NoteOff(500, 0, 71);
    const Esito E = Slide(T);
    EXPECT_EQ(E.Count, 1);
    // All three notes move to tick 0, and each keeps the louder of its own velocity and the
    // approach note's 110: 70 and 60 rise, 120 stays. No bend is written.
    EXPECT_EQ(E.Note, (std::vector<NotaSentita>{{0, 64, 0, 500, 110}, {0, 67, 0, 500, 120}, {0, 71, 0, 500, 110}}));
    EXPECT_TRUE(E.Bends.empty());

    // Under a note held across it the line is not bare: no chain, no landing.
    Traccia U;
    U.Suona(0, 0, 50, 1000).Suona(100, 0, 62, 90).Suona(196, 0, 64, 400).Suona(197, 0, 67, 400);
    const Esito F = Slide(U);
    EXPECT_EQ(F.Count, 0);
    EXPECT_EQ(F.Note, NoteSuonate(U.Eventi()));
}

TEST(SingleNoteSlides, ABentStartOrAStrongBendInsideLeavesTheNotes)
{
    // Values are raw, with 8192 as the centre. An offset of 251 at the start is one step more than
    // the 250 accepted below.
    for (auto [What, Tick, Value] : {std::tuple<const char*, int64_t, int>{"held at the start", 0, 8192 + 251},
                                     {"strong inside", 50, 8192 - 300}}) {
        Traccia T;
        T.Bend(Tick, 0, Value).Suona(0, 0, 62, 90).Suona(96, 0, 64, 300);
        const Esito E = Slide(T);
        EXPECT_EQ(E.Count, 0) << What;
        EXPECT_EQ(E.Note, NoteSuonate(T.Eventi())) << What;
    }
    // A bend of 250 at the start carries into every slide step.
    Traccia U;
    U.Bend(0, 0, 8192 + 250).Suona(0, 0, 62, 90).Suona(96, 0, 64, 300);
    const Esito E = Slide(U);
    EXPECT_EQ(E.Count, 1);
    // The first entry is the song's own bend. The slide's steps follow, each shifted by 250: 0 +
    // 250, then 8192 + 250.
    EXPECT_EQ(E.Bends, (std::vector<BendLetto>{{0, 8442}, {0, 250}, {96, 8442}}));
}

TEST(SingleNoteSlides, UnmaskedChannelsAndDrumsKeepTheirEventsButAreRenumbered)
{
    Traccia T;
    // Both channels carry a pair that would slide on channel 0. Channel 1 is left out of the mask,
    // while channel 9 is in it and is still passed over.
    T.Suona(0, 1, 62, 90).Suona(96, 1, 64, 300).Suona(0, 9, 62, 90).Suona(96, 9, 64, 300);
    TArrayEventi Ev = T.Eventi();
    const auto Before = NoteSuonate(Ev);
    int32_t Count = 0;
    SlideNote(Ev, Maschera({0, 9}), Tempo120(), Count);
    EXPECT_EQ(Count, 0);
    EXPECT_EQ(NoteSuonate(Ev), Before);
    // Renumbering covers the whole list in steps of 4, even when no note changes.
    for (size_t I = 0; I < Ev.size(); ++I) EXPECT_EQ(Ev[I].Ordine, int32_t(4 * I));
}
