// The re-arranger's raw material: chords at a tick, bass keys, voicings, the
// programs of the new parts and the one-bar patterns of each style.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "arrange/kiv_player_armonia.h"
#include "arrange/kiv_player_pattern.h"

using namespace kiv;

namespace {

TAccordoV2 Accordo(int Radice, int Tipo, int64_t Inizio = 0, int64_t Fine = 1920, double Confidenza = 0.8)
{
    TAccordoV2 A;
    A.Inizio = Inizio;
    A.Fine = Fine;
    A.Radice = uint8_t(Radice);
    A.Tipo = Tipo;
    A.Basso = uint8_t(Radice);
    A.Confidenza = Confidenza;
    return A;
}

TStileRiarrangiamento Stile(int S) { return static_cast<TStileRiarrangiamento>(S); }

std::vector<int32_t> Voicing(const TAccordoV2& A)
{
    std::vector<int32_t> V;
    VoicingAccordo(V, A);
    return V;
}

// One line per drum key, an 'x' on every step a hit starts (quarter notes
// separated by '|'), e.g. "42 x.....x.....|...".
std::map<int, std::string> Griglia(const TPattern& P, int Passi)
{
    std::map<int, std::string> G;
    for (const TNotaPat& N : P) {
        std::string& Riga = G[N.Nota];
        if (Riga.empty())
            for (int S = 0; S < Passi; ++S) Riga += (S > 0 && S % 12 == 0) ? "|." : ".";
        Riga[size_t(N.Passo + N.Passo / 12)] = 'x';
    }
    return G;
}

} // namespace

TEST(Voicing, CloseVoicingFromTheRootWithSemitoneRubsDroppedAnOctave)
{
    EXPECT_EQ(Voicing(Accordo(0, 0)), (std::vector<int32_t>{60, 64, 55}));
    // The seventh B (59) sits a semitone under C (60): it drops to 47.
    EXPECT_EQ(Voicing(Accordo(0, 3)), (std::vector<int32_t>{60, 64, 55, 47}));
    EXPECT_EQ(Voicing(Accordo(11, 1)), (std::vector<int32_t>{59, 62, 66}));
    EXPECT_EQ(Voicing(Accordo(7, 2)), (std::vector<int32_t>{55, 59, 62, 65}));
    EXPECT_EQ(Voicing(Accordo(9, 10)), (std::vector<int32_t>{57, 60, 64, 66}));
    EXPECT_EQ(Voicing(Accordo(2, 7)), (std::vector<int32_t>{62, 55, 57}));
    EXPECT_EQ(Voicing(Accordo(4, 11)), (std::vector<int32_t>{64, 56, 60}));
    // An unknown type plays as a major triad.
    EXPECT_EQ(Voicing(Accordo(0, 42)), (std::vector<int32_t>{60, 64, 55}));

    // Every chord: the chord's own tones, three or four of them, close
    // together and never a semitone apart.
    for (int R = 0; R < 12; ++R) {
        for (int T = 0; T < 12; ++T) {
            const auto V = Voicing(Accordo(R, T));
            const bool Quattro = T == 2 || T == 3 || T == 4 || T == 6 || T == 9 || T == 10;
            ASSERT_EQ(V.size(), Quattro ? 4u : 3u) << R << " " << T;
            for (size_t I = 0; I < V.size(); ++I) {
                EXPECT_TRUE(NotaDiAccordo(V[I] % 12, R, T)) << R << " " << T;
                EXPECT_GE(V[I], 43);
                EXPECT_LE(V[I], 66);
                for (size_t J = 0; J < V.size(); ++J) EXPECT_NE(V[I] - V[J], 1) << R << " " << T;
            }
        }
    }
}

