/*
 * Checks the preparation pipeline at two levels. The first three tests run EseguiMidiFix on a
 * small song in a temporary folder and look at the returned path, the prepared events and the
 * files left behind. The MidiFixTable tests instead hand EseguiPassiMidiFix their own rows, whose
 * callables copy the current file, fail or throw on purpose. Copia notes each file it writes in
 * Nati and the debug sink fills Log; both are shared by the whole file and emptied by SetUp, so an
 * index into Nati tells which step's output survived.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_tempfile.h"
#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_midifix_passi.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/prepare/kiv_test_opzioni.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::Decoded;

using test::TuttoSpento;

bool Esiste(const std::string& P) { return !P.empty() && fs::exists(fs::path(P)); }

// Names of this process's temporary files with Prefix (other test processes
// may share the folder).
std::vector<std::string> MieiTemp(const std::string& Prefix)
{
    std::vector<std::string> Nomi;
    // The underscore after the process id matters: without it process 12 would also pick up the
    // files of process 123.
    for (const std::string& F : test::TempFilesWithPrefix(Prefix + std::to_string(IdProcesso()) + "_"))
        Nomi.push_back(fs::path(F).filename().string());
    // Sorted so that comparing the names does not depend on the order in which the files were
    // listed.
    std::sort(Nomi.begin(), Nomi.end());
    return Nomi;
}

// A song with a note ended by a velocity-0 note-on, a note left hanging and
// no tempo, metre or key.
std::string CanzoneDifettosa(const test::TempDir& Dir)
{
    test::TrackBuilder T;
    // The first argument is the delta time: key 60 sounds from tick 0 to 480, key 64 starts at 480
    // and the track ends 480 ticks later. That is why the cleanup test looks for the closing
    // note-off at tick 960.
    T.Program(0, 0, 0)
        .NoteOn(0, 0, 60, 100)
        .NoteOn(480, 0, 60, 0)
        .NoteOn(0, 0, 64, 90)
        .End(480);
    return test::SmfBuilder().Format(0).Division(480).Track(T).Write(Dir.Path() / "difettosa.mid");
}

bool Contiene(const std::vector<Decoded>& Ev, const Decoded& D)
{
    return std::find(Ev.begin(), Ev.end(), D) != Ev.end();
}

TEST(MidiFixPipeline, CleanupGivesACorrectedPreparedFileAndNothingElse)
{
    test::TempDir Dir;
    const std::string In = CanzoneDifettosa(Dir);
    const test::Bytes Originale = test::ReadFile(In);
    TOpzioniMidiFix O = TuttoSpento();
    O.MidiCleanup = true;
    ASSERT_TRUE(MidiFixNecessario(O));

    std::string Out;
    ASSERT_TRUE(EseguiMidiFix(In, "/musica/difettosa.mid", O, Out));
    ASSERT_NE(Out, In);
    ASSERT_TRUE(Esiste(Out));
    EXPECT_EQ(test::ReadFile(In), Originale);  // the input stays as it was

    const test::DecodedFile F = test::DecodeSmfFile(Out);
    // 0x07A120 is 500000 microseconds per quarter note, or 120 beats per minute.
    EXPECT_TRUE(Contiene(F.Events, Decoded{0, 0, 0xFF, {0x51, 0x07, 0xA1, 0x20}})) << "default tempo";
    EXPECT_TRUE(Contiene(F.Events, Decoded{0, 480, 0x80, {60, 0}})) << "velocity-0 note-on as note-off";
    EXPECT_TRUE(Contiene(F.Events, Decoded{0, 960, 0x80, {64, 0}})) << "hanging note closed";
    EXPECT_TRUE(Contiene(F.Events, Decoded{0, 960, 0xB0, {123, 0}})) << "all notes off";
    for (const Decoded& D : F.Events)
        EXPECT_FALSE((D.Status & 0xF0) == 0x90 && D.Data.size() == 2 && D.Data[1] == 0) << D;

    // Exactly one file with this prefix may remain, the returned one, so an intermediate copy left
    // behind fails here too.
    EXPECT_EQ(MieiTemp("corrected_"), std::vector<std::string>{fs::path(Out).filename().string()});
    // The prepared file outlives the call and is the caller's to delete; left here, it would break
    // the later tests that expect no "corrected_" file of this process.
    fs::remove(Out);
}

TEST(MidiFixPipeline, NothingEnabledMeansNoPreparedFile)
{
    test::TempDir Dir;
    const std::string In = CanzoneDifettosa(Dir);
    const TOpzioniMidiFix O = TuttoSpento();
    EXPECT_FALSE(MidiFixNecessario(O));
    // Starts non-empty so that the check below proves a run without a result clears the path.
    std::string Out = "stale";
    EXPECT_FALSE(EseguiMidiFix(In, In, O, Out));
    EXPECT_TRUE(Out.empty());
    EXPECT_TRUE(Esiste(In));
    EXPECT_TRUE(MieiTemp("corrected_").empty());
}

TEST(MidiFixPipeline, MissingInputRunsNoStep)
{
    test::TempDir Dir;
    TOpzioniMidiFix O = TuttoSpento();
    O.MidiCleanup = true;
    std::string Out = "stale";
    EXPECT_FALSE(EseguiMidiFix(Dir.File("assente.mid"), "assente.mid", O, Out));
    EXPECT_TRUE(Out.empty());
    EXPECT_TRUE(MieiTemp("corrected_").empty());

    // A folder is not a song either.
    EXPECT_FALSE(EseguiMidiFix(Dir.Path().string(), "x.mid", O, Out));
    EXPECT_TRUE(Out.empty());
}

// Rows for test tables: each copies the current file to its output.
std::vector<std::string> Nati;  // every output a test row wrote

// copy_file throws if the target already exists or the copy fails, so an entry in Nati stands for
// a file that was really written. The callers use the fixed true as their step's success.
bool Copia(const std::string& Da, const std::string& A)
{
    fs::copy_file(fs::path(Da), fs::path(A));
    Nati.push_back(A);
    return true;
}

const auto Sempre = [](const TOpzioniMidiFix&) { return true; };

// A row whose step picks its own output name and hands it back through Out, as CopiaPropria does.
TPassoMidiFix RigaPropria(int N, TEsecuzionePasso F) { return RigaUscitaPropria(N, 0, Sempre, std::move(F)); }

// A row whose output name is made by the pipeline with the "kivtest_" prefix, so the step finds it
// already in Out. With SoloSeEsiste a step's true counts only if that file exists afterwards.
TPassoMidiFix RigaPipeline(int N, TEsecuzionePasso F, bool SoloSeEsiste = false)
{
    return RigaUscitaPipeline(N, 0, Sempre, "kivtest_", std::move(F), SoloSeEsiste);
}

bool CopiaPropria(TContestoMidiFix& C, std::string& Out)
{
    // Out is set before the copy, so the runner knows which file to delete even when the step
    // throws or returns false later.
    Out = NomeFileTemp("kivtest_", ".mid");
    return Copia(C.Corrente, Out);
}

bool CopiaSuUscita(TContestoMidiFix& C, std::string& Out) { return Copia(C.Corrente, Out); }

std::vector<std::string> Log;
void RaccogliLog(const std::string& Riga) { Log.push_back(Riga); }

class MidiFixTable : public testing::Test {
protected:
    void SetUp() override
    {
        Nati.clear();
        Log.clear();
        In = CanzoneDifettosa(Dir);
        ImpostaDebugLogSink(&RaccogliLog);
    }
    void TearDown() override
    {
        // Detached first, so that lines logged after this test no longer reach Log.
        ImpostaDebugLogSink(nullptr);
        // MieiTemp gives bare file names, hence the join with the temporary folder. This also
        // removes the adopted output, which the tests leave in place.
        for (const std::string& F : MieiTemp("kivtest_")) fs::remove(CartellaTemp() / F);
    }
    bool Esegui(const std::vector<TPassoMidiFix>& Passi, std::string& Out)
    {
        // All switches are off here, so a row runs or not by its own condition: Sempre lets it
        // run, a condition on an option skips it.
        return EseguiPassiMidiFix(Passi, In, "/musica/difettosa.mid", TuttoSpento(), Out);
    }
    test::TempDir Dir;
    std::string In;
};

TEST_F(MidiFixTable, EachAdoptedStepSupersedesTheLastButNeverTheInput)
{
    std::string Out;
    ASSERT_TRUE(Esegui({RigaPropria(1, CopiaPropria), RigaPipeline(2, CopiaSuUscita), RigaPropria(3, CopiaPropria)}, Out));
    ASSERT_EQ(Nati.size(), 3u);
    EXPECT_EQ(Out, Nati[2]);
    EXPECT_FALSE(Esiste(Nati[0]));
    EXPECT_FALSE(Esiste(Nati[1]));
    EXPECT_TRUE(Esiste(Nati[2]));
    EXPECT_TRUE(Esiste(In));
    EXPECT_EQ(MieiTemp("kivtest_"), std::vector<std::string>{fs::path(Out).filename().string()});
}

TEST_F(MidiFixTable, AnExceptionIsThatStepsFalseAndLaterStepsStillRun)
{
    // Both faulty steps write their file before throwing, so there is something to clean up, and
    // they throw different exception types.
    auto LanciaPropria = [](TContestoMidiFix& C, std::string& Out) -> bool {
        CopiaPropria(C, Out);
        throw EKivErrore("guasto nel passo proprio");
    };
    auto LanciaPipeline = [](TContestoMidiFix& C, std::string& Out) -> bool {
        Copia(C.Corrente, Out);
        throw std::runtime_error("guasto nel passo della pipeline");
    };
    std::vector<std::string> LettiDa;
    auto Registra = [&LettiDa](TContestoMidiFix& C, std::string& Out) {
        LettiDa.push_back(C.Corrente);
        return CopiaSuUscita(C, Out);
    };
    std::string Out;
    ASSERT_TRUE(Esegui({RigaPropria(4, LanciaPropria), RigaPipeline(15, LanciaPipeline), RigaPipeline(18, Registra)},
                       Out));
    // The two faulty steps count as well, since their copies were made before the throw.
    ASSERT_EQ(Nati.size(), 3u);
    EXPECT_FALSE(Esiste(Nati[0])) << "output of the throwing step is deleted";
    EXPECT_FALSE(Esiste(Nati[1])) << "output of the throwing step is deleted";
    ASSERT_EQ(LettiDa.size(), 1u);
    EXPECT_EQ(LettiDa[0], In) << "the step after the faults reads the last good file";
    EXPECT_EQ(Out, Nati[2]);
    EXPECT_EQ(MieiTemp("kivtest_"), std::vector<std::string>{fs::path(Out).filename().string()});

    // The two faults, then the adopted step.
    ASSERT_EQ(Log.size(), 3u);
    EXPECT_NE(Log[0].find("guasto nel passo proprio"), std::string::npos) << Log[0];
    EXPECT_NE(Log[1].find("guasto nel passo della pipeline"), std::string::npos) << Log[1];
    EXPECT_NE(Log[2].find("step 18 -> "), std::string::npos) << Log[2];
}

TEST_F(MidiFixTable, FailedStepsLeaveNoFileAndNoResult)
{
    // Three ways to fail: a file under the step's own name, a file under the pipeline's name, and
    // a true with no file behind it.
    auto FallisceLasciando = [](TContestoMidiFix& C, std::string& Out) {
        CopiaPropria(C, Out);
        return false;
    };
    auto FallisceSuUscita = [](TContestoMidiFix& C, std::string& Out) {
        Copia(C.Corrente, Out);
        return false;
    };
    auto VeroSenzaFile = [](TContestoMidiFix&, std::string&) { return true; };
    std::string Out = "stale";
    EXPECT_FALSE(Esegui({RigaPropria(1, FallisceLasciando), RigaPipeline(2, FallisceSuUscita),
                         RigaPipeline(17, VeroSenzaFile, /*SoloSeEsiste=*/true)},
                        Out));
    EXPECT_TRUE(Out.empty());
    EXPECT_TRUE(MieiTemp("kivtest_").empty());
}

