// Wind and chromatic-percussion velocities against the rest of the song, and
// driven low guitars that become clean ones.
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_dinamicafiati.h"
#include "passes/famiglie/kiv_player_distorsionebassa.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// The braces start the mask with each channel off, so channels not listed stay false. The numbers
// index the mask directly and must be valid channels.
TMascheraCanali Canali(std::initializer_list<int> Ch)
{
    TMascheraCanali M{};
    for (int C : Ch) M[C] = true;
    return M;
}

// Notes of the given velocities on one channel, 10 ticks apart from Start.
Traccia& Parte(Traccia& T, int Ch, std::initializer_list<int> Vel, int64_t Start = 0, int Key = 60)
{
    int64_t At = Start;
    for (int V : Vel) {
        T.Nota(Ch, Key, V, At, At + 5);
        At += 10;
    }
    return T;
}
// The count comes before the velocity: Parte(T, 4, 7, 20) is seven notes at 20.
Traccia& Parte(Traccia& T, int Ch, int N, int Vel, int64_t Start = 0, int Key = 60)
{
    for (int I = 0; I < N; ++I) T.Nota(Ch, Key, Vel, Start + 10 * I, Start + 10 * I + 5);
    return T;
}

} // namespace

TEST(WindDynamics, LouderWindsComeDownToTheContextAndGiveWayToTheVoice)
{
    // Piano (channel 0) at 70 is the context; the trumpet (channel 1, in a
    // track of its own) averages 100: factor 0.7.
    Traccia Piano, Tromba;
    Parte(Piano, 0, 10, 70);
    Parte(Tromba, 1, {110, 110, 110, 110}, 100);
    // The eight trumpet notes sum to 440 + 360 = 800, hence the mean of 100. The lyric at 960 lies
    // exactly two beats into the song and softens nothing, whereas a lyric at 1000 does in the
    // next test.
    Tromba.Nota(1, 60, 90, 1000, 1100)   // after a lyric at 960: ignored
        .Nota(1, 62, 90, 5000, 5100)     // at a lyric
        .Nota(1, 64, 90, 5959, 6000)     // 959 ticks later: still sung
        .Nota(1, 65, 90, 5960, 6000)     // 960 ticks later: no longer
        .Lyric(960, "la").Lyric(5000, "la");
    TTracceMidi Tracks{Piano, Tromba};
    int32_t Count = 0;
    DinamicaFiati(Tracks, Canali({1}), Canali({2}), Count, 480);
    // 110 x 0.7 is 77 and 90 x 0.7 is 63. Sung notes take a further 0.75, so 63 becomes 47.25 and
    // is stored as 47.
    EXPECT_EQ(VelocitaDi(Tracks[1], 1), (std::vector<int>{77, 77, 77, 77, 63, 47, 47, 63}));
    EXPECT_EQ(VelocitaDi(Tracks[0], 0), std::vector<int>(10, 70));
    EXPECT_EQ(Count, 1);

    // The same notes in a track that runs backwards in time.
    TTracceMidi Indietro{Piano, Tromba};
    // The list expected below is the first one reversed, so whether a note is sung has to follow
    // from its tick and not from its position in the track.
    std::reverse(Indietro[1].begin(), Indietro[1].end());
    DinamicaFiati(Indietro, Canali({1}), Canali({2}), Count, 480);
    EXPECT_EQ(VelocitaDi(Indietro[1], 1), (std::vector<int>{63, 47, 47, 63, 77, 77, 77, 77}));
}

