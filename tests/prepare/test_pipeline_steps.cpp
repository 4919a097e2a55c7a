// The preparation with its real steps: which steps run, in which order,
// which outputs are adopted, and that a song is prepared the same every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "model/kiv_player_comune.h"
#include "passes/kiv_player_groove.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_random.h"
#include "model/kiv_player_tempfile.h"
#include "arrange/kiv_player_midianalysis.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_midifix_passi.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_songs.h"
#include "tests/prepare/kiv_test_opzioni.h"
#include "tests/prepare/kiv_test_passi.h"

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Righe;
void Raccogli(const std::string& R) { Righe.push_back(R); }

// "5:styled_" for an adopted step, "6:-" for one that changed nothing,
// "8a" for an action.
std::vector<std::string> Passi() { return PassiDalLog(Righe); }

// Reads the prepared bytes back as a song and checks that every note-on
// meets its note-off.
void ExpectEveryNoteClosed(const TempDir& D, const Bytes& Prepared)
{
    uint16_t Div;
    TArrayEventi E;
    const std::string P = D.File("prepared.mid");
    WriteFile(P, Prepared);
    ASSERT_TRUE(CaricaMidi(P, Div, E));
    fs::remove(P);
    OrdinaEventi(E);
    int Aperte[16][128] = {};
    for (const TEventoMidi& X : E) {
        if (X.Stato == 0x90 && X.Dato2 > 0) ++Aperte[X.Canale][X.Dato1];
        if ((X.Stato == 0x80 || (X.Stato == 0x90 && X.Dato2 == 0)) && Aperte[X.Canale][X.Dato1] > 0)
            --Aperte[X.Canale][X.Dato1];
    }
    for (int C = 0; C < 16; ++C)
        for (int K = 0; K < 128; ++K) EXPECT_EQ(Aperte[C][K], 0) << "hanging note " << C << "/" << K;
}

class PreparedSong : public ::testing::Test {
protected:
    void SetUp() override
    {
        Righe.clear();
        ImpostaDebugLogSink(&Raccogli);
        In = D.File("Band Song.mid");
        WriteFile(In, BandSong(12));
    }
    void TearDown() override { ImpostaDebugLogSink(nullptr); }

    // Prepares the song; returns the prepared bytes (the file is removed).
    Bytes Prepara(const TOpzioniMidiFix& O, bool AtteseModifiche = true)
    {
        Righe.clear();
        std::string Out;
        const bool Ok = EseguiMidiFix(In, In, O, Out);
        EXPECT_EQ(Ok, AtteseModifiche);
        if (!Ok) {
            EXPECT_TRUE(Out.empty());
            return {};
        }
        Bytes B = ReadFile(Out);
        fs::remove(Out);
        // Every intermediate file has gone with the adoption of the next.
        EXPECT_TRUE(fs::is_empty(fs::path(Out).parent_path())) << "temporary files left behind";
        return B;
    }

    TempDir D;
    std::string In;
};

} // namespace

TEST_F(PreparedSong, EveryStepOfTheDefaultOptionsRunsInOrderAndTheResultIsReproducible)
{
    const TOpzioniMidiFix O = OpzioniMidiFix(DefaultPlayerOptions(), 4, 0);
    const Bytes Before = ReadFile(In);
    const Bytes First = Prepara(O);
    const auto Ordine = Passi();
    const Bytes Second = Prepara(O);
    EXPECT_EQ(First, Second) << "the same song must be prepared to the same bytes";
    EXPECT_EQ(ReadFile(In), Before) << "the song file is never changed";

    // Steps come in increasing order: the guide channel 4 is muted first, and
    // step 4 always adopts its output.
    ASSERT_FALSE(Ordine.empty());
    EXPECT_EQ(Ordine.front(), "2:kiv_mute_");
    EXPECT_NE(std::find(Ordine.begin(), Ordine.end(), "4:corrected_"), Ordine.end());
    int Prec = 0;
    for (const std::string& P : Ordine) {
        const int N = std::stoi(P);
        EXPECT_GE(N, Prec) << P;
        Prec = N;
    }
    // The groove seed runs before the groove pass.
    const auto Seme = std::find(Ordine.begin(), Ordine.end(), "8a");
    ASSERT_NE(Seme, Ordine.end());
    ASSERT_NE(Seme + 1, Ordine.end());
    EXPECT_EQ((Seme + 1)->substr(0, 3), "8b:");

    // The prepared song is still a readable song with every note closed.
    ExpectEveryNoteClosed(D, First);
}

