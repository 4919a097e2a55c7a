// Distorted guitar levelling on small songs built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_distorte.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

struct Nota {
    int64_t Tick;
    int Vel;
};

// Notes of one channel, each 20 ticks long, on keys rising in the order given.
TrackBuilder Suona(int Ch, const std::vector<Nota>& Note)
{
    std::vector<std::tuple<int64_t, int, int, int>> Ev;  // tick, off first, key, velocity
    for (size_t I = 0; I < Note.size(); ++I) {
        Ev.emplace_back(Note[I].Tick, 1, 40 + int(I), Note[I].Vel);
        Ev.emplace_back(Note[I].Tick + 20, 0, 40 + int(I), 0);
    }
    std::stable_sort(Ev.begin(), Ev.end(), [](const auto& A, const auto& B) {
        return std::get<0>(A) != std::get<0>(B) ? std::get<0>(A) < std::get<0>(B) : std::get<1>(A) < std::get<1>(B);
    });
    TrackBuilder T;
    int64_t Ora = 0;
    for (const auto& [Tick, On, Key, Vel] : Ev) {
        const auto Delta = uint32_t(Tick - Ora);
        Ora = Tick;
        if (On) T.NoteOn(Delta, Ch, Key, Vel); else T.NoteOff(Delta, Ch, Key);
    }
    return T;
}

Bytes Chitarra(const std::vector<Nota>& Note, int Ch = 0, int Program = 30)
{
    TrackBuilder T;
    T.Program(0, Ch, Program);
    const TrackBuilder N = Suona(Ch, Note);
    T.Raw(N.Body());
    return SmfBuilder().Format(0).Division(480).Track(T.End()).Build();
}

// The velocities after the step, in the order of the file; the song's own
// when the step returned False (and then it must have left no file).
std::vector<int> Livella(const Bytes& Song, int Level, bool* Cambiato = nullptr)
{
    TempDir D;
    const std::string In = D.File("in.mid");
    WriteFile(In, Song);
    std::string Out;
    const bool Ok = LivellaChitarreDistorte(In, Level, Out);
    if (Cambiato) *Cambiato = Ok;
    if (!Ok) { EXPECT_TRUE(Out.empty() || !fs::exists(Out)) << "a step that changes nothing leaves no file"; }
    const Bytes B = Ok ? ReadFile(Out) : Song;
    if (Ok) {
        EXPECT_EQ(fs::path(Out).filename().string().rfind("kiv_distorta_", 0), 0u) << Out;
        fs::remove(Out);
    }
    std::vector<int> V;
    for (const Decoded& E : DecodeSmf(B).Events)
        if ((E.Status & 0xF0) == 0x90 && E.Data[1] > 0) V.push_back(E.Data[1]);
    return V;
}

} // namespace

TEST(DistortedGuitars, LevelFactorsRunFromLooseToStrict)
{
    const std::pair<int, double> Cases[] = {{-3, 1.45}, {1, 1.45}, {2, 1.3625}, {5, 1.1},
                                           {6, 1.08}, {9, 1.02}, {10, 1.0}, {14, 1.0}};
    for (const auto& [Level, Factor] : Cases) EXPECT_NEAR(FattoreLivelloChitarra(Level), Factor, 1e-9) << Level;
}

