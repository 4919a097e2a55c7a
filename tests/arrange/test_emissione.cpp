// The note emitters of a re-arrangement run: grid steps, the run's random
// velocities, notes in the new track, clashes with the sung line, and the
// melody and answer-phrase tests.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "arrange/kiv_player_emissione.h"
#include "tests/arrange/kiv_test_riarr.h"

using namespace kiv;
using namespace kiv::test;

namespace {

TEST(RiarrEmissione, GridStepsCountTwelfthsOfAQuarterFromTheBarStart)
{
    struct Caso {
        uint16_t Division;
        int64_t BarStart;
        int32_t Step;
        int64_t Tick;
    };
    for (const Caso& C : std::vector<Caso>{{480, 1920, 0, 1920},
                                           {480, 1920, 6, 2160},
                                           {480, 1920, 7, 2200},
                                           {480, 0, 48, 1920},
                                           {100, 0, 1, 8},      // 8.33 truncated
                                           {100, 1000, -1, 992},  // towards zero, not down
                                           {96, 0, 73, 584}}) {
        TStatoRiarrangiamento S;
        S.Division = C.Division;
        S.BarStart = C.BarStart;
        EXPECT_EQ(TickDaPasso(S, C.Step), C.Tick) << C.Division << " " << C.Step;
    }
}

TEST(RiarrEmissione, VelocitiesFollowTheSeededSequenceWithinThreeAndStayInRange)
{
    // The first draws from the run's seed, as every run makes them.
    TStatoRiarrangiamento S;
    std::vector<int> Got;
    for (int I = 0; I < 8; ++I) Got.push_back(VelocitaUmanizzata(S, 64) - 64);
    EXPECT_EQ(Got, (std::vector<int>{1, -3, -1, -1, 1, 1, -2, 1}));

    // Every offset of -3..+3 occurs, never more; the edges stay playable.
    std::set<int> Offsets;
    for (int I = 0; I < 500; ++I) {
        Offsets.insert(VelocitaUmanizzata(S, 64) - 64);
        const int Low = VelocitaUmanizzata(S, 1);
        const int High = VelocitaUmanizzata(S, 127);
        ASSERT_GE(Low, 1);
        ASSERT_LE(Low, 4);
        ASSERT_GE(High, 124);
        ASSERT_LE(High, 127);
        ASSERT_EQ(VelocitaUmanizzata(S, -50), 1);
        ASSERT_EQ(VelocitaUmanizzata(S, 400), 127);
    }
    EXPECT_EQ(Offsets, (std::set<int>{-3, -2, -1, 0, 1, 2, 3}));

    // A state past 31 bits wraps instead of overflowing.
    TStatoRiarrangiamento Big;
    Big.RandomState = int64_t(1) << 62;
    EstraiCasuale(Big);
    EXPECT_GE(Big.RandomState, 0);
    EXPECT_LT(Big.RandomState, int64_t(1) << 31);
}

TEST(RiarrEmissione, NotesGoIntoTheNewTrackOrderedByPriorityAndCounted)
{
    TStatoRiarrangiamento S;
    S.PianoChannel = 3;
    AggiungiNota(S, 9, 36, 100, 480, 600);
    AggiungiNota(S, 3, 60, 80, 960, 900);  // ends before it starts: one tick
    AggiungiNota(S, 1, 40, 90, 100, 100);
    ASSERT_EQ(S.NewTrack.Conteggio, 6);
    const TEvR& On = S.NewTrack.Eventi[0];
    const TEvR& Off = S.NewTrack.Eventi[1];
    EXPECT_EQ(On.Tick, 480);
    EXPECT_EQ(On.Priorita, PrioritaNoteOn);
    EXPECT_EQ(On.Dati[0], 0x99);
    EXPECT_EQ(On.Dati[1], 36);
    EXPECT_EQ(Off.Tick, 600);
    EXPECT_EQ(Off.Priorita, PrioritaNoteOff);
    EXPECT_EQ(Off.Dati, (TByteArr{0x89, 36, 0}));
    const auto N = NoteNuove(S);
    ASSERT_EQ(N.size(), 3u);
    EXPECT_EQ(N[1].Start, 960);
    EXPECT_EQ(N[1].End, 961);
    EXPECT_EQ(N[2].End, 101);
    EXPECT_EQ(S.NotesAdded, 3);
    EXPECT_EQ(S.LastTick, 961);
    // A note-off at the same tick as a note-on sorts first.
    AggiungiNota(S, 1, 41, 90, 101, 200);
    OrdinaTraccia(S.NewTrack.Eventi, S.NewTrack.Conteggio);
    for (int32_t I = 0; I + 1 < S.NewTrack.Conteggio; ++I)
        if (S.NewTrack.Eventi[size_t(I)].Tick == 101) {
            EXPECT_EQ(S.NewTrack.Eventi[size_t(I)].Dati[0], 0x81);
            EXPECT_EQ(S.NewTrack.Eventi[size_t(I) + 1].Dati[0], 0x91);
            break;
        }
}

TEST(RiarrEmissione, RockPlaysThePianoAnOctaveUpWhileItStaysAt108)
{
    struct Caso {
        TStileRiarrangiamento Style;
        int Ch, Key, Sounds;
    };
    using enum TStileRiarrangiamento;
    for (const Caso& C : std::vector<Caso>{{Rock, 2, 60, 72},
                                           {Rock, 2, 96, 108},
                                           {Rock, 2, 97, 97},
                                           {Rock, 5, 60, 60},  // not the piano
                                           {PopVeloce, 2, 60, 60}}) {
        TStatoRiarrangiamento S;
        S.Style = C.Style;
        S.PianoChannel = 2;
        AggiungiNota(S, C.Ch, C.Key, 80, 0, 10);
        ASSERT_EQ(NoteNuove(S).size(), 1u);
        EXPECT_EQ(NoteNuove(S)[0].Key, C.Sounds) << C.Key;
    }
}

TEST(RiarrEmissione, ANoteThatCannotBeWrittenAsMidiIsDropped)
{
    TStatoRiarrangiamento S;
    S.PianoChannel = 0;
    AggiungiNota(S, 0, 128, 80, 0, 10);
    AggiungiNota(S, 0, -1, 80, 0, 10);
    AggiungiNota(S, 16, 60, 80, 0, 10);
    AggiungiNota(S, -1, 60, 80, 0, 10);
    EXPECT_EQ(S.NewTrack.Conteggio, 0);
    EXPECT_EQ(S.NotesAdded, 0);
}

// The melody sings E4 (64) over cells 4..7 (ticks 480..959) and B4 (71)
// over cells 12..15 (1440..1919).
TStatoRiarrangiamento ConMelodia()
{
    TStatoRiarrangiamento S;
    S.Division = 480;
    S.PianoChannel = 4;
    GrigliaDiProva(S, 3840, {{480, 960, 64}, {1440, 1920, 71}});
    return S;
}

TEST(RiarrEmissione, ASemitoneOrMajorSeventhFromTheTopLineClashesAndOtherIntervalsDoNot)
{
    struct Caso {
        int Key;
        int64_t Start, End;
        bool Clash;
    };
    for (const Caso& C : std::vector<Caso>{
             {65, 480, 960, true},     // F against E
             {63, 480, 960, true},     // D# against E
             {77, 600, 700, true},     // F an octave up
             {53, 600, 700, true},     // F an octave down
             {62, 480, 960, false},    // whole tone
             {70, 480, 960, false},    // tritone
             {64, 480, 960, false},    // unison
             {60, 1440, 1500, true},   // C against B: a major seventh
             {72, 1440, 1500, true},
             {65, 0, 480, false},      // ends on the cell where E starts
             {65, 0, 481, true},
             {65, 959, 1000, true},    // starts in the last cell of E
             {65, 960, 1440, false},
             {65, -500, 481, true},    // a start before the song counts from cell 0
             {60, 1440, 100000, true}, // an end past the grid is cut to it
             {60, 100000, 200000, false},
         })
        EXPECT_EQ(ScontroConMelodia(ConMelodia(), C.Key, C.Start, C.End), C.Clash)
            << C.Key << " " << C.Start << ".." << C.End;

    TStatoRiarrangiamento Off = ConMelodia();
    Off.GridValid = false;
    EXPECT_FALSE(ScontroConMelodia(Off, 65, 480, 960));
    TStatoRiarrangiamento Empty = ConMelodia();
    Empty.TopLine.clear();
    EXPECT_FALSE(ScontroConMelodia(Empty, 65, 480, 960));
}

TEST(RiarrEmissione, APianoNoteThatClashesIsNotWrittenAndAnotherIs)
{
    TStatoRiarrangiamento S = ConMelodia();
    AggiungiNotaSenzaScontro(S, 65, 80, 480, 960);
    AggiungiNotaSenzaScontro(S, 66, 80, 480, 960);  // a whole tone
    AggiungiNotaSenzaScontro(S, 70, 80, 480, 960);
    const auto N = NoteNuove(S);
    ASSERT_EQ(N.size(), 2u);
    EXPECT_EQ(N[0].Key, 66);
    EXPECT_EQ(N[0].Ch, 4);
    EXPECT_EQ(N[1].Key, 70);
    EXPECT_EQ(S.NotesAdded, 2);
}

TEST(RiarrEmissione, TheMelodyIsActiveOnlyInSungCellsOfAValidGrid)
{
    const TStatoRiarrangiamento S = ConMelodia();
    EXPECT_FALSE(MelodiaAttiva(S, 479));
    EXPECT_TRUE(MelodiaAttiva(S, 480));
    EXPECT_TRUE(MelodiaAttiva(S, 959));
    EXPECT_FALSE(MelodiaAttiva(S, 960));
    EXPECT_FALSE(MelodiaAttiva(S, -1));
    EXPECT_FALSE(MelodiaAttiva(S, 10000000));  // past the grid
    TStatoRiarrangiamento Off = S;
    Off.GridValid = false;
    EXPECT_FALSE(MelodiaAttiva(Off, 480));
}

TEST(RiarrEmissione, AnswerPhrasesHoldTheirStartButNotTheirEnd)
{
    TStatoRiarrangiamento S;
    EXPECT_FALSE(DentroRisposta(S, 0));
    AggiungiFraseRisposta(S, 1000, 2000);
    AggiungiFraseRisposta(S, 5000, 5500);
    struct Caso {
        int64_t Tick;
        bool In;
    };
    const std::vector<Caso> Casi{{999, false}, {1000, true}, {1999, true}, {2000, false},
                                 {4999, false}, {5000, true}, {5499, true}, {5500, false}, {-5, false}};
    for (const Caso& C : Casi) EXPECT_EQ(DentroRisposta(S, C.Tick), C.In) << C.Tick;

    // A long phrase with a short one inside it, and phrases written out of
    // order, or straight into the lists, answer the same way.
    TStatoRiarrangiamento Nested;
    AggiungiFraseRisposta(Nested, 0, 10000);
    AggiungiFraseRisposta(Nested, 2000, 2500);
    EXPECT_TRUE(DentroRisposta(Nested, 3000));
    EXPECT_FALSE(DentroRisposta(Nested, 10000));
    TStatoRiarrangiamento Unordered;
    AggiungiFraseRisposta(Unordered, 5000, 5500);
    AggiungiFraseRisposta(Unordered, 1000, 2000);
    AggiungiFraseRisposta(Unordered, 7000, 7100);
    TStatoRiarrangiamento Direct;
    Direct.PhraseStarts = {5000, 1000};
    Direct.PhraseEnds = {5500, 2000};
    for (const Caso& C : Casi) {
        EXPECT_EQ(DentroRisposta(Unordered, C.Tick), C.In) << C.Tick;
        EXPECT_EQ(DentroRisposta(Direct, C.Tick), C.In) << C.Tick;
    }
    EXPECT_TRUE(DentroRisposta(Unordered, 7050));
}

} // namespace

