// Chord slides at division 480 and 120 bpm.
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_slideaccordi.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

struct Accordo {
    std::vector<int> Keys;
    int64_t Start, Len;
    int Vel = 100;
};

Traccia Accordi(const std::vector<Accordo>& A)
{
    Traccia T;
    for (const Accordo& C : A)
        for (int K : C.Keys) T.Suona(C.Start, 0, K, C.Len, C.Vel);
    return T;
}

} // namespace

TEST(ChordSlides, ApproachChordsAreDroppedAndTheLandingChordStartsWhereTheSlideBegan)
{
    TArrayEventi Ev = Accordi({{{60, 64}, 0, 80, 110}, {{62, 66}, 96, 80}, {{64, 68}, 192, 480, 90}}).Eventi();
    int32_t Count = 0;
    SlideAccordi(Ev, Maschera({0}), Tempo120(), Count);
    EXPECT_EQ(Count, 4);
    EXPECT_EQ(NoteSuonate(Ev), (std::vector<NotaSentita>{{0, 64, 0, 672, 110}, {0, 68, 0, 672, 110}}));
    EXPECT_TRUE(InOrdine(Ev));
}

TEST(ChordSlides, WhatBreaksOrRefusesAChordSlide)
{
    struct Case {
        const char* What;
        std::vector<Accordo> Chords;
    } Cases[] = {
        {"landing shorter than 250 ms", {{{60, 64}, 0, 80}, {{62, 66}, 96, 80}, {{64, 68}, 192, 239}}},
        // (Starting later, at the single notes, the chain holds no chord.)
        {"landing more than 450 ms after the start",
         {{{60, 64}, 0, 150}, {{62}, 160, 150}, {{61}, 320, 150}, {{63}, 480, 300}}},
        {"single notes only", {{{60}, 0, 80}, {{62}, 96, 80}, {{64}, 192, 480}}},
        {"a chord of four", {{{60, 64, 67, 70}, 0, 80}, {{62, 66}, 96, 480}}},
        {"an approach chord over 160 ms", {{{60, 64}, 0, 155}, {{62, 66}, 160, 480}}},
        {"a gap over 30 ms", {{{60, 64}, 0, 60}, {{62, 66}, 90, 480}}},
        {"a step of three semitones", {{{60, 64}, 0, 80}, {{63, 67}, 96, 480}}},
    };
    for (const Case& K : Cases) {
        TArrayEventi Ev = Accordi(K.Chords).Eventi();
        const auto Before = NoteSuonate(Ev);
        int32_t Count = 0;
        SlideAccordi(Ev, Maschera({0}), Tempo120(), Count);
        EXPECT_EQ(Count, 0) << K.What;
        EXPECT_EQ(NoteSuonate(Ev), Before) << K.What;
    }
}

TEST(ChordSlides, AShortChordSlidingFromASingleNoteCountsAndChromaticRunsNever)
{
    // A single note, then a short chord, then the landing: one group of two is enough.
    TArrayEventi Ev = Accordi({{{64}, 0, 80}, {{62, 66}, 96, 80}, {{64, 68}, 192, 480}}).Eventi();
    int32_t Count = 0;
    SlideAccordi(Ev, Maschera({0}), Tempo120(), Count);
    EXPECT_EQ(Count, 3);

    // Notes rising by a semitone 60 ms apart into a held chord: five of them
    // are a chromatic run, four are a slide.
    for (int Num : {5, 4}) {
        Traccia T;
        for (int I = 0; I < Num; ++I) T.Suona(58 * I, 0, 60 + 5 - Num + I, 50);
        T.Suona(58 * Num, 0, 66, 480).Suona(58 * Num, 0, 65, 480);
        Ev = T.Eventi();
        Count = 0;
        SlideAccordi(Ev, Maschera({0}), Tempo120(), Count);
        EXPECT_EQ(Count, Num == 5 ? 0 : 4) << Num;
        EXPECT_EQ(NoteSuonate(Ev).size(), Num == 5 ? 7u : 2u) << Num;
    }
}
