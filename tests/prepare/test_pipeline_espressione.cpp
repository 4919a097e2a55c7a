// The pipeline rows of humanisation, wind breath and distorted guitar
// levelling: which options run them, and that their random choices are the
// song's own.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "model/kiv_player_comune.h"
#include "prepare/kiv_player_midifix.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/prepare/kiv_test_opzioni.h"
#include "tests/prepare/kiv_test_passi.h"

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Righe;
void Raccogli(const std::string& R) { Righe.push_back(R); }

// The steps that ran: "10:kiv_human_" adopted, "10:-" changed nothing.
std::vector<std::string> PassiEseguiti() { return PassiDalLog(Righe); }

// Prepares In with O; the prepared bytes, or empty when nothing was adopted.
Bytes Prepara(const std::string& In, const std::string& Song, const TOpzioniMidiFix& O)
{
    Righe.clear();
    ImpostaDebugLogSink(&Raccogli);
    std::string Out;
    const bool Ok = EseguiMidiFix(In, Song, O, Out);
    ImpostaDebugLogSink(nullptr);
    if (!Ok) return {};
    Bytes B = ReadFile(Out);
    fs::remove(Out);
    return B;
}

// A piano line at one flat velocity: the groove and the humanisation both treat it.
Bytes PianoPiatto()
{
    TrackBuilder T;
    T.Program(0, 0, 0);
    for (int I = 0; I < 32; ++I) T.Note(I == 0 ? 0 : 80, 0, 60 + I % 7, 100, 400);
    return SmfBuilder().Format(0).Division(480).Track(T.End()).Build();
}

} // namespace

TEST(PipelineHumanisation, RunsForEitherSwitchAndOnlyThen)
{
    TempDir D;
    const std::string In = D.File("in.mid");
    WriteFile(In, PianoPiatto());
    struct Case { bool Umanizza, Piano; std::vector<std::string> Passi; };
    const Case Cases[] = {
        {false, false, {"20:-"}},
        // Piano dynamics alone: a flat line never falls, nothing to change.
        {false, true, {"10:-", "20:-"}},
        {true, false, {"10:kiv_human_", "15a:-", "15b:-", "20:-"}},
        {true, true, {"10:kiv_human_", "15a:-", "15b:-", "20:-"}},
    };
    for (const Case& K : Cases) {
        TOpzioniMidiFix O = TuttoSpento();
        O.Humanization = K.Umanizza;
        O.PianoDynamics = K.Piano;
        Prepara(In, "/musica/Piano.mid", O);
        EXPECT_EQ(PassiEseguiti(), K.Passi) << K.Umanizza << K.Piano;
    }
}

TEST(PipelineHumanisation, GrooveAndHumanisationGiveTheSameSongTheSameBytesAndAnotherNameOthers)
{
    TempDir D;
    const std::string In = D.File("in.mid");
    WriteFile(In, PianoPiatto());
    TOpzioniMidiFix O = TuttoSpento();
    O.Groove = O.Humanization = true;
    const Bytes A = Prepara(In, "/musica/Piano.mid", O);
    const std::vector<std::string> Passi = PassiEseguiti();
    ASSERT_GE(Passi.size(), 3u);
    EXPECT_EQ(Passi[0], "8a");
    EXPECT_EQ(Passi[1], "8b:groove_");
    EXPECT_EQ(Passi[2], "10:kiv_human_");
    EXPECT_EQ(Prepara(In, "/musica/Piano.mid", O), A);
    EXPECT_EQ(Prepara(In, "D:\\altrove\\Piano.mid", O), A);
    EXPECT_NE(Prepara(In, "/musica/Forte.mid", O), A);
}

namespace {

// Passes of the distorted guitar's row among the steps that ran.
std::vector<std::string> Riga(int Numero)
{
    std::vector<std::string> R;
    const std::string N = std::to_string(Numero);
    for (const std::string& P : PassiEseguiti())
        if (P.rfind(N, 0) == 0 && (P.size() == N.size() || !isdigit(static_cast<unsigned char>(P[N.size()]))))
            R.push_back(P);
    return R;
}

} // namespace

TEST(PipelineDistortedGuitars, RunWithInstrumentCorrectionsAtTheChosenLevel)
{
    // A distortion guitar chord with one loud note.
    TrackBuilder T;
    T.Program(0, 0, 30).NoteOn(0, 0, 40, 100).NoteOn(0, 0, 47, 80).NoteOn(0, 0, 52, 80);
    T.NoteOff(480, 0, 40).NoteOff(0, 0, 47).NoteOff(0, 0, 52);
    TempDir D;
    const std::string In = D.File("in.mid");
    WriteFile(In, SmfBuilder().Format(0).Track(T.End()).Build());

    struct Case { bool Correzioni; int Livello; std::vector<std::string> Passi; };
    const Case Cases[] = {
        {false, 10, {}},
        {true, 10, {"19:kiv_distorta_"}},
        {true, 1, {"19:-"}},
    };
    for (const Case& K : Cases) {
        TOpzioniMidiFix O = TuttoSpento();
        O.InstrumentCorrections = K.Correzioni;
        O.GuitarLevel = K.Livello;
        Prepara(In, "/musica/Chitarra.mid", O);
        EXPECT_EQ(Riga(19), K.Passi) << K.Correzioni << " " << K.Livello;
    }
}

TEST(PipelineWindBreath, RunsWithItsSwitchAndBreathesTheSongByItsOwnName)
{
    // A saxophone phrase of long notes with rests between.
    TrackBuilder T;
    T.Program(0, 0, 65);
    for (int I = 0; I < 4; ++I) T.Note(I == 0 ? 0 : 480, 0, 60 + 2 * I, 90, 960);
    TempDir D;
    const std::string In = D.File("in.mid");
    WriteFile(In, SmfBuilder().Format(0).Track(T.End()).Build());

    TOpzioniMidiFix O = TuttoSpento();
    Prepara(In, "/musica/Sax.mid", O);
    EXPECT_TRUE(Riga(16).empty());
    O.WindBreath = true;
    const Bytes A = Prepara(In, "/musica/Sax.mid", O);
    EXPECT_EQ(Riga(16), std::vector<std::string>{"16:kiv_breath_"});
    EXPECT_EQ(Prepara(In, "/musica/Sax.mid", O), A);
    EXPECT_NE(Prepara(In, "/musica/Altro sax.mid", O), A);
}