namespace {

// Two bars of 4/4 on one chord each.
TStatoRiarrangiamento DueBattute(int Root1, int Type1, int Root2, int Type2, double Confidence2 = 1.0)
{
    TStatoRiarrangiamento S;
    BattuteDiProva(S, {{4, 2}, {4, 2}});
    S.Chords = {Accordo(0, 1920, Root1, Type1), Accordo(1920, 3840, Root2, Type2, Confidence2)};
    S.PianoChannel = 2;
    return S;
}

struct Attesa {
    int Key;
    int64_t Start, End;
    int Vel;  // before the jitter
};

void ControllaCorsa(const TStatoRiarrangiamento& Before, const TStatoRiarrangiamento& After,
                    const std::vector<Attesa>& Expected)
{
    const auto N = NoteNuove(After);
    ASSERT_EQ(N.size(), Expected.size());
    const auto J = Scarti(Before.RandomState, int(Expected.size()));
    for (size_t I = 0; I < N.size(); ++I) {
        EXPECT_EQ(N[I].Ch, 2);
        EXPECT_EQ(N[I].Key, Expected[I].Key) << I;
        EXPECT_EQ(N[I].Start, Expected[I].Start) << I;
        EXPECT_EQ(N[I].End, Expected[I].End) << I;
        EXPECT_EQ(N[I].Vel, Expected[I].Vel + J[I]) << I;
    }
}

TEST(RiarrEmissione, ARunWalksTheSongScaleFromAVoicingTone)
{
    // C major, down from G (the fifth, folded into 72..79): G F E D, a note
    // every half beat lasting two thirds of a beat.
    TStatoRiarrangiamento S = DueBattute(0, 0, 0, 0);
    TStatoRiarrangiamento Before = S;
    ScalaVeloce(S, 0, 4, 2, true, 66);
    ControllaCorsa(Before, S, {{79, 0, 320, 66}, {77, 240, 560, 56}, {76, 480, 800, 56}, {74, 720, 1040, 56}});

    // A minor, up from E (folded into 60..67) in the second bar: E F G A.
    S = DueBattute(9, 1, 9, 1);
    S.Key.Tonica = 9;
    S.Key.Minore = true;
    S.BarStart = 1920;
    Before = S;
    ScalaVeloce(S, 24, 4, 2, false, 62);
    ControllaCorsa(Before, S,
                   {{64, 2880, 3200, 62}, {65, 3120, 3440, 52}, {67, 3360, 3680, 52}, {69, 3600, 3920, 52}});

    // A tone index past the voicing takes its last tone; the velocity
    // scale rounds halves to even (46.5 gives 46).
    S = DueBattute(0, 0, 0, 0);
    S.CompScale = 0.75;
    Before = S;
    ScalaVeloce(S, 0, 2, 9, true, 72);
    ControllaCorsa(Before, S, {{79, 0, 320, 54}, {77, 240, 560, 46}});
}

TEST(RiarrEmissione, ARunNeedsAChordAndOnlyTheLatinStylesHoldOneOverAGap)
{
    TStatoRiarrangiamento S = DueBattute(0, 0, 7, 0, -1.0);  // the second bar has no chord
    S.BarStart = 1920;
    ScalaVeloce(S, 0, 4, 0, true, 66);
    EXPECT_TRUE(NoteNuove(S).empty());
    S.Chords.resize(1);  // and after the last chord
    ScalaVeloce(S, 0, 4, 0, true, 66);
    EXPECT_TRUE(NoteNuove(S).empty());

    for (auto Style : {TStileRiarrangiamento::Latin, TStileRiarrangiamento::BossaNova}) {
        TStatoRiarrangiamento L = DueBattute(0, 0, 7, 0, -1.0);
        L.Style = Style;
        L.BarStart = 1920;
        ScalaVeloce(L, 0, 4, 0, true, 66);  // the C of the bar before, folded to 72
        EXPECT_EQ(Tasti(NoteNuove(L)), (std::vector<int>{72, 71, 69, 67}));
    }
}

} // namespace
