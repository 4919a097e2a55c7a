// Wind breath on small songs built in code (division 480 at 120 bpm: 0.96
// ticks a millisecond).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "model/kiv_player_random.h"
#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_respiro.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

constexpr int Tromba = 56;
const std::string Canzone = "/musica/Fiati.mid";

using Ev = AbsEvent;  // events at one tick keep the order given
struct Nota {
    int64_t Inizio, Durata;
    int Tasto = 67;
};

std::vector<Ev> Note(int Ch, const std::vector<Nota>& N)
{
    std::vector<Ev> R;
    for (const Nota& X : N) {
        R.push_back({X.Inizio, uint8_t(0x90 | Ch), X.Tasto, 90});
        R.push_back({X.Inizio + X.Durata, uint8_t(0x80 | Ch), X.Tasto, 0});
    }
    return R;
}

// One track: a program on channel 0, then Extra and the notes.
Bytes Fiato(int Program, const std::vector<Nota>& N, std::vector<Ev> Extra = {})
{
    std::vector<Ev> E = {{0, 0xC0, Program, 0}};
    E.insert(E.end(), Extra.begin(), Extra.end());
    for (const Ev& X : Note(0, N)) E.push_back(X);
    return SmfBuilder().Format(0).Division(480).Track(TrackOfEvents(E)).Build();
}

// The step's output, or empty when it returned False (leaving no file).
Bytes Respira(const Bytes& Song, const std::string& Seed = Canzone)
{
    TempDir D;
    const std::string In = D.File("in.mid");
    WriteFile(In, Song);
    std::string Out;
    if (!RespiroFiati(In, Seed, Out)) {
        EXPECT_TRUE(Out.empty() || !fs::exists(Out)) << "a step that fails leaves no file";
        return {};
    }
    EXPECT_EQ(fs::path(Out).filename().string().rfind("kiv_breath_", 0), 0u) << Out;
    Bytes B = ReadFile(Out);
    fs::remove(Out);
    return B;
}

// Events of one kind: (tick, value, position in the file).
struct Visto {
    int64_t Tick;
    int Valore;
    size_t Posto;
};
std::vector<Visto> Trova(const Bytes& File, const std::function<bool(const Decoded&)>& Filtro,
                         const std::function<int(const Decoded&)>& Valore)
{
    std::vector<Visto> R;
    const std::vector<Decoded> E = DecodeSmf(File).Events;
    for (size_t I = 0; I < E.size(); ++I)
        if (Filtro(E[I])) R.push_back({E[I].Tick, Valore(E[I]), I});
    return R;
}
std::vector<Visto> Bend(const Bytes& F)
{
    return Trova(F, [](const Decoded& E) { return E.Status == 0xE0; },
                 [](const Decoded& E) { return E.Data[0] | (E.Data[1] << 7); });
}
std::vector<Visto> Espressione(const Bytes& F)
{
    return Trova(F, [](const Decoded& E) { return E.Status == 0xB0 && E.Data[0] == 11; },
                 [](const Decoded& E) { return int(E.Data[1]); });
}
std::vector<Visto> Attacchi(const Bytes& F)
{
    return Trova(F, [](const Decoded& E) { return E.Status == 0x90 && E.Data[1] > 0; },
                 [](const Decoded& E) { return int(E.Data[0]); });
}
std::vector<Visto> Rilasci(const Bytes& F)
{
    return Trova(F, [](const Decoded& E) { return E.Status == 0x80; },
                 [](const Decoded& E) { return int(E.Data[0]); });
}
std::vector<std::pair<int64_t, int>> TickValori(const std::vector<Visto>& V, int64_t Da = 0)
{
    std::vector<std::pair<int64_t, int>> R;
    for (const Visto& X : V) R.emplace_back(X.Tick - Da, X.Valore);
    return R;
}

} // namespace

TEST(WindBreath, OnlyTheFiveWindClassesBreathe)
{
    const std::pair<int, int> Classi[] = {{0, 0},  {55, 0}, {56, 1}, {60, 1}, {61, 0}, {63, 0}, {64, 2}, {67, 2},
                                          {68, 3}, {70, 3}, {71, 4}, {72, 5}, {75, 5}, {76, 0}, {77, 5}, {79, 5},
                                          {80, 0}};
    for (const auto& [P, C] : Classi) EXPECT_EQ(ClasseFiato(P), C) << P;

    const std::vector<Nota> Lunga = {{0, 768}};
    for (int P : {0, 61, 76}) EXPECT_TRUE(Respira(Fiato(P, Lunga)).empty()) << P;
    // The percussion channel never breathes, whatever its program.
    std::vector<Ev> E = {{0, 0xC9, Tromba, 0}};
    for (const Ev& X : Note(9, Lunga)) E.push_back(X);
    EXPECT_TRUE(Respira(SmfBuilder().Format(0).Track(TrackOfEvents(E)).Build()).empty());
    EXPECT_TRUE(TempFilesWithPrefix("kiv_breath_" + std::to_string(IdProcesso()) + "_").empty());
}

