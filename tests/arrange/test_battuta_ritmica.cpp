// Drums and bass of a re-arranged bar: what the bar's character (intro,
// loud section, crash, fill, busy harmony) and the style make of the
// patterns, and the notes that reach the new track.
#include <gtest/gtest.h>

#include <vector>

#include "arrange/kiv_player_battuta_ritmica.h"
#include "tests/arrange/kiv_test_riarr.h"

using namespace kiv;
using namespace kiv::test;

namespace {

using enum TStileRiarrangiamento;

std::vector<int> PassiBasso(const TStatoRiarrangiamento& S, int Bar)
{
    std::vector<int> Out;
    for (const NotaR& N : InBattuta(S, Bass, Bar)) Out.push_back(Passo(S, N, Bar));
    return Out;
}

TEST(RiarrBattutaRitmica, BarsOfTheThreeMetersArePlayedAndOthersGetNothing)
{
    TStatoRiarrangiamento S = Canzone(PopVeloce, {{4, 2}, {5, 2}, {3, 2}, {12, 3}, {6, 3}});
    Rendi(S);
    for (int B : {0, 2, 3}) {
        EXPECT_FALSE(InBattuta(S, Drums, B).empty()) << B;
        EXPECT_FALSE(InBattuta(S, Bass, B).empty()) << B;
    }
    for (int B : {1, 4}) EXPECT_TRUE(InBattuta(S, Drums, B).empty() && InBattuta(S, Bass, B).empty()) << B;
    EXPECT_EQ(S.BarsWithNotes, 3);
    // Steps follow each bar's own length: the 12/8 bass plays on its beats.
    EXPECT_EQ(PassiBasso(S, 3), (std::vector<int>{0, 18, 36, 54, 66}));
    EXPECT_EQ(PassiBasso(S, 2), (std::vector<int>{0, 18, 24}));
}

TEST(RiarrBattutaRitmica, ABarWithoutAChordGetsNeitherDrumsNorBass)
{
    TStatoRiarrangiamento S = Canzone44(PopVeloce, 3);
    S.Chords.erase(S.Chords.begin() + 1);
    // A chord covering only the second half of the last bar.
    S.Chords.back().Inizio = 3840 + 960;
    Rendi(S);
    EXPECT_TRUE(InBattuta(S, Drums, 1).empty());
    EXPECT_TRUE(InBattuta(S, Bass, 1).empty());
    for (const NotaR& N : NoteNuove(S))
        if (N.Start >= 3840) {
            EXPECT_GE(N.Start, 3840 + 960);
        }
    EXPECT_EQ(S.BarsWithNotes, 2);
    EXPECT_EQ(S.NotesAdded, int32_t(NoteNuove(S).size()));
}

TEST(RiarrBattutaRitmica, FastOrSemitoneChordChangesMakeABarBusy)
{
    struct Caso {
        const char* Name;
        std::vector<std::pair<int, int>> Chords;  // (start step in bar 1, root)
        bool Busy;
    };
    const std::vector<Caso> Casi{
        {"one chord", {{0, 0}}, false},
        {"two changes a fifth apart", {{0, 0}, {24, 7}, {36, 0}}, false},
        {"three changes", {{0, 0}, {12, 7}, {24, 5}, {36, 0}}, true},
        {"a semitone up", {{0, 0}, {24, 1}}, true},
        {"a semitone down", {{0, 0}, {24, 11}}, true},
        {"a semitone from the bar before", {{0, 1}}, true},
    };
    for (const Caso& C : Casi) {
        TStatoRiarrangiamento S = Canzone44(PopVeloce, 3);
        S.Chords = {Accordo(0, 1920, 0)};
        for (size_t I = 0; I < C.Chords.size(); ++I) {
            const int64_t A = 1920 + C.Chords[I].first * 40;
            const int64_t E = I + 1 < C.Chords.size() ? 1920 + C.Chords[I + 1].first * 40 : 3840;
            if (I == 0 && C.Chords[0].second == 0)
                S.Chords[0].Fine = E;  // the same chord goes on over the bar line
            else
                S.Chords.push_back(Accordo(A, E, C.Chords[I].second));
        }
        EXPECT_EQ(ArmoniaFitta(S, 1, 48), C.Busy) << C.Name;
    }
}

TEST(RiarrBattutaRitmica, ABusyBarAndTheOneAfterKeepOnlyTheFirstBeatOfTheBass)
{
    // Bar 2 changes chord on every quarter.
    TStatoRiarrangiamento S = Canzone44(PopVeloce, 5);
    S.Chords.erase(S.Chords.begin() + 2);
    S.Chords.insert(S.Chords.begin() + 2, {Accordo(3840, 4320, 0), Accordo(4320, 4800, 7), Accordo(4800, 5280, 5),
                                           Accordo(5280, 5760, 0)});
    Rendi(S);
    const std::vector<int> Whole{0, 18, 24, 36, 42};
    EXPECT_EQ(PassiBasso(S, 1), Whole);
    EXPECT_EQ(PassiBasso(S, 2), std::vector<int>{0});
    EXPECT_EQ(PassiBasso(S, 3), std::vector<int>{0});
    EXPECT_EQ(PassiBasso(S, 4), Whole);
    EXPECT_EQ(InBattuta(S, Drums, 2).size(), InBattuta(S, Drums, 1).size());  // drums play on

    // In 12/8 the first beat is a dotted quarter; a 5/4 bar between leaves
    // the next bar to look at the chord before it.
    TStatoRiarrangiamento T = Canzone(Disco, {{12, 3}, {5, 2}, {12, 3}}, {0, 1, 0});
    T.Chords[0].Fine = T.Bars.Inizi[0] + 36 * 40;
    T.Chords.insert(T.Chords.begin() + 1, Accordo(36 * 40, T.Bars.Inizi[1], 1));  // a semitone up
    Rendi(T);
    EXPECT_EQ(PassiBasso(T, 0), (std::vector<int>{0, 12}));
    EXPECT_TRUE(InBattuta(T, Bass, 1).empty());
    EXPECT_EQ(PassiBasso(T, 2), (std::vector<int>{0, 12}));  // C# before it, C here
}

TEST(RiarrBattutaRitmica, LoudSectionsAndTheSingersEntryStartWithACrash)
{
    TStatoRiarrangiamento S = Canzone44(PopVeloce, 24);
    S.LoudSection = {0, 1, 1};
    S.FirstSungBar = 2;
    Rendi(S);
    std::vector<int> Crashes;
    for (int B = 0; B < 24; ++B)
        if (Trova(S, Drums, B, 49, 0)) Crashes.push_back(B);
    EXPECT_EQ(Crashes, (std::vector<int>{2, 8}));
    const auto C = Trova(S, Drums, 8, 49, 0);
    EXPECT_TRUE(Vicino(C->Vel, 118));  // 100 x 118 %, added after the section's dynamics
    EXPECT_EQ(C->End - C->Start, 240);
}

TEST(RiarrBattutaRitmica, EveryEighthBarEndsWithAFillButNotTheLastBarOfTheSong)
{
    TStatoRiarrangiamento Alone = Canzone44(PopVeloce, 16);
    RitmicaSola(Alone, 7);
    std::vector<NotaR> Last;  // the last beat
    for (const NotaR& N : InBattuta(Alone, Drums, 7))
        if (Passo(Alone, N, 7) >= 36) Last.push_back(N);
    ASSERT_EQ(Last.size(), 4u);
    const int Keys[] = {50, 48, 47, 38}, Vels[] = {92, 100, 108, 116};  // 78, 85, 92, 99 x 118 %
    for (size_t I = 0; I < 4; ++I) {
        EXPECT_EQ(Last[I].Key, Keys[I]);
        EXPECT_EQ(Passo(Alone, Last[I], 7), 36 + 3 * int(I));
        EXPECT_EQ(Last[I].End - Last[I].Start, 120);
        EXPECT_TRUE(VelEsatta(Alone, Last[I], Vels[I])) << Last[I];
    }
    TStatoRiarrangiamento S = Canzone44(PopVeloce, 16);
    Rendi(S);
    EXPECT_TRUE(Trova(S, Drums, 7, 50, 36));
    EXPECT_FALSE(Trova(S, Drums, 15, 50, 36));
    EXPECT_TRUE(Trova(S, Drums, 15, 38, 36));  // the pattern's own snare
    EXPECT_FALSE(Trova(S, Drums, 6, 50, 36));

    // Latin plays its fill on congas, without the snare; Ballad has none.
    TStatoRiarrangiamento L = Canzone44(Latin, 16);
    Rendi(L);
    std::vector<int> LatinKeys;
    for (const NotaR& N : InBattuta(L, Drums, 7))
        if (Passo(L, N, 7) >= 36) LatinKeys.push_back(N.Key);
    EXPECT_EQ(LatinKeys, (std::vector<int>{65, 66, 65, 66}));
    TStatoRiarrangiamento B = Canzone44(Ballad, 16);
    Rendi(B);
    EXPECT_FALSE(Trova(B, Drums, 7, 50, 36));
}

TEST(RiarrBattutaRitmica, DrumVelocitiesFollowTheStyleAndTheSection)
{
    struct Caso {
        TStileRiarrangiamento Style;
        bool Loud;
        int Key, Step, Vel;
    };
    for (const Caso& C : std::vector<Caso>{
             {PopVeloce, false, 42, 0, 82},    // 78 x 90 % x 118 %
             {PopVeloce, true, 36, 0, 127},    // 105 x 110 % x 118 %, at most 127
             {Jazz, false, 51, 0, 90},         // the ride at 125 %
             {Jazz, false, 36, 0, 48},         // 150 %
             {BluesShuffle, false, 42, 0, 50}, // the shuffle hat at 70 %
             {BluesShuffle, false, 36, 0, 106},
             {Rock, true, 42, 0, 117},         // and 108 % more in a loud rock bar
             {Latin, false, 36, 0, 106},       // 135 %
             {HipHop, false, 42, 0, 89},       // 140 %
             {HipHop, false, 36, 0, 127},      // 160 %
             {BossaNova, false, 36, 0, 76},    // 118 % then 80 %
         }) {
        TStatoRiarrangiamento S = Canzone44(C.Style, 2);
        if (C.Loud) S.LoudSection = {1};
        Rendi(S);
        const auto N = Trova(S, Drums, 0, C.Key, C.Step);
        ASSERT_TRUE(N) << int(C.Style) << " " << C.Key;
        EXPECT_TRUE(VelEsatta(S, *N, C.Vel)) << int(C.Style) << " " << C.Key << " " << N->Vel;
    }
    // The Latin crash is held back to 60 %.
    TStatoRiarrangiamento L = Canzone44(Latin, 10);
    L.FirstSungBar = 2;
    RitmicaSola(L, 2);
    const auto Crash = Trova(L, Drums, 2, 49, 0);
    ASSERT_TRUE(Crash);
    EXPECT_TRUE(VelEsatta(L, *Crash, 81)) << Crash->Vel;
}

TEST(RiarrBattutaRitmica, IntroductionsPlayOnlyHatsSideStickAndTheFirstKickSoftly)
{
    TStatoRiarrangiamento S = Canzone44(PopVeloce, 6);
    S.FirstSungBar = 4;
    RitmicaSola(S, 1);
    for (const NotaR& N : InBattuta(S, Drums, 1)) {
        EXPECT_TRUE(N.Key == 42 || N.Key == 46 || N.Key == 37 || (N.Key == 36 && Passo(S, N, 1) == 0)) << N;
        if (N.Key == 36) {
            EXPECT_TRUE(VelEsatta(S, N, 99));  // 105 x 80 % x 118 %
        }
    }
    EXPECT_TRUE(Trova(S, Drums, 1, 36, 0));
    EXPECT_FALSE(Trova(S, Drums, 1, 36, 24));
    EXPECT_TRUE(VelEsatta(S, *Trova(S, Bass, 1, 36, 0), 85));  // 100 x 85 %
    TStatoRiarrangiamento Sung = Canzone44(PopVeloce, 6);
    Sung.FirstSungBar = 4;
    RitmicaSola(Sung, 5);
    EXPECT_TRUE(VelEsatta(Sung, *Trova(Sung, Bass, 5, 36, 0), 100));
    EXPECT_TRUE(Trova(Sung, Drums, 5, 38, 12));  // the song proper has its snare

    // A quiet disco bar drops its hats and snare; a loud one keeps them.
    TStatoRiarrangiamento D = Canzone44(Disco, 16);
    D.LoudSection = {0, 1};
    Rendi(D);
    EXPECT_FALSE(Trova(D, Drums, 1, 38, 12));
    EXPECT_TRUE(Trova(D, Drums, 9, 38, 12));
    EXPECT_TRUE(VelEsatta(D, *Trova(D, Bass, 9, 36, 0), 120));  // 100 x 106 % x 114 %
}

TEST(RiarrBattutaRitmica, StylesVaryTheirDrumsFromBarToBar)
{
    // Bossa nova: the two side-stick figures take turns.
    TStatoRiarrangiamento B = Canzone44(BossaNova, 2);
    Rendi(B);
    const auto Sticks = [&](const TStatoRiarrangiamento& S, int Bar, int Key) {
        std::vector<int> Out;
        for (const NotaR& N : InBattuta(S, Drums, Bar))
            if (N.Key == Key) Out.push_back(Passo(S, N, Bar));
        return Out;
    };
    EXPECT_EQ(Sticks(B, 0, 37), (std::vector<int>{0, 18, 36}));
    EXPECT_EQ(Sticks(B, 1, 37), (std::vector<int>{12, 24}));
    for (const NotaR& N : NoteNuove(B)) EXPECT_LE(N.Key, 127);

    // Latin: the claves change their figure in odd bars.
    TStatoRiarrangiamento L = Canzone44(Latin, 2);
    Rendi(L);
    EXPECT_EQ(Sticks(L, 0, 75), (std::vector<int>{0, 18, 36}));
    EXPECT_EQ(Sticks(L, 1, 75), (std::vector<int>{12, 24}));

    // Reggae opens the last hat of every fourth bar.
    TStatoRiarrangiamento R = Canzone44(Reggae, 4);
    Rendi(R);
    EXPECT_TRUE(Trova(R, Drums, 2, 42, 42));
    EXPECT_FALSE(Trova(R, Drums, 3, 42, 42));
    const auto Open = Trova(R, Drums, 3, 46, 42);
    ASSERT_TRUE(Open);
    EXPECT_EQ(Open->End - Open->Start, 200);
    EXPECT_TRUE(VelEsatta(R, *Open, 99));  // 84 x 118 %
}

TEST(RiarrBattutaRitmica, KeptDrumsWriteNoDrumNoteAndTheBarStillCounts)
{
    TStatoRiarrangiamento S = Canzone44(PopVeloce, 3);
    S.Classificazione.BatteriaMantenuta = true;
    Rendi(S);
    EXPECT_TRUE(NoteDelCanale(S, Drums).empty());
    EXPECT_FALSE(NoteDelCanale(S, Bass).empty());
    EXPECT_EQ(S.BarsWithNotes, 3);
}

TEST(RiarrBattutaRitmica, TheBassAvoidsASemitoneAgainstTheMelodyWithAnotherChordTone)
{
    // The first bass note (C, steps 0..17 = cells 0..5 at 480) under
    // different sung lines.
    struct Caso {
        const char* Name;
        TStileRiarrangiamento Style;
        std::vector<NotaMelodia> Melody;
        int Step, Key;
    };
    for (const Caso& C : std::vector<Caso>{
             {"no clash", PopVeloce, {{0, 120, 67}}, 0, 36},
             {"B over the root: the fifth", PopVeloce, {{0, 120, 71}}, 0, 43},
             {"B and F#: the third", PopVeloce, {{0, 120, 71}, {120, 240, 66}}, 0, 40},
             {"every tone clashes: the root stays", PopVeloce,
              {{0, 120, 71}, {120, 240, 66}, {240, 360, 65}, {360, 480, 68}}, 0, 36},
             // The blues third (E, steps 12..22) under a sung F: the fifth comes before the root.
             {"F over the third: the fifth", BluesShuffle, {{480, 600, 65}}, 12, 43},
         }) {
        TStatoRiarrangiamento S = Canzone44(C.Style, 1);
        GrigliaDiProva(S, 1920, C.Melody);
        Rendi(S);
        bool Found = false;
        for (const NotaR& N : InBattuta(S, Bass, 0))
            if (Passo(S, N, 0) == C.Step) {
                EXPECT_EQ(N.Key, C.Key) << C.Name;
                Found = true;
            }
        EXPECT_TRUE(Found) << C.Name;
    }
}

TEST(RiarrBattutaRitmica, BassVelocitiesAndTheJazzOctave)
{
    // Jazz doubles a bass note of key 40 or more an octave down.
    TStatoRiarrangiamento F = Canzone44(Jazz, 1, {5});  // F: 41
    Rendi(F);
    const auto N = InBattuta(F, Bass, 0);
    ASSERT_GE(N.size(), 2u);
    EXPECT_EQ(N[0].Key, 41);
    EXPECT_TRUE(VelEsatta(F, N[0], 103));  // 92 x 112 %
    EXPECT_EQ(N[1].Key, 29);
    EXPECT_TRUE(VelEsatta(F, N[1], 55));   // 92 x 60 %
    EXPECT_EQ(N[1].Start, N[0].Start);
    EXPECT_EQ(N[1].End, N[0].End);
    TStatoRiarrangiamento Eb = Canzone44(Jazz, 1, {3});  // E flat: 39
    Rendi(Eb);
    EXPECT_FALSE(Trova(Eb, Bass, 0, 27, 0));
    EXPECT_TRUE(Trova(Eb, Bass, 0, 39, 0));

    // Bossa nova: softer, and its fifth becomes the octave in every other pair of bars.
    TStatoRiarrangiamento B = Canzone44(BossaNova, 4);
    Rendi(B);
    EXPECT_TRUE(VelEsatta(B, *Trova(B, Bass, 0, 36, 0), 78));  // 98 x 80 %
    EXPECT_TRUE(Trova(B, Bass, 0, 43, 18));
    EXPECT_TRUE(Trova(B, Bass, 2, 48, 18));
}

TEST(RiarrBattutaRitmica, ABossaNovaThatOpensTheSongLeavesItsFirstBarToTheGuitar)
{
    TStatoRiarrangiamento S = Canzone44(BossaNova, 6);
    S.FirstSungBar = 4;
    S.GuitarChannel = 5;
    Rendi(S);
    for (int Ch : {Drums, Bass, Piano}) EXPECT_TRUE(InBattuta(S, Ch, 0).empty()) << Ch;
    EXPECT_FALSE(InBattuta(S, 5, 0).empty());
    EXPECT_FALSE(InBattuta(S, Drums, 1).empty());
    EXPECT_FALSE(InBattuta(S, Bass, 1).empty());

    TStatoRiarrangiamento NoGuitar = Canzone44(BossaNova, 6);
    NoGuitar.FirstSungBar = 4;
    Rendi(NoGuitar);
    EXPECT_FALSE(InBattuta(NoGuitar, Bass, 0).empty());
}

} // namespace