TEST(WindDynamics, TheReferenceAndItsLimits)
{
    struct Case {
        const char* What;
        // Built by a lambda called on the spot. With no return type declared it returns by value,
        // so the reference that Parte hands back is copied before the local T goes out of scope.
        Traccia Song;
        int64_t Division;
        std::vector<int> Trumpet;  // channel 1 afterwards
        // Channels scaled by the factor, not notes: rows in which only sung notes are softened
        // expect 0.
        int Count;
    } Cases[] = {
        {"trumpet no louder than the context: only sung notes change (52.5 -> 52)",
         [] { Traccia T; Parte(T, 0, 8, 70); Parte(T, 1, 8, 70, 2000); return T.Lyric(1000, "a").Lyric(2000, "b"); }(),
         480, {52, 52, 52, 52, 52, 52, 52, 52}, 0},
        {"no context: 85",
         [] { Traccia T; return Parte(T, 1, 8, 100); }(), 480, std::vector<int>(8, 85), 1},
        {"a context of 50 counts as 60",
         [] { Traccia T; Parte(T, 0, 8, 50); return Parte(T, 1, 8, 80); }(), 480, std::vector<int>(8, 60), 1},
        {"a factor below 0.7 is 0.7",
         [] { Traccia T; Parte(T, 0, 8, 60); return Parte(T, 1, 8, 120); }(), 480, std::vector<int>(8, 84), 1},
        {"percussion, flat and short channels are no context",
         [] {
             // Each rejected part would show if it alone were the context. Channel 2 or 3 would
             // leave the trumpet at 100; channel 4 or 9 at 20 would count as 60 and bring the
             // factor to its floor of 0.7, giving 70. Other rows accept 8 equal notes as context,
             // so a part must be longer than that to be refused as flat.
             Traccia T;
             Parte(T, 2, 8, 127);        // in the percussion mask
             Parte(T, 3, 20, 100);       // flat
             Parte(T, 4, 7, 20);         // fewer than 8 notes
             Parte(T, 9, 8, 20);         // drums
             return Parte(T, 1, 8, 100); // so Ref is 85
         }(),
         480, std::vector<int>(8, 85), 1},
        {"fewer than 8 wind notes keep their level", [] { Traccia T; Parte(T, 0, 8, 60); return Parte(T, 1, 7, 120); }(),
         480, std::vector<int>(7, 120), 0},
        {"division 0 counts as 480: a note 959 ticks after a lyric is sung",
         [] { Traccia T; Parte(T, 0, 8, 100); return T.Nota(1, 60, 100, 1959, 1990).Lyric(1000, "a"); }(), 0, {75}, 0},
        {"division 96: two beats are 192 ticks",
         [] { Traccia T; Parte(T, 0, 8, 100); return T.Nota(1, 60, 100, 300, 310).Nota(1, 60, 100, 392, 399).Lyric(200, "a"); }(),
         96, {75, 100}, 0},
    };
    for (const Case& C : Cases) {
        TTracceMidi Tracks{C.Song};
        int32_t Count = 0;
        // In the last row the lyric is at 200: the note at 300 falls inside the 192 ticks and
        // drops to 75, the one at 392 is exactly 192 later and keeps 100.
        DinamicaFiati(Tracks, Canali({1}), Canali({2}), Count, C.Division);
        EXPECT_EQ(VelocitaDi(Tracks[0], 1), C.Trumpet) << C.What;
        EXPECT_EQ(Count, C.Count) << C.What;
    }
}

TEST(PercussionDynamics, ChromaticPercussionStaysBelowSixtyPercentOfTheContext)
{
    struct Case {
        const char* What;
        Traccia Song;
        // In the first row 60 % of 80 is 48, and 48/70 turns 80 into 54.9, so 55, and 60 into 41.
        // In the second, 36/120 would be 0.3 and is held at 0.4. Four notes are enough to be
        // scaled, three are not. Without a context nothing stands in for it, unlike the 85 used
        // for winds.
        std::vector<int> Perc;  // channel 2 afterwards
        int Count;
    } Cases[] = {
        {"vibraphone of mean 70 against 80: factor 48/70",
         [] { Traccia T; Parte(T, 0, 8, 80); return Parte(T, 2, {70, 70, 80, 60}); }(), {48, 48, 55, 41}, 1},
        {"glockenspiel of mean 120 against 60: factor 0.4",
         [] { Traccia T; Parte(T, 0, 8, 60); return Parte(T, 2, 4, 120); }(), {48, 48, 48, 48}, 1},
        {"three notes", [] { Traccia T; Parte(T, 0, 8, 80); return Parte(T, 2, 3, 120); }(), {120, 120, 120}, 0},
        {"no context", [] { Traccia T; return Parte(T, 2, 8, 120); }(), std::vector<int>(8, 120), 0},
        {"already soft enough", [] { Traccia T; Parte(T, 0, 8, 80); return Parte(T, 2, 4, 48); }(), {48, 48, 48, 48}, 0},
        {"winds are context here", [] { Traccia T; Parte(T, 1, 8, 80); return Parte(T, 2, 4, 96); }(), {48, 48, 48, 48}, 1},
    };
    for (const Case& C : Cases) {
        TTracceMidi Tracks{C.Song};
        int32_t Count = 0;
        DinamicaPercussioni(Tracks, Canali({2}), Count);
        EXPECT_EQ(VelocitaDi(Tracks[0], 2), C.Perc) << C.What;
        EXPECT_EQ(Count, C.Count) << C.What;
    }
}