TEST(WindBreath, ATrumpetNoteBreathesByItsLength)
{
    // 180 ms: nothing at all.
    EXPECT_TRUE(Respira(Fiato(Tromba, {{0, 173}})).empty());

    // 300 ms: the swell alone, its first value just ahead of the note.
    const Bytes Breve = Respira(Fiato(Tromba, {{0, 288}}));
    EXPECT_EQ(TickValori(Espressione(Breve)),
              (std::vector<std::pair<int64_t, int>>{{0, 113}, {23, 117}, {46, 121}, {69, 124}, {92, 126}, {115, 127}}));
    EXPECT_LT(Espressione(Breve)[0].Posto, Attacchi(Breve)[0].Posto);
    EXPECT_TRUE(Bend(Breve).empty());

    // 800 ms after a rest of a second: a deeper swell, a scoop from below, a
    // vibrato that only sets in at 304 ms, a fall at the end, and the pitch
    // put back at the end of the note since nothing follows.
    const int64_t Inizio = 96 + 960;
    const Bytes Lunga = Respira(Fiato(Tromba, {{0, 96}, {Inizio, 768, 69}}));
    EXPECT_EQ(TickValori(Espressione(Lunga), Inizio), (std::vector<std::pair<int64_t, int>>{
                                                          {0, 99}, {61, 108}, {123, 115}, {184, 122}, {246, 126}, {307, 127}}));
    const std::vector<Visto> B = Bend(Lunga);
    ASSERT_GE(B.size(), 10u);
    const Visto Nota2 = Attacchi(Lunga)[1];
    EXPECT_EQ(B.front().Tick, Inizio);
    // The scoop's depth is the first draw of the song's own sequence (salt 31).
    SemeCasuale("Fiati.mid", 31);
    EXPECT_EQ(B.front().Valore, ValoreBendRespiro(-(0.7 + 0.6 * Random()) * 20, 2)) << "the scoop comes from below";
    EXPECT_LT(B.front().Posto, Nota2.Posto) << "and is there as the note starts";
    bool Vibrato = false, Caduta = false;
    for (const Visto& X : B) {
        if (X.Valore > 8192) {
            EXPECT_GE(X.Tick, Inizio + 292) << "no vibrato before 304 ms";
            Vibrato = true;
        }
        if (X.Tick >= Inizio + 672 && X.Valore < 8192 - 500) Caduta = true;
    }
    EXPECT_TRUE(Vibrato);
    EXPECT_TRUE(Caduta);
    const Visto Fine = Rilasci(Lunga)[1];
    EXPECT_EQ(B.back().Valore, 8192);
    EXPECT_EQ(B.back().Tick, Fine.Tick);
    EXPECT_GT(B.back().Posto, Fine.Posto);
}

TEST(WindBreath, AFollowingNoteTakesAwayTheFallAndPutsThePitchBack)
{
    // 800 ms, then after 150 ms a 300 ms note on another key.
    const Bytes F = Respira(Fiato(Tromba, {{0, 768}, {768 + 144, 288, 69}}));
    const std::vector<Visto> B = Bend(F);
    ASSERT_FALSE(B.empty());
    const Visto Seconda = Attacchi(F)[1];
    for (const Visto& X : B)
        if (X.Tick > 96 && X.Tick < Seconda.Tick) { EXPECT_GE(X.Valore, 8192 - 500) << "no fall at " << X.Tick; }
    // The second note is too short for bends of its own: only the reset, just ahead of it.
    EXPECT_EQ(B.back().Valore, 8192);
    EXPECT_EQ(B.back().Tick, Seconda.Tick);
    EXPECT_LT(B.back().Posto, Seconda.Posto);
    EXPECT_EQ(std::count_if(B.begin(), B.end(), [&](const Visto& X) { return X.Tick >= Seconda.Tick; }), 1);
}

TEST(WindBreath, TheSongsOwnExpressionBendsAndModulationAreRespected)
{
    // Its own expression inside the note: no swell.
    const Bytes Propria = Fiato(Tromba, {{0, 288}}, {{100, 0xB0, 11, 90}});
    EXPECT_TRUE(Respira(Propria).empty());

    // A bend anywhere on the channel: the swell, but no bend curve.
    const Bytes ConBend = Respira(Fiato(Tromba, {{960, 768}}, {{0, 0xE0, 0, 64}}));
    EXPECT_EQ(Espressione(ConBend).size(), 6u);
    EXPECT_EQ(Bend(ConBend).size(), 1u);

    // Modulation in use: scoop and fall, but no vibrato.
    const Bytes ConMod = Respira(Fiato(Tromba, {{960, 768}}, {{0, 0xB0, 1, 40}}));
    ASSERT_FALSE(Bend(ConMod).empty());
    for (const Visto& X : Bend(ConMod)) EXPECT_LE(X.Valore, 8192);

    // Two notes of a chord overlap: neither breathes.
    EXPECT_TRUE(Respira(Fiato(Tromba, {{0, 768, 67}, {0, 768, 71}})).empty());
}

