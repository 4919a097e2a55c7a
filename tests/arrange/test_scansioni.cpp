// What the re-arranger learns from the kept song and the style edits of the
// kept parts, on songs built in code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrange/kiv_player_scansioni.h"
#include "tests/arrange/kiv_test_note.h"

using namespace kiv;
using namespace kiv::test;

namespace {

TTracceR Tracce(const SmfBuilder& B)
{
    const Bytes F = B.Build();
    uint16_t Formato, Division;
    TTracceR T;
    EXPECT_TRUE(LeggiSmfMemoria(F.data(), F.size(), Formato, Division, T));
    return T;
}

TTracceR Tracce(const std::vector<NotaAss>& Note, int Canale = -1, int Programma = -1)
{
    TrackBuilder P;
    if (Programma >= 0) P.Program(0, Canale, Programma).End(0);
    SmfBuilder B;
    if (Programma >= 0) B.Track(P);
    return Tracce(B.Track(TracciaNote(Note)));
}

// Notes of one channel, every Passo ticks, each Durata long.
std::vector<NotaAss> Linea(int Ch, const std::vector<int>& Tasti, int64_t Passo = 120, int64_t Durata = 110,
                           int64_t Inizio = 0)
{
    std::vector<NotaAss> N;
    for (size_t I = 0; I < Tasti.size(); ++I) N.push_back({Inizio + int64_t(I) * Passo, Durata, Ch, Tasti[I], 90});
    return N;
}

std::vector<int> Ripeti(const std::vector<int>& Figura, size_t N)
{
    std::vector<int> R;
    while (R.size() < N) R.push_back(Figura[R.size() % Figura.size()]);
    return R;
}

template <class... V> std::vector<NotaAss> Unisci(V... Parti)
{
    std::vector<NotaAss> R;
    (R.insert(R.end(), Parti.begin(), Parti.end()), ...);
    return R;
}

// (tick, key, on) of the live note events of a channel, in array order.
std::vector<std::tuple<int64_t, int, bool>> Note(const TTracceR& T, int Ch)
{
    std::vector<std::tuple<int64_t, int, bool>> R;
    for (const TTracciaR& Tr : T)
        for (int32_t I = 0; I < Tr.Conteggio; ++I) {
            const TEvR& E = Tr.Eventi[size_t(I)];
            if (!E.Cancellato && E.Canale == Ch && E.Tipo != 0) R.emplace_back(E.Tick, E.Nota, E.Tipo == 1);
        }
    return R;
}

std::vector<int64_t> Attacchi(const TTracceR& T, int Ch)
{
    std::vector<int64_t> R;
    for (auto [Tick, Key, On] : Note(T, Ch))
        if (On) R.push_back(Tick);
    return R;
}

TMappaBattute Battute(int N, int64_t Lunghezza = 1920, int Num = 4, int Esp = 2)
{
    TMappaBattute M;
    for (int I = 0; I < N; ++I) {
        M.Inizi.push_back(I * Lunghezza);
        M.Lunghezze.push_back(Lunghezza);
        M.Numeratori.push_back(Num);
        M.EspDenominatori.push_back(Esp);
    }
    return M;
}

std::array<int32_t, 16> PiuUno(const TTracceR& T)
{
    auto P = PrimiProgrammi(T);
    for (auto& V : P) ++V;
    return P;
}

} // namespace

