// Re-struck notes and note lengths shaped by the channel's family.
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_durate.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

struct N {
    int Key;
    int64_t On, Off;
};

std::vector<NotaLetta> Attese(std::initializer_list<N> Notes)
{
    // Velocity is fixed at 90, the value Modella gives its notes, so a comparison also fails if
    // shaping alters a velocity.
    std::vector<NotaLetta> R;
    for (const N& X : Notes) R.push_back({X.Key, 90, X.On, X.Off});
    return R;
}

// Shapes one channel of the given program; returns its notes.
std::vector<NotaLetta> Modella(int Program, std::initializer_list<N> Notes, int64_t Division = 480, int Ch = 0)
{
    Traccia T;
    for (const N& X : Notes) T.Nota(Ch, X.Key, 90, X.On, X.Off);
    TArrayEventi E = T;
    TProfiloFamiglia P;
    ProfiloFamiglia(P, Program);
    TCoppieNote Coppie;
    // P has to be filled from the same Program first, as both are passed. The other two members of
    // the tempo context stay empty: what is expected here follows from Division alone, in ticks.
    CorreggiDurateCanale(E, uint8_t(Ch), Program, P, TContestoTempo{Division, {}, {}}, Coppie);
    return NoteDi(E, Ch);
}

} // namespace

TEST(RestruckNotes, AKeyStruckAgainWhileSoundingIsClosedFirst)
{
    // The note-on at 100 arrives while the first note still sounds. Closing that note at 100 would
    // leave three note-offs for two notes, so the one at 150 goes and the size stays 4. The second
    // note then keeps the note-off at 200.
    TArrayEventi T = Traccia().NoteOn(0, 0, 60, 90).NoteOn(100, 0, 60, 91).NoteOff(150, 0, 60).NoteOff(200, 0, 60);
    std::vector<uint8_t> Cancella;
    RiparaNoteRibattute(T, Cancella);
    ASSERT_EQ(T.size(), 4u);
    // The flag vector comes back with one 0 for each event of the repaired track.
    EXPECT_EQ(Cancella, std::vector<uint8_t>(4, 0));
    // A note-off of velocity 64 just before the second note-on; 150 is gone.
    EXPECT_EQ(T[1].Tick, 100);
    EXPECT_EQ(T[1].Stato, 0x80);
    EXPECT_EQ(T[1].Dato2, 64);
    EXPECT_EQ(T[2].Stato, 0x90);
    EXPECT_EQ(T[2].Dato2, 91);
    EXPECT_EQ(NoteDi(T, 0), (std::vector<NotaLetta>{{60, 90, 0, 100}, {60, 91, 100, 200}}));
}

TEST(RestruckNotes, WhatIsLeftAlone)
{
    struct Case {
        const char* What;
        Traccia Song;
    } Cases[] = {
        {"too few note-offs follow", Traccia().NoteOn(0, 0, 60, 90).NoteOn(100, 0, 60, 90).NoteOff(150, 0, 60)},
        {"the drum channel", Traccia().NoteOn(0, 9, 36, 90).NoteOn(100, 9, 36, 90).NoteOff(150, 9, 36).NoteOff(200, 9, 36)},
        {"another key", Traccia().NoteOn(0, 0, 60, 90).NoteOn(100, 0, 61, 90).NoteOff(150, 0, 60).NoteOff(200, 0, 61)},
        {"another channel", Traccia().NoteOn(0, 0, 60, 90).NoteOn(100, 1, 60, 90).NoteOff(150, 0, 60).NoteOff(200, 1, 60)},
    };
    for (const Case& C : Cases) {
        const TArrayEventi Prima = C.Song;
        TArrayEventi T = Prima;
        std::vector<uint8_t> Cancella;
        RiparaNoteRibattute(T, Cancella);
        ASSERT_EQ(T.size(), Prima.size()) << C.What;
        // Ticks are enough to show a repair: it would put a note-off at 100 and drop the one at
        // 150, turning 0, 100, 150, 200 into 0, 100, 100, 200. In the first row the only note-off
        // is needed to close the second strike.
        for (size_t I = 0; I < T.size(); ++I) EXPECT_EQ(T[I].Tick, Prima[I].Tick) << C.What;
    }
}

TEST(RestruckNotes, ThreeStrikesOfOneKeyBecomeThreeNotes)
{
    TArrayEventi T = Traccia()
                         .NoteOn(0, 2, 64, 90).NoteOn(50, 2, 64, 90).NoteOn(80, 2, 64, 90)
                         .NoteOff(300, 2, 64).NoteOff(310, 2, 64).NoteOff(320, 2, 64);
    std::vector<uint8_t> Cancella;
    RiparaNoteRibattute(T, Cancella);
    // The strikes at 50 and 80 each bring a note-off at their own tick, and the ones at 300 and
    // 310 are dropped in exchange. The last note keeps 320, and two added and two removed leave
    // six events.
    EXPECT_EQ(NoteDi(T, 2), (std::vector<NotaLetta>{{64, 90, 0, 50}, {64, 90, 50, 80}, {64, 90, 80, 320}}));
    EXPECT_EQ(T.size(), 6u);
}

