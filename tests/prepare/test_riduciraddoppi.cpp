// The doubling reduction on songs built here, alone and as a pipeline step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "model/kiv_player_comune.h"
#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_analisicanali.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_riduciraddoppi.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/prepare/kiv_test_opzioni.h"
#include "tests/prepare/kiv_test_parti.h"

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

// This process's doubling reduction outputs still in the temporary folder.
std::vector<std::string> UsciteRimaste()
{
    return TempFilesWithPrefix("kiv_tune_" + std::to_string(IdProcesso()) + "_");
}

DecodedFile Riduci(const std::string& In, bool Bilancia = false, bool Raddoppi = true)
{
    std::string Out;
    EXPECT_TRUE(RiduciRaddoppi(In, Bilancia, Raddoppi, Out));
    EXPECT_EQ(fs::path(Out).filename().string().rfind("kiv_tune_", 0), 0u) << Out;
    DecodedFile F = DecodeSmfFile(Out);
    fs::remove(Out);
    return F;
}

bool Canale(const Decoded& D, int Ch) { return D.Status >= 0x80 && D.Status < 0xF0 && (D.Status & 0x0F) == Ch; }
bool Pan(const Decoded& D) { return (D.Status & 0xF0) == 0xB0 && D.Data.size() == 2 && D.Data[0] == 10; }
bool Programma(const Decoded& D) { return (D.Status & 0xF0) == 0xC0; }

std::vector<Decoded> Filtra(const std::vector<Decoded>& Ev, bool (*Scelta)(const Decoded&), int Ch)
{
    std::vector<Decoded> R;
    for (const Decoded& D : Ev)
        if (Canale(D, Ch) && Scelta(D)) R.push_back(D);
    return R;
}

// A guitar line of 8 notes a beat apart on one channel, with the program
// change and whatever else the caller adds before it.
TrackBuilder& Linea(TrackBuilder& T, int Ch, uint32_t Inizio, std::vector<int> Vel = {100})
{
    for (int I = 0; I < 8; ++I)
        T.Note(I == 0 ? Inizio : 120, Ch, TastoParte(I), Vel[static_cast<size_t>(I) % Vel.size()], 120);
    return T;
}

} // namespace