TEST(WindSection, FourOrMoreWindsPlayingTogetherAreSoftened)
{
    const auto Run = [](int Channels, int32_t& Count) {
        Traccia T;
        for (int C = 0; C < Channels; ++C) Parte(T, C, {127, 100, 106, 107, 1, 60, 60, 60});
        // Only two notes, so it does not help to make up the four winds: three full parts plus
        // this one stay as they were, and four full parts give a count of 4, not 5.
        Parte(T, 10, {127, 100});  // a short wind part is scaled as well
        Parte(T, 11, {127, 100});  // not a wind
        TTracceMidi Tracks{T};
        ScalaSezioneFiati(Tracks, Canali({0, 1, 2, 3, 4, 5, 6, 7, 10}), Count);
        return Tracks[0];
    };
    int32_t Count = 0;
    // The first step of the trace below fits halving what lies above 105 in whole numbers: 127
    // gives 105 + 22/2 = 116 and 106 gives 105 + 1/2 = 105. The second fits a division by 1.06 for
    // four winds.
    TArrayEventi T = Run(4, Count);
    // 127 -> 116 -> 109.4; 100 -> 94.3; 106 -> 105 -> 99.1; 107 -> 106 -> 100; 60 -> 56.6
    EXPECT_EQ(VelocitaDi(T, 3), (std::vector<int>{109, 94, 99, 100, 1, 57, 57, 57}));
    EXPECT_EQ(VelocitaDi(T, 10), (std::vector<int>{109, 94}));
    EXPECT_EQ(VelocitaDi(T, 11), (std::vector<int>{127, 100}));
    EXPECT_EQ(Count, 4);

    Count = 0;
    EXPECT_EQ(VelocitaDi(Run(3, Count), 0), (std::vector<int>{127, 100, 106, 107, 1, 60, 60, 60}));
    EXPECT_EQ(Count, 0);
    EXPECT_EQ(VelocitaDi(Run(8, Count), 0)[1], 77);  // factor 1 / 1.3 = 0.769
    EXPECT_EQ(VelocitaDi(Run(8, Count), 0)[0], 89);  // 116 x 0.769
}

TEST(WindDynamics, OneCensusCarriedThroughTheThreeStepsIsTheSongsOwnAfterEach)
{
    // Piano context at 60, a loud trumpet sung over, a loud glockenspiel, and
    // five reeds: every step changes something, and each reads what the one
    // before left.
    Traccia Piano, Fiati;
    Parte(Piano, 0, 10, 60);
    Parte(Fiati, 1, {127, 120, 110, 100, 90, 80, 127, 126}).Lyric(2000, "la");
    Parte(Fiati, 1, 4, 120, 2000);
    Parte(Fiati, 2, {127, 120, 115, 110});
    for (int C : {3, 4, 5, 6, 7}) Parte(Fiati, C, {127, 110, 100, 90, 80, 70, 60, 50}, 100 * C);
    TTracceMidi Tracks{Piano, Fiati};
    const TMascheraCanali Legni = Canali({1, 3, 4, 5, 6, 7}), Perc = Canali({2});
    const auto Uguale = [](const TCensimentoVelocita& A, const TCensimentoVelocita& B) {
        return A.Conta == B.Conta && A.Somma == B.Somma && A.Minima == B.Minima && A.Massima == B.Massima;
    };

    // Copied before the first step, so both runs start from equal velocities: Tracks goes through
    // the calls that are handed Census, Attese through those that are not.
    TTracceMidi Attese = Tracks;
    int32_t Count = 0, CountAtteso = 0;
    TCensimentoVelocita Census, Nuovo;
    // Filled once here. From then on each step has to update Census along with the notes it
    // changes, because the next step is handed it as it stands. Nuovo is a recount of the tracks
    // after each step, to compare with.
    CensisciVelocita(Tracks, Census);
    DinamicaFiati(Tracks, Legni, Perc, Count, 480, Census);
    DinamicaFiati(Attese, Legni, Perc, CountAtteso, 480);
    CensisciVelocita(Tracks, Nuovo);
    EXPECT_TRUE(Uguale(Census, Nuovo));
    DinamicaPercussioni(Tracks, Perc, Count, Census);
    DinamicaPercussioni(Attese, Perc, CountAtteso);
    CensisciVelocita(Tracks, Nuovo);
    EXPECT_TRUE(Uguale(Census, Nuovo));
    ScalaSezioneFiati(Tracks, Legni, Count, Census);
    ScalaSezioneFiati(Attese, Legni, CountAtteso);
    CensisciVelocita(Tracks, Nuovo);
    EXPECT_TRUE(Uguale(Census, Nuovo));

    // The same velocities as with a census of each step's own.
    for (int C : {0, 1, 2, 3, 7}) EXPECT_EQ(VelocitaDi(Tracks[1], C), VelocitaDi(Attese[1], C)) << C;
    EXPECT_EQ(Count, CountAtteso);
    // These three notes began at 127. If they were still there, the equal results above could come
    // from steps that did nothing.
    EXPECT_NE(VelocitaDi(Tracks[1], 1)[0], 127);
    EXPECT_NE(VelocitaDi(Tracks[1], 2)[0], 127);
    EXPECT_NE(VelocitaDi(Tracks[1], 3)[0], 127);
}