TEST(NoteLengths, EachFamilyShapesItsNotes)
{
    struct Case {
        const char* What;
        int Program;
        std::vector<N> In;
        // Only ends move, never starts. Strings: 450 - 3 is 447, while gaps of 3 and of 60 stay.
        // Guitar 28 stretches 20 to 30 but stops 10 before the next start, 35 - 10 = 25; with the
        // next note at 28 that limit would be 18 and shorten the note, so nothing is done. Pads
        // add 40: 400 becomes 440, or 410 in front of a note at 420.
        std::vector<N> Out;
        // The limits are meant for division 480 and scale with it: 3 becomes 6 at 960, and 0.6,
        // taken as 1, at 96. A gap of 100 at 960 still closes because 60 has become 120.
        int64_t Division = 480;
    } Cases[] = {
        {"strings: a gap of 50 shrinks to 3", 48, {{60, 0, 400}, {62, 450, 800}}, {{60, 0, 447}, {62, 450, 800}}},
        {"strings: a gap of 60 stays", 48, {{60, 0, 400}, {62, 460, 800}}, {{60, 0, 400}, {62, 460, 800}}},
        {"strings: a gap of 3 stays", 48, {{60, 0, 400}, {62, 403, 800}}, {{60, 0, 400}, {62, 403, 800}}},
        {"strings at division 960: a gap of 100 shrinks to 6", 48, {{60, 0, 400}, {62, 500, 800}},
         {{60, 0, 494}, {62, 500, 800}}, 960},
        {"strings at division 960: a gap of 5 is below S(3) = 6", 48, {{60, 0, 400}, {62, 405, 800}},
         {{60, 0, 400}, {62, 405, 800}}, 960},
        {"strings at division 96: a gap of 2 shrinks to S(3) = 1", 48, {{60, 0, 40}, {62, 42, 80}},
         {{60, 0, 41}, {62, 42, 80}}, 96},
        {"voices legato", 53, {{60, 0, 400}, {62, 450, 800}}, {{60, 0, 447}, {62, 450, 800}}},
        {"winds: a short note before a long gap lasts 80", 56, {{60, 0, 50}, {62, 1000, 1200}},
         {{60, 0, 80}, {62, 1000, 1200}}},
        {"winds: a gap of 50 closes", 56, {{60, 0, 50}, {62, 100, 1200}}, {{60, 0, 97}, {62, 100, 1200}}},
        {"winds: the last note lasts 80", 56, {{60, 0, 20}}, {{60, 0, 80}}},
        {"guitar 28: at least 30", 28, {{60, 0, 20}, {62, 1000, 1200}}, {{60, 0, 30}, {62, 1000, 1200}}},
        {"guitar 28: up to 10 before the next", 28, {{60, 0, 20}, {62, 35, 1200}}, {{60, 0, 25}, {62, 35, 1200}}},
        {"guitar 28: a gap of 10 stays", 28, {{60, 0, 20}, {62, 30, 1200}}, {{60, 0, 20}, {62, 30, 1200}}},
        {"guitar 28: a gap of 8 stays", 28, {{60, 0, 20}, {62, 28, 1200}}, {{60, 0, 20}, {62, 28, 1200}}},
        {"bass: at least 40", 33, {{40, 0, 20}, {42, 1000, 1200}}, {{40, 0, 40}, {42, 1000, 1200}}},
        {"pad: 40 longer before a gap", 88, {{60, 0, 400}, {62, 1000, 1100}}, {{60, 0, 440}, {62, 1000, 1140}}},
        {"pad: up to 10 before the next", 88, {{60, 0, 400}, {62, 420, 1100}}, {{60, 0, 410}, {62, 420, 1140}}},
        {"chord notes keep their lengths", 48, {{60, 0, 400}, {64, 0, 300}, {67, 350, 800}},
         {{60, 0, 400}, {64, 0, 300}, {67, 350, 800}}},
        {"piano: untouched", 0, {{60, 0, 20}, {62, 40, 60}}, {{60, 0, 20}, {62, 40, 60}}},
        {"harp (46): untouched", 46, {{60, 0, 20}, {62, 40, 60}}, {{60, 0, 20}, {62, 40, 60}}},
    };
    for (const Case& C : Cases) {
        std::vector<NotaLetta> Out;
        for (const N& X : C.Out) Out.push_back({X.Key, 90, X.On, X.Off});
        Traccia T;
        for (const N& X : C.In) T.Nota(0, X.Key, 90, X.On, X.Off);
        TArrayEventi E = T;
        TProfiloFamiglia P;
        ProfiloFamiglia(P, C.Program);
        TCoppieNote Coppie;
        CorreggiDurateCanale(E, 0, C.Program, P, TContestoTempo{C.Division, {}, {}}, Coppie);
        EXPECT_EQ(NoteDi(E, 0), Out) << C.What;
    }
}