TEST_F(MidiFixTable, AStepHandingBackTheInputNeverDeletesIt)
{
    // Returning true with the input as output is no adoption: the run below still ends with false
    // and an empty path.
    auto RendeIngresso = [](TContestoMidiFix& C, std::string& Out) {
        Out = C.InPath;
        return true;
    };
    auto FallisceSullIngresso = [](TContestoMidiFix& C, std::string& Out) {
        Out = C.InPath;
        return false;
    };
    std::string Out;
    EXPECT_FALSE(Esegui({RigaPropria(1, RendeIngresso), RigaPropria(2, FallisceSullIngresso)}, Out));
    EXPECT_TRUE(Esiste(In));
    EXPECT_TRUE(Out.empty());

    // Also after a step has moved the current file away from the input.
    EXPECT_TRUE(Esegui({RigaPropria(1, CopiaPropria), RigaPropria(2, FallisceSullIngresso)}, Out));
    EXPECT_TRUE(Esiste(In));
    EXPECT_EQ(Out, Nati.back());
}

TEST_F(MidiFixTable, SkippedRowsAndActionsShareTheRun)
{
    int Eseguiti = 0;
    TPassoMidiFix Saltato = RigaPropria(3, [&Eseguiti](TContestoMidiFix& C, std::string& Out) {
        ++Eseguiti;
        return CopiaPropria(C, Out);
    });
    // Replaces the Sempre condition that RigaPropria put in, which makes this the one row to be
    // skipped.
    Saltato.Condizione = Opzione(&TOpzioniMidiFix::Groove);  // off in these options
    const TPassoMidiFix Azione = RigaAzione(17, 'a', Sempre, [](TContestoMidiFix& C, std::string&) {
        C.CanaleGuida = 6;
        return true;
    });
    // Neither the 6 set by the action nor a likely channel, so a reader step that did not run
    // would show.
    int Guida = -2;
    auto Legge = [&Guida](TContestoMidiFix& C, std::string& Out) {
        Guida = C.CanaleGuida;
        return CopiaSuUscita(C, Out);
    };
    std::string Out;
    ASSERT_TRUE(Esegui({Saltato, Azione, RigaPipeline(17, Legge)}, Out));
    EXPECT_EQ(Eseguiti, 0);
    EXPECT_EQ(Guida, 6);
    // Only the reader wrote a file: the skipped row did not run and the action works on the
    // context alone.
    ASSERT_EQ(Nati.size(), 1u);
    EXPECT_EQ(Out, Nati[0]);
}