TEST(BassKey, DegreesLieInTheBassRegister)
{
    struct Caso { int Radice, Tipo; bool Rivolto; int Basso, Grado, Atteso; };
    const Caso Casi[] = {
        {9, 0, false, 9, 2, 52},   // A major's fifth E stays at 52
        {10, 0, false, 10, 2, 41}, // B flat's fifth F (53) comes down to 41
        {11, 0, false, 11, 4, 59}, // the octave of B may reach 59
        {0, 0, true, 4, 0, 40},    // C over E: the bass E
        {11, 0, true, 3, 0, 39},   // an inversion's bass is not folded
        {0, 1, false, 0, 1, 39},   // C minor's third E flat
        {0, 7, false, 0, 1, 41},   // sus4: the fourth
        {0, 0, true, 4, 1, 40},    // other degrees of an inversion count from the root
        {9, 0, false, 9, 3, 42},   // the sixth of A: F sharp, 54 -> 42
        {2, 0, false, 2, 9, 38},   // an unknown degree is the root
    };
    for (const Caso& C : Casi) {
        TAccordoV2 A = Accordo(C.Radice, C.Tipo);
        A.Rivolto = C.Rivolto;
        A.Basso = uint8_t(C.Basso);
        EXPECT_EQ(NotaBasso(A, C.Grado), C.Atteso) << C.Radice << " degree " << C.Grado;
    }
    for (int R = 0; R < 12; ++R)
        for (int G = 0; G < 4; ++G) {
            const int K = NotaBasso(Accordo(R, 0), G);
            EXPECT_GE(K, 36);
            EXPECT_LE(K, 52);
        }
}

TEST(ChordAtTick, FindsTheSoundingChordAndHonoursGapsAndNoChordSpans)
{
    const TAccordiV2 Chords = {Accordo(0, 0, 0, 1920), Accordo(5, 0, 1920, 3840), Accordo(7, 0, 5760, 7680),
                               Accordo(0, 0, 7680, 8640, -1.0), Accordo(9, 1, 8640, 9600),
                               Accordo(0, 0, 9600, 11520, -1.0), Accordo(0, 0, 11520, 12000, -1.0)};
    struct Caso { int64_t Tick; int Normale, Latino; };
    const Caso Casi[] = {
        {-1, -1, -1},
        {0, 0, 0},
        {1919, 0, 0},
        {1920, 1, 1},     // a chord's end is the next one's start
        {3840, -1, -1},   // a gap between chords
        {5000, -1, -1},
        {7680, -1, 2},    // a no-chord span: the Latin styles keep the last chord
        {9000, 4, 4},
        {11000, -1, 4},
        {11600, -1, 4},   // however many no-chord spans lie between
        {12000, -1, -1},  // after the last chord
    };
    for (const Caso& C : Casi) {
        EXPECT_EQ(AccordoAlTick(Chords, C.Tick, false), C.Normale) << C.Tick;
        EXPECT_EQ(AccordoAlTick(Chords, C.Tick, true), C.Latino) << C.Tick;
    }
    // The module's flag decides for the driver's calls.
    StileLatino = true;
    EXPECT_EQ(AccordoAlTick(Chords, 7680), 2);
    StileLatino = false;
    EXPECT_EQ(AccordoAlTick(Chords, 7680), -1);
    EXPECT_EQ(AccordoAlTick({}, 0), -1);
    // Nothing recognised before the no-chord span: nothing to keep playing.
    EXPECT_EQ(AccordoAlTick({Accordo(0, 0, 0, 480, -1.0)}, 10, true), -1);
}

TEST(ChordTones, ThirdAndFifthOfEveryType)
{
    const int Terze[] = {4, 3, 4, 4, 3, 3, 3, 5, 2, 4, 3, 4};
    const int Quinte[] = {7, 7, 7, 7, 7, 6, 6, 7, 7, 7, 7, 8};
    for (int T = 0; T < 12; ++T) {
        EXPECT_EQ(TerzaAccordo(T), Terze[T]) << T;
        EXPECT_EQ(QuintaAccordo(T), Quinte[T]) << T;
    }
    EXPECT_EQ(TerzaAccordo(12), 4);
    EXPECT_EQ(QuintaAccordo(-1), 7);
}