TEST(NoteLengths, TheDrumChannelAndPlainProfilesAreNotPaired)
{
    TProfiloFamiglia Guitar, Piano;
    ProfiloFamiglia(Guitar, 28);
    ProfiloFamiglia(Piano, 0);
    // These notes last 5 ticks, under the 30 that guitar 28 gives its notes, so a shaped drum note
    // would show.
    TArrayEventi T = Traccia().Nota(9, 36, 90, 0, 5).Nota(0, 60, 90, 0, 5).Nota(9, 38, 90, 1000, 1005);
    const TContestoTempo Tempo{480, {}, {}};
    TCoppieNote Coppie;
    EXPECT_FALSE(CorreggiDurateCanale(T, 9, 28, Guitar, Tempo, Coppie));
    EXPECT_FALSE(CorreggiDurateCanale(T, 0, 0, Piano, Tempo, Coppie));
    // Still empty, so both calls returned before pairing any notes.
    EXPECT_TRUE(Coppie.empty());
    EXPECT_EQ(NoteDi(T, 9), (std::vector<NotaLetta>{{36, 90, 0, 5}, {38, 90, 1000, 1005}}));
    EXPECT_EQ(NoteDi(T, 0), (std::vector<NotaLetta>{{60, 90, 0, 5}}));
}

TEST(NoteLengths, PairsFollowTheOnsetsAndALaterNoteOnReplacesAnUnclosedOne)
{
    // A note-on of 62 struck twice before its note-off: only the second pairs.
    TArrayEventi T = Traccia().NoteOn(0, 0, 62, 90).NoteOn(10, 0, 60, 90).NoteOn(20, 0, 62, 90)
                         .NoteOff(30, 0, 62).NoteOff(40, 0, 60);
    TCoppieNote Coppie;
    // The pairs hold indexes into T, so they are valid only while no event is inserted, removed or
    // sorted. They follow the note-ons: the 60 struck at 10 comes first although the 62 closes
    // earlier, at 30. The strike at 0 gets no pair.
    AccoppiaNote(T, 0, Coppie);
    ASSERT_EQ(Coppie.size(), 2u);
    EXPECT_EQ(T[Coppie[0].On].Tick, 10);
    EXPECT_EQ(T[Coppie[0].Off].Tick, 40);
    EXPECT_EQ(T[Coppie[1].On].Tick, 20);
    EXPECT_EQ(T[Coppie[1].Off].Tick, 30);
}