TEST(DoublingReduction, LateCopyGetsItsPanAndProgramAndEverythingElsePassesUnchanged)
{
    TempDir D;
    TrackBuilder T0, T1, T2, T3;
    T0.Tempo(0, 500000).Text(0, 0x03, "Titolo").SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).End(0);
    // The leader on channel 1, which also carries the first message of channel 2.
    T1.Cc(0, 0, 10, 30).Program(0, 0, 29).Cc(0, 0, 7, 100).Cc(100, 1, 7, 90);
    Linea(T1, 0, 380).Bend(10, 0, 9000).End(0);
    // The copy a beat later, with pans to lose and programs to sort out: the
    // first program goes while it still plays, a later switch back stays.
    T2.Program(0, 1, 29).Cc(0, 1, 10, 40);
    Linea(T2, 1, 720);
    T2.Program(0, 1, 29).Cc(0, 1, 10, 20).Cc(0, 1, 11, 70).Program(400, 1, 27).NoteOn(0, 1, 50, 90)
        .NoteOff(200, 1, 50, 64).Program(0, 1, 29).Bend(0, 1, 100).End(0);
    // A piano with its own pan and the drums, which stay as they are.
    T3.Program(0, 2, 0).Cc(0, 2, 10, 90);
    Linea(T3, 2, 0, {80}).Note(0, 9, 36, 100, 60).Note(0, 9, 38, 100, 60).End(0);
    const std::string In = SmfBuilder().Track(T0).Track(T1).Track(T2).Track(T3).Write(D.Path() / "copia.mid");
    const Bytes Originale = ReadFile(In);

    const DecodedFile Prima = DecodeSmfFile(In);
    const DecodedFile Dopo = Riduci(In);
    EXPECT_EQ(ReadFile(In), Originale);
    EXPECT_TRUE(UsciteRimaste().empty());

    // One pan each for the pair, at the start of the first track that uses
    // the channel; the piano's pan stands.
    EXPECT_EQ(Filtra(Dopo.Events, Pan, 0), (std::vector<Decoded>{{1, 0, 0xB0, {10, 111}}}));
    EXPECT_EQ(Filtra(Dopo.Events, Pan, 1), (std::vector<Decoded>{{1, 0, 0xB1, {10, 17}}}));
    EXPECT_EQ(Filtra(Dopo.Events, Pan, 2), Filtra(Prima.Events, Pan, 2));
    EXPECT_EQ(Filtra(Dopo.Events, Programma, 0), (std::vector<Decoded>{{1, 0, 0xC0, {29}}}));
    const int64_t Cambio = 720 + 7 * 240 + 120 + 400;
    EXPECT_EQ(Filtra(Dopo.Events, Programma, 1),
              (std::vector<Decoded>{{1, 0, 0xC1, {30}}, {2, Cambio, 0xC1, {27}}, {2, Cambio + 200, 0xC1, {29}}}));

    // The new events stand at tick 0, where the channel's first message
    // stands in its track or after that track's tick-0 events.
    std::vector<Decoded> Traccia1;
    for (const Decoded& E : Dopo.Events)
        if (E.Track == 1) Traccia1.push_back(E);
    ASSERT_GE(Traccia1.size(), 6u);
    EXPECT_EQ(std::vector<Decoded>(Traccia1.begin(), Traccia1.begin() + 6),
              (std::vector<Decoded>{{1, 0, 0xB0, {10, 111}}, {1, 0, 0xC0, {29}}, {1, 0, 0xB0, {7, 100}},
                                    {1, 0, 0xB1, {10, 17}}, {1, 0, 0xC1, {30}}, {1, 100, 0xB1, {7, 90}}}));

    // Everything else, in every track, exactly as it was.
    const auto Resto = [](const std::vector<Decoded>& Ev) {
        std::vector<Decoded> R;
        for (const Decoded& E : Ev)
            if (!((Canale(E, 0) || Canale(E, 1)) && Pan(E)) && !(Canale(E, 1) && Programma(E))) R.push_back(E);
        return R;
    };
    EXPECT_EQ(Resto(Dopo.Events), Resto(Prima.Events));
    EXPECT_EQ(Dopo.Tracks, Prima.Tracks);
    EXPECT_EQ(Dopo.Division, Prima.Division);
}

TEST(DoublingReduction, TheNewPanAndProgramComeAfterASystemResetAtTheStart)
{
    // One track: a GM reset, then each channel sets itself up at tick 0.
    TempDir D;
    TrackBuilder T;
    T.SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).Tempo(0, 500000).Program(0, 0, 25).Program(0, 1, 25);
    for (int I = 0; I < 8; ++I)
        T.NoteOn(I == 0 ? 0 : 120, 0, TastoParte(I), 90).NoteOn(120, 1, TastoParte(I), 90).NoteOff(0, 0, TastoParte(I));
    const std::string In = SmfBuilder().Format(0).Track(T.NoteOff(120, 1, TastoParte(7)).End(0)).Write(D.Path() / "gm.mid");

    const DecodedFile F = Riduci(In);
    ASSERT_GE(F.Events.size(), 6u);
    EXPECT_EQ(std::vector<Decoded>(F.Events.begin(), F.Events.begin() + 6),
              (std::vector<Decoded>{{0, 0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                                    {0, 0, 0xFF, {0x51, 0x07, 0xA1, 0x20}},
                                    {0, 0, 0xB0, {10, 111}},
                                    {0, 0, 0xC0, {25}},
                                    {0, 0, 0xB1, {10, 17}},
                                    {0, 0, 0xC1, {24}}}));
}

