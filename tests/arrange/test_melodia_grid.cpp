// The song-wide context of a re-arrangement: where the melody sings and its
// top line, answers in the rests, bar energies and loud sections, the first
// sung bar and the Latin intro motif.
#include <gtest/gtest.h>

#include <vector>

#include "arrange/kiv_player_emissione.h"
#include "arrange/kiv_player_melodia_grid.h"
#include "tests/arrange/kiv_test_riarr.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

using enum TStileRiarrangiamento;

TTracceR Leggi(const SmfBuilder& B, uint16_t* Division = nullptr)
{
    const Bytes File = B.Build();
    uint16_t F, D;
    TTracceR T;
    EXPECT_TRUE(LeggiSmfMemoria(File.data(), File.size(), F, D, T));
    if (Division) *Division = D;
    return T;
}

// A track of notes (start, length, key) on one channel.
struct N {
    int64_t At, Len;
    int Key;
};
TrackBuilder Linea(int Ch, const std::vector<N>& Notes, int Vel = 90)
{
    struct E {
        int64_t At;
        bool On;
        int Key;
    };
    std::vector<E> Ev;
    for (const N& X : Notes) {
        Ev.push_back({X.At, true, X.Key});
        Ev.push_back({X.At + X.Len, false, X.Key});
    }
    std::stable_sort(Ev.begin(), Ev.end(), [](const E& A, const E& B) { return A.At < B.At; });
    TrackBuilder T;
    int64_t At = 0;
    for (const E& X : Ev) {
        if (X.On)
            T.NoteOn(uint32_t(X.At - At), Ch, X.Key, Vel);
        else
            T.NoteOff(uint32_t(X.At - At), Ch, X.Key);
        At = X.At;
    }
    return T.End();
}

// A run on channel 0 as the melody, bars of 4/4 at 480 (cells of 120).
TStatoRiarrangiamento Stato(int Bars = 8)
{
    TStatoRiarrangiamento S;
    BattuteDiProva(S, Meters(size_t(Bars), {4, 2}));
    S.MelodyMask = 1;
    S.PianoChannel = 2;
    return S;
}

std::vector<int> Cantate(const TStatoRiarrangiamento& S, size_t Upto)
{
    std::vector<int> Out;
    for (size_t C = 0; C < Upto && C < S.Sung.size(); ++C) Out.push_back(S.Sung[C]);
    return Out;
}

TEST(RiarrMelodiaGrid, AMelodyNoteMarksItsCellsFromStartToEndBothIncluded)
{
    TStatoRiarrangiamento S = Stato();
    // A sixteenth ending on the next cell boundary marks two cells; the top
    // line is the highest melody key; other channels count for nothing.
    const TTracceR Source = Leggi(SmfBuilder()
                                      .Track(Linea(0, {{0, 120, 72}, {960, 200, 74}, {960, 400, 67}}))
                                      .Track(Linea(3, {{1920, 480, 90}})));
    CostruisciGrigliaMelodia(S, Source, 480);
    ASSERT_TRUE(S.GridValid);
    EXPECT_EQ(S.Cell, 120);
    EXPECT_EQ(S.Sung.size(), size_t(2400 / 120 + 8));
    EXPECT_EQ(Cantate(S, 14), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(S.TopLine[0], 72);
    EXPECT_EQ(S.TopLine[8], 74);
    EXPECT_EQ(S.TopLine[10], 67);  // 74 has ended in cell 9
    EXPECT_EQ(S.TopLine[16], -1);
    EXPECT_FALSE(S.Sung[16]);

    // A note never switched off marks nothing; a second note-on of the same
    // key starts the note again.
    TStatoRiarrangiamento T = Stato();
    CostruisciGrigliaMelodia(T, Leggi(SmfBuilder().Track(TrackBuilder()
                                                             .NoteOn(0, 0, 60, 90)
                                                             .NoteOn(960, 0, 60, 90)
                                                             .NoteOff(120, 0, 60)
                                                             .NoteOn(0, 0, 64, 90)
                                                             .End(2000))),
                             480);
    EXPECT_EQ(Cantate(T, 11), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}));
}

