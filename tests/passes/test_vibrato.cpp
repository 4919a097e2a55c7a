// Vibrato regenerated on sustained notes whose bends wobble, and scoops cut
// down; notes without such bends are left alone.
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_vibrato.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

struct Esito {
    TArrayEventi Track;
    std::vector<uint8_t> Cancella;
    TArrayEventi Aggiunti;
};

Esito Rigenera(const Traccia& T, TContestoTempo Tempo = {480, {}, {}}, int Ch = 0)
{
    Esito R{T, {}, {}};
    R.Cancella.assign(R.Track.size(), 0);
    TMascheraCanali M{};
    M[Ch] = true;
    RigeneraVibrato(R.Track, M, Tempo, R.Cancella, R.Aggiunti);
    return R;
}

// Bends at From, From + Every, ... alternating Centre + Depth and Centre - Depth.
Traccia& Ondeggia(Traccia& T, int64_t From, int64_t Every, int Count, int Centre = 8192, int Depth = 400)
{
    for (int I = 0; I < Count; ++I) T.Bend(From + Every * I, 0, Centre + (I % 2 ? -Depth : Depth));
    return T;
}

// The bends of channel 0 that survive the delete flags.
std::vector<BendLetto> Rimasti(const Esito& R)
{
    std::vector<BendLetto> B;
    for (size_t I = 0; I < R.Track.size(); ++I)
        if (R.Track[I].Stato == 0xE0 && R.Track[I].Canale == 0 && !R.Cancella[I])
            B.push_back({R.Track[I].Tick, (R.Track[I].Dato2 << 7) | R.Track[I].Dato1});
    return B;
}

} // namespace

TEST(Vibrato, AWobblingHeldNoteGetsARegularVibrato)
{
    // The bend before the note (8292) is its start; the one at 100 lies in
    // the first eighth and is not listed.
    Traccia T;
    T.Bend(0, 0, 8292).NoteOn(0, 0, 60, 90).Bend(100, 0, 8692);
    Ondeggia(T, 200, 50, 6).Bend(700, 0, 8592).Bend(750, 0, 7792).NoteOff(1920, 0, 60);
    const Esito R = Rigenera(T);

    // Listed bends before a third of the note stay, at the start's value;
    // those after go.
    EXPECT_EQ(Rimasti(R), (std::vector<BendLetto>{{0, 8292}, {100, 8692}, {200, 8292}, {250, 8292}, {300, 8292},
                                                  {350, 8292}, {400, 8292}, {450, 8292}}));
    // 91 points every 14 ticks (5.5 Hz at 960 ticks a second) from 640 up to
    // 1900, fading in, then the closing bend at the note's end.
    ASSERT_EQ(R.Aggiunti.size(), 92u);
    const int Inizio[] = {0, 10, 36, 65, 78, 58, -1, -87};
    int Max = -99999, Min = 99999;
    for (size_t I = 0; I < 91; ++I) {
        const TEventoMidi& E = R.Aggiunti[I];
        EXPECT_EQ(E.Tick, 640 + 14 * int64_t(I));
        EXPECT_EQ(E.Stato, 0xE0);
        EXPECT_EQ(E.Ordine, 4'000'001 + int32_t(I));
        const int V = ((E.Dato2 << 7) | E.Dato1) - 8292;
        if (I < 8) { EXPECT_EQ(V, Inizio[I]) << I; }
        Max = std::max(Max, V);
        Min = std::min(Min, V);
    }
    EXPECT_EQ(Max, 581);
    EXPECT_EQ(Min, -610);
    EXPECT_EQ(BendDi(R.Aggiunti, 0).back(), (BendLetto{1920, 8292}));
    EXPECT_EQ(R.Aggiunti.back().Ordine, 5'000'092);
}