TEST(StylePrograms, BassAndCompingProgramOfEachStyle)
{
    const int Basso[] = {33, 33, 33, 33, 33, 33, 36, 32, 38, 33, 32, 33, 38, 33, 35};
    const int Accomp[] = {0, 0, 0, 4, 0, 18, 7, 0, 62, 0, 3, 16, 4, 4, 0};
    for (int S = 0; S < 15; ++S) {
        EXPECT_EQ(ProgrammaBasso(Stile(S)), Basso[S]) << S;
        EXPECT_EQ(ProgrammaAccompagnamento(Stile(S)), Accomp[S]) << S;
    }
    EXPECT_EQ(ProgrammaBasso(Stile(15)), 33);
    EXPECT_EQ(ProgrammaAccompagnamento(Stile(-1)), 0);
}

TEST(Patterns, BarLengthsOfTheSupportedMeters)
{
    struct Caso { int Num, Esp, Passi; };
    for (const Caso& C : {Caso{4, 2, 48}, Caso{3, 2, 36}, Caso{12, 3, 72}, Caso{6, 3, 0}, Caso{2, 2, 0},
                          Caso{4, 3, 0}, Caso{2, 1, 0}, Caso{0, 2, 0}})
        EXPECT_EQ(LunghezzaBattuta(C.Num, C.Esp), C.Passi) << C.Num << "/" << (1 << C.Esp);
}

TEST(Patterns, GridsOfFourFourThreeFourAndTwelveEight)
{
    TPattern D, B, C;
    // Pop in 4/4: eighth hi-hats, kick on one, the "and" of two and three,
    // snare backbeat on two and four.
    CostruisciPattern(TStileRiarrangiamento::PopVeloce, 48, D, B, C);
    auto G = Griglia(D, 48);
    EXPECT_EQ(G[42], "x.....x.....|x.....x.....|x.....x.....|x.....x.....");
    EXPECT_EQ(G[36], "x...........|......x.....|x...........|............");
    EXPECT_EQ(G[38], "............|x...........|............|x...........");
    ASSERT_EQ(B.size(), 5u);
    EXPECT_EQ(B[3].Passo, 36);
    EXPECT_EQ(B[3].Nota, 2);  // the fifth on beat four

    // Blues shuffle: the off-beat hi-hat on the third triplet (step 8).
    CostruisciPattern(TStileRiarrangiamento::BluesShuffle, 48, D, B, C);
    EXPECT_EQ(Griglia(D, 48)[42], "x.......x...|x.......x...|x.......x...|x.......x...");
    EXPECT_EQ(Griglia(C, 48)[0], "x.......x...|x.......x...|x.......x...|x.......x...");

    // Pop in 3/4: three beats, kick on one and the "and" of two.
    CostruisciPattern(TStileRiarrangiamento::PopVeloce, 36, D, B, C);
    G = Griglia(D, 36);
    EXPECT_EQ(G[42], "x.....x.....|x.....x.....|x.....x.....");
    EXPECT_EQ(G[36], "x...........|......x.....|............");
    EXPECT_EQ(G[38], "............|x...........|x...........");

    // Ballad in 12/8: four dotted-quarter beats of three eighths each.
    CostruisciPattern(TStileRiarrangiamento::Ballad, 72, D, B, C);
    G = Griglia(D, 72);
    EXPECT_EQ(G[42], "x.....x.....|x.....x.....|x.....x.....|x.....x.....|x.....x.....|x.....x.....");
    EXPECT_EQ(G[36], "x...........|............|............|x...........|............|............");
    EXPECT_EQ(G[37], "............|......x.....|............|............|......x.....|............");
    EXPECT_EQ(C.size(), 12u);

    // Every set of every style fits its bar and plays valid notes.
    for (int S = 0; S < 15; ++S) {
        for (int Passi : {48, 36, 72}) {
            CostruisciPattern(Stile(S), Passi, D, B, C);
            ASSERT_FALSE(D.empty() || B.empty() || C.empty()) << S << " " << Passi;
            for (const TPattern* P : {&D, &B, &C})
                for (const TNotaPat& N : *P) {
                    EXPECT_GE(N.Passo, 0);
                    EXPECT_LT(N.Passo, Passi) << S;
                    EXPECT_GE(N.Durata, 1);
                    EXPECT_LE(N.Passo + N.Durata, Passi) << S;
                    EXPECT_GE(N.Velocita, 1);
                    EXPECT_LE(N.Velocita, 127);
                }
            for (const TNotaPat& N : B) EXPECT_TRUE(N.Nota >= 0 && N.Nota <= 4) << S;
            for (const TNotaPat& N : C) EXPECT_EQ(N.Nota, 0);
            const std::set<int> Tamburi = {36, 37, 38, 39, 42, 44, 46, 51, 56, 63, 64, 70, 75, 1037};
            for (const TNotaPat& N : D) EXPECT_TRUE(Tamburi.count(N.Nota)) << S << " key " << N.Nota;
        }
    }
}