TEST_F(PreparedSong, StyleStepsFollowTheKeepInstrumentsSwitch)
{
    TOpzioniMidiFix O = TuttoSpento();
    O.MidiStyle = 3;
    O.MidiKeepInstr = true;
    Prepara(O);
    auto P = Passi();
    ASSERT_GE(P.size(), 2u);
    EXPECT_EQ(P[0], "5:styled_");
    EXPECT_EQ(P[1].substr(0, 2), "6:");

    O.MidiKeepInstr = false;
    O.MidiRearrange = true;
    Prepara(O);
    P = Passi();
    ASSERT_GE(P.size(), 1u);
    EXPECT_EQ(P[0], "5:styled_");
    for (const std::string& S : P) EXPECT_NE(S.substr(0, 2), "6:") << "clean-up runs only with the song's instruments";
}

TEST_F(PreparedSong, GrooveSeedsEvenWhenItsPassIsTheOnlyStep)
{
    TOpzioniMidiFix O = TuttoSpento();
    O.Groove = true;
    const Bytes A = Prepara(O);
    const auto P = Passi();
    ASSERT_GE(P.size(), 2u);
    EXPECT_EQ(P[0], "8a");
    EXPECT_EQ(P[1], "8b:groove_");
    EXPECT_EQ(Prepara(O), A);

    // The same song in another folder gets the same random choices.
    std::string Out;
    fs::create_directories(D.Path() / "sub");
    const std::string Moved = (D.Path() / "sub" / "Band Song.mid").string();
    fs::copy_file(In, Moved);
    ASSERT_TRUE(EseguiMidiFix(Moved, Moved, O, Out));
    EXPECT_EQ(ReadFile(Out), A);
    fs::remove(Out);
}

TEST_F(PreparedSong, NothingOnPreparesNothing)
{
    const TOpzioniMidiFix O = TuttoSpento();
    EXPECT_FALSE(MidiFixNecessario(O));
    // Only the controller smoothing runs always; this song needs none of it.
    Prepara(O, false);
    EXPECT_EQ(Passi(), std::vector<std::string>{"20:-"});
}

TEST_F(PreparedSong, ChannelBalanceAloneRunsTheLevellingSteps)
{
    TOpzioniMidiFix O = TuttoSpento();
    O.ChannelBalance = true;
    Prepara(O);
    std::vector<std::string> Numeri;
    for (const std::string& P : Passi()) Numeri.push_back(P.substr(0, P.find(':')));
    EXPECT_EQ(Numeri, (std::vector<std::string>{"17a", "17b", "17c", "18", "20"}));
}

namespace {

// A piano line at one flat velocity, a note a beat: the groove treats it and
// draws a timing offset and a velocity spread for every note.
Bytes FlatPiano()
{
    TrackBuilder T;
    T.Program(0, 0, 0);
    for (int I = 0; I < 32; ++I) T.Note(I == 0 ? 0 : 80, 0, 60 + I % 7, 100, 400);
    return SmfBuilder().Format(0).Division(480).Track(T.End()).Build();
}

std::vector<int> NoteVelocities(const Bytes& File)
{
    std::vector<int> V;
    for (const Decoded& E : DecodeSmf(File).Events)
        if ((E.Status & 0xF0) == 0x90 && E.Data[1] > 0) V.push_back(E.Data[1]);
    return V;
}

} // namespace