TEST(FallbackMelody, AHighLineThatPlaysAloneIsTheMelody)
{
    // Cells of a sixteenth: Singole notes alone in their cell and Doppie cells
    // with two notes around the same key; a bass on channel 1 below.
    struct Caso { int Singole, Doppie, Tasto, Scarti; int Atteso; };
    const Caso Casi[] = {
        {34, 6, 55, 0, 0},   // 85 % single, mean key 55: the melody
        {33, 7, 55, 0, -1},  // 82.5 % single
        {40, 0, 55, 4, -1},  // mean 54.9 (four notes a semitone lower)
        {31, 0, 70, 0, -1},  // fewer than 32 notes
        {32, 0, 70, 0, 0},
    };
    for (const Caso& C : Casi) {
        std::vector<int> Tasti(size_t(C.Singole), C.Tasto);
        for (int I = 0; I < C.Scarti; ++I) Tasti[size_t(I)] = C.Tasto - 1;
        auto N = Linea(0, Tasti, 240);
        for (int I = 0; I < C.Doppie; ++I) {
            N.push_back({int64_t(C.Singole + I) * 240, 110, 0, C.Tasto - 1, 90});
            N.push_back({int64_t(C.Singole + I) * 240, 110, 0, C.Tasto + 1, 90});
        }
        const auto Basso = Linea(1, Ripeti({40, 43}, 64), 240, 230);
        EXPECT_EQ(CanaleMelodiaRiserva(Tracce(Unisci(N, Basso)), 480), C.Atteso) << C.Singole << " " << C.Tasto;
    }

    // Two equal lines: the lower channel; a guitar or the drums never.
    const auto Alta = Ripeti({72, 74}, 40);
    EXPECT_EQ(CanaleMelodiaRiserva(Tracce(Unisci(Linea(5, Alta), Linea(3, Alta))), 480), 3);
    EXPECT_EQ(CanaleMelodiaRiserva(Tracce(Linea(2, Alta), 2, 27), 480), -1);
    EXPECT_EQ(CanaleMelodiaRiserva(Tracce(Linea(9, Alta)), 480), -1);
    // The higher of two lines wins.
    EXPECT_EQ(CanaleMelodiaRiserva(Tracce(Unisci(Linea(0, Ripeti({60}, 40)), Linea(4, Alta))), 480), 4);
}

TEST(Riffs, AShortHighFigureRepeatedIsARiff)
{
    // A high figure with a repeated key; Per notes in every four beats.
    const auto Riff = [](int Ch, int Per, int Finestre, const std::vector<int>& Figura) {
        std::vector<NotaAss> N;
        int K = 0;
        for (int W = 0; W < Finestre; ++W)
            for (int I = 0; I < Per; ++I, ++K)
                N.push_back({W * 1920 + I * 120, 110, Ch, Figura[size_t(K) % Figura.size()], 90});
        return N;
    };
    const std::vector<int> Figura = {72, 72, 74, 76};  // one repeat in four
    EXPECT_EQ(MascheraRiff(Tracce(Riff(2, 10, 4, Figura)), 480), 1u << 2);
    EXPECT_EQ(MascheraRiff(Tracce(Riff(2, 11, 4, Figura)), 480), 0u);  // 11 notes a window: busier than a riff
    EXPECT_EQ(MascheraRiff(Tracce(Riff(2, 10, 4, {72, 74, 76, 77})), 480), 0u);  // no repeats
    EXPECT_EQ(MascheraRiff(Tracce(Riff(2, 10, 4, {60, 60, 62, 64})), 480), 0u);  // mean key below 62
    EXPECT_EQ(MascheraRiff(Tracce(Riff(2, 10, 3, Figura)), 480), 0u);  // 30 notes
    EXPECT_EQ(MascheraRiff(Tracce(Riff(9, 10, 4, Figura)), 480), 0u);
    // Two channels, each its own bit.
    EXPECT_EQ(MascheraRiff(Tracce(Unisci(Riff(0, 10, 4, Figura), Riff(11, 8, 5, Figura))), 480), 0x801u);
    // Notes that ring into the next are not a riff: most cells hold two.
    auto Legato = Riff(2, 10, 4, Figura);
    for (NotaAss& N : Legato) N.Durata = 350;
    EXPECT_EQ(MascheraRiff(Tracce(Legato), 480), 0u);
}

