// Key and chord recognition on songs of known harmony built in code.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "arrange/kiv_player_accordi.h"
#include "tests/arrange/kiv_test_note.h"
#include "tests/fixtures/kiv_test_songs.h"

using namespace kiv;
using namespace kiv::test;

namespace {

const std::vector<int32_t> Accompagnamento = {0, 1};

std::string Nome(int Radice, int Tipo)
{
    static const char* Note[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    static const char* Tipi[12] = {"", "m", "7", "maj7", "m7", "dim", "m7b5", "sus4", "sus2", "6", "m6", "aug"};
    return std::string(Note[Radice % 12]) + Tipi[Tipo];
}

// The chord track as "C F/A G7 ..." with the span of each chord in beats of
// 480 ticks where it is not one bar: "C[0-2]".
std::string Leggi(const TAccordiV2& Chords, int64_t Battuta = 1920)
{
    std::ostringstream S;
    for (const TAccordoV2& A : Chords) {
        if (S.tellp() > 0) S << ' ';
        if (A.Confidenza < 0) S << '-';
        else S << Nome(A.Radice, A.Tipo) << (A.Rivolto ? "/" + Nome(A.Basso, 0) : "");
        if (A.Fine - A.Inizio != Battuta || A.Inizio % Battuta != 0) S << '[' << A.Inizio / 480 << '-' << A.Fine / 480 << ']';
    }
    return S.str();
}

struct Esito {
    bool Ok = false;
    TAccordiV2 Accordi;
    TTonalita Tonalita;
    int32_t Raffinate = -1;
};

Esito Riconosci(const std::string& Path, const std::vector<int32_t>& Canali = Accompagnamento)
{
    Esito E;
    E.Ok = RiconosciAccordiBattute(Path, Canali, E.Accordi, E.Tonalita, E.Raffinate);
    return E;
}

std::vector<AccordoProva> Progressione(const std::vector<std::pair<int, int>>& Accordi, int Trasposizione = 0)
{
    std::vector<AccordoProva> P;
    for (auto [R, T] : Accordi) P.push_back(Triade(R + Trasposizione, T));
    return P;
}

} // namespace

TEST(KeyAndChords, OneFourFiveOneInSeveralKeys)
{
    TempDir D;
    const char* Tonalita[12] = {"Do", "Do#", "Re", "Mib", "Mi", "Fa", "Fa#", "Sol", "Lab", "La", "Sib", "Si"};
    for (int Tonica : {0, 7, 3, 9, 11}) {
        // I IV V7 I, twice.
        const auto P = Progressione({{0, 0}, {5, 0}, {7, 2}, {0, 0}, {0, 0}, {5, 0}, {7, 2}, {0, 0}}, Tonica);
        const Esito E = Riconosci(ScriviProgressione(D, "i-iv-v.mid", P));
        ASSERT_TRUE(E.Ok) << Tonica;
        EXPECT_TRUE(E.Tonalita.Trovata);
        EXPECT_EQ(E.Tonalita.Tonica, Tonica);
        EXPECT_FALSE(E.Tonalita.Minore);
        EXPECT_EQ(NomeTonalita(E.Tonalita), std::string(Tonalita[Tonica]) + " maggiore");
        const std::string I = Nome(Tonica, 0), IV = Nome(Tonica + 5, 0), V = Nome(Tonica + 7, 2);
        // The two tonic bars in the middle are one chord.
        EXPECT_EQ(Leggi(E.Accordi), I + " " + IV + " " + V + " " + I + "[12-20] " + IV + " " + V + " " + I);
        EXPECT_EQ(E.Raffinate, 0);
        for (const TAccordoV2& A : E.Accordi) {
            EXPECT_GT(A.Confidenza, 0.5);
            EXPECT_LE(A.Confidenza, 1.0);
        }
        EXPECT_EQ(E.Accordi[3].Battuta, 3);
    }
}

TEST(KeyAndChords, MinorSong)
{
    TempDir D;
    // A minor: i iv V i VI iv V i (E major's G sharp, F major's F).
    const auto P = Progressione({{9, 1}, {2, 1}, {4, 0}, {9, 1}, {5, 0}, {2, 1}, {4, 2}, {9, 1}});
    const Esito E = Riconosci(ScriviProgressione(D, "minore.mid", P));
    ASSERT_TRUE(E.Ok);
    EXPECT_EQ(NomeTonalita(E.Tonalita), "La minore");
    EXPECT_EQ(Leggi(E.Accordi), "Am Dm E Am F Dm E7 Am");
}

TEST(KeyAndChords, ModulationKeepsTheMainKeyAndFollowsTheChords)
{
    TempDir D;
    // Sixteen bars in C, then up a tone for a last chorus of eight in D.
    const auto P = Progressione({{0, 0}, {9, 1}, {5, 0}, {7, 2}, {0, 0}, {9, 1}, {2, 1}, {7, 2}, {0, 0}, {5, 0},
                                 {7, 2}, {0, 0}, {0, 0}, {5, 0}, {7, 2}, {0, 0}, {9, 2}, {2, 0}, {7, 0}, {9, 2},
                                 {2, 0}, {11, 1}, {9, 2}, {2, 0}});
    const Esito E = Riconosci(ScriviProgressione(D, "modula.mid", P));
    ASSERT_TRUE(E.Ok);
    EXPECT_EQ(NomeTonalita(E.Tonalita), "Do maggiore");
    EXPECT_EQ(Leggi(E.Accordi), "C Am F G7 C Am Dm G7 C F G7 C[44-52] F G7 C A7 D G A7 D Bm A7 D");
}

TEST(KeyAndChords, HalfBarChordsFollowTheMeter)
{
    TempDir D;
    // Two chords in each bar: C then F, G then C.
    std::vector<NotaAss> Note;
    const auto Meta = [&](int64_t Inizio, int64_t Lunghezza, int Radice) {
        const AccordoProva A = Triade(Radice, 0);
        for (int K : A.Tasti) Note.push_back({Inizio, Lunghezza - 10, 0, K, 80});
        Note.push_back({Inizio, Lunghezza - 10, 1, A.Basso, 90});
    };
    struct Caso { int Num, Esp; int64_t Battuta; const char* Atteso; };
    const Caso Casi[] = {
        // 4/4: halves of two beats.
        {4, 2, 1920, "C[0-2] F[2-4] G[4-6] C[6-8]"},
        // 6/8: two dotted-quarter beats, so a bar splits in halves too.
        {6, 3, 1440, "C[0-1] F[1-3] G[3-4] C[4-6]"},
        // 12/8: four dotted-quarter beats.
        {12, 3, 2880, "C[0-3] F[3-6] G[6-9] C[9-12]"},
        // 3/4: three beats never split; the louder half wins the bar.
        {3, 2, 1440, nullptr},
    };
    // A half too unclear to name (every pitch class at once) keeps the bar
    // one chord.
    Note.clear();
    Meta(0, 960, 0);
    for (int K = 60; K < 72; ++K) Note.push_back({960, 950, 0, K, 80});
    {
        TAccordiV2 A;
        TTonalita K;
        ASSERT_TRUE(RiconosciAccordi(SmfBuilder().Track(TracciaNote(Note)).Write(D.Path() / "confusa.mid"),
                                     Accompagnamento, A, K));
        EXPECT_EQ(Leggi(A), "C7");
    }
    for (const Caso& C : Casi) {
        Note.clear();
        const int64_t H = C.Battuta / 2;
        Meta(0, H, 0);
        Meta(H, H, 5);
        Meta(C.Battuta, H, 7);
        Meta(C.Battuta + H, H, 0);
        const std::string Path = SmfBuilder()
                                     .Track(TrackBuilder().TimeSig(0, C.Num, C.Esp).End(0))
                                     .Track(TracciaNote(Note))
                                     .Write(D.Path() / "meta.mid");
        TAccordiV2 A;
        TTonalita K;
        ASSERT_TRUE(RiconosciAccordi(Path, Accompagnamento, A, K)) << C.Num;
        if (C.Atteso) {
            EXPECT_EQ(Leggi(A, 0), C.Atteso) << C.Num << "/" << (1 << C.Esp);
            ASSERT_EQ(A.size(), 4u);
            EXPECT_EQ(A[1].Parte, 1);
            EXPECT_EQ(A[1].Battuta, 0);
            EXPECT_EQ(A[2].Battuta, 1);
        } else {
            ASSERT_EQ(A.size(), 2u);
            EXPECT_EQ(A[0].Fine - A[0].Inizio, C.Battuta);
            EXPECT_EQ(A[0].Parte, 0);
        }
    }
}

TEST(KeyAndChords, SilentBarsLeaveGapsAndRepeatedBarsJoin)
{
    TempDir D;
    std::vector<AccordoProva> P = Progressione({{0, 0}, {0, 0}, {0, 0}, {7, 0}});
    P.insert(P.begin() + 3, AccordoProva{});  // bar 3 silent
    std::vector<NotaAss> Note;
    for (size_t B = 0; B < P.size(); ++B) {
        for (int K : P[B].Tasti) Note.push_back({int64_t(B) * 1920, 1900, 0, K, 90});
        if (!P[B].Tasti.empty()) Note.push_back({int64_t(B) * 1920, 1900, 0, P[B].Basso, 90});
    }
    // A held D makes the second bar less clear: the joined chord keeps the
    // lower score.
    Note.push_back({1920, 1900, 0, 62, 60});
    const std::string Path = SmfBuilder().Track(TracciaNote(Note)).Write(D.Path() / "pausa.mid");
    TAccordiV2 A;
    TTonalita K;
    ASSERT_TRUE(RiconosciAccordi(Path, {0}, A, K));
    EXPECT_EQ(Leggi(A), "C[0-12] G");
    EXPECT_EQ(A[0].Battuta, 0);
    EXPECT_EQ(A[1].Inizio, 4 * 1920);  // nothing in bar 3

    TAccordiV2 Soli;
    const std::vector<NotaAss> Seconda = {Note[4], Note[5], Note[6], Note[7], Note.back()};
    ASSERT_TRUE(RiconosciAccordi(SmfBuilder().Track(TracciaNote(Seconda)).Write(D.Path() / "soli.mid"), {0}, Soli, K));
    ASSERT_EQ(Soli.size(), 1u);
    ASSERT_EQ(A.size(), 2u);
    EXPECT_LT(A[0].Confidenza, 1.0);
    EXPECT_DOUBLE_EQ(A[0].Confidenza, std::min(A[0].Confidenza, Soli[0].Confidenza));
}

TEST(KeyAndChords, TheBassGivesInversionsAndCallsForBeatChords)
{
    TempDir D;
    std::vector<NotaAss> Note;
    const auto Do = [&](int64_t Inizio, int64_t Durata) {
        for (int K : {60, 64, 67}) Note.push_back({Inizio, Durata, 0, K, 80});
    };
    // Bar 0: C over E (first inversion) the whole bar.
    Do(0, 1900);
    Note.push_back({0, 1900, 1, 40, 90});
    // Bars 1 and 2: a held C chord, the bass on C, but on beat three of bar
    // 1 a passing B in the bass (an eighth).
    Do(1920, 3820);
    for (int64_t T : {1920, 2400, 3360, 3840, 4320, 4800, 5280}) Note.push_back({T, 460, 1, 36, 90});
    Note.push_back({2880, 230, 1, 35, 90});
    Note.push_back({3120, 230, 1, 36, 90});
    // Bar 3: F over its root, beat three an F chord over A.
    for (int K : {60, 65, 69}) Note.push_back({5760, 1900, 0, K, 80});
    Note.push_back({5760, 940, 1, 41, 90});
    Note.push_back({5760 + 960, 940, 1, 45, 90});
    const std::string Path = SmfBuilder().Track(TracciaNote(Note)).Write(D.Path() / "basso.mid");

    // Bar by bar the passing note is too short to matter.
    TAccordiV2 Barre;
    TTonalita K;
    ASSERT_TRUE(RiconosciAccordi(Path, Accompagnamento, Barre, K));
    EXPECT_EQ(Leggi(Barre), "C/E C[4-12] F");

    // Its bar is recomputed beat by beat: the B makes beat three a major
    // seventh, which the next beat carries on.
    const Esito E = Riconosci(Path);
    ASSERT_TRUE(E.Ok);
    EXPECT_EQ(E.Raffinate, 1);
    EXPECT_EQ(Leggi(E.Accordi), "C/E C[4-6] Cmaj7[6-8] C F");
    ASSERT_EQ(E.Accordi.size(), 5u);
    EXPECT_TRUE(E.Accordi[0].Rivolto);
    EXPECT_EQ(E.Accordi[0].Basso, 4);
    EXPECT_EQ(E.Accordi[1].Battuta, 1);
    EXPECT_EQ(E.Accordi[2].Parte, 1);
    // Bar 2 keeps its chord although the bar-level chord began in bar 1.
    EXPECT_EQ(E.Accordi[3].Inizio, 3840);
    EXPECT_EQ(E.Accordi[3].Fine, 5760);
    EXPECT_EQ(E.Accordi[3].Battuta, 2);
    for (size_t I = 1; I < E.Accordi.size(); ++I) EXPECT_EQ(E.Accordi[I].Inizio, E.Accordi[I - 1].Fine);
    // The F bar with its third in the bass on beat three is stable: F/A
    // shares the bar's chord.
    EXPECT_FALSE(E.Accordi[4].Rivolto);
}

TEST(KeyAndChords, ABeatWithNothingToRecogniseIsANoChordEntry)
{
    TempDir D;
    std::vector<NotaAss> Note;
    // Bar 0: C with the bass on its root. Bar 1: a C chord on beat one over
    // a D bass, then two silent beats, then a held A bass alone.
    for (int K : {60, 64, 67}) Note.push_back({0, 1900, 0, K, 80});
    Note.push_back({0, 1900, 1, 36, 90});
    for (int K : {60, 64, 67}) Note.push_back({1920, 470, 0, K, 80});
    Note.push_back({1920, 470, 1, 38, 90});
    Note.push_back({1920 + 1440, 470, 1, 45, 90});
    const Esito E = Riconosci(SmfBuilder().Track(TracciaNote(Note)).Write(D.Path() / "vuoto.mid"));
    ASSERT_TRUE(E.Ok);
    EXPECT_EQ(E.Raffinate, 1);
    // The two silent beats are one entry with confidence -1.
    ASSERT_EQ(E.Accordi.size(), 4u) << Leggi(E.Accordi);
    EXPECT_EQ(E.Accordi[2].Inizio, 1920 + 480);
    EXPECT_EQ(E.Accordi[2].Fine, 1920 + 1440);
    EXPECT_EQ(E.Accordi[2].Confidenza, -1.0);
    EXPECT_EQ(E.Accordi[2].Radice, 0);
    EXPECT_FALSE(E.Accordi[2].Rivolto);
}

TEST(KeyAndChords, OnlyTheListedChannelsCountAndNeverTheDrums)
{
    TempDir D;
    // The accompaniment plays C, a lead on channel 2 plays F sharp major and
    // the drums hit B flat and E flat keys loudly.
    std::vector<NotaAss> Note;
    for (int B = 0; B < 4; ++B) {
        for (int K : {60, 64, 67}) Note.push_back({B * 1920, 1900, 0, K, 80});
        for (int K : {66, 70, 73}) Note.push_back({B * 1920, 1900, 2, K, 120});
        for (int Q = 0; Q < 4; ++Q) {
            Note.push_back({B * 1920 + Q * 480, 400, 9, 46, 127});
            Note.push_back({B * 1920 + Q * 480, 400, 9, 51, 127});
        }
    }
    const std::string Path = SmfBuilder().Track(TracciaNote(Note)).Write(D.Path() / "canali.mid");
    Esito E = Riconosci(Path, {0, 9});
    ASSERT_TRUE(E.Ok);
    EXPECT_EQ(Leggi(E.Accordi), "C[0-16]");
    EXPECT_EQ(NomeTonalita(E.Tonalita), "Do maggiore");
    E = Riconosci(Path, {2});
    EXPECT_EQ(Leggi(E.Accordi), "F#[0-16]");

    // Nothing to recognise: false, no chords, no key.
    for (const std::vector<int32_t>& Canali : {std::vector<int32_t>{}, std::vector<int32_t>{9}, std::vector<int32_t>{5}}) {
        E = Riconosci(Path, Canali);
        EXPECT_FALSE(E.Ok);
        EXPECT_TRUE(E.Accordi.empty());
        EXPECT_FALSE(E.Tonalita.Trovata);
        EXPECT_EQ(E.Raffinate, 0);
        EXPECT_EQ(NomeTonalita(E.Tonalita), "(non rilevata)");
    }
    EXPECT_FALSE(Riconosci(D.File("manca.mid")).Ok);
    WriteFile(D.File("rotto.mid"), {'M', 'T', 'h'});
    EXPECT_FALSE(Riconosci(D.File("rotto.mid")).Ok);
}

TEST(KeyAndChords, NotesLeftOpenLastAQuarterAndDivisionsFallBackTo480)
{
    TempDir D;
    // A C chord struck on beat four and never switched off in its own track
    // (the note-offs of another track do not end it), then a G chord two bars
    // later: the C lasts one quarter note and the bar between stays empty.
    TrackBuilder Accordi;
    Accordi.NoteOn(1440, 0, 60, 80).NoteOn(0, 0, 64, 80).NoteOn(0, 0, 67, 80);
    Accordi.NoteOn(2400, 0, 55, 80).NoteOn(0, 0, 59, 80).NoteOn(0, 0, 62, 80);
    Accordi.NoteOff(1900, 0, 55).NoteOff(0, 0, 59).NoteOff(0, 0, 62).End(0);
    TrackBuilder Spegni;
    Spegni.NoteOff(3000, 0, 60).NoteOff(0, 0, 64).NoteOff(0, 0, 67).End(0);
    for (uint16_t Div : {uint16_t(480), uint16_t(0), uint16_t(0xE728)}) {
        const std::string Path = SmfBuilder().Division(Div).Track(Accordi).Track(Spegni).Write(D.Path() / "aperte.mid");
        TAccordiV2 A;
        TTonalita K;
        ASSERT_TRUE(RiconosciAccordi(Path, {0}, A, K)) << Div;
        EXPECT_EQ(Leggi(A), "C G") << Div;
        ASSERT_EQ(A.size(), 2u);
        EXPECT_EQ(A[1].Inizio, 3840);
    }
}

TEST(KeyAndChords, WhereANoteIsStruckWeighsItsDuration)
{
    TempDir D;
    // A bar of C, then a beat of C struck on the downbeat of bar 1 with a
    // foreign F sharp beside it: the F sharp weakens the second bar's C by
    // how it was struck. Struck off the beat it counts half; held over from
    // the bar before, or struck on a later beat, three quarters.
    struct Caso { const char* Nome; int64_t Inizio, Fine; double Peso; };
    const Caso Casi[] = {
        {"off the beat", 1920 + 240, 1920 + 840, 0.5},
        {"held over", 1680, 1920 + 600, 0.75},
        {"on a later beat", 1920 + 480, 1920 + 840, 0.75},
    };
    for (const Caso& C : Casi) {
        std::vector<NotaAss> N = {{0, 1900, 0, 60, 80}, {0, 1900, 0, 64, 80}, {0, 1900, 0, 67, 80}, {0, 1900, 0, 48, 80},
                                  {1920, 480, 0, 60, 80}, {1920, 480, 0, 64, 80}, {1920, 480, 0, 67, 80},
                                  {C.Inizio, C.Fine - C.Inizio, 0, 66, 80}};
        TAccordiV2 A;
        TTonalita K;
        ASSERT_TRUE(RiconosciAccordi(SmfBuilder().Track(TracciaNote(N)).Write(D.Path() / "peso.mid"), {0}, A, K));
        ASSERT_EQ(Leggi(A), "C[0-8]") << C.Nome;
        const double Estranea = double(std::min<int64_t>(C.Fine, 3840) - std::max<int64_t>(C.Inizio, 1920)) / 480 * C.Peso;
        // The bass (C) and the key (C major) add 0.1 and 0.02.
        EXPECT_NEAR(A[0].Confidenza, 3.0 / (3.0 + Estranea) + 0.12, 1e-9) << C.Nome;
    }
}

TEST(KeyAndChords, BeatChordsOfARecomputedBar)
{
    TempDir D;
    // Bar 0: C over its root. Bar 1 varies; a C chord (60 64 67) plays over
    // it.
    struct Caso {
        const char* Nome;
        std::vector<NotaAss> Bar1;
        const char* Atteso;
        int Raffinate;
    };
    const std::vector<NotaAss> Do1 = {{1920, 1900, 0, 60, 80}, {1920, 1900, 0, 64, 80}, {1920, 1900, 0, 67, 80}};
    const auto Con = [&](std::vector<NotaAss> Altre) {
        Altre.insert(Altre.begin(), Do1.begin(), Do1.end());
        return Altre;
    };
    const Caso Casi[] = {
        // A D in the bass for an instant on the downbeat, then C: the D is
        // the bass of the strong beat, which the C chord does not hold.
        {"bass off the chord", Con({{1920, 60, 1, 38, 90}, {2120, 1700, 1, 36, 90}}), "C -[4-5] C[5-8]", 1},
        // An F at the end of beat one, long gone by beat three, is still the
        // bass there (a bass is heard for up to four beats): the bar is
        // recomputed, and the C carries on over the same remembered bass.
        {"remembered bass", Con({{1920, 400, 1, 36, 90}, {2300, 100, 1, 41, 90}}), "C C", 1},
        // A blip of D in the bass on beat three makes the bar unstable; beat
        // two moves the bass to E and adds a passing A, but 94 % of it still
        // sounds C, so the C goes on instead of an A minor seventh. Beat
        // three itself, its bass off the chord, has none.
        {"mostly the chord",
         Con({{1920, 480, 1, 36, 90}, {2400, 1420, 1, 40, 90}, {2880, 60, 1, 38, 90}, {2400, 100, 0, 69, 80}}),
         "C C[4-6] -[6-7] C[7-8]", 1},
        // Beat two turns to F A over the held C bass: with the same bass as
        // the beat before, the C goes on.
        {"same bass",
         Con({{1920, 1900, 1, 36, 90}, {2880, 60, 1, 38, 90}, {2400, 470, 0, 65, 80}, {2400, 470, 0, 69, 80}}),
         "C C[4-6] -[6-7] C[7-8]", 1},
    };
    for (const Caso& C : Casi) {
        std::vector<NotaAss> N = {{0, 1900, 0, 60, 80}, {0, 1900, 0, 64, 80}, {0, 1900, 0, 67, 80}, {0, 1900, 1, 36, 90}};
        N.insert(N.end(), C.Bar1.begin(), C.Bar1.end());
        const Esito E = Riconosci(SmfBuilder().Track(TracciaNote(N)).Write(D.Path() / "battiti.mid"));
        ASSERT_TRUE(E.Ok) << C.Nome;
        EXPECT_EQ(Leggi(E.Accordi), C.Atteso) << C.Nome;
        EXPECT_EQ(E.Raffinate, C.Raffinate) << C.Nome;
    }
}

TEST(KeyScoring, TemplatesTiesAndTheKeyName)
{
    // Each type on a few roots, with the bass on the root: the template wins.
    const std::vector<std::vector<int>> Intervalli = {{0, 4, 7},     {0, 3, 7},     {0, 4, 7, 10}, {0, 4, 7, 11},
                                                      {0, 3, 7, 10}, {0, 3, 6},     {0, 3, 6, 10}, {0, 5, 7},
                                                      {0, 2, 7},     {0, 4, 7, 9},  {0, 3, 7, 9},  {0, 4, 8}};
    for (int T = 0; T < 12; ++T) {
        for (int R : {0, 5, 10}) {
            TIst12 P{}, B{};
            for (int I : Intervalli[size_t(T)]) P[size_t((R + I) % 12)] = 1.0;
            B[size_t(R)] = 4;
            int32_t Root, Type, Bass;
            const double S = RiconosciAccordo(P, B, {}, Root, Type, Bass);
            EXPECT_EQ(Root, R) << T;
            EXPECT_EQ(Type, T) << R;
            EXPECT_EQ(Bass, R);
            EXPECT_NEAR(S, 1.1 - 0.012 * (T < 2 ? 0 : T < 5 ? 1 : 2), 1e-9);
        }
    }
    // Tones missing from the profile cost their weight: roots and thirds (and
    // the suspended tone) count 1, fifths and added tones 0.6.
    struct Parziale { std::vector<int> Toni; int Basso; int Radice, Tipo; double Punti; };
    const Parziale Parziali[] = {
        {{0, 4}, 0, 0, 0, 2.0 / 2.6 + 0.1},            // C major without its fifth
        {{0, 5}, 0, 0, 7, 2.0 / 2.6 + 0.1 - 0.024},    // C sus4 without its fifth
        {{2, 4}, 2, 2, 8, 2.0 / 2.6 + 0.1 - 0.024},    // D sus2 without its fifth
        {{0, 4, 7, 10, 1}, 0, 0, 2, 0.8 + 0.1 - 0.012},  // a stray tone dilutes the energy
    };
    for (const Parziale& C : Parziali) {
        TIst12 P{}, B{};
        for (int Pc : C.Toni) P[size_t(Pc)] = 1.0;
        B[size_t(C.Basso)] = 1;
        int32_t Root, Type, Bass;
        EXPECT_NEAR(RiconosciAccordo(P, B, {}, Root, Type, Bass), C.Punti, 1e-9) << Nome(C.Radice, C.Tipo);
        EXPECT_EQ(Nome(Root, Type), Nome(C.Radice, C.Tipo));
    }

    // The same four tones without a bass: A minor seventh beats C sixth.
    TIst12 P{}, B{};
    for (int Pc : {0, 4, 7, 9}) P[size_t(Pc)] = 1.0;
    int32_t Root, Type, Bass;
    RiconosciAccordo(P, B, {}, Root, Type, Bass);
    EXPECT_EQ(Bass, -1);
    EXPECT_EQ(Nome(Root, Type), "Am7");
    // An augmented triad is the same from each of its tones: the lowest root.
    P = {};
    for (int Pc : {0, 4, 8}) P[size_t(Pc)] = 1.0;
    RiconosciAccordo(P, B, {}, Root, Type, Bass);
    EXPECT_EQ(Nome(Root, Type), "Caug");
    // ...unless the key's scale holds another root.
    bool Mi[12] = {};
    Mi[4] = true;
    RiconosciAccordo(P, B, Mi, Root, Type, Bass);
    EXPECT_EQ(Nome(Root, Type), "Eaug");
    EXPECT_LT(RiconosciAccordo(TIst12{}, B, {}, Root, Type, Bass), 0.0);

    // A flat profile correlates with no key: the first candidate, C major.
    TTonalita K;
    TIst12 Piatto;
    Piatto.fill(1.0);
    RilevaTonalita(Piatto, K);
    EXPECT_TRUE(K.Trovata);
    EXPECT_EQ(NomeTonalita(K), "Do maggiore");
    EXPECT_EQ(K.Correlazione, 0.0);
    // The profile of a key is that key, perfectly.
    const TIst12 Minore = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
    TIst12 LaMinore;
    for (int Pc = 0; Pc < 12; ++Pc) LaMinore[size_t(Pc)] = Minore[size_t((Pc + 3) % 12)];
    RilevaTonalita(LaMinore, K);
    EXPECT_EQ(K.Tonica, 9);
    EXPECT_TRUE(K.Minore);
    EXPECT_NEAR(K.Correlazione, 1.0, 1e-12);
    EXPECT_EQ(NomeTonalita(K), "La minore");
    EXPECT_EQ(NomeTonalita(TTonalita{}), "(non rilevata)");
    K.Tonica = 22;  // taken modulo 12
    K.Minore = false;
    EXPECT_EQ(NomeTonalita(K), "Sib maggiore");
}

TEST(KeyAndChords, ChordTracksOfWholeSongsAreSortedAndNeverOverlap)
{
    TempDir D;
    std::vector<std::string> Brani = {D.File("denso.mid"), D.File("banda.mid")};
    WriteFile(Brani[0], DenseSong(200));
    WriteFile(Brani[1], BandSong(24));
    // Songs no one here wrote, where the system has them.
    std::error_code Ec;
    for (const auto& E : std::filesystem::directory_iterator("/usr/share/planetblupi/music", Ec))
        if (E.path().extension() == ".mid") Brani.push_back(E.path().string());
    const std::vector<int32_t> Tutti = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
    for (const std::string& B : Brani) {
        const Esito E = Riconosci(B, Tutti);
        ASSERT_TRUE(E.Ok) << B;
        EXPECT_TRUE(E.Tonalita.Trovata) << B;
        EXPECT_GE(E.Raffinate, 0);
        for (size_t I = 0; I < E.Accordi.size(); ++I) {
            const TAccordoV2& A = E.Accordi[I];
            EXPECT_LT(A.Inizio, A.Fine) << B << " chord " << I;
            if (I > 0) { EXPECT_GE(A.Inizio, E.Accordi[I - 1].Fine) << B << " chord " << I; }
            EXPECT_LT(A.Radice, 12);
            EXPECT_LT(A.Basso, 12);
            EXPECT_TRUE(A.Confidenza == -1.0 || (A.Confidenza >= 0.0 && A.Confidenza <= 1.5)) << B << " " << I;
            EXPECT_TRUE(A.Parte == 0 || A.Parte == 1);
        }
    }
}