TEST(DistortedGuitars, ALoudNoteComesDownToItsChordAsTheLevelAsks)
{
    struct Case {
        const char* Nome;
        int Level;
        std::vector<Nota> Note;
        std::vector<int> Attese;
    };
    const Case Cases[] = {
        {"level 5", 5, {{0, 100}, {0, 80}, {0, 80}}, {88, 80, 80}},
        {"level 10", 10, {{0, 100}, {0, 80}, {0, 80}}, {80, 80, 80}},
        {"level 1 lets it be", 1, {{0, 100}, {0, 80}, {0, 80}}, {100, 80, 80}},
        {"power chord", 5, {{0, 110}, {0, 70}}, {77, 70}},
        {"30 ticks apart is one chord", 5, {{0, 110}, {30, 70}}, {77, 70}},
        {"31 ticks apart are two", 5, {{0, 110}, {31, 70}}, {110, 70}},
        // Lowered to 1.1 x the median of the eight values of its four chords.
        {"loud phrase opening", 5,
         {{0, 120}, {0, 120}, {480, 80}, {480, 80}, {960, 80}, {960, 80}, {1440, 80}, {1440, 80}},
         {88, 88, 80, 80, 80, 80, 80, 80}},
        // After a rest of more than four beats a phrase opens again.
        {"second phrase", 5,
         {{0, 80}, {0, 80}, {480, 80}, {2401, 120}, {2401, 120}, {2881, 80}, {2881, 80}, {3361, 80}, {3841, 80}},
         {80, 80, 80, 88, 88, 80, 80, 80, 80}},
        // Within four beats it does not.
        {"no rest", 5,
         {{0, 80}, {0, 80}, {480, 80}, {2400, 120}, {2400, 120}, {2880, 80}, {2880, 80}, {3360, 80}, {3840, 80}},
         {80, 80, 80, 120, 120, 80, 80, 80, 80}},
        {"single notes", 5, {{0, 120}, {480, 60}}, {120, 60}},
        {"a lone note opening", 5, {{0, 120}, {480, 60}, {960, 60}}, {66, 60, 60}},
        // Of an even count the upper middle value is taken.
        {"median of four", 5, {{0, 120}, {0, 120}, {480, 100}, {480, 100}}, {120, 120, 100, 100}},
        // The rest is counted from the last note of the chord before.
        {"rest after a spread chord", 5,
         {{0, 80}, {30, 80}, {1930, 120}, {1930, 120}, {2410, 80}, {2890, 80}, {3370, 80}},
         {80, 80, 120, 120, 80, 80, 80}},
    };
    for (const Case& K : Cases) {
        bool Cambiato = false;
        EXPECT_EQ(Livella(Chitarra(K.Note), K.Level, &Cambiato), K.Attese) << K.Nome;
        std::vector<int> Suonate;
        for (const Nota& N : K.Note) Suonate.push_back(N.Vel);
        EXPECT_EQ(Cambiato, Suonate != K.Attese) << K.Nome;
    }
}

TEST(DistortedGuitars, OnlyDistortedGuitarNotesAreTouched)
{
    const std::vector<Nota> Accordo = {{0, 100}, {0, 80}, {0, 80}};
    // Drums on channel 10 and a clean guitar stay as they are.
    EXPECT_EQ(Livella(Chitarra(Accordo, 9), 10), (std::vector<int>{100, 80, 80}));
    EXPECT_EQ(Livella(Chitarra(Accordo, 0, 27), 10), (std::vector<int>{100, 80, 80}));
    EXPECT_TRUE(TempFilesWithPrefix("kiv_distorta_" + std::to_string(IdProcesso()) + "_").empty());

    // A chord before the switch to the distorted sound stays; the one after is levelled.
    TrackBuilder T;
    T.Program(0, 0, 27).Raw(Suona(0, Accordo).Body()).Program(960, 0, 31).Raw(Suona(0, Accordo).Body());
    EXPECT_EQ(Livella(SmfBuilder().Format(0).Track(T.End()).Build(), 10), (std::vector<int>{100, 80, 80, 80, 80, 80}));

    // The channel's first program holds in every track, and notes of two
    // tracks fall into chords by their time.
    TrackBuilder A, B;
    A.Program(0, 0, 29).Raw(Suona(0, {{480, 100}}).Body()).End();
    B.Raw(Suona(0, {{0, 120}, {480, 80}, {480, 80}}).Body()).End();
    EXPECT_EQ(Livella(SmfBuilder().Track(A).Track(B).Build(), 10), (std::vector<int>{80, 80, 80, 80}));
}