TEST(RiarrMelodiaGrid, WithoutAGridEveryMelodyTestAnswersNo)
{
    // The source's division differs from the bar map's, or it cannot be read.
    TStatoRiarrangiamento S = Stato();
    S.GridValid = true;
    uint16_t D;
    const TTracceR Source = Leggi(SmfBuilder().Division(960).Track(Linea(0, {{0, 960, 64}})), &D);
    CostruisciGrigliaMelodia(S, Source, D);
    EXPECT_FALSE(S.GridValid);
    EXPECT_FALSE(MelodiaAttiva(S, 0));
    EXPECT_FALSE(ScontroConMelodia(S, 65, 0, 960));
    PrimaBattutaCantata(S);
    EXPECT_EQ(S.FirstSungBar, -1);

    TStatoRiarrangiamento Missing = Stato();
    TempDir Dir;
    CostruisciGrigliaMelodia(Missing, Dir.File("none.mid"));
    EXPECT_FALSE(Missing.GridValid);
    TStatoRiarrangiamento FromFile = Stato();
    const std::string Path = SmfBuilder().Track(Linea(0, {{480, 240, 64}})).Write(Dir.Path() / "song.mid");
    CostruisciGrigliaMelodia(FromFile, Path);
    EXPECT_TRUE(FromFile.GridValid);
    EXPECT_TRUE(MelodiaAttiva(FromFile, 500));
}

TEST(RiarrMelodiaGrid, RestsShorterThanABeatBetweenSungCellsAreSungThrough)
{
    struct Caso {
        int64_t SecondAt;  // the first note sings cells 0..3
        bool Joined;
    };
    // Three free cells (4..6) join the phrases, four (4..7) do not.
    for (const Caso& C : std::vector<Caso>{{840, true}, {960, false}}) {
        TStatoRiarrangiamento S = Stato();
        CostruisciGrigliaMelodia(S, Leggi(SmfBuilder().Track(Linea(0, {{0, 360, 64}, {C.SecondAt, 240, 64}}))),
                                 480);
        EXPECT_EQ(S.Sung[5] != 0, C.Joined) << C.SecondAt;
        EXPECT_EQ(S.TopLine[5], -1);  // the filled rest has no top note
    }
    // A rest before the first note or after the last is not filled.
    TStatoRiarrangiamento S = Stato();
    CostruisciGrigliaMelodia(S, Leggi(SmfBuilder().Track(Linea(0, {{240, 120, 64}}))), 480);
    EXPECT_EQ(Cantate(S, 6), (std::vector<int>{0, 0, 1, 1, 0, 0}));
}

TEST(RiarrMelodiaGrid, AVeryLongSongGetsWiderCellsNotMoreThanTheCap)
{
    TStatoRiarrangiamento S = Stato();
    const int64_t Far = 200000000;
    CostruisciGrigliaMelodia(S, Leggi(SmfBuilder().Track(Linea(0, {{0, 240, 64}, {Far, 480, 66}}))), 480);
    ASSERT_TRUE(S.GridValid);
    EXPECT_EQ(S.Cell, (Far + 480) / MaxCelleMelodia + 1);
    EXPECT_LE(S.Sung.size(), size_t(MaxCelleMelodia + 8));
    EXPECT_TRUE(MelodiaAttiva(S, Far + 10));
    EXPECT_TRUE(ScontroConMelodia(S, 67, Far, Far + 400));
}