TEST(PreparedGroove, ASongGetsTheSameGrooveEveryTimeAndAnotherNameAnotherOne)
{
    TempDir D;
    const std::string Copy1 = D.File("kiv_copia_1.mid"), Copy2 = D.File("kiv_copia_2.mid");
    WriteFile(Copy1, FlatPiano());
    WriteFile(Copy2, FlatPiano());
    TOpzioniMidiFix O = TuttoSpento();
    O.Groove = true;
    // The engine hands in its own copy and the song's path as the user chose it.
    const auto Prepare = [&O](const std::string& In, const std::string& Song) {
        std::string Out;
        EXPECT_TRUE(EseguiMidiFix(In, Song, O, Out));
        const Bytes B = Out.empty() ? Bytes{} : ReadFile(Out);
        if (!Out.empty()) fs::remove(Out);
        return B;
    };

    const Bytes First = Prepare(Copy1, "/musica/Canzone.mid");
    ASSERT_NE(NoteVelocities(First), std::vector<int>(32, 100)) << "the flat part must be treated";
    const Bytes Other = Prepare(Copy1, "/musica/Altra canzone.mid");
    EXPECT_NE(Other, First) << "another song gets other random choices";
    EXPECT_EQ(Prepare(Copy1, "/musica/Canzone.mid"), First) << "the same song, the same groove";
    EXPECT_EQ(Prepare(Copy2, "C:\\altrove\\Canzone.mid"), First)
        << "only the song's file name counts, not the engine's copy nor the folder";

    // The groove's own seed: the song's name with salt 99, set just before the pass.
    SemeCasuale("Canzone.mid", 99);
    std::string Out;
    ASSERT_TRUE(ApplicaGroove(Copy1, Out));
    EXPECT_EQ(ReadFile(Out), First);
    fs::remove(Out);
}

TEST_F(PreparedSong, FretNoiseComesWithHumanisationNotWithInstrumentCorrections)
{
    const auto NoteOns = [](const Bytes& File) { return NoteVelocities(File).size(); };
    const auto FretNoiseSteps = [] {
        std::vector<std::string> R;
        for (const std::string& P : Passi())
            if (P.rfind("15", 0) == 0) R.push_back(P);
        return R;
    };
    const auto Song = NoteOns(ReadFile(In));

    TOpzioniMidiFix O = TuttoSpento();
    O.Humanization = true;
    const Bytes Humanised = Prepara(O);
    EXPECT_EQ(FretNoiseSteps(), (std::vector<std::string>{"15a:-", "15b:kiv_corde_"}));
    EXPECT_GT(NoteOns(Humanised), Song) << "the guitars' fret noises are added";

    O = TuttoSpento();
    O.InstrumentCorrections = true;
    const Bytes Corrected = Prepara(O);
    EXPECT_TRUE(FretNoiseSteps().empty());
    EXPECT_EQ(NoteOns(Corrected), Song);
}

TEST(PreparedGuide, TheLevellersGuideIsTheChosenChannelOrTheMelodyOfTheSongAsHandedIn)
{
    // A sung line of single high notes on channel Melody over chords on channel 1.
    const auto Song = [](int Melody) {
        TrackBuilder Line, Chords;
        for (int I = 0; I < 40; ++I) {
            Line.Note(I == 0 ? 0 : 80, Melody, 72 + I % 5, 90, 400);
            Chords.NoteOn(I == 0 ? 0 : 6, 1, 48, 70).NoteOn(0, 1, 52, 70).NoteOn(0, 1, 55, 70);
            Chords.NoteOff(474, 1, 48).NoteOff(0, 1, 52).NoteOff(0, 1, 55);
        }
        return SmfBuilder().Track(Line.End()).Track(Chords.End()).Build();
    };
    TempDir D;
    const std::string In = D.File("in.mid"), Changed = D.File("changed.mid");
    WriteFile(In, Song(4));
    WriteFile(Changed, Song(2));
    ASSERT_EQ(RilevaCanaleMelodia(In), 4);
    ASSERT_EQ(RilevaCanaleMelodia(Changed), 2);

    // An earlier step hands on a song that sings elsewhere; then the real
    // guide step, then a look at what it decided.
    const auto Sempre = [](const TOpzioniMidiFix&) { return true; };
    const TPassoMidiFix Earlier = RigaUscitaPropria(5, 0, Sempre, [&Changed](TContestoMidiFix&, std::string& Out) {
        Out = NomeFileTemp("kivtest_", ".mid");
        fs::copy_file(Changed, Out);
        return true;
    });
    const auto& Real = PassiMidiFix();
    const auto Guide = std::find_if(Real.begin(), Real.end(), [](const TPassoMidiFix& P) {
        return P.Numero == 17 && P.Sotto == 'a';
    });
    ASSERT_NE(Guide, Real.end());
    int32_t Seen = -2;
    const TPassoMidiFix Look = RigaAzione(17, 'b', Sempre, [&Seen](TContestoMidiFix& C, std::string&) {
        Seen = C.CanaleGuida;
        return true;
    });

    struct Case { int32_t Chosen; int32_t Guide; };
    const Case Cases[] = {{-1, 4}, {5, 5}, {0, 0}};
    for (const Case& K : Cases) {
        TOpzioniMidiFix O = TuttoSpento();
        O.ChannelBalance = true;
        O.GuideChannel = K.Chosen;
        Seen = -2;
        std::string Out;
        ASSERT_TRUE(EseguiPassiMidiFix({Earlier, *Guide, Look}, In, In, O, Out));
        EXPECT_EQ(Seen, K.Guide) << "chosen " << K.Chosen;
        fs::remove(Out);
    }
}

