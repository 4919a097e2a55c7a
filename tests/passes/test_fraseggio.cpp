// Wind phrasing: smoothed velocities, slurs, and chromatic runs into a held
// note played as one note with a glide.
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_fraseggio.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

const TContestoTempo Tempo480{480, {}, {}};

// The wind phrasing of channel 0 (a trumpet) on the notes as paired.
TArrayEventi Frasegg(const Traccia& T, int Program = 56)
{
    TArrayEventi E = T;
    TCoppieNote Coppie;
    AccoppiaNote(E, 0, Coppie);
    FraseggioFiati(E, 0, Program, Coppie, Tempo480);
    OrdinaEventi(E);
    return E;
}

// The bends the rising run 60, 61, 62 at 0, 50, 100 leaves: its notes turned
// into bends of the glide's start at their onsets, the glide from Bs0 at 0 to
// Bs1 at 50 and on to B0 at 100 in eighths, and B0 again at 100.
std::vector<BendLetto> Salita(int B0, int Bs0, int Bs1, int64_t O = 0)
{
    std::vector<BendLetto> R;
    const auto Tratto = [&](int64_t Ta, int64_t Tb, int Bs, int Bn) {
        R.push_back({Ta, Bs});
        R.push_back({Ta, Bs});
        R.push_back({Ta, Bs});
        for (int S = 1; S <= 7; ++S) R.push_back({Ta + (Tb - Ta) * S / 8, std::clamp(Bs + (Bn - Bs) * S / 8, 0, 16383)});
    };
    Tratto(O, O + 50, Bs0, Bs1);
    Tratto(O + 50, O + 100, Bs1, B0);
    R.push_back({O + 100, B0});
    return R;
}

} // namespace

TEST(WindPhrasing, CloseNotesArePulledTowardTheVelocityBefore)
{
    struct Case {
        const char* What;
        int64_t Second;
        std::vector<int> Vel;
    } Cases[] = {
        {"onsets 100 apart", 100, {100, 80}},
        {"onsets 120 apart", 120, {100, 80}},
        {"onsets 121 apart", 121, {100, 40}},
    };
    for (const Case& C : Cases) {
        const TArrayEventi E = Frasegg(Traccia().Nota(0, 60, 100, 0, 50).Nota(0, 67, 40, C.Second, C.Second + 50));
        EXPECT_EQ(VelocitaDi(E, 0), C.Vel) << C.What;
    }
    // Along the line: each note follows the one already smoothed.
    const TArrayEventi E = Frasegg(
        Traccia().Nota(0, 60, 120, 0, 50).Nota(0, 67, 30, 100, 150).Nota(0, 72, 30, 200, 250).Nota(0, 65, 1, 300, 350));
    EXPECT_EQ(VelocitaDi(E, 0), (std::vector<int>{120, 90, 70, 47}));
}

TEST(WindPhrasing, CloseNotesOfDifferentKeysOverlapSlightly)
{
    struct Case {
        const char* What;
        Traccia Song;
        std::vector<NotaLetta> Notes;
    } Cases[] = {
        {"slur", Traccia().Nota(0, 60, 90, 0, 100).Nota(0, 64, 90, 100, 400), {{60, 90, 0, 112}, {64, 90, 100, 400}}},
        {"same key", Traccia().Nota(0, 60, 90, 0, 100).Nota(0, 60, 90, 100, 400), {{60, 90, 0, 100}, {60, 90, 100, 400}}},
        {"next note of 12 ticks", Traccia().Nota(0, 60, 90, 0, 100).Nota(0, 64, 90, 100, 112),
         {{60, 90, 0, 100}, {64, 90, 100, 112}}},
        {"already overlapping", Traccia().Nota(0, 60, 90, 0, 150).Nota(0, 64, 90, 100, 400),
         {{60, 90, 0, 150}, {64, 90, 100, 400}}},
        {"too far apart", Traccia().Nota(0, 60, 90, 0, 100).Nota(0, 64, 90, 121, 400),
         {{60, 90, 0, 100}, {64, 90, 121, 400}}},
        {"not a wind", Traccia().Nota(0, 60, 90, 0, 100).Nota(0, 64, 90, 100, 400), {}},
    };
    for (const Case& C : Cases) {
        const bool Vento = C.Notes.size() > 0;
        const TArrayEventi E = Frasegg(C.Song, Vento ? 56 : 88);
        EXPECT_EQ(NoteDi(E, 0), Vento ? C.Notes : NoteDi(C.Song, 0)) << C.What;
    }
}

