// The preparation's folding, mute and program steps in their places: which
// run for which options, what the prepared song then holds, and that the
// input is never touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/kiv_player_comune.h"
#include "platform/kiv_player_sistema.h"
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

// "1:kiv_oct_" for an adopted step, "20:-" for one that changed nothing.
std::vector<std::string> PassiEseguiti() { return PassiDalLog(Righe, false); }

// Guitar chord (already transposed down 2), a choir, an atmosphere and a
// piano on channel index 4.
Bytes Canzone()
{
    TrackBuilder Tempo, M;
    Tempo.Tempo(0, 500000).End();
    M.Program(0, 1, 25).Program(0, 2, 52).Program(0, 3, 99).Program(0, 4, 0);
    M.NoteOn(0, 1, 38, 90).NoteOn(0, 1, 42, 90).NoteOn(0, 1, 45, 90);
    M.NoteOn(0, 2, 60, 80).NoteOn(0, 3, 64, 80).NoteOn(0, 4, 67, 80);
    // Only the first note-off carries a delta, so all six notes end together at tick 480.
    M.NoteOff(480, 1, 38).NoteOff(0, 1, 42).NoteOff(0, 1, 45).NoteOff(0, 2, 60).NoteOff(0, 3, 64).NoteOff(0, 4, 67);
    return SmfBuilder().Track(Tempo).Track(M.End()).Build();
}

// What a case compares. NoteCanale4 counts note-ons and note-offs alike, so the single piano note
// gives 2, and a mute has to remove both halves to reach 0.
struct TBrano {
    std::vector<int> Chitarra;  // note-on keys of channel 1
    int NoteCanale4 = 0;
    std::vector<int> Programmi;  // of channels 1..4
};
TBrano Leggi(const Bytes& File)
{
    TBrano B;
    for (const Decoded& E : DecodeSmf(File).Events) {
        const int S = E.Status & 0xF0, Ch = E.Status & 0x0F;
        if (S == 0x90 && E.Data[1] > 0 && Ch == 1) B.Chitarra.push_back(E.Data[0]);
        if ((S == 0x90 || S == 0x80) && Ch == 4) ++B.NoteCanale4;
        // Not filtered by channel: the values line up with channels 1 to 4 because the song sets
        // its programs in that order, and an added program change would lengthen the list and fail
        // the comparison.
        if (S == 0xC0) B.Programmi.push_back(E.Data[0]);
    }
    return B;
}

} // namespace