namespace {

// The rows of the real table whose condition holds for O: "8a", "17c", "20".
std::vector<std::string> RigheAttive(const TOpzioniMidiFix& O)
{
    std::vector<std::string> R;
    for (const TPassoMidiFix& P : PassiMidiFix())
        if (P.Condizione && P.Condizione(O)) R.push_back(std::to_string(P.Numero) + (P.Sotto ? std::string(1, P.Sotto) : ""));
    return R;
}

} // namespace

TEST(PipelineTable, EachOptionRunsItsStepsAndAsksForPreparation)
{
    using V = std::vector<std::string>;
    const auto Con = [](auto Cambia) {
        TOpzioniMidiFix O = TuttoSpento();
        Cambia(O);
        return O;
    };
    struct Caso {
        const char* Cosa;
        TOpzioniMidiFix O;
        V Righe;
    };
    const Caso Casi[] = {
        {"nothing", TuttoSpento(), {"20"}},
        {"transposed down", Con([](auto& O) { O.Transpose = -1; }), {"1", "20"}},
        {"transposed up", Con([](auto& O) { O.Transpose = 3; }), {"20"}},
        {"mute", Con([](auto& O) { O.MuteMask = 0x0010; }), {"2", "20"}},
        {"live mute", Con([](auto& O) { O.MuteMask = 0x0010; O.LiveMute = true; }), {"20"}},
        {"choirs", Con([](auto& O) { O.ChoirToStrings = true; }), {"3", "20"}},
        {"clean-up", Con([](auto& O) { O.MidiCleanup = true; }), {"4", "20"}},
        {"style", Con([](auto& O) { O.MidiStyle = 3; }), {"5", "20"}},
        {"style keeping instruments", Con([](auto& O) { O.MidiStyle = 3; O.MidiKeepInstr = true; }), {"5", "6", "20"}},
        {"style re-arranged", Con([](auto& O) { O.MidiStyle = 3; O.MidiRearrange = true; }), {"5", "13", "20"}},
        {"style re-arranged keeping instruments",
         Con([](auto& O) { O.MidiStyle = 14; O.MidiRearrange = O.MidiKeepInstr = true; }), {"5", "6", "20"}},
        {"style outside the list", Con([](auto& O) { O.MidiStyle = 15; O.MidiRearrange = true; }), {"5", "20"}},
        {"keep instruments alone", Con([](auto& O) { O.MidiKeepInstr = true; }), {"20"}},
        {"drums", Con([](auto& O) { O.DrumStereo = true; }), {"7", "20"}},
        {"groove", Con([](auto& O) { O.Groove = true; }), {"8a", "8b", "20"}},
        {"humanisation", Con([](auto& O) { O.Humanization = true; }), {"10", "15a", "15b", "20"}},
        {"piano dynamics", Con([](auto& O) { O.PianoDynamics = true; }), {"10", "20"}},
        {"doublings", Con([](auto& O) { O.ReduceDoublings = true; }), {"11", "20"}},
        {"wind breath", Con([](auto& O) { O.WindBreath = true; }), {"16", "20"}},
        {"touch-up", Con([](auto& O) { O.MidiRitocco = true; }), {"14", "20"}},
        {"instrument corrections", Con([](auto& O) { O.InstrumentCorrections = true; }),
         {"9", "17a", "17b", "19", "20", "21"}},
        {"channel balance", Con([](auto& O) { O.ChannelBalance = true; }), {"17a", "17b", "17c", "18", "20"}},
        {"guitar level alone", Con([](auto& O) { O.GuitarLevel = 10; }), {"20"}},
        {"re-arrangement switch alone", Con([](auto& O) { O.MidiRearrange = true; }), {"20"}},
        {"guide channel alone", Con([](auto& O) { O.GuideChannel = 3; }), {"20"}},
    };
    const V Sempre = RigheAttive(TuttoSpento());
    EXPECT_FALSE(MidiFixNecessario(TuttoSpento()));
    for (const Caso& C : Casi) {
        const V R = RigheAttive(C.O);
        EXPECT_EQ(R, C.Righe) << C.Cosa;
        // A step beyond the ones that always run means the song needs preparing.
        const bool Altro = std::any_of(R.begin(), R.end(), [&Sempre](const std::string& X) {
            return std::find(Sempre.begin(), Sempre.end(), X) == Sempre.end();
        });
        if (Altro) EXPECT_TRUE(MidiFixNecessario(C.O)) << C.Cosa << " runs a step but asks for no preparation";
        else EXPECT_FALSE(MidiFixNecessario(C.O)) << C.Cosa << " runs no step of its own";
    }
}