TEST(FirstTempo, TheFirstNonZeroTempoInBeatsPerMinute)
{
    EXPECT_EQ(PrimoTempoBpm(Tracce(SmfBuilder().Track(TrackBuilder().Tempo(0, 0).Tempo(10, 500000).Tempo(10, 400000).End()))),
              120.0);
    EXPECT_EQ(PrimoTempoBpm(Tracce(SmfBuilder().Track(TrackBuilder().Note(0, 0, 60, 90, 100).End()).Track(
                  TrackBuilder().Tempo(0, 600000).End()))),
              100.0);
    EXPECT_EQ(PrimoTempoBpm(Tracce(SmfBuilder().Track(TrackBuilder().Note(0, 0, 60, 90, 100).End()))), 0.0);
    // Single precision, as the Bossa nova threshold of 128 is tested on it.
    EXPECT_EQ(PrimoTempoBpm(Tracce(SmfBuilder().Track(TrackBuilder().Tempo(0, 468750).End()))), 128.0);
    EXPECT_EQ(PrimoTempoBpm(Tracce(SmfBuilder().Track(TrackBuilder().Tempo(0, 700001).End()))),
              double(60000000.0f / 700001.0f));
}

TEST(Swing, StraightEighthsBecomeTripletSwing)
{
    // Straight eighths on channel 0 for three bars; channel 1 already swung.
    std::vector<NotaAss> N;
    for (int Q = 0; Q < 12; ++Q) {
        N.push_back({Q * 480, 200, 0, 60, 90});
        N.push_back({Q * 480 + 240, 200, 0, 62, 90});
        N.push_back({Q * 480, 300, 1, 48, 90});
        N.push_back({Q * 480 + 320, 150, 1, 50, 90});
    }
    TTracceR T = Tracce(N);
    IstogrammaAttacchi(T, Battute(3), 3, 480);
    const auto A = Attacchi(T, 0);
    ASSERT_EQ(A.size(), 24u);
    // Bars 0 and 1: on the beat stays, the "and" moves to two thirds.
    for (int Q = 0; Q < 8; ++Q) {
        EXPECT_EQ(A[size_t(2 * Q)], Q * 480);
        EXPECT_EQ(A[size_t(2 * Q + 1)], Q * 480 + 320);
    }
    // The last bar of the map is left alone.
    EXPECT_EQ(A[17], 8 * 480 + 240);
    // Note-offs move too: 200 ticks in becomes 266, 440 becomes 453.
    EXPECT_EQ(std::get<0>(Note(T, 0)[1]), 266);
    EXPECT_EQ(std::get<0>(Note(T, 0)[3]), 453);
    // The swung channel stays where it was.
    EXPECT_EQ(Attacchi(T, 1)[1], 320);

    // 6/8 bars are not swung; a 4/4 bar cut short keeps a note that would
    // move past its end.
    TTracceR Sei = Tracce(N);
    IstogrammaAttacchi(Sei, Battute(5, 1440, 6, 3), 5, 480);
    EXPECT_EQ(Attacchi(Sei, 0)[1], 240);
    TMappaBattute Corta = Battute(3);
    Corta.Lunghezze[0] = 1700;
    Corta.Inizi[1] = 1700;  // the beat from 1440 is cut at 1700
    Corta.Inizi[2] = 1700 + 1920;
    TTracceR C = Tracce(N);
    IstogrammaAttacchi(C, Corta, 3, 480);
    EXPECT_EQ(Attacchi(C, 0)[1], 320);
    EXPECT_EQ(Attacchi(C, 0)[7], 1440 + 240);  // 1440 + 320 would lie in the next bar
    // With BarCount 1 nothing has a known end.
    TTracceR Uno = Tracce(N);
    IstogrammaAttacchi(Uno, Battute(3), 1, 480);
    EXPECT_EQ(Attacchi(Uno, 0)[1], 240);
}