TEST(Vibrato, DepthFollowsTheBendRangeAndSpeedTheTempo)
{
    struct Case {
        const char* What;
        Traccia Before;
        TContestoTempo Tempo;
        int64_t Step;
        int Max, Min;
    } Cases[] = {
        {"range 12: a sixth of the depth", Traccia().Range(0, 0, 12), {480, {}, {}}, 14, 97, -102},
        {"range of another channel", Traccia().Range(0, 1, 12), {480, {}, {}}, 14, 581, -610},
        {"double tempo: 1920 ticks a second", Traccia(), {480, {0}, {250000}}, 29, -1, -1},
        {"division 240", Traccia(), {240, {}, {}}, 7, -1, -1},
    };
    for (const Case& C : Cases) {
        Traccia T = C.Before;
        T.NoteOn(0, 0, 60, 90);
        Ondeggia(T, 200, 50, 8).NoteOff(1920, 0, 60);
        const Esito R = Rigenera(T, C.Tempo);
        ASSERT_GT(R.Aggiunti.size(), 2u) << C.What;
        EXPECT_EQ(R.Aggiunti[1].Tick - R.Aggiunti[0].Tick, C.Step) << C.What;
        if (C.Max < 0) continue;
        int Max = -99999, Min = 99999;
        for (size_t I = 0; I + 1 < R.Aggiunti.size(); ++I) {
            const int V = ((R.Aggiunti[I].Dato2 << 7) | R.Aggiunti[I].Dato1) - 8192;
            Max = std::max(Max, V);
            Min = std::min(Min, V);
        }
        EXPECT_EQ(Max, C.Max) << C.What;
        EXPECT_EQ(Min, C.Min) << C.What;
    }
}

TEST(Vibrato, AShortWobblingNoteIsOnlyFlattened)
{
    Traccia T;
    T.NoteOn(0, 0, 60, 90);
    Ondeggia(T, 130, 40, 6).NoteOff(400, 0, 60);
    const Esito R = Rigenera(T);
    for (const BendLetto& B : Rimasti(R)) EXPECT_EQ(B.Value, 8192) << B;
    EXPECT_EQ(Rimasti(R).size(), 6u);
    EXPECT_EQ(BendDi(R.Aggiunti, 0), (std::vector<BendLetto>{{400, 8192}}));
}

TEST(Vibrato, ALargeScoopIsReducedAndClosed)
{
    // Start 8192: up to +4000 and back to +300, one turn.
    Traccia T;
    T.NoteOn(0, 0, 60, 90);
    for (auto [Tick, Off] : {std::pair{200, 1000}, {250, 2500}, {300, 4000}, {350, 2000}, {400, 300}})
        T.Bend(Tick, 0, 8192 + Off);
    T.NoteOff(1000, 0, 60);
    const Esito R = Rigenera(T);
    EXPECT_EQ(Rimasti(R), (std::vector<BendLetto>{{200, 8792}, {250, 9692}, {300, 10592}, {350, 9392}, {400, 8372}}));
    EXPECT_EQ(BendDi(R.Aggiunti, 0), (std::vector<BendLetto>{{1000, 8492}}));
    EXPECT_EQ(R.Aggiunti[0].Ordine, 5'000'001);

    // Downwards, truncating toward zero: -1001 * 6 / 10 = -600.
    Traccia D;
    D.NoteOn(0, 0, 60, 90);
    for (auto [Tick, Off] : {std::pair{200, -1001}, {250, -4000}, {300, -2000}, {350, -400}}) D.Bend(Tick, 0, 8192 + Off);
    D.NoteOff(1000, 0, 60);
    EXPECT_EQ(Rimasti(Rigenera(D))[0].Value, 8192 - 600);
}