TEST(WindPhrasing, ARisingRunGlidesIntoItsTarget)
{
    const TArrayEventi E = Frasegg(Traccia().Nota(0, 60, 90, 0, 50).Nota(0, 61, 90, 50, 100).Nota(0, 62, 90, 100, 400));
    // One note of key 62 from 0 (its velocity smoothed along the run).
    const auto Note = NoteDi(E, 0);
    ASSERT_EQ(Note.size(), 1u);
    EXPECT_EQ(Note[0].Key, 62);
    EXPECT_EQ(Note[0].On, 0);
    EXPECT_EQ(Note[0].Off, 400);
    // 0 at 0, 512 s at 50 s div 8, 4096 at 50, 4096 + 512 s after, 8192 at 100.
    EXPECT_EQ(BendDi(E, 0), Salita(8192, 0, 4096));
    // The moved note-on sorts before every bend of its tick.
    EXPECT_EQ(E.front().Stato, 0x90);
}

TEST(WindPhrasing, AFallingRunLeavesTheTargetAlone)
{
    const TArrayEventi E = Frasegg(Traccia().Bend(0, 0, 8000).Nota(0, 62, 90, 10, 50).Nota(0, 61, 90, 60, 100)
                                       .Nota(0, 60, 90, 110, 400));
    EXPECT_EQ(NoteDi(E, 0), (std::vector<NotaLetta>{{60, 90, 10, 400}}));
    // Four repeats of the bend in force, at the onsets of the two notes gone.
    EXPECT_EQ(BendDi(E, 0), (std::vector<BendLetto>{{0, 8000}, {10, 8000}, {10, 8000}, {60, 8000}, {60, 8000}}));
}

TEST(WindPhrasing, RunsThatStay)
{
    struct Case {
        const char* What;
        Traccia Song;
    } Cases[] = {
        {"target of 60 ticks", Traccia().Nota(0, 60, 90, 0, 50).Nota(0, 61, 90, 50, 100).Nota(0, 62, 90, 100, 160)},
        {"a bend inside the run", Traccia().Nota(0, 60, 90, 0, 50).Bend(100, 0, 8192).Nota(0, 61, 90, 50, 100)
                                      .Nota(0, 62, 90, 100, 400)},
        {"onsets 61 apart", Traccia().Nota(0, 60, 90, 0, 50).Nota(0, 61, 90, 61, 100).Nota(0, 62, 90, 122, 400)},
        {"four chromatic notes", Traccia().Nota(0, 60, 90, 0, 50).Nota(0, 61, 90, 50, 100).Nota(0, 62, 90, 100, 150)
                                     .Nota(0, 63, 90, 150, 400)},
        {"whole tones", Traccia().Nota(0, 60, 90, 0, 50).Nota(0, 62, 90, 50, 100).Nota(0, 64, 90, 100, 400)},
    };
    for (const Case& C : Cases) {
        const TArrayEventi E = Frasegg(C.Song);
        EXPECT_EQ(NoteDi(E, 0).size(), NoteDi(C.Song, 0).size()) << C.What;
        EXPECT_EQ(BendDi(E, 0), BendDi(C.Song, 0)) << C.What;
    }
}