TEST_F(MidiFixTable, ReportsAreClearedWhenARunStarts)
{
    auto Riporta = [](TContestoMidiFix& C, std::string&) {
        C.ErroreRiarrangiamento = "Riarrangiamento non riuscito";
        C.RapportoRitocco = "Ritocco: 1 crash";
        return true;
    };
    const TPassoMidiFix Rapporto = RigaAzione(14, 0, Sempre, Riporta);
    std::string Out;
    Esegui({Rapporto}, Out);
    EXPECT_EQ(UltimoErroreRiarrangiamento(), "Riarrangiamento non riuscito");
    EXPECT_EQ(UltimoRapportoRitocco(), "Ritocco: 1 crash");

    Esegui({}, Out);
    EXPECT_TRUE(UltimoErroreRiarrangiamento().empty());
    EXPECT_TRUE(UltimoRapportoRitocco().empty());

    // Also when the run stops at once on a missing input.
    Esegui({Rapporto}, Out);
    ASSERT_FALSE(UltimoRapportoRitocco().empty());
    EXPECT_FALSE(EseguiMidiFix(Dir.File("assente.mid"), "assente.mid", TuttoSpento(), Out));
    EXPECT_TRUE(UltimoErroreRiarrangiamento().empty());
    EXPECT_TRUE(UltimoRapportoRitocco().empty());
}

} // namespace
} // namespace kiv