TEST(PreparedChannels, FoldingMuteAndProgramStepsRunForTheirOptionsInTheirPlaces)
{
    // Starts each case from everything off, so the steps it lists come from the options it
    // changes.
    const auto Con = [](auto Cambia) {
        TOpzioniMidiFix O = TuttoSpento();
        Cambia(O);
        return O;
    };
    struct Caso {
        const char* Cosa;
        TOpzioniMidiFix O;
        std::vector<std::string> Passi;
        TBrano Atteso;
    };
    const TBrano Originale{{38, 42, 45}, 2, {25, 52, 99, 0}};
    // Folding for -2 raises the guitar chord an octave, 38, 42, 45 becoming 50, 54, 57, while +2
    // runs no folding step. Bit 4 of MuteMask is channel index 4, the piano. With LiveMute step 2
    // does not run at all, whereas muting silent channel 6 runs it and changes nothing, hence
    // "2:-".
    const std::vector<Caso> Casi = {
        {"down", Con([](auto& O) { O.Transpose = -2; }), {"1:kiv_oct_", "20:-"}, {{50, 54, 57}, 2, {25, 52, 99, 0}}},
        {"up", Con([](auto& O) { O.Transpose = 2; }), {"20:-"}, Originale},
        {"mute", Con([](auto& O) { O.MuteMask = 1u << 4; }), {"2:kiv_mute_", "20:-"}, {{38, 42, 45}, 0, {25, 52, 99, 0}}},
        {"live mute", Con([](auto& O) { O.MuteMask = 1u << 4; O.LiveMute = true; }), {"20:-"}, Originale},
        {"mute of a silent channel", Con([](auto& O) { O.MuteMask = 1u << 6; }), {"2:-", "20:-"}, Originale},
        {"choirs", Con([](auto& O) { O.ChoirToStrings = true; }), {"3:kiv_coro_", "20:-"},
         {{38, 42, 45}, 2, {25, 48, 99, 0}}},
        {"all three",
         Con([](auto& O) {
             O.Transpose = -2;
             O.MuteMask = 1u << 4;
             O.ChoirToStrings = true;
         }),
         {"1:kiv_oct_", "2:kiv_mute_", "3:kiv_coro_", "20:-"}, {{50, 54, 57}, 0, {25, 48, 99, 0}}},
    };

    TempDir D;
    const std::string In = D.File("song.mid");
    WriteFile(In, Canzone());
    const Bytes Prima = ReadFile(In);
    ImpostaDebugLogSink(&Raccogli);
    for (const Caso& C : Casi) {
        // Cleared for each case, since PassiEseguiti reads everything gathered so far.
        Righe.clear();
        std::string Out;
        const bool Ok = EseguiMidiFix(In, In, C.O, Out);
        EXPECT_EQ(PassiEseguiti(), C.Passi) << C.Cosa;
        EXPECT_EQ(ReadFile(In), Prima) << C.Cosa << ": the input is never changed nor deleted";
        // Looks at the first step alone, which works because each case that adopts something lists
        // an adopted step first: "1:kiv_oct_" ends in an underscore, "20:-" in a dash. A case with
        // an unchanged step ahead of an adopted one would need another test here.
        const bool Adottato = C.Passi.front().back() != '-';
        ASSERT_EQ(Ok, Adottato) << C.Cosa;
        if (!Ok) continue;
        const TBrano B = Leggi(ReadFile(Out));
        EXPECT_EQ(B.Chitarra, C.Atteso.Chitarra) << C.Cosa;
        EXPECT_EQ(B.NoteCanale4, C.Atteso.NoteCanale4) << C.Cosa;
        EXPECT_EQ(B.Programmi, C.Atteso.Programmi) << C.Cosa;
        // Removed before the search below, because the result itself bears one of the three
        // prefixes. What is still found would be a superseded file, such as the first two of the
        // three written by "all three".
        fs::remove(Out);
        for (const char* P : {"kiv_oct_", "kiv_mute_", "kiv_coro_"})
            EXPECT_TRUE(TempFilesWithPrefix(P + std::to_string(IdProcesso()) + "_").empty())
                << C.Cosa << ": superseded " << P << " file left";
    }
    ImpostaDebugLogSink(nullptr);
}

// Program 99 becomes 89, while the choir keeps 52 because ChoirToStrings is off.
TEST(PreparedChannels, TheAtmosphereBecomesAPadAsTheLastStepOfTheInstrumentCorrections)
{
    TempDir D;
    const std::string In = D.File("song.mid");
    WriteFile(In, Canzone());
    TOpzioniMidiFix O = TuttoSpento();
    O.InstrumentCorrections = true;
    Righe.clear();
    ImpostaDebugLogSink(&Raccogli);
    std::string Out;
    ASSERT_TRUE(EseguiMidiFix(In, In, O, Out));
    ImpostaDebugLogSink(nullptr);
    const auto P = PassiEseguiti();
    // Stops the test on an empty list, on which back() would be undefined.
    ASSERT_FALSE(P.empty());
    // Only the last entry is pinned, so other correction steps may log before it without breaking
    // the test.
    EXPECT_EQ(P.back(), "21:kiv_pad_");
    EXPECT_EQ(Leggi(ReadFile(Out)).Programmi, (std::vector<int>{25, 52, 89, 0}));
    fs::remove(Out);
}