TEST(WindBreath, CloseNotesOnAnotherKeyAreSlurred)
{
    struct Case {
        const char* Nome;
        int64_t Prima, Pausa;
        int Tasto;
        int64_t Seconda, FineAttesa;
    };
    // 18 ms are 17 ticks; the next note must last more than 51 ticks.
    const Case Cases[] = {
        {"short note", 96, 48, 69, 288, 96 + 48 + 17},
        {"long note", 768, 48, 69, 288, 768 + 48 + 17},
        {"same key", 96, 48, 67, 288, 96},
        {"89.6 ms rest", 96, 86, 69, 288, 96 + 86 + 17},
        {"90.6 ms rest", 96, 87, 69, 288, 96},
        {"next too short", 96, 48, 69, 51, 96},
        {"next just long enough", 96, 48, 69, 52, 96 + 48 + 17},
    };
    for (const Case& K : Cases) {
        const Bytes Song = Fiato(Tromba, {{0, K.Prima}, {K.Prima + K.Pausa, K.Seconda, K.Tasto}});
        const Bytes Out = Respira(Song);
        const Bytes& F = Out.empty() ? Song : Out;
        ASSERT_FALSE(Rilasci(F).empty()) << K.Nome;
        EXPECT_EQ(Rilasci(F)[0].Tick, K.FineAttesa) << K.Nome;
    }
}

TEST(WindBreath, BendsFollowTheChannelsBendRange)
{
    const std::tuple<double, int, int> Valori[] = {
        {-40, 12, 7919}, {-40, 2, 6554}, {-40, 0, 6554}, {5000, 2, 16383}, {-5000, 2, 0}, {0, 7, 8192}};
    for (const auto& [Cents, Range, V] : Valori) EXPECT_EQ(ValoreBendRespiro(Cents, Range), V) << Cents << "/" << Range;

    const auto Minimo = [](const Bytes& F) {
        int M = 8192;
        for (const Visto& X : Bend(F)) M = std::min(M, X.Valore);
        return M;
    };
    // Registered parameter 0 set to 12 semitones: the same cents are a smaller bend.
    const std::vector<Ev> Dodici = {{0, 0xB0, 101, 0}, {0, 0xB0, 100, 0}, {0, 0xB0, 6, 12}};
    EXPECT_GE(Minimo(Respira(Fiato(Tromba, {{960, 768}}, Dodici))), 8192 - 410);
    const std::vector<Ev> AltroParametro = {{0, 0xB0, 101, 0}, {0, 0xB0, 100, 1}, {0, 0xB0, 6, 12}};
    EXPECT_LT(Minimo(Respira(Fiato(Tromba, {{960, 768}}, AltroParametro))), 8192 - 410);
}

TEST(WindBreath, TheTempoInForceAtTheNoteSetsItsLength)
{
    // 173 ticks are 180 ms at 120 bpm, 360 ms at 60 bpm.
    const auto Song = [](uint32_t TempoTick) {
        TrackBuilder Tempo;
        Tempo.Tempo(TempoTick, 1000000).End();
        const TrackBuilder Tromba173 = TrackOfEvents({{0, 0xC0, Tromba, 0}, {960, 0x90, 67, 90}, {1133, 0x80, 67, 0}});
        return SmfBuilder().Track(Tempo).Track(Tromba173).Build();
    };
    EXPECT_EQ(Espressione(Respira(Song(960))).size(), 6u);
    EXPECT_TRUE(Respira(Song(961)).empty());
}

TEST(WindBreath, ANoteHeldForMinutesGetsNoBendCurve)
{
    EXPECT_FALSE(Bend(Respira(Fiato(Tromba, {{0, 56640}}))).empty()) << "59 s";
    const Bytes Lunga = Respira(Fiato(Tromba, {{0, 67200}}));
    EXPECT_EQ(Espressione(Lunga).size(), 6u) << "70 s: still the swell";
    EXPECT_TRUE(Bend(Lunga).empty());
}

TEST(WindBreath, ASongBreathesTheSameEveryTime)
{
    const Bytes Song = Fiato(64, {{0, 96}, {1056, 960}, {2400, 1200, 62}});
    const Bytes A = Respira(Song);
    ASSERT_FALSE(A.empty());
    SemeCasuale("altro", 7);
    Random(50);
    EXPECT_EQ(Respira(Song), A);
    EXPECT_EQ(Respira(Song, "C:\\altrove\\Fiati.mid"), A) << "only the file name counts";
    EXPECT_NE(Respira(Song, "/musica/Altri fiati.mid"), A);
}
