// Fast single-note guitar passages at division 480 and 120 bpm (one tick is
// 1.0417 ms).
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_pennata.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Notes of 50 ticks on Ch, the first at Start, Step ticks apart.
Traccia& Linea(Traccia& T, int Ch, std::vector<int> Keys, int64_t Start, int64_t Step, int Vel = 100)
{
    for (size_t I = 0; I < Keys.size(); ++I) T.Suona(Start + int64_t(I) * Step, Ch, Keys[I], 50, Vel);
    return T;
}

std::vector<int> Tasti(const TArrayEventi& T)
{
    std::vector<int> R;
    for (const NotaSentita& N : NoteSuonate(T)) R.push_back(N.Key);
    return R;
}

} // namespace

TEST(FastGuitarPassages, AnOrnamentIsRemovedAndTheRunPlayedLegato)
{
    Traccia T;
    Linea(T, 0, {60, 61, 60, 64}, 0, 60);
    TArrayEventi Ev = T.Eventi();
    int32_t Count = 0;
    Pennata(Ev, Maschera({0}), Tempo120(), Count);
    EXPECT_EQ(Count, 2);
    // 60 is held into the leap to 64 (15 ms = 14 ticks past its start), and
    // the leap keeps its velocity.
    EXPECT_EQ(NoteSuonate(Ev), (std::vector<NotaSentita>{{0, 60, 0, 194, 100}, {0, 64, 180, 230, 100}}));
    EXPECT_TRUE(InOrdine(Ev));
}

TEST(FastGuitarPassages, WhatIsLeftAlone)
{
    struct Case {
        const char* What;
        std::vector<int> Keys;
        int64_t Step;
        bool Chords;
    } Cases[] = {
        {"the ornament struck as chords", {60, 61, 60, 64}, 60, true},
        {"single notes 221 ms apart", {60, 61, 60, 64}, 213, false},
        {"a run of two notes", {60, 61}, 60, false},
    };
    for (const Case& K : Cases) {
        Traccia T;
        Linea(T, 0, K.Keys, 0, K.Step);
        if (K.Chords) Linea(T, 0, {48, 49, 48, 52}, 0, K.Step);
        TArrayEventi Ev = T.Eventi();
        const auto Before = NoteSuonate(Ev);
        int32_t Count = 0;
        Pennata(Ev, Maschera({0}), Tempo120(), Count);
        EXPECT_EQ(Count, 0) << K.What;
        EXPECT_EQ(NoteSuonate(Ev), Before) << K.What;
    }
}

TEST(FastGuitarPassages, LongScaleRunsKeepEveryThirdNoteUnlessFastAndChromatic)
{
    struct Case {
        const char* What;
        std::vector<int> Keys;
        int64_t Step;
        std::vector<int> Kept;
    } Cases[] = {
        {"a rising scale 100 ms apart", {60, 62, 64, 65, 67, 69, 71}, 96, {60, 65, 71}},
        {"a chromatic run 60 ms apart", {60, 61, 62, 63, 64, 65, 66}, 58, {60, 61, 62, 63, 64, 65, 66}},
        {"a chromatic run 80 ms apart", {60, 61, 62, 63, 64, 65, 66}, 77, {60, 63, 66}},
        {"four steps are not a scale run", {60, 62, 64, 65}, 96, {60, 62, 64, 65}},
        {"a leap of four ends the scale", {60, 62, 64, 68, 70, 72}, 96, {60, 62, 64, 68, 70, 72}},
    };
    for (const Case& K : Cases) {
        Traccia T;
        Linea(T, 0, K.Keys, 0, K.Step);
        TArrayEventi Ev = T.Eventi();
        int32_t Count = 0;
        Pennata(Ev, Maschera({0}), Tempo120(), Count);
        EXPECT_EQ(Tasti(Ev), K.Kept) << K.What;
        EXPECT_EQ(Count, int32_t(K.Keys.size() - K.Kept.size())) << K.What;
        // Note-offs only ever move later, up to the next note.
        for (const NotaSentita& N : NoteSuonate(Ev)) EXPECT_GE(N.End - N.Start, 50) << K.What;
    }
}

TEST(FastGuitarPassages, FillerNotesOfADoubledRunGoOnTheLowerChannelAndAreSoftenedOnTheOther)
{
    // 60 61 60 62 61, 80 ticks apart from tick 100: after the ornament, 62
    // and 61 are off the half-beat grid and step-wise.
    Traccia T;
    Linea(T, 2, {60, 61, 60, 62, 61}, 100, 80);
    Linea(T, 3, {60, 61, 60, 62}, 100, 80);
    T.Suona(420, 3, 61, 50, 40);
    TArrayEventi Ev = T.Eventi();
    int32_t Count = 0;
    Pennata(Ev, Maschera({2, 3}), Tempo120(), Count);
    EXPECT_EQ(Count, 6);
    EXPECT_EQ(NoteSuonate(Ev, 2), (std::vector<NotaSentita>{{2, 60, 100, 150, 100}}));
    // On channel 3 only the last 61 follows a kept note within 130 ms: 40 x 0.6 = 24, held at 28.
    EXPECT_EQ(NoteSuonate(Ev, 3), (std::vector<NotaSentita>{{3, 60, 100, 354, 100}, {3, 62, 340, 434, 100},
                                                   {3, 61, 420, 470, 28}}));

    // Alone (no doubling channel), channel 2 keeps them and softens the last.
    Traccia U;
    Linea(U, 2, {60, 61, 60, 62, 61}, 100, 80);
    Ev = U.Eventi();
    Count = 0;
    Pennata(Ev, Maschera({2}), Tempo120(), Count);
    EXPECT_EQ(Count, 2);
    EXPECT_EQ(NoteSuonate(Ev, 2).back(), (NotaSentita{2, 61, 420, 470, 60}));
}

TEST(FastGuitarPassages, ChannelsOutsideTheMaskAreUntouched)
{
    Traccia T;
    Linea(T, 1, {60, 61, 60, 64}, 0, 60);
    Linea(T, 9, {60, 61, 60, 64}, 0, 60);
    TArrayEventi Ev = T.Eventi();
    const auto Before = NoteSuonate(Ev);
    int32_t Count = 0;
    Pennata(Ev, Maschera({0, 9}), Tempo120(), Count);
    EXPECT_EQ(Count, 0);
    EXPECT_EQ(NoteSuonate(Ev), Before);
}