TEST(Patterns, StylesWithoutAMeterBorrowPopOrTheirFourFour)
{
    TPattern D, B, C, D0, B0, C0;
    const auto Uguali = [](const TPattern& X, const TPattern& Y) {
        if (X.size() != Y.size()) return false;
        for (size_t I = 0; I < X.size(); ++I)
            if (X[I].Passo != Y[I].Passo || X[I].Durata != Y[I].Durata || X[I].Velocita != Y[I].Velocita ||
                X[I].Nota != Y[I].Nota)
                return false;
        return true;
    };
    // Funk has no 3/4 of its own: Pop's 3/4.
    CostruisciPattern(TStileRiarrangiamento::Funk, 36, D, B, C);
    CostruisciPattern(TStileRiarrangiamento::PopVeloce, 36, D0, B0, C0);
    EXPECT_TRUE(Uguali(D, D0) && Uguali(B, B0) && Uguali(C, C0));
    // Rock in 12/8: Pop's 12/8.
    CostruisciPattern(TStileRiarrangiamento::Rock, 72, D, B, C);
    CostruisciPattern(TStileRiarrangiamento::PopVeloce, 72, D0, B0, C0);
    EXPECT_TRUE(Uguali(D, D0) && Uguali(B, B0) && Uguali(C, C0));
    // Reggae has its own 3/4: the one drop on beat three.
    CostruisciPattern(TStileRiarrangiamento::Reggae, 36, D, B, C);
    EXPECT_FALSE(Uguali(D, D0));
    EXPECT_EQ(Griglia(D, 36)[37], "............|............|x...........");
    // Ballad in 5/4 (any other length) plays its 4/4 set.
    CostruisciPattern(TStileRiarrangiamento::Ballad, 60, D, B, C);
    CostruisciPattern(TStileRiarrangiamento::Ballad, 48, D0, B0, C0);
    EXPECT_TRUE(Uguali(D, D0) && Uguali(B, B0) && Uguali(C, C0));
    // Bossa nova's alternate-bar side stick.
    CostruisciPattern(TStileRiarrangiamento::BossaNova, 48, D, B, C);
    EXPECT_EQ(Griglia(D, 48)[NotaSideStickAlterna], "............|x...........|x...........|............");
    EXPECT_EQ(Griglia(D, 48)[37], "x...........|......x.....|............|x...........");
    // An unknown style: nothing to play.
    CostruisciPattern(Stile(15), 48, D, B, C);
    EXPECT_TRUE(D.empty() && B.empty() && C.empty());
    CostruisciPattern(Stile(-1), 48, D, B, C);
    EXPECT_TRUE(D.empty() && B.empty() && C.empty());

    TPattern P;
    AggiungiNotaPat(P, 6, 3, 90, 42);
    AggiungiNotaPat(P, 0, 3, 100, 36);
    ASSERT_EQ(P.size(), 2u);
    EXPECT_EQ(P[1].Passo, 0);  // kept in the order appended
    EXPECT_EQ(P[0].Nota, 42);
}