TEST(PreparedDenseSong, EverySwitchOnGivesTheSameBytesEveryRunWithEveryStepRunAndEveryNoteClosed)
{
    TempDir D;
    const std::string In = D.File("Dense.mid");
    WriteFile(In, DenseSong());
    const Bytes Before = ReadFile(In);
    const TOpzioniMidiFix O = TuttoAcceso();
    ASSERT_TRUE(MidiFixNecessario(O));
    const auto Prepare = [&] {
        Righe.clear();
        ImpostaDebugLogSink(&Raccogli);
        std::string Out;
        const bool Ok = EseguiMidiFix(In, In, O, Out);
        ImpostaDebugLogSink(nullptr);
        EXPECT_TRUE(Ok);
        Bytes B;
        if (Ok) {
            B = ReadFile(Out);
            fs::remove(Out);
        }
        return B;
    };
    const Bytes First = Prepare();
    // Every row whose condition holds ran to its end (a step that throws
    // logs its message instead).
    std::vector<std::string> Ran;
    for (const std::string& P : Passi()) {
        EXPECT_EQ(P.find(' '), std::string::npos) << "step failed: " << P;
        Ran.push_back(P.substr(0, P.find(':')));
    }
    EXPECT_EQ(Ran, RigheAttive(O));
    // A later run finds the generator wherever other work left it.
    SemeCasuale("altro brano.mid", 7);
    for (int I = 0; I < 17; ++I) Random(1000);
    const Bytes Second = Prepare();
    EXPECT_EQ(First, Second) << "the same song and options must give the same bytes";
    EXPECT_EQ(ReadFile(In), Before);
    EXPECT_NE(First, Before);
    ExpectEveryNoteClosed(D, First);
}

TEST(PreparedDenseSong, FamilyCorrectionsAloneGiveTheSameBytesEveryRunAndCloseEveryNote)
{
    TempDir D;
    const std::string In = D.File("Dense.mid");
    WriteFile(In, DenseSong(120));
    TOpzioniMidiFix O = TuttoSpento();
    O.InstrumentCorrections = true;
    const auto Prepare = [&] {
        Righe.clear();
        ImpostaDebugLogSink(&Raccogli);
        std::string Out;
        const bool Ok = EseguiMidiFix(In, In, O, Out);
        ImpostaDebugLogSink(nullptr);
        EXPECT_TRUE(Ok);
        Bytes B;
        if (Ok) {
            B = ReadFile(Out);
            fs::remove(Out);
        }
        return B;
    };
    const Bytes First = Prepare();
    const auto P = Passi();
    ASSERT_FALSE(P.empty());
    EXPECT_EQ(P.front(), "9:fiati_");
    EXPECT_EQ(Prepare(), First);
    ExpectEveryNoteClosed(D, First);
}