TEST(WindPhrasing, TheGlideFollowsTheChannelsBendRange)
{
    struct Case {
        const char* What;
        Traccia Before;  // events ahead of the run at 0
        int B0, Bs0, Bs1;
    } Cases[] = {
        {"12 semitones: 682.67 a semitone", Traccia().Range(0, 0, 12), 8192, 6827, 7509},
        {"1 semitone: the start is held at 0", Traccia().Range(0, 0, 1), 8192, 0, 0},
        {"a range of another channel", Traccia().Range(0, 1, 12), 8192, 0, 4096},
        {"another parameter selected", Traccia().Cc(0, 0, 101, 0).Cc(0, 0, 100, 1).Cc(0, 0, 6, 12), 8192, 0, 4096},
        {"from a bend in force", Traccia().Range(0, 0, 12).Bend(0, 0, 9000), 9000, 7635, 8317},
    };
    for (const Case& C : Cases) {
        Traccia T = C.Before;
        T.Nota(0, 60, 90, 10, 50).Nota(0, 61, 90, 60, 100).Nota(0, 62, 90, 110, 400);
        std::vector<BendLetto> Attesi = BendDi(C.Before, 0);
        for (const BendLetto& B : Salita(C.B0, C.Bs0, C.Bs1, 10)) Attesi.push_back(B);
        const TArrayEventi E = Frasegg(T);
        ASSERT_EQ(NoteDi(E, 0).size(), 1u) << C.What;
        EXPECT_EQ(BendDi(E, 0), Attesi) << C.What;
    }
    // A range set after the run is not the run's.
    Traccia T;
    T.Nota(0, 60, 90, 10, 50).Nota(0, 61, 90, 60, 100).Nota(0, 62, 90, 110, 400).Range(1000, 0, 12);
    EXPECT_EQ(BendDi(Frasegg(T), 0), Salita(8192, 0, 4096, 10));
}

TEST(WindPhrasing, TheBendsOfAGlideCountForTheNextRun)
{
    // The glide into 62 ends with a bend at 100, where the run 70, 71 starts:
    // that run has a bend of its own and stays.
    Traccia T;
    T.Nota(0, 60, 90, 0, 50).Nota(0, 61, 90, 50, 100).Nota(0, 62, 90, 100, 400);
    T.Nota(0, 70, 90, 100, 450).Nota(0, 71, 90, 150, 600);
    EXPECT_EQ(NoteDi(Frasegg(T), 0),
              (std::vector<NotaLetta>{{62, 90, 0, 400}, {70, 90, 100, 450}, {71, 90, 150, 600}}));
    // A run that starts later merges.
    Traccia U;
    U.Nota(0, 60, 90, 0, 50).Nota(0, 61, 90, 50, 100).Nota(0, 62, 90, 100, 400);
    U.Nota(0, 70, 90, 101, 450).Nota(0, 71, 90, 150, 600);
    EXPECT_EQ(NoteDi(Frasegg(U), 0), (std::vector<NotaLetta>{{62, 90, 0, 400}, {71, 90, 101, 600}}));
}

TEST(WindPhrasing, TheWholeTrackIsShapedChannelByChannel)
{
    // A trumpet run, a clean guitar, strings and drums interleaved in one track.
    Traccia T;
    T.Nota(0, 60, 90, 0, 50).Nota(0, 61, 90, 50, 100).Nota(0, 62, 90, 100, 400);
    T.Nota(1, 40, 90, 0, 200);
    T.Nota(2, 67, 90, 0, 400).Nota(2, 69, 90, 450, 800);
    T.Nota(9, 36, 90, 0, 5).Nota(9, 36, 90, 10, 15);
    TArrayEventi E = T;
    std::array<int32_t, 16> Programmi{};
    Programmi[0] = 56;
    Programmi[1] = 27;
    Programmi[2] = 48;
    Programmi[9] = 56;
    std::array<TProfiloFamiglia, 16> Profili;
    for (int C = 0; C < 16; ++C) ProfiloFamiglia(Profili[C], Programmi[C]);
    CorreggiNoteTraccia(E, Programmi, Profili, Tempo480);
    OrdinaEventi(E);
    EXPECT_EQ(NoteDi(E, 0), (std::vector<NotaLetta>{{62, 90, 0, 400}}));
    EXPECT_EQ(BendDi(E, 0), Salita(8192, 0, 4096));
    EXPECT_EQ(NoteDi(E, 1), (std::vector<NotaLetta>{{40, 90, 0, 560}}));
    EXPECT_EQ(NoteDi(E, 2), (std::vector<NotaLetta>{{67, 90, 0, 447}, {69, 90, 450, 800}}));
    EXPECT_EQ(NoteDi(E, 9), (std::vector<NotaLetta>{{36, 90, 0, 5}, {36, 90, 10, 15}}));
}