TEST(LowDistortion, ALowDrivenGuitarBecomesACleanOne)
{
    struct Case {
        const char* What;
        int Program;
        int Notes, Low;  // Low of the notes on key 45, the others on 46
        bool Changed;
    } Cases[] = {
        {"distortion, 18 of 20 low", 30, 20, 18, true},
        {"overdrive, 18 of 20 low", 29, 20, 18, true},
        {"17 of 20 low (85 %)", 30, 20, 17, false},
        {"19 notes", 30, 19, 19, false},
        {"clean guitar already", 27, 20, 20, false},
    };
    for (const Case& C : Cases) {
        Traccia A, B;
        A.Program(0, 0, C.Program).Cc(0, 0, 91, 40).Cc(5, 0, 91, 110);
        B.Program(0, 1, 30);  // a high distortion guitar on another channel
        // Odd notes go to A and even ones to B, so neither track holds more than 10 notes of
        // channel 0. The minimum of 20 notes is reached only by counting the channel across
        // tracks. 18 of 20 low notes are 90 %, which is enough.
        for (int I = 0; I < C.Notes; ++I) {
            // Halving drops the fraction: 100 gives 50 and 3 gives 1. A velocity of 1 would give
            // 0, which in a note-on means note-off, so it stays at 1.
            const int Vel = I == 0 ? 100 : I == 1 ? 3 : I == 2 ? 1 : 80;
            (I % 2 ? A : B).Nota(0, I < C.Low ? 45 : 46, Vel, 10 * I, 10 * I + 5);
            B.Nota(1, 70, 90, 10 * I, 10 * I + 5);
        }
        TTracceMidi Tracks{A, B};
        int32_t Count = 0;
        DistorsioneBassa(Tracks, Canali({0, 1}), Count);
        EXPECT_EQ(Tracks[0][0].Dato1, C.Changed ? 27 : C.Program) << C.What;
        // The 40 on controller 91 is raised to 100, while the later 110 is above that already and
        // is kept. Fixed indexes work because the first note in A starts at tick 10, after its
        // program and both controllers.
        EXPECT_EQ(Tracks[0][1].Dato2, C.Changed ? 100 : 40) << C.What;
        EXPECT_EQ(Tracks[0][2].Dato2, 110) << C.What;
        const std::vector<int> V0 = VelocitaDi(Tracks[1], 0);  // the even notes
        EXPECT_EQ(V0[0], C.Changed ? 50 : 100) << C.What;
        EXPECT_EQ(V0[1], C.Changed ? 1 : 1) << C.What;
        EXPECT_EQ(VelocitaDi(Tracks[0], 0)[0], C.Changed ? 1 : 3) << C.What;
        EXPECT_EQ(Tracks[1][0].Dato1, 30) << C.What;
        EXPECT_EQ(VelocitaDi(Tracks[1], 1)[0], 90) << C.What;
        EXPECT_EQ(Count, C.Changed ? 1 : 0) << C.What;
    }
}

TEST(LowDistortion, TheWholeChannelChangesButOnlyDrivenProgramsAreRewritten)
{
    Traccia T;
    T.Program(0, 0, 29).Program(0, 9, 30).Program(500, 0, 33);
    for (int I = 0; I < 20; ++I) {
        // Ten notes start before the program change at 500 and ten from 600 on. All are halved,
        // those under program 33 too; only the program event itself is spared.
        T.Nota(0, 40, 100, 10 * I + (I >= 10 ? 500 : 0), 10 * I + 5 + (I >= 10 ? 500 : 0));
        // Channel 9 meets the same limits, with 20 low notes, program 30 and a mask of true, and
        // is still left alone as drums.
        T.Nota(9, 36, 100, 10 * I, 10 * I + 5);
    }
    TTracceMidi Tracks{T};
    int32_t Count = 0;
    TMascheraCanali Tutti{};
    Tutti.fill(true);
    DistorsioneBassa(Tracks, Tutti, Count);
    std::vector<int> Programmi;
    for (const TEventoMidi& E : Tracks[0])
        if (E.Stato == 0xC0) Programmi.push_back(E.Dato1);
    EXPECT_EQ(Programmi, (std::vector<int>{27, 30, 33}));
    EXPECT_EQ(VelocitaDi(Tracks[0], 0), std::vector<int>(20, 50));
    EXPECT_EQ(VelocitaDi(Tracks[0], 9), std::vector<int>(20, 100));
    EXPECT_EQ(Count, 1);
}