TEST(DoublingReduction, PanPositionsBecomeControllerValues)
{
    struct Caso {
        const char* Nome;
        std::vector<Parte> Parti;
        std::map<int, int> Valori;  // channel -> pan controller value
    };
    const std::vector<Caso> Casi = {
        {"two guitars", {{.Canale = 4, .Programma = 29, .Inizio = 0}, {.Canale = 2, .Programma = 29, .Inizio = 240}},
         {{4, 111}, {2, 17}}},
        {"three guitars",
         {{.Canale = 6, .Programma = 24, .Inizio = 480}, {.Canale = 1, .Programma = 25, .Inizio = 0},
          {.Canale = 3, .Programma = 24, .Inizio = 960}},
         {{1, 10}, {6, 64}, {3, 118}}},
        {"two trumpets", {{.Canale = 0, .Programma = 56}, {.Canale = 1, .Programma = 56, .Inizio = 240}},
         {{0, 51}, {1, 111}}},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Nome);
        TempDir D;
        const DecodedFile F = Riduci(ScriviParti(D, "pan.mid", C.Parti));
        std::map<int, int> Valori;
        for (const Decoded& E : F.Events)
            if (Pan(E)) {
                EXPECT_EQ(Valori.count(E.Status & 0x0F), 0u) << "one pan per channel";
                Valori[E.Status & 0x0F] = E.Data[1];
            }
        EXPECT_EQ(Valori, C.Valori);
    }
}

TEST(DoublingReduction, ACloseCopyPlaysSofterAndItsNoteOffsStay)
{
    TempDir D;
    TrackBuilder Guida, Copia;
    Guida.Program(0, 0, 27);
    Linea(Guida, 0, 0, {100, 1, 127}).End(0);
    Copia.Program(0, 1, 27);
    // Note-offs with a release velocity, which is not a loudness.
    for (int I = 0; I < 8; ++I)
        Copia.NoteOn(I == 0 ? 40 : 120, 1, TastoParte(I), I % 3 == 0 ? 100 : I % 3 == 1 ? 1 : 127)
            .NoteOff(120, 1, TastoParte(I), 64);
    const std::string In = SmfBuilder().Track(Guida.End(0)).Track(Copia.End(0)).Write(D.Path() / "vicina.mid");

    const DecodedFile F = Riduci(In);
    std::vector<int> Accese, Spente, GuidaVel;
    for (const Decoded& E : F.Events) {
        if (E.Status == 0x91) Accese.push_back(E.Data[1]);
        if (E.Status == 0x81) Spente.push_back(E.Data[1]);
        if (E.Status == 0x90) GuidaVel.push_back(E.Data[1]);
    }
    // sqrt(0.45) x 100 = 67.08; 127 gives 85.2; 1 stays 1.
    EXPECT_EQ(Accese, (std::vector<int>{67, 1, 85, 67, 1, 85, 67, 1}));
    EXPECT_EQ(Spente, std::vector<int>(8, 64));
    EXPECT_EQ(GuidaVel, (std::vector<int>{100, 1, 127, 100, 1, 127, 100, 1}));
}

TEST(DoublingReduction, NothingToChangeOrAnUnwritableSongLeavesNoFile)
{
    TempDir D;
    std::string Out = "vecchio";
    // Different families, different keys, one voice each: no doubling.
    const std::string Nulla = ScriviParti(
        D, "nulla.mid", {{.Canale = 0, .Programma = 29}, {.Canale = 1, .Programma = 33, .Inizio = 240, .Note = 20},
                         {.Canale = 2, .Programma = 0, .Note = 20, .Trasposizione = 7}, {.Canale = 9, .Note = 20}});
    EXPECT_FALSE(RiduciRaddoppi(Nulla, false, true, Out));
    EXPECT_TRUE(Out.empty());
    // Without either analysis there is never anything to do.
    const std::string Copie = ScriviParti(D, "copie.mid", {{.Canale = 0, .Programma = 29},
                                                           {.Canale = 1, .Programma = 29, .Inizio = 240}});
    EXPECT_FALSE(RiduciRaddoppi(Copie, false, false, Out));
    EXPECT_FALSE(RiduciRaddoppi(D.File("assente.mid"), false, true, Out));
    EXPECT_TRUE(Out.empty());

    // The copies are found, but the song declares a track it does not hold.
    SmfBuilder Tronco;
    Tronco.DeclaredTracks(3);
    for (const Parte& P : std::vector<Parte>{{.Canale = 0, .Programma = 29}, {.Canale = 1, .Programma = 29, .Inizio = 240}})
        Tronco.Track(TracciaParte(P));
    const std::string Rotto = Tronco.Write(D.Path() / "rotto.mid");
    TCensimentoCanali C;
    std::array<int32_t, 16> P, Pr;
    std::array<double, 16> G;
    ASSERT_TRUE(ScansioneCanali(Rotto, C));
    ASSERT_TRUE(AnalizzaRaddoppi(Rotto, C, P, G, Pr, 480));
    ASSERT_EQ(Pr[1], 30);
    EXPECT_FALSE(RiduciRaddoppi(Rotto, false, true, Out));
    EXPECT_TRUE(Out.empty());
    EXPECT_TRUE(UsciteRimaste().empty());
}