TEST(Vibrato, NotesLeftAlone)
{
    struct Case {
        const char* What;
        Traccia Song;
    } Cases[] = {
        {"three bends of a scoop",
         [] { Traccia T; T.NoteOn(0, 0, 60, 90).Bend(200, 0, 9192).Bend(250, 0, 12192).Bend(300, 0, 8392);
              return T.NoteOff(1920, 0, 60); }()},
        {"three turns", [] { Traccia T; T.NoteOn(0, 0, 60, 90); return Ondeggia(T, 200, 50, 5).NoteOff(1920, 0, 60); }()},
        {"bends only in the first eighth",
         [] { Traccia T; T.NoteOn(0, 0, 60, 90); return Ondeggia(T, 10, 20, 6).NoteOff(1920, 0, 60); }()},
        {"bends exactly an eighth in",
         [] { Traccia T; T.NoteOn(0, 0, 60, 90); return Ondeggia(T, 120, 0, 6).NoteOff(1920, 0, 60); }()},
        {"wobble of 300", [] { Traccia T; T.NoteOn(0, 0, 60, 90); return Ondeggia(T, 200, 50, 8, 8192, 150).NoteOff(1920, 0, 60); }()},
        {"a scoop ending 500 away",
         [] {
             Traccia T;
             T.NoteOn(0, 0, 60, 90).Bend(200, 0, 9192).Bend(250, 0, 12192).Bend(300, 0, 10192).Bend(350, 0, 8692);
             return T.NoteOff(1000, 0, 60);
         }()},
        {"bends between notes", [] { Traccia T; T.Nota(0, 60, 90, 0, 100); return Ondeggia(T, 300, 50, 8); }()},
        {"a channel outside the mask",
         [] { Traccia T; T.NoteOn(0, 1, 60, 90); for (int I = 0; I < 8; ++I) T.Bend(200 + 50 * I, 1, I % 2 ? 7000 : 9000);
              return T.NoteOff(1920, 1, 60); }()},
    };
    for (const Case& C : Cases) {
        const Esito R = Rigenera(C.Song);
        EXPECT_TRUE(R.Aggiunti.empty()) << C.What;
        EXPECT_EQ(Rimasti(R), BendDi(C.Song, 0)) << C.What;
        EXPECT_EQ(BendDi(R.Track, 1), BendDi(C.Song, 1)) << C.What;
    }
}

TEST(Vibrato, OverlappingNotesAreJudgedAtTheNextOnset)
{
    // The first note is judged when the second begins (1000), on the bends
    // since its own onset; the second starts with none listed.
    Traccia T;
    T.NoteOn(0, 0, 60, 90);
    Ondeggia(T, 200, 50, 8).NoteOn(1000, 0, 64, 90);
    T.Bend(1200, 0, 9000).Bend(1300, 0, 7000).Bend(1400, 0, 9000);
    T.NoteOff(2000, 0, 60).NoteOff(3000, 0, 64);
    const Esito R = Rigenera(T);
    ASSERT_FALSE(R.Aggiunti.empty());
    EXPECT_EQ(BendDi(R.Aggiunti, 0).back(), (BendLetto{1000, 8192}));
    EXPECT_EQ(R.Aggiunti.front().Tick, 333);   // a third of 1000
    EXPECT_LT(R.Aggiunti[R.Aggiunti.size() - 2].Tick, 1000 - 14);
    const auto B = Rimasti(R);
    EXPECT_EQ(std::vector<BendLetto>(B.end() - 3, B.end()),
              (std::vector<BendLetto>{{1200, 9000}, {1300, 7000}, {1400, 9000}}));
}

TEST(Vibrato, ANoteHeldForHoursGetsABoundedVibrato)
{
    // The longest delta a file can hold, at the slowest tempo: a point every
    // tick if nothing bounded it.
    Traccia T;
    T.NoteOn(0, 0, 60, 90);
    Ondeggia(T, 200, 50, 8).NoteOff((int64_t(1) << 28) - 1, 0, 60);
    const Esito R = Rigenera(T, {480, {0}, {0xFFFFFF}});
    ASSERT_EQ(R.Aggiunti.size(), 100001u);
    EXPECT_EQ(R.Aggiunti[1].Tick - R.Aggiunti[0].Tick, 1);
    EXPECT_EQ(BendDi(R.Aggiunti, 0).back(), (BendLetto{(int64_t(1) << 28) - 1, 8192}));
}