TEST(RiarrMelodiaGrid, KeptHighPianoNotesJoinTheTopLineWithoutSinging)
{
    TStatoRiarrangiamento S = Stato();
    CostruisciGrigliaMelodia(S, Leggi(SmfBuilder().Track(Linea(0, {{0, 480, 60}, {2400, 100, 50}}))), 480);
    // Channel 3 a piano (program 0), channel 4 strings (program 48).
    // Channel 5 a celesta (program 8).
    S.Tracks = Leggi(SmfBuilder()
                         .Track(Linea(3, {{0, 240, 70}, {960, 240, 65}, {1440, 240, 80}, {2880, 100, 75}}))
                         .Track(Linea(4, {{1920, 240, 90}}))
                         .Track(Linea(5, {{2400, 240, 90}})));
    S.FirstProgram[3] = 1;
    S.FirstProgram[4] = 49;
    S.FirstProgram[5] = 9;
    // The note at 1440 was replaced.
    for (TEvR& E : S.Tracks[0].Eventi)
        if (E.Tick == 1440 && E.Tipo == 1) E.Cancellato = true;
    PianoAltoNellaLinea(S);
    EXPECT_EQ(S.TopLine[0], 70);
    EXPECT_EQ(S.TopLine[2], 70);
    EXPECT_EQ(S.TopLine[3], 60);
    EXPECT_EQ(S.TopLine[8], -1);   // below 66
    EXPECT_EQ(S.TopLine[12], -1);  // replaced
    EXPECT_EQ(S.TopLine[16], -1);  // not a piano
    EXPECT_EQ(S.TopLine[20], 50);  // the melody's; the celesta does not count
    EXPECT_EQ(S.TopLine[24], 75);
    EXPECT_FALSE(S.Sung[24]);      // a piano does not sing
    EXPECT_EQ(Cantate(S, 10), (std::vector<int>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(ScontroConMelodia(S, 71, 0, 100));
}

// Sung phrases of 8 cells (960 ticks) with rests of the given cells between.
TStatoRiarrangiamento ConPause(TStileRiarrangiamento Style, const std::vector<int>& Rests, int Phrase = 8)
{
    TStatoRiarrangiamento S = Stato(16);
    S.Style = Style;
    std::vector<N> Notes;
    int64_t At = 0;
    for (int R : Rests) {
        Notes.push_back({At, (Phrase - 1) * 120, 64});  // cells At/120 .. + Phrase - 1
        At += Phrase * 120 + R * 120;
    }
    Notes.push_back({At, 840, 64});
    CostruisciGrigliaMelodia(S, Leggi(SmfBuilder().Track(Linea(0, Notes))), 480);
    for (int B = 0; B < S.BarCount; ++B)
        S.Chords.push_back(Accordo(int64_t(B) * 1920, int64_t(B + 1) * 1920, 0));
    return S;
}

TEST(RiarrMelodiaGrid, EveryOtherLongRestGetsATwoNoteAnswer)
{
    // Rests of 9, 10, 10, 14 and 20 cells: the first is too short, the
    // next four are eligible and the first and third of those answer, a
    // cell after the singing stops (cells 25 and 61).
    TStatoRiarrangiamento S = ConPause(Funk, {9, 10, 10, 14, 20});
    FrasiRisposta(S);
    ASSERT_EQ(S.PhraseStarts.size(), 2u);
    const int64_t R1 = 26 * 120, R2 = 62 * 120;
    EXPECT_EQ(S.PhraseStarts, (TI64Arr{R1 - 1, R2 - 1}));
    EXPECT_EQ(S.PhraseEnds, (TI64Arr{R1 + 8 * 120, R2 + 12 * 120}));  // the answer: 4 + 4 cells, 4 + 8 cells
    const auto Notes = NoteNuove(S);
    ASSERT_EQ(Notes.size(), 4u);
    // Draws: the two instruments, then per answer its instrument, its octave
    // and the two notes' velocities.
    TStatoRiarrangiamento Seq;
    std::vector<int64_t> R;
    for (int I = 0; I < 10; ++I) R.push_back(EstraiCasuale(Seq));
    EXPECT_EQ(Notes[0].Key, 60 + 12 * (R[3] & 1));
    EXPECT_EQ(Notes[2].Key, 60 + 12 * (R[7] & 1));
    for (size_t I = 0; I < 2; ++I) {
        const NotaR& A = Notes[2 * I];
        const NotaR& B = Notes[2 * I + 1];
        const int64_t At = S.PhraseStarts[I] + 1;
        EXPECT_EQ(A.Start, At);
        EXPECT_EQ(A.End, At + 360);
        EXPECT_EQ(B.Start, At + 480);
        EXPECT_EQ(B.End, S.PhraseEnds[I]);
        EXPECT_EQ(B.Key, A.Key + 4);                     // the major third
        EXPECT_EQ(A.Ch, 2);
        EXPECT_TRUE(Vicino(A.Vel, 105));
    }
    // Funk answers on its clavinet and goes back to it after.
    std::vector<std::pair<int64_t, int>> Programs;
    for (int32_t I = 0; I < S.NewTrack.Conteggio; ++I) {
        const TEvR& E = S.NewTrack.Eventi[size_t(I)];
        if ((E.Dati[0] & 0xF0) == 0xC0) {
            Programs.push_back({E.Tick, E.Dati[1]});
            EXPECT_EQ(E.Dati[0], 0xC2);
            EXPECT_EQ(E.Priorita, PrioritaImpostazione);
        }
    }
    EXPECT_EQ(Programs, (std::vector<std::pair<int64_t, int>>{
                            {R1 - 1, 7}, {S.PhraseEnds[0], 7}, {R2 - 1, 7}, {S.PhraseEnds[1], 7}}));
    EXPECT_TRUE(DentroRisposta(S, R1 - 1));
    EXPECT_FALSE(DentroRisposta(S, S.PhraseEnds[0]));
}

TEST(RiarrMelodiaGrid, RestsOutsideActive4x4BarsAreNotCountedButChordlessOnesAre)
{
    // Two eligible rests; the first lies in a bar the song keeps (or in 3/4,
    // or without a chord).
    const int64_t First = (8 + 1) * 120;  // in bar 0
    {
        TStatoRiarrangiamento S = ConPause(PopVeloce, {10, 10});
        S.Classificazione.BattuteAttive[0] = false;
        FrasiRisposta(S);
        ASSERT_EQ(S.PhraseStarts.size(), 1u);  // the second became the first
        EXPECT_GT(S.PhraseStarts[0], 1920);
    }
    {
        TStatoRiarrangiamento S = ConPause(PopVeloce, {10, 10});
        S.Bars.Numeratori[0] = 3;
        FrasiRisposta(S);
        ASSERT_EQ(S.PhraseStarts.size(), 1u);
        EXPECT_GT(S.PhraseStarts[0], 1920);
    }
    {
        TStatoRiarrangiamento S = ConPause(PopVeloce, {10, 10}, 7);  // phrases too short to answer
        FrasiRisposta(S);
        EXPECT_TRUE(S.PhraseStarts.empty());
    }
    {
        TStatoRiarrangiamento S = ConPause(PopVeloce, {10, 10});
        S.GridValid = false;
        FrasiRisposta(S);
        EXPECT_TRUE(S.PhraseStarts.empty());
    }
    {
        TStatoRiarrangiamento S = ConPause(PopVeloce, {10, 10});
        S.Chords.erase(S.Chords.begin());
        FrasiRisposta(S);
        EXPECT_TRUE(S.PhraseStarts.empty());  // counted, so the next one waits
        EXPECT_TRUE(NoteNuove(S).empty());
    }
    TStatoRiarrangiamento S = ConPause(PopVeloce, {10, 10});
    FrasiRisposta(S);
    ASSERT_EQ(S.PhraseStarts.size(), 1u);
    EXPECT_EQ(S.PhraseStarts[0], First - 1);

    // The song's two answer instruments are drawn even without a grid.
    TStatoRiarrangiamento None = Stato();
    FrasiRisposta(None);
    TStatoRiarrangiamento Two = Stato();
    EstraiCasuale(Two);
    EstraiCasuale(Two);
    EXPECT_EQ(None.RandomState, Two.RandomState);
    EXPECT_TRUE(None.PhraseStarts.empty());
}

TEST(RiarrMelodiaGrid, TheBluesAnswersWithItsFifthAndBlueThird)
{
    TStatoRiarrangiamento S = ConPause(BluesShuffle, {10});
    for (TAccordoV2& A : S.Chords) A.Radice = 2;  // D
    FrasiRisposta(S);
    const auto Notes = NoteNuove(S);
    ASSERT_EQ(Notes.size(), 2u);
    const int Octave = Notes[0].Key >= 79 ? 12 : 0;
    EXPECT_EQ(Notes[0].Key, 67 + 2 + Octave);  // the fifth of D
    EXPECT_EQ(Notes[1].Key, 63 + 2 + Octave);  // F, its minor third
}

TEST(RiarrMelodiaGrid, BarEnergiesAndTheSectionsLouderThanTheMedian)
{
    TStatoRiarrangiamento S = Stato(4);
    // Melody (ch 0) 100 in bar 0; drums 50 in bar 1; a replaced bass 40 and a
    // kept piano 30 in bar 2; nothing in bar 3.
    S.Tracks = Leggi(SmfBuilder()
                         .Track(Linea(0, {{0, 100, 60}}, 100))
                         .Track(Linea(9, {{1920, 100, 36}}, 50))
                         .Track(Linea(1, {{3840, 100, 40}}, 40))
                         .Track(Linea(3, {{3900, 100, 60}}, 30)));
    for (TEvR& E : S.Tracks[2].Eventi) E.Cancellato = true;
    EnergieBattute(S);
    EXPECT_EQ(S.BarAccompaniment, (std::vector<double>{0, 50, 70, 0}));
    EXPECT_EQ(S.BarTotal, (std::vector<double>{100, 0, 30, 0}));
    EXPECT_DOUBLE_EQ(S.MeanBarTotal, 65.0);

    struct Caso {
        std::vector<double> Averages;  // per section of 8 bars
        std::vector<uint8_t> Loud;
    };
    for (const Caso& C : std::vector<Caso>{
             {{100, 100, 120, 0}, {0, 0, 1, 0}},   // median 100: 110 and up
             {{100, 109, 125, 90}, {0, 0, 1, 0}},  // sorted 90 100 109 125: median 109
             {{100, 109, 119, 90}, {0, 0, 0, 0}},
             {{100, 100, 100, 115}, {0, 0, 0, 1}},  // the short last section by its own bars
             {{100, 200, 0, 0}, {0, 0, 0, 0}},     // two sounding sections only
         }) {
        TStatoRiarrangiamento T = Stato(int(C.Averages.size()) * 8 - 3);  // the last section shorter
        T.BarAccompaniment.clear();
        for (size_t Sez = 0; Sez < C.Averages.size(); ++Sez)
            for (int B = 0; B < (Sez + 1 < C.Averages.size() ? 8 : 5); ++B) T.BarAccompaniment.push_back(C.Averages[Sez]);
        SezioniForti(T);
        EXPECT_EQ(T.LoudSection, C.Loud);
    }
}

TEST(RiarrMelodiaGrid, TheFirstSungBarIsWhereTheSingingStarts)
{
    for (int Bar : {0, 2, 5}) {
        TStatoRiarrangiamento S = Stato();
        CostruisciGrigliaMelodia(S, Leggi(SmfBuilder().Track(Linea(0, {{Bar * 1920 + 100, 480, 64}}))), 480);
        PrimaBattutaCantata(S);
        EXPECT_EQ(S.FirstSungBar, Bar);
    }
    TStatoRiarrangiamento Silent = Stato();
    CostruisciGrigliaMelodia(Silent, Leggi(SmfBuilder().Track(Linea(3, {{0, 480, 64}}))), 480);
    PrimaBattutaCantata(Silent);
    EXPECT_EQ(Silent.FirstSungBar, -1);
}

TEST(RiarrMelodiaGrid, ALatinIntroGivesAMotifFromItsFirstHighBar)
{
    // Bar 1 of the intro reaches key 84 on channel 3: its notes from key 72
    // make the motif, one per onset, until a gap of more than a beat. Bar 0
    // is high too but never gives the motif; bar 2 stops at 83.
    const std::vector<N> Intro{{0, 100, 90},          {1920, 100, 84},       {1920, 100, 76},
                               {1920 + 240, 100, 79}, {1920 + 480, 100, 72}, {1920 + 600, 100, 70},
                               {1920 + 1080, 100, 86}, {3840, 100, 83}};
    struct Caso {
        TStileRiarrangiamento Style;
        int FirstSung;
        int MotifBar;
    };
    for (const Caso& C : std::vector<Caso>{{Latin, 4, 1}, {BossaNova, 3, 1}, {PopVeloce, 4, -1}, {Latin, 2, -1}}) {
        TStatoRiarrangiamento S = Stato();
        S.Style = C.Style;
        S.FirstSungBar = C.FirstSung;
        S.Tracks = Leggi(SmfBuilder().Track(Linea(3, Intro, 80)).Track(Linea(0, {{5800, 100, 90}})));
        MotivoIntroduzione(S);
        EXPECT_EQ(S.HighBar, (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 0}));  // the melody's 90 does not count
        EXPECT_EQ(S.MotifBar, C.MotifBar);
        if (C.MotifBar < 0) {
            EXPECT_TRUE(S.Motif.empty());
            continue;
        }
        ASSERT_EQ(S.Motif.size(), 3u);
        EXPECT_EQ(S.Motif[0].Offset, 0);
        EXPECT_EQ(S.Motif[0].Key, 84);  // first in track order at its tick
        EXPECT_EQ(S.Motif[0].Velocity, 80);
        EXPECT_EQ(S.Motif[1].Key, 79);
        EXPECT_EQ(S.Motif[2].Offset, 480);
    }

    // At most eight notes.
    TStatoRiarrangiamento S = Stato();
    S.Style = Latin;
    S.FirstSungBar = 4;
    std::vector<N> Many;
    for (int I = 0; I < 12; ++I) Many.push_back({1920 + I * 120, 100, 84});
    S.Tracks = Leggi(SmfBuilder().Track(Linea(3, Many)));
    MotivoIntroduzione(S);
    EXPECT_EQ(S.MotifBar, 1);
    EXPECT_EQ(S.Motif.size(), 8u);
}

TEST(RiarrMelodiaGrid, AKeptArpeggioHalvesTheComping)
{
    TStatoRiarrangiamento S = Stato();
    S.CompScale = 1.4;
    S.Classificazione.ArpeggioMantenuto = true;
    MotivoIntroduzione(S);
    EXPECT_DOUBLE_EQ(S.CompScale, 0.7);
    EXPECT_DOUBLE_EQ(S.BaseCompScale, 0.7);
    TStatoRiarrangiamento T = Stato();
    T.CompScale = 1.4;
    MotivoIntroduzione(T);
    EXPECT_DOUBLE_EQ(T.BaseCompScale, 1.4);
}

} // namespace