TEST(StrummedGuitars, ChordGuitarsAreMutedMelodyAndRiffGuitarsStay)
{
    // 15 three-note chords on a guitar (45 note-ons, two of every three on
    // the tick before), a guitar melody of 45 notes on many keys, and piano
    // chords.
    std::vector<NotaAss> N;
    for (int I = 0; I < 15; ++I) {
        for (int K : {52, 56, 59}) N.push_back({I * 480, 400, 0, K + I % 3, 90});
        for (int K : {60, 64, 67}) N.push_back({I * 480, 400, 2, K, 90});
    }
    for (int I = 0; I < 45; ++I) N.push_back({I * 160, 150, 1, 60 + I % 17, 90});
    SmfBuilder B;
    B.Track(TrackBuilder().Program(0, 0, 25).Program(0, 1, 27).Program(0, 2, 0).End(0)).Track(TracciaNote(N));
    TTracceR T = Tracce(B);
    SilenziaChitarreRitmiche(T, 480, PiuUno(T), 0);
    EXPECT_TRUE(Note(T, 0).empty());
    EXPECT_EQ(Note(T, 1).size(), 90u);
    // 13 chords (39 note-ons) are too few to call it strumming.
    {
        std::vector<NotaAss> Poche;
        for (int I = 0; I < 13; ++I)
            for (int K : {52, 56, 59}) Poche.push_back({I * 480, 400, 0, K, 90});
        TTracceR P = Tracce(Poche, 0, 25);
        SilenziaChitarreRitmiche(P, 480, PiuUno(P), 0);
        EXPECT_EQ(Note(P, 0).size(), 78u);
    }
    EXPECT_EQ(Note(T, 2).size(), 90u);
    // The program changes and the other events stay.
    EXPECT_EQ(PrimiProgrammi(T)[0], 25);

    // The same guitar as a melody channel (in Mask) keeps its notes.
    T = Tracce(B);
    SilenziaChitarreRitmiche(T, 480, PiuUno(T), 1u << 0);
    EXPECT_EQ(Note(T, 0).size(), 90u);

    // A guitar that hammers two keys 40 times is strummed without chords.
    std::vector<NotaAss> Due;
    for (int I = 0; I < 40; ++I) Due.push_back({I * 240, 200, 3, 50 + I % 2, 90});
    T = Tracce(Due, 3, 29);
    SilenziaChitarreRitmiche(T, 480, PiuUno(T), 0);
    EXPECT_TRUE(Note(T, 3).empty());
    // ...39 times it is not.
    Due.pop_back();
    T = Tracce(Due, 3, 29);
    SilenziaChitarreRitmiche(T, 480, PiuUno(T), 0);
    EXPECT_EQ(Note(T, 3).size(), 78u);
}

TEST(PianoRestrikes, AKeyStruckAgainSoonAfterItsReleaseBecomesOneHeldNote)
{
    // Key 60 released at 400 and struck again 0.5 beat later, key 64
    // released at 400 and struck 0.6 beat later.
    const std::vector<NotaAss> N = {{0, 400, 0, 60, 90}, {640, 400, 0, 60, 90}, {0, 400, 0, 64, 90},
                                    {688, 400, 0, 64, 90}};
    TTracceR T = Tracce(N, 0, 1);
    LegaRibattutePiano(T, 480, PiuUno(T), 0);
    using E = std::tuple<int64_t, int, bool>;
    EXPECT_EQ(Note(T, 0), (std::vector<E>{{0, 60, true}, {0, 64, true}, {400, 64, false}, {688, 64, true},
                                          {1040, 60, false}, {1088, 64, false}}));
    // Not a piano, or the melody: left alone.
    T = Tracce(N, 0, 8);
    LegaRibattutePiano(T, 480, PiuUno(T), 0);
    EXPECT_EQ(Note(T, 0).size(), 8u);
    T = Tracce(N, 0, 1);
    LegaRibattutePiano(T, 480, PiuUno(T), 1);
    EXPECT_EQ(Note(T, 0).size(), 8u);
    // A channel without a program is no piano.
    T = Tracce(N);
    LegaRibattutePiano(T, 480, PiuUno(T), 0);
    EXPECT_EQ(Note(T, 0).size(), 8u);
}