TEST(CleanGuitar, ArpeggioAndLongNotesRing)
{
    // A note of 200 ticks is long enough to ring 360 more. The notes of 100 used below are not, so
    // what lengthens them is the arpeggio rule.
    EXPECT_EQ(Modella(27, {{60, 0, 200}}), Attese({{60, 0, 560}}));
    // The 55 at 240 rings until 10 before its key returns; the 59 does not
    // come back; the first and last notes are never arpeggio notes.
    EXPECT_EQ(Modella(27, {{52, 0, 100}, {55, 240, 340}, {59, 480, 580}, {55, 720, 820}}),
              Attese({{52, 0, 100}, {55, 240, 710}, {59, 480, 580}, {55, 720, 820}}));
    // The key may return as the sixth note after, and 960 ticks later at most.
    EXPECT_EQ(Modella(27, {{52, 0, 100}, {55, 240, 340}, {59, 480, 580}, {62, 600, 700}, {64, 720, 820},
                           {65, 840, 940}, {67, 960, 1060}, {55, 1100, 1200}}),
              Attese({{52, 0, 100}, {55, 240, 960}, {59, 480, 580}, {62, 600, 700}, {64, 720, 820},
                      {65, 840, 940}, {67, 960, 1060}, {55, 1100, 1200}}));
    // The added 69 makes the returning 55 the seventh note after the first 55, which therefore
    // keeps its end at 340. In the case above it is the sixth and the note rings, though to 960
    // and not to 1100 - 10 = 1090: ringing stops 720 ticks after the onset at 240.
    EXPECT_EQ(Modella(27, {{52, 0, 100}, {55, 240, 340}, {59, 480, 580}, {62, 600, 700}, {64, 720, 820},
                           {65, 840, 940}, {67, 960, 1060}, {69, 1080, 1180}, {55, 1100, 1200}}),
              Attese({{52, 0, 100}, {55, 240, 340}, {59, 480, 580}, {62, 600, 700}, {64, 720, 820},
                      {65, 840, 940}, {67, 960, 1060}, {69, 1080, 1180}, {55, 1100, 1200}}));
    // The return at 1200 is exactly 960 ticks after 240 and still counts.
    EXPECT_EQ(Modella(24, {{52, 0, 100}, {55, 240, 340}, {59, 480, 580}, {62, 720, 820}, {55, 1200, 1300}}),
              Attese({{52, 0, 100}, {55, 240, 960}, {59, 480, 580}, {62, 720, 820}, {55, 1200, 1300}}));
    // One tick more, 961, and the 55 is no longer lengthened.
    EXPECT_EQ(Modella(24, {{52, 0, 100}, {55, 240, 340}, {59, 480, 580}, {62, 720, 820}, {55, 1201, 1300}}),
              Attese({{52, 0, 100}, {55, 240, 340}, {59, 480, 580}, {62, 720, 820}, {55, 1201, 1300}}));
    EXPECT_EQ(Modella(24, {{52, 0, 100}, {55, 240, 340}, {59, 480, 580}, {55, 1100, 1200}}),
              Attese({{52, 0, 100}, {55, 240, 960}, {59, 480, 580}, {55, 1100, 1200}}));
    // A long note rings 360 longer, but not into its own key...
    EXPECT_EQ(Modella(25, {{60, 0, 200}, {60, 500, 800}}), Attese({{60, 0, 490}, {60, 500, 1160}}));
    // ...and not when another note follows within 240 of its end.
    EXPECT_EQ(Modella(25, {{60, 0, 200}, {64, 439, 800}}), Attese({{60, 0, 200}, {64, 439, 1160}}));
    // The gap is exactly 240, so the first note rings to 560 and overlaps the 64. Only a return of
    // its own key would end it earlier.
    EXPECT_EQ(Modella(25, {{60, 0, 200}, {64, 440, 800}}), Attese({{60, 0, 560}, {64, 440, 1160}}));
    // A note starting within 30 of this one does not count as the next.
    EXPECT_EQ(Modella(25, {{60, 0, 200}, {64, 30, 140}}), Attese({{60, 0, 560}, {64, 30, 140}}));
    // The acoustic guitar 28 and the driven ones do not ring.
    EXPECT_EQ(Modella(28, {{60, 0, 200}}), Attese({{60, 0, 200}}));
}

TEST(DrivenGuitar, ANoteEndsWhereTheNextOneStarts)
{
    Traccia T;
    T.Nota(0, 60, 90, 0, 300).Nota(0, 64, 90, 200, 500);
    TArrayEventi E = T;
    TProfiloFamiglia P;
    ProfiloFamiglia(P, 30);
    TCoppieNote Coppie;
    CorreggiDurateCanale(E, 0, 30, P, TContestoTempo{480, {}, {}}, Coppie);
    EXPECT_EQ(NoteDi(E, 0), Attese({{60, 0, 200}, {64, 200, 500}}));
    // Positions are read only after sorting, which has to put a note-off ahead of a note-on at the
    // same tick, so that the old note ends before the new one starts.
    OrdinaEventi(E);
    EXPECT_EQ(E[1].Stato, 0x80);  // the note-off at 200 sorts first
    EXPECT_EQ(E[2].Stato, 0x90);

    // Starts 20 apart count as a chord and both notes keep their lengths; at 30 the first is cut.
    // The clean guitar above draws the line differently: there a note starting exactly 30 later is
    // not yet the next one.
    EXPECT_EQ(Modella(29, {{60, 0, 300}, {64, 20, 500}}), Attese({{60, 0, 300}, {64, 20, 500}}));
    EXPECT_EQ(Modella(29, {{60, 0, 300}, {64, 30, 500}}), Attese({{60, 0, 30}, {64, 30, 500}}));
    // A cut is seen by the next note; one that still sounds at the next onset
    // (after a chord) leaves the note alone.
    EXPECT_EQ(Modella(29, {{52, 0, 600}, {60, 100, 300}, {64, 200, 500}}),
              Attese({{52, 0, 100}, {60, 100, 200}, {64, 200, 500}}));
    // The 60 starts 10 after the 52, so the 52 is not cut and still sounds at 200, which keeps the
    // 60 at its full length. In the case above the 52 had already been cut to 100, so the 60 could
    // be cut at 200. The result thus depends on working through the notes in onset order.
    EXPECT_EQ(Modella(29, {{52, 0, 600}, {60, 10, 300}, {64, 200, 500}}),
              Attese({{52, 0, 600}, {60, 10, 300}, {64, 200, 500}}));
}
