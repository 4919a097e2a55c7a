// The piano and the extra parts of a re-arranged bar: the comping figures
// and how they are drawn, pick-ups, inversions, answer phrases and the
// singing, the Latin introductions, strings, disco and rock parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrange/kiv_player_battuta_accordi.h"
#include "arrange/kiv_player_emissione.h"
#include "tests/arrange/kiv_test_riarr.h"

using namespace kiv;
using namespace kiv::test;

namespace {

using enum TStileRiarrangiamento;

constexpr int Guitar = 5, Strings = 6, Brass = 7;

TBattutaRiarr Prepara(TStatoRiarrangiamento& S, int Bar)
{
    S.BarStart = S.Bars.Inizi[size_t(Bar)];
    TBattutaRiarr B;
    B.Indice = Bar;
    B.L = LunghezzaBattuta(S.Bars.Numeratori[size_t(Bar)], S.Bars.EspDenominatori[size_t(Bar)]);
    PreparaBattuta(S, B);
    return B;
}

// An expected note: key, steps from the bar start, velocity before the jitter.
struct Nota {
    int Key, From, To, Vel;
};

// Exact: every draw of the track went to a note, so each velocity is checked
// with its own jitter.
void Uguali(const TStatoRiarrangiamento& S, int Ch, int Bar, const std::vector<Nota>& Expected,
            const std::string& What, bool Exact = false)
{
    const auto Got = InBattuta(S, Ch, Bar);
    ASSERT_EQ(Got.size(), Expected.size()) << What;
    const int64_t A = S.Bars.Inizi[size_t(Bar)];
    for (size_t I = 0; I < Got.size(); ++I) {
        const Nota& E = Expected[I];
        EXPECT_EQ(Got[I].Key, E.Key) << What << " note " << I;
        EXPECT_EQ(Got[I].Start, A + E.From * S.Division / 12) << What << " note " << I;
        EXPECT_EQ(Got[I].End, A + E.To * S.Division / 12) << What << " note " << I;
        EXPECT_TRUE(Exact ? VelEsatta(S, Got[I], E.Vel) : Vicino(Got[I].Vel, E.Vel))
            << What << " note " << I << " " << Got[I].Vel << " for " << E.Vel;
    }
}

// A state whose next draw gives R (0..9) to the figure choice.
int64_t StatoPerR(int R, int64_t From = 1)
{
    for (int64_t S = From;; ++S) {
        const int64_t N = (S * 1103515245 + 12345) % (int64_t(1) << 31);
        if ((N >> 8) % 10 == R) return S;
    }
}

TEST(RiarrBattutaAccordi, EachFigurePlaysItsOwnShapeOfTheChord)
{
    // Pop veloce, C major (voicing 60 64 55), comping 0/17/80 18/5/65
    // 24/11/75 36/11/70, nothing sung.
    struct Caso {
        int Figure;
        std::vector<Nota> Notes;
        int Type = 0;  // chord type
        int Bar = 0;
    };
    const std::vector<Caso> Casi{
        {0, {{60, 0, 17, 80}, {64, 0, 17, 80}, {55, 0, 17, 80}, {60, 18, 23, 65}, {64, 18, 23, 65},
             {55, 18, 23, 65}, {60, 24, 35, 75}, {64, 24, 35, 75}, {55, 24, 35, 75}, {60, 36, 47, 70},
             {64, 36, 47, 70}, {55, 36, 47, 70}}},
        {1, {{60, 0, 22, 72}, {64, 0, 22, 72}, {55, 0, 22, 72}, {60, 24, 46, 64}, {64, 24, 46, 64},
             {55, 24, 46, 64}}},
        {2, {{60, 0, 22, 72}, {64, 12, 34, 72}, {55, 24, 46, 72}}},  // three tones: three quarters
        {3, {{60, 0, 5, 74}, {55, 6, 11, 56}, {76, 12, 17, 56}, {55, 18, 23, 56}, {60, 24, 29, 74},
             {55, 30, 35, 56}, {76, 36, 41, 56}, {55, 42, 47, 56}}},
        {4, {{60, 0, 22, 68}, {64, 0, 22, 68}, {55, 0, 22, 68}, {60, 24, 46, 44}, {64, 24, 46, 44}}},
        {5, {}},
        {6, {{60, 0, 5, 76}, {64, 0, 5, 76}, {55, 0, 5, 76}, {60, 18, 23, 66}, {64, 18, 23, 66},
             {55, 18, 23, 66}, {60, 30, 35, 66}, {64, 30, 35, 66}, {55, 30, 35, 66}, {60, 42, 47, 66},
             {64, 42, 47, 66}, {55, 42, 47, 66}}},
        // Four tones (C major seventh: 60 64 55 47): figure 2 walks all
        // four quarters, none past the bar's last two steps.
        {2, {{60, 0, 22, 72}, {64, 12, 34, 72}, {55, 24, 46, 72}, {47, 36, 46, 72}}, 3},
        // Bars 4..7 of every 8 invert the chord: its lowest tone goes up.
        {1, {{60, 0, 22, 72}, {64, 0, 22, 72}, {67, 0, 22, 72}, {60, 24, 46, 64}, {64, 24, 46, 64},
             {55, 24, 46, 64}}, 0, 4},
        // ... and a tone it lands a semitone over drops: 47 up to 59 under 60, so back down.
        {1, {{60, 0, 22, 72}, {64, 0, 22, 72}, {55, 0, 22, 72}, {47, 0, 22, 72}, {60, 24, 46, 64}, {64, 24, 46, 64},
             {55, 24, 46, 64}, {47, 24, 46, 64}}, 3, 4},
    };
    for (const Caso& C : Casi) {
        TStatoRiarrangiamento S = Canzone44(PopVeloce, 8);
        for (TAccordoV2& A : S.Chords) A.Tipo = C.Type;
        TBattutaRiarr B = Prepara(S, C.Bar);
        PianoBattuta(S, B, C.Figure);
        Uguali(S, Piano, C.Bar, C.Notes, "figure " + std::to_string(C.Figure) + " bar " + std::to_string(C.Bar),
               true);
        EXPECT_EQ(B.BarHasNotes, true);
    }
}

TEST(RiarrBattutaAccordi, ThePianoStepsBackUnderTheSingingAndOutOfAnswerPhrases)
{
    // Sung D over the whole bar: no clash with C E G, 93 %.
    TStatoRiarrangiamento S = Canzone44(PopVeloce, 1);
    GrigliaDiProva(S, 1920, {{0, 1920, 74}});
    TBattutaRiarr B = Prepara(S, 0);
    PianoBattuta(S, B, 1);
    Uguali(S, Piano, 0, {{60, 0, 22, 67}, {64, 0, 22, 67}, {55, 0, 22, 67}, {60, 24, 46, 60}, {64, 24, 46, 60},
                         {55, 24, 46, 60}},
           "sung", true);

    // A sung C# over the second half: the C of the chord is dropped there,
    // and only that half steps back.
    TStatoRiarrangiamento C = Canzone44(PopVeloce, 1);
    GrigliaDiProva(C, 1920, {{960, 1920, 73}});
    B = Prepara(C, 0);
    PianoBattuta(C, B, 1);
    Uguali(C, Piano, 0, {{60, 0, 22, 72}, {64, 0, 22, 72}, {55, 0, 22, 72}, {64, 24, 46, 60}, {55, 24, 46, 60}},
           "second half sung", true);

    // An answer phrase over the first beat silences the notes starting in it.
    TStatoRiarrangiamento R = Canzone44(PopVeloce, 1);
    AggiungiFraseRisposta(R, 0, 700);
    B = Prepara(R, 0);
    PianoBattuta(R, B, 0);
    for (const NotaR& N : InBattuta(R, Piano, 0)) EXPECT_GE(N.Start, 720);
    EXPECT_EQ(InBattuta(R, Piano, 0).size(), 9u);
    // Figures other than 0 play from the first note alone: inside the phrase, nothing.
    R = Canzone44(PopVeloce, 1);
    AggiungiFraseRisposta(R, 0, 700);
    B = Prepara(R, 0);
    PianoBattuta(R, B, 1);
    EXPECT_TRUE(InBattuta(R, Piano, 0).empty());
    EXPECT_TRUE(B.BarHasNotes);  // its later pattern notes found a chord all the same
}

TEST(RiarrBattutaAccordi, ABusyBarHasNoPianoWhileDrumsAndBassPlay)
{
    TStatoRiarrangiamento S = Canzone44(PopVeloce, 4);
    S.Chords.erase(S.Chords.begin() + 1);
    S.Chords.insert(S.Chords.begin() + 1, {Accordo(1920, 2400, 2), Accordo(2400, 2880, 7), Accordo(2880, 3360, 5),
                                           Accordo(3360, 3840, 0)});
    Rendi(S);
    EXPECT_FALSE(InBattuta(S, Piano, 0).empty());
    EXPECT_TRUE(InBattuta(S, Piano, 1).empty());
    EXPECT_TRUE(InBattuta(S, Piano, 2).empty());  // the bar after a busy one too
    EXPECT_FALSE(InBattuta(S, Piano, 3).empty());
    EXPECT_FALSE(InBattuta(S, Drums, 1).empty());
    EXPECT_FALSE(InBattuta(S, Bass, 1).empty());
}

TEST(RiarrBattutaAccordi, EverySixteenBarsTheLastEighthPicksUpAndFiguresTurnOutsideTheFigureStyles)
{
    // Hip Hop comping 0/23/70 36/11/62; figures by 16 bars: 0, then 1.
    TStatoRiarrangiamento S = Canzone44(HipHop, 32);
    Rendi(S);
    std::vector<int> Steps14, Steps15;
    for (const NotaR& N : InBattuta(S, Piano, 14)) Steps14.push_back(Passo(S, N, 14));
    for (const NotaR& N : InBattuta(S, Piano, 15)) Steps15.push_back(Passo(S, N, 15));
    EXPECT_EQ(Steps14, (std::vector<int>{0, 0, 0}));  // the last beat left free
    EXPECT_EQ(Steps15, (std::vector<int>{0, 0, 0, 36, 36, 36, 42, 42, 42}));
    // Bars 8..15 invert the chord: 60 64 55 becomes 60 64 67.
    EXPECT_EQ(Tasti(InBattuta(S, Piano, 7)), (std::vector<int>{60, 64, 55, 60, 64, 55}));
    const auto PickUp = Trova(S, Piano, 15, 67, 42);
    ASSERT_TRUE(PickUp);
    EXPECT_EQ(PickUp->End - PickUp->Start, 200);
    EXPECT_TRUE(Vicino(PickUp->Vel, 72));
    // Figure 1 from bar 16: half-bar chords from the first note, no pick-up.
    for (int Bar : {16, 31}) {
        std::vector<int> Steps;
        for (const NotaR& N : InBattuta(S, Piano, Bar)) Steps.push_back(Passo(S, N, Bar));
        EXPECT_EQ(Steps, (std::vector<int>{0, 0, 0, 24, 24, 24})) << Bar;
    }
}

TEST(RiarrBattutaAccordi, TheFigureOfABarComesFromOneDrawByTheBarsCharacter)
{
    struct Caso {
        const char* Name;
        TStileRiarrangiamento Style;
        Meters M;
        bool Intro, Loud, Arpeggio, Grid;
        std::string ByR;  // the figure for r = 0..9
    };
    const std::vector<Caso> Casi{
        {"pop", PopVeloce, {{4, 2}}, false, false, false, true, "1122330445"},
        {"pop without a grid", PopVeloce, {{4, 2}}, false, false, false, false, "1122330444"},
        {"loud", Ballad, {{4, 2}}, false, true, false, true, "0000333112"},
        {"intro", Funk, {{4, 2}}, true, false, false, true, "2222211144"},
        {"bossa intro", BossaNova, {{4, 2}}, true, false, false, true, "2222223333"},
        {"bossa", BossaNova, {{4, 2}}, false, false, false, true, "0066122345"},
        {"bossa without a grid", BossaNova, {{4, 2}}, false, false, false, false, "0066122341"},
        {"bossa in 3/4", BossaNova, {{3, 2}}, false, false, false, true, "0000122345"},
        {"kept arpeggio in 12/8", Funk, {{12, 3}}, false, false, true, true, "1245412454"},
        {"kept arpeggio in 12/8 without a grid", Funk, {{12, 3}}, false, false, true, false, "1241412414"},
        {"kept arpeggio", Funk, {{4, 2}}, false, false, true, true, "1251125112"},
        {"kept arpeggio without a grid", Funk, {{4, 2}}, false, false, true, false, "1211121112"},
    };
    for (const Caso& C : Casi) {
        std::string Got;
        for (int R = 0; R < 10; ++R) {
            TStatoRiarrangiamento S = Canzone(C.Style, C.M);
            S.GridValid = C.Grid;
            S.Classificazione.ArpeggioMantenuto = C.Arpeggio;
            S.RandomState = StatoPerR(R);
            TBattutaRiarr B;
            B.L = LunghezzaBattuta(C.M[0].first, C.M[0].second);
            B.Intro = C.Intro;
            B.Loud = C.Loud;
            Got += char('0' + FiguraBattuta(S, B));
        }
        EXPECT_EQ(Got, C.ByR) << C.Name;
    }

    // Outside those styles the figure follows the bar number and draws nothing.
    TStatoRiarrangiamento F = Canzone44(Funk, 1);
    std::string ByBar;
    for (int Bar : {0, 15, 16, 31, 32, 48}) {
        TBattutaRiarr B;
        B.Indice = Bar;
        B.L = 48;
        ByBar += char('0' + FiguraBattuta(F, B));
    }
    EXPECT_EQ(ByBar, "001120");
    EXPECT_EQ(F.RandomState, SemeRiarrangiamento);
}

TEST(RiarrBattutaAccordi, PairsOfBarsShareAFigureAndTheNextPairDrawsAnother)
{
    TStatoRiarrangiamento S = Canzone44(PopVeloce, 1);
    S.GridValid = true;
    std::vector<int> F;
    for (int Bar = 0; Bar < 40; ++Bar) {
        TBattutaRiarr B;
        B.Indice = Bar;
        B.L = 48;
        const int64_t Before = S.RandomState;
        F.push_back(FiguraBattuta(S, B));
        if (Bar % 2 == 1) { EXPECT_EQ(S.RandomState, Before) << Bar; }  // an odd bar draws nothing
    }
    for (size_t Bar = 1; Bar < F.size(); Bar += 2) EXPECT_EQ(F[Bar], F[Bar - 1]) << Bar;
    for (size_t Bar = 2; Bar < F.size(); Bar += 2) EXPECT_NE(F[Bar], F[Bar - 1]) << Bar;

    // With a kept arpeggio in 12/8 the figure before the last is avoided too.
    TStatoRiarrangiamento A = Canzone(Funk, {{12, 3}});
    A.GridValid = true;
    A.Classificazione.ArpeggioMantenuto = true;
    std::vector<int> G;
    for (int Bar = 0; Bar < 60; ++Bar) {
        TBattutaRiarr B;
        B.Indice = Bar;
        B.L = 72;
        G.push_back(FiguraBattuta(A, B));
    }
    for (size_t Bar = 4; Bar < G.size(); Bar += 2) {
        EXPECT_NE(G[Bar], G[Bar - 1]) << Bar;
        EXPECT_NE(G[Bar], G[Bar - 3]) << Bar;
    }

    // The first bar that draws may be odd.
    TStatoRiarrangiamento Odd = Canzone44(PopVeloce, 2);
    TBattutaRiarr First;
    First.Indice = 1;
    First.L = 48;
    EXPECT_GE(FiguraBattuta(Odd, First), 0);
    EXPECT_NE(Odd.RandomState, SemeRiarrangiamento);

    // The same figure again is drawn anew, four draws at most.
    int64_t Four = 1;
    for (;; ++Four) {  // four draws in a row that all give figure 2 (r 2 or 3)
        int64_t X = Four;
        bool All = true;
        for (int I = 0; I < 4 && All; ++I) {
            X = (X * 1103515245 + 12345) % (int64_t(1) << 31);
            All = (X >> 8) % 10 == 2 || (X >> 8) % 10 == 3;
        }
        if (All) break;
    }
    TStatoRiarrangiamento T = Canzone44(PopVeloce, 1);
    T.GridValid = true;
    T.PreviousFigure = 2;
    T.FigureBefore = 4;
    T.RandomState = Four;
    TBattutaRiarr B;
    B.L = 48;
    EXPECT_EQ(FiguraBattuta(T, B), 2);
    int64_t X = Four;
    for (int I = 0; I < 4; ++I) X = (X * 1103515245 + 12345) % (int64_t(1) << 31);
    EXPECT_EQ(T.RandomState, X);
    EXPECT_EQ(T.FigureBefore, 2);
    EXPECT_EQ(T.PreviousFigure, 2);
}

TEST(RiarrBattutaAccordi, RockPlaysThePianoAnOctaveUpAndPowerChordsOnTheGuitar)
{
    TStatoRiarrangiamento S = Canzone44(Rock, 16, {0});
    S.GuitarChannel = Guitar;
    S.LoudSection = {0, 1};
    Rendi(S);
    EXPECT_EQ(Tasti(InBattuta(S, Piano, 0)), (std::vector<int>{72, 76, 67, 72, 76, 67}));
    Uguali(S, Guitar, 0, {{48, 0, 23, 92}, {55, 0, 23, 92}, {60, 0, 23, 92}, {48, 24, 47, 92}, {55, 24, 47, 92},
                          {60, 24, 47, 92}},
           "quiet rock guitar", true);
    const auto Loud = InBattuta(S, Guitar, 9);
    ASSERT_EQ(Loud.size(), 24u);
    EXPECT_TRUE(VelEsatta(S, Loud[0], 112));
    EXPECT_TRUE(VelEsatta(S, Loud[3], 98));
    EXPECT_TRUE(VelEsatta(S, Loud[12], 112));
    EXPECT_EQ(Loud[3].End - Loud[3].Start, 200);
}

TEST(RiarrBattutaAccordi, StringsHoldTheBarsChordsExceptInTheSoftStylesIntroductions)
{
    // Ballad: one chord held for the whole bar, two chords by halves, none in the intro.
    TStatoRiarrangiamento S = Canzone44(Ballad, 6, {0, 0, 0, 0, 0, 0});
    S.StringsChannel = Strings;
    S.FirstSungBar = 2;
    S.Chords[3].Fine = 5760 + 960;
    S.Chords.insert(S.Chords.begin() + 4, Accordo(5760 + 960, 7680, 5));  // F in the second half of bar 3
    Rendi(S);
    EXPECT_TRUE(InBattuta(S, Strings, 0).empty());
    EXPECT_TRUE(InBattuta(S, Strings, 1).empty());
    Uguali(S, Strings, 2, {{60, 0, 46, 42}, {64, 0, 46, 42}, {67, 0, 46, 42}}, "one chord");
    Uguali(S, Strings, 3, {{60, 0, 22, 42}, {64, 0, 22, 42}, {67, 0, 22, 42}, {65, 24, 46, 42}, {69, 24, 46, 42},
                           {60, 24, 46, 42}},
           "two chords");

    // Pop: soft in the intro, fuller in a thin bar, and a clash drops a tone.
    TStatoRiarrangiamento P = Canzone44(PopVeloce, 4);
    P.StringsChannel = Strings;
    P.FirstSungBar = 2;
    P.BarTotal = {100, 100, 100, 50};
    P.MeanBarTotal = 100;
    GrigliaDiProva(P, 4 * 1920, {{3 * 1920, 4 * 1920, 73}});
    Rendi(P);
    EXPECT_TRUE(Vicino(InBattuta(P, Strings, 0)[0].Vel, 34));
    EXPECT_TRUE(Vicino(InBattuta(P, Strings, 2)[0].Vel, 48));
    Uguali(P, Strings, 3, {{64, 0, 46, 60}, {67, 0, 46, 60}}, "thin bar under a sung C#");
}

TEST(RiarrBattutaAccordi, DiscoAddsGuitarStabsAndBrassHitsInLoudBars)
{
    TStatoRiarrangiamento S = Canzone44(Disco, 16);
    S.GuitarChannel = Guitar;
    S.BrassChannel = Brass;
    S.StringsChannel = Strings;
    S.LoudSection = {0, 1};
    GrigliaDiProva(S, 16 * 1920, {{15 * 1920 + 42 * 40, 15 * 1920 + 46 * 40, 74}});  // a sung D
    Rendi(S);
    Uguali(S, Brass, 15, {{60, 42, 46, 84}, {64, 42, 46, 84}, {55, 42, 46, 84}}, "under the singing", true);
    EXPECT_TRUE(InBattuta(S, Guitar, 3).empty());
    EXPECT_TRUE(InBattuta(S, Brass, 3).empty());
    Uguali(S, Guitar, 9, {{60, 18, 20, 90}, {64, 18, 20, 90}, {60, 42, 44, 90}, {64, 42, 44, 90}}, "stabs", true);
    Uguali(S, Brass, 8, {{60, 0, 4, 100}, {64, 0, 4, 100}, {55, 0, 4, 100}}, "crash hit", true);
    EXPECT_TRUE(InBattuta(S, Brass, 9).empty());
    Uguali(S, Brass, 11, {{60, 42, 46, 100}, {64, 42, 46, 100}, {55, 42, 46, 100}}, "fourth bar hit", true);
    EXPECT_TRUE(VelEsatta(S, InBattuta(S, Strings, 9)[0], 66));
    EXPECT_TRUE(VelEsatta(S, InBattuta(S, Strings, 3)[0], 48));
}

// Latin, eight intro bars (singing from bar 8), C major key, chords C.
TStatoRiarrangiamento LatinIntro(TStileRiarrangiamento Style = Latin)
{
    TStatoRiarrangiamento S = Canzone44(Style, 10, {0, 0, 0, 0, 0, 0, 0, 0, 7, 0});
    S.FirstSungBar = 8;
    S.GuitarChannel = Guitar;
    return S;
}

TEST(RiarrBattutaAccordi, LatinIntroductionsArpeggiateOnTheGuitarAndRunUpToTheNextChord)
{
    TStatoRiarrangiamento S = LatinIntro();
    Rendi(S);
    const std::vector<Nota> Arpeggio{{60, 0, 8, 62},   {64, 6, 14, 46},  {55, 12, 20, 52}, {55, 18, 26, 46},
                                     {55, 24, 32, 52}, {64, 30, 38, 46}, {55, 36, 44, 52}, {64, 42, 50, 46}};
    for (int Bar : {0, 1, 4, 5}) Uguali(S, Guitar, Bar, Arpeggio, "arpeggio " + std::to_string(Bar));
    for (int Bar : {2, 3, 6, 8}) EXPECT_TRUE(InBattuta(S, Guitar, Bar).empty()) << Bar;

    // Bars 3 and 7 run up the C major scale in their last beat to one step
    // under the next bar's chord: C in bar 4, G in bar 8.
    const auto Corsa = [&](int Bar) {
        std::vector<int> Keys;
        for (const NotaR& N : InBattuta(S, Piano, Bar))
            if (N.End - N.Start == 120) {
                Keys.push_back(N.Key);
                EXPECT_EQ(Passo(S, N, Bar), 36 + 2 * (int(Keys.size()) - 1));
                EXPECT_TRUE(Vicino(N.Vel, 52));
            }
        return Keys;
    };
    EXPECT_EQ(Corsa(3), (std::vector<int>{62, 64, 65, 67, 69, 71}));
    EXPECT_EQ(Corsa(7), (std::vector<int>{69, 71, 72, 74, 76, 77}));
    EXPECT_TRUE(Corsa(5).empty());
    // No run once the singing has started.
    for (const NotaR& N : InBattuta(S, Piano, 9)) EXPECT_NE(N.End - N.Start, 120);
}

TEST(RiarrBattutaAccordi, TheIntroMotifIsReplayedInOtherIntroBarsNeverWhereItWasTaken)
{
    TStatoRiarrangiamento S = LatinIntro();
    S.GuitarChannel = -1;
    S.Motif = {{0, 84, 100}, {240, 86, 90}};
    S.MotifBar = 3;
    S.HighBar = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
    Rendi(S);
    std::vector<int> Bars;
    for (int Bar = 0; Bar < 10; ++Bar)
        if (Trova(S, Piano, Bar, 84, 0)) Bars.push_back(Bar);
    EXPECT_EQ(Bars, (std::vector<int>{2, 4, 6, 7}));  // not bar 0, the motif's own, high bars, or sung ones
    const auto M = Trova(S, Piano, 2, 86, 6);
    ASSERT_TRUE(M);
    EXPECT_EQ(M->End - M->Start, 90);
    EXPECT_TRUE(Vicino(M->Vel, 72));  // 90 x 80 %

    // Intro bars the song keeps get the motif softer, and the guitar arpeggio.
    TStatoRiarrangiamento K = LatinIntro();
    K.Motif = S.Motif;
    K.MotifBar = 3;
    K.HighBar = S.HighBar;
    for (int Bar = 0; Bar < 8; ++Bar) K.Classificazione.BattuteAttive[size_t(Bar)] = false;
    Rendi(K);
    EXPECT_TRUE(InBattuta(K, Piano, 0).empty());
    EXPECT_TRUE(Vicino(Trova(K, Piano, 2, 84, 0)->Vel, 56));  // 100 x 80 % x 70 %
    EXPECT_FALSE(Trova(K, Piano, 5, 84, 0));
    Uguali(K, Guitar, 3, {{60, 0, 8, 52}, {64, 6, 14, 46}, {55, 12, 20, 52}, {55, 18, 26, 46},
                          {55, 24, 32, 52}, {64, 30, 38, 46}, {55, 36, 44, 52}, {64, 42, 50, 46}},
           "kept bar", true);
    EXPECT_TRUE(InBattuta(K, Guitar, 0).empty());
    EXPECT_TRUE(InBattuta(K, Drums, 3).empty());
    EXPECT_EQ(K.BarsWithNotes, 2);
}

TEST(RiarrBattutaAccordi, TheBossaNovaIntroPianoPlaysRunsAndArpeggios)
{
    // Intro bars at 70 %: CompScale as the bar sets it, against a base of 1.
    struct Caso {
        int Bar;
        std::vector<Nota> Notes;
    };
    for (const Caso& C : std::vector<Caso>{
             // Down from G, then up from C.
             {0, {{79, 0, 8, 46}, {77, 6, 14, 39}, {76, 12, 20, 39}, {74, 18, 26, 39}, {60, 24, 32, 43},
                  {62, 30, 38, 36}, {64, 36, 44, 36}, {65, 42, 50, 36}}},
             // Eighth-note arpeggios.
             {1, {{60, 0, 8, 40}, {67, 6, 14, 32}, {76, 12, 20, 40}, {67, 18, 26, 32}, {64, 24, 32, 40},
                  {72, 30, 38, 32}, {67, 36, 44, 40}, {72, 42, 50, 32}}},
             {4, {{60, 0, 8, 40}, {64, 6, 14, 32}, {67, 12, 20, 40}, {64, 18, 26, 32}, {72, 24, 32, 40},
                  {67, 30, 38, 32}, {76, 36, 44, 40}, {72, 42, 50, 32}}},
             // A held fifth under a short answer, on E flat (63 55 58).
             {2, {{51, 0, 22, 39}, {58, 0, 22, 35}, {79, 30, 44, 32}, {82, 42, 47, 28}}},
             // Up from the second tone, then down from the last.
             {3, {{64, 0, 8, 43}, {65, 6, 14, 36}, {67, 12, 20, 36}, {69, 18, 26, 36}, {79, 24, 32, 46},
                  {77, 30, 38, 39}, {76, 36, 44, 39}, {74, 42, 50, 39}}},
         }) {
        TStatoRiarrangiamento S = LatinIntro(BossaNova);
        S.GuitarChannel = -1;
        S.Chords[2].Radice = 3;
        TBattutaRiarr B = Prepara(S, C.Bar);
        for (int Figure : {2, 3}) {
            TStatoRiarrangiamento T = S;
            PianoBattuta(T, B, Figure);
            Uguali(T, Piano, C.Bar, C.Notes, "bar " + std::to_string(C.Bar), true);
        }
    }
}

} // namespace