TEST(DoublingReduction, VelocityBalanceBringsChannelsTowardsTheAverage)
{
    TempDir D;
    // Means 80 and 60 against an average of 70.
    const std::string In = ScriviParti(D, "bilancio.mid", {{.Canale = 0, .Velocita = {80}}, {.Canale = 1, .Velocita = {60}}});
    const DecodedFile F = Riduci(In, true, false);
    std::map<int, std::vector<int>> Vel;
    for (const Decoded& E : F.Events)
        if ((E.Status & 0xF0) == 0x90) Vel[E.Status & 0x0F].push_back(E.Data[1]);
    // sqrt(70/80) x 80 = 74.8; sqrt(70/60) x 60 = 64.8.
    EXPECT_EQ(Vel[0], std::vector<int>(8, 75));
    EXPECT_EQ(Vel[1], std::vector<int>(8, 65));
}

namespace {

std::vector<std::string> Righe;
// "11 -> kiv_tune_" for an adopted step (its output's name up to the
// numbers), "11 -> -" for a step that changed nothing.
void Raccogli(const std::string& R)
{
    const std::string Testa = "EseguiMidiFix: step ";
    if (R.rfind(Testa, 0) != 0) return;
    std::string S = R.substr(Testa.size());
    const auto Freccia = S.find(" -> ");
    if (Freccia != std::string::npos) S = S.substr(0, S.find_first_of("0123456789", Freccia + 4));
    Righe.push_back(S);
}

} // namespace

TEST(DoublingReductionStep, RunsWithItsOptionOnTheCurrentFile)
{
    TempDir D;
    const std::string Copie = ScriviParti(D, "copie.mid", {{.Canale = 0, .Programma = 29},
                                                           {.Canale = 1, .Programma = 29, .Inizio = 240}});
    const std::string Nulla = ScriviParti(D, "nulla.mid", {{.Canale = 0, .Programma = 29}});
    const Bytes Originale = ReadFile(Copie);
    ImpostaDebugLogSink(&Raccogli);

    struct Caso {
        const char* Nome;
        std::string In;
        bool Riduci, Pulisci;
        std::vector<std::string> Passi;
        bool Preparato;
    };
    const std::vector<Caso> Casi = {
        {"alone", Copie, true, false, {"11 -> kiv_tune_", "20 -> -"}, true},
        {"after the clean-up", Copie, true, true, {"4 -> corrected_", "11 -> kiv_tune_", "20 -> -"}, true},
        {"option off", Copie, false, true, {"4 -> corrected_", "20 -> -"}, true},
        {"nothing doubled", Nulla, true, false, {"11 -> -", "20 -> -"}, false},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Nome);
        TOpzioniMidiFix O = TuttoSpento();
        O.ReduceDoublings = C.Riduci;
        O.MidiCleanup = C.Pulisci;
        EXPECT_TRUE(MidiFixNecessario(O));
        Righe.clear();
        std::string Out;
        const bool Ok = EseguiMidiFix(C.In, C.In, O, Out);
        EXPECT_EQ(Righe, C.Passi);
        EXPECT_EQ(Ok, C.Preparato);
        if (!Ok) continue;
        const DecodedFile F = DecodeSmfFile(Out);
        EXPECT_EQ(Filtra(F.Events, Pan, 1).size(), C.Riduci && C.In == Copie ? 1u : 0u);
        fs::remove(Out);
        EXPECT_TRUE(UsciteRimaste().empty()) << "the intermediate file goes with the next step";
    }
    ImpostaDebugLogSink(nullptr);
    EXPECT_EQ(ReadFile(Copie), Originale);
}
