// The channel census and the doubled-part analysis on small songs built here.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "prepare/kiv_player_analisicanali.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/prepare/kiv_test_parti.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// The outcome of one doubling analysis, with one array entry for each of the 16 MIDI channels.
struct Analisi {
    // Filled from AnalizzaRaddoppi; the result of the one-reading variant is checked on the spot
    // instead.
    bool Ok = false;
    std::array<int32_t, 16> Pan{};
    std::array<double, 16> Guadagni{};
    std::array<int32_t, 16> Programmi{};
};

// Runs the analysis in two steps, a census and then AnalizzaRaddoppi with that census, and returns
// this result. The second run is there for comparison, so each doubling test built on this helper
// also checks that the two routes agree.
Analisi Analizza(const std::string& Path, uint16_t DefaultDivision = 480)
{
    TCensimentoCanali Census;
    EXPECT_TRUE(ScansioneCanali(Path, Census)) << Path;
    Analisi A;
    A.Ok = AnalizzaRaddoppi(Path, Census, A.Pan, A.Guadagni, A.Programmi, DefaultDivision);

    // The one-reading analysis the doubling step uses finds exactly the same.
    TCensimentoCanali Census1;
    Analisi B;
    EXPECT_TRUE(ScansioneERaddoppi(Path, Census1, B.Pan, B.Guadagni, B.Programmi, DefaultDivision)) << Path;
    for (int Ch = 0; Ch < 16; ++Ch) {
        EXPECT_EQ(Census1[Ch].HaNote, Census[Ch].HaNote) << "channel " << Ch;
        EXPECT_EQ(Census1[Ch].PrimoProgramma, Census[Ch].PrimoProgramma) << "channel " << Ch;
        EXPECT_EQ(B.Pan[Ch], A.Pan[Ch]) << "channel " << Ch;
        // Exact equality of doubles is intended: both routes must arrive at the very same gain,
        // not a close one.
        EXPECT_EQ(B.Guadagni[Ch], A.Guadagni[Ch]) << "channel " << Ch;
        EXPECT_EQ(B.Programmi[Ch], A.Programmi[Ch]) << "channel " << Ch;
    }
    return A;
}

// D has to outlive the reading of the song, and it does, since the inner call finishes before D is
// destroyed. Division goes into the file's header only. The default passed to the analysis remains
// 480, so a song at 960 gets the right limits only if the header is used.
Analisi Analizza(const std::vector<Parte>& Parti, uint16_t Division = 480)
{
    TempDir D;
    return Analizza(ScriviParti(D, "parti.mid", Parti, Division));
}

// The neutral result: the two markers for pan and program, and a gain of 1. A channel the analysis
// leaves alone must have all three.
void AttesoInvariato(const Analisi& A, int Ch)
{
    EXPECT_EQ(A.Pan[Ch], PanInvariato) << "channel " << Ch;
    EXPECT_DOUBLE_EQ(A.Guadagni[Ch], 1.0) << "channel " << Ch;
    EXPECT_EQ(A.Programmi[Ch], ProgrammaInvariato) << "channel " << Ch;
}

} // namespace

TEST(ChannelAnalysisHelpers, TickScaleAndGeneralMidiFamilies)
{
    struct Caso { int64_t Tick; uint16_t Div; int64_t Atteso; };
    // Ticks are given for a division of 480 and scaled to another: 60 at 96 is 60 * 96 / 480 = 12.
    // 15 at 120 would be 3.75 and becomes 4, and 1 at 96 would be 0.2 but is held at 1, so a limit
    // never shrinks to nothing. A division of 0 returns the ticks unscaled.
    for (const Caso& C : std::vector<Caso>{{60, 480, 60}, {60, 960, 120}, {60, 96, 12}, {1, 96, 1}, {20, 0, 20},
                                           {15, 120, 4}, {10, 48, 1}})
        EXPECT_EQ(ScalaTick(C.Tick, C.Div), C.Atteso) << C.Tick << " at " << C.Div;

    struct Famiglia { int32_t Programma, Atteso; };
    // Families are groups of eight programs, except that 64 to 79 form a single one. From 80 on
    // the number is therefore one less than program / 8: 80 gives 9 and 127 gives 14. Values
    // outside 0 to 127 give -1.
    for (const Famiglia& F : std::vector<Famiglia>{{0, 0}, {7, 0}, {8, 1}, {29, 3}, {63, 7}, {64, 8}, {70, 8},
                                                   {75, 8}, {79, 8}, {80, 9}, {127, 14}, {-1, -1}, {128, -1}})
        EXPECT_EQ(FamigliaGM(F.Programma), F.Atteso) << F.Programma;
}

TEST(ChannelCensus, NotesAndFirstProgramsInFileOrder)
{
    TempDir D;
    // Channel 1 only ever sends a velocity-0 note-on; channel 2 runs its
    // status; channel 0 changes program again in the next track.
    TrackBuilder A;
    A.Program(0, 0, 5).Program(10, 0, 7).Note(0, 0, 60, 90, 100).NoteOn(0, 1, 62, 0).Program(0, 1, 40);
    A.RunningStatus(true).Program(0, 2, 24).NoteOn(0, 2, 50, 80).NoteOn(10, 2, 50, 0).End();
    TrackBuilder B;
    B.Program(0, 0, 33).Program(0, 3, 48).End();
    const std::string P = SmfBuilder().Track(A).Track(B).Write(D.Path() / "census.mid");

    TCensimentoCanali C;
    ASSERT_TRUE(ScansioneCanali(P, C));
    EXPECT_TRUE(C[0].HaNote);
    // The first program wins over both the 7 sent later in the same track and the 33 in the next
    // track.
    EXPECT_EQ(C[0].PrimoProgramma, 5);
    // A note-on with velocity 0 is a note-off in MIDI, so it does not count as a note; the
    // channel's program is recorded all the same.
    EXPECT_FALSE(C[1].HaNote);
    EXPECT_EQ(C[1].PrimoProgramma, 40);
    EXPECT_TRUE(C[2].HaNote);
    EXPECT_EQ(C[2].PrimoProgramma, 24);
    EXPECT_FALSE(C[3].HaNote);
    EXPECT_EQ(C[3].PrimoProgramma, 48);
    EXPECT_FALSE(C[4].HaNote);
    // -1 means that the channel never sent a program change.
    EXPECT_EQ(C[4].PrimoProgramma, -1);

    // A second track declared but cut off: what came before stands.
    const std::string Tronco = SmfBuilder().DeclaredTracks(3).Track(A).Track(B).TruncateTo(
        SmfBuilder().Track(A).Build().size() + 3).Write(D.Path() / "tronco.mid");
    // The cut falls three bytes into the second track's eight-byte chunk header, so nothing of
    // that track can be read. The scan still succeeds with the first track's data.
    ASSERT_TRUE(ScansioneCanali(Tronco, C));
    EXPECT_EQ(C[0].PrimoProgramma, 5);
    // C still held 48 here from the scan above. Getting -1 shows that a scan clears the census
    // before filling it.
    EXPECT_EQ(C[3].PrimoProgramma, -1);
}

TEST(ChannelCensus, UnreadableFilesFailEveryScan)
{
    TempDir D;
    // The header announces six bytes of data but the file ends after two of them.
    WriteFile(D.File("corto.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1});
    // The 14 bytes have the layout of a complete header; the wrong signature is what makes the
    // file unacceptable.
    WriteFile(D.File("altro.mid"), {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 1, 0xE0});
    for (const std::string& P : {std::string(), D.File("assente.mid"), D.File("corto.mid"), D.File("altro.mid")}) {
        TCensimentoCanali C;
        EXPECT_FALSE(ScansioneCanali(P, C)) << P;
        // Left uninitialised on purpose of the check below: F can hold 1.0 everywhere only if
        // BilanciaVelocita wrote it. The other arrays are not read after a failed call.
        std::array<int32_t, 16> Pan, Prog;
        std::array<double, 16> G, F;
        EXPECT_FALSE(AnalizzaRaddoppi(P, C, Pan, G, Prog, 480)) << P;
        EXPECT_FALSE(ScansioneERaddoppi(P, C, Pan, G, Prog, 480)) << P;
        // This function reports no failure, so an unreadable file must give factors that change
        // nothing.
        BilanciaVelocita(F, P, C);
        for (double X : F) EXPECT_DOUBLE_EQ(X, 1.0);
    }
}

TEST(DoubledParts, ALateGuitarCopyIsSpreadAndGivenTheNeighbouringGuitar)
{
    struct Caso {
        int64_t Ritardo;     // the copy's start after the leader's
        double GuadagnoCopia;
    };
    // 40 ticks behind a part moving every 240 is a copy (the offset is a
    // sixth of the pace) close enough to be softened; 240 is not close.
    for (const Caso& C : std::vector<Caso>{{240, 1.0}, {40, 0.45}, {59, 0.45}, {60, 1.0}}) {
        SCOPED_TRACE(C.Ritardo);
        // The leader has the higher channel number and is listed first, so neither a low channel
        // nor the start of the song can be mistaken for the reason it leads: both parts begin
        // after tick 0, and the earlier start decides.
        const Analisi A = Analizza({{.Canale = 4, .Programma = 29, .Inizio = 480},
                                    {.Canale = 2, .Programma = 29, .Inizio = 480 + C.Ritardo}});
        EXPECT_TRUE(A.Ok);
        EXPECT_EQ(A.Pan[4], 75);   // the leader is the one that starts first
        EXPECT_EQ(A.Pan[2], -75);
        EXPECT_EQ(A.Programmi[4], ProgrammaInvariato);
        // The copy moves from 29 to 30, while the leader keeps its own program.
        EXPECT_EQ(A.Programmi[2], 30);
        EXPECT_DOUBLE_EQ(A.Guadagni[4], 1.0);
        // The delays 59 and 60 sit on either side of the limit for softening at a division of 480.
        // A copy outside it is still spread and given another program, but keeps its full gain.
        EXPECT_DOUBLE_EQ(A.Guadagni[2], C.GuadagnoCopia);
    }
    // The thresholds follow the division: 80 ticks at 960 is still close.
    const Analisi A = Analizza({{.Canale = 0, .Programma = 30, .Inizio = 0, .Passo = 480},
                                {.Canale = 1, .Programma = 30, .Inizio = 80, .Passo = 480}}, 960);
    // The alternative works in both directions: here a leader on 30 gives its copy 29.
    EXPECT_EQ(A.Programmi[1], 29);
    // At 960 the limit doubles from 60 to 120 ticks, so a delay of 80 is inside it. Compared with
    // an unscaled 60 it would count as far and keep a gain of 1.
    EXPECT_DOUBLE_EQ(A.Guadagni[1], 0.45);
}

TEST(DoubledParts, ThreeCopiesSpreadFromLeftToRightInTheOrderTheyEnter)
{
    // The channel numbers and the order in the list both differ from the order of entry, which is
    // channel 1 at tick 0, channel 6 at 480 and channel 3 at 960. The pans must follow the ticks.
    const Analisi A = Analizza({{.Canale = 6, .Programma = 24, .Inizio = 480},
                                {.Canale = 1, .Programma = 25, .Inizio = 0},
                                {.Canale = 3, .Programma = 24, .Inizio = 960}});
    EXPECT_EQ(A.Pan[1], -85);
    EXPECT_EQ(A.Pan[6], 0);
    EXPECT_EQ(A.Pan[3], 85);
    // The copies take the alternative of the leader's program (25 -> 24).
    EXPECT_EQ(A.Programmi[1], ProgrammaInvariato);
    // These channels already play 24, yet the analysis reports 24 and not the marker for an
    // unchanged program.
    EXPECT_EQ(A.Programmi[6], 24);
    EXPECT_EQ(A.Programmi[3], 24);
}

TEST(DoubledParts, AWindLeaderStaysNearTheCentre)
{
    Analisi A = Analizza({{.Canale = 0, .Programma = 56}, {.Canale = 1, .Programma = 56, .Inizio = 240}});
    // A guitar leader goes out to 75; this one is kept at -20 and its copy takes the far side
    // alone.
    EXPECT_EQ(A.Pan[0], -20);
    EXPECT_EQ(A.Pan[1], 75);
    EXPECT_EQ(A.Programmi[1], ProgrammaInvariato);  // only guitars have an alternative

    A = Analizza({{.Canale = 0, .Programma = 81}, {.Canale = 1, .Programma = 81, .Inizio = 240},
                  {.Canale = 2, .Programma = 81, .Inizio = 480}});
    // With three parts the copies go to opposite sides in order of entry, the first right and the
    // second left, and as far out as 85 instead of 75.
    EXPECT_EQ(A.Pan[0], -20);
    EXPECT_EQ(A.Pan[1], 85);
    EXPECT_EQ(A.Pan[2], -85);
}

TEST(DoubledParts, WhatIsNotALateCopy)
{
    struct Caso {
        const char* Nome;
        Parte Copia;  // against a leader on channel 0, program 29, from tick 0
    };
    // Each case breaks one condition of a copy that would otherwise be accepted. Two sit just past
    // a limit: seven notes where eight are enough, and an offset of 39 where 240 / 6 = 40 is
    // enough. The part starting together has too few notes to be softened as a unison either.
    const std::vector<Caso> Casi = {
        {"starting together", {.Canale = 1, .Programma = 29, .Inizio = 0}},
        {"no program change", {.Canale = 1, .Programma = -1, .Inizio = 240}},
        {"another family", {.Canale = 1, .Programma = 33, .Inizio = 240}},
        {"the drum channel", {.Canale = 9, .Programma = 29, .Inizio = 240}},
        {"seven notes", {.Canale = 1, .Programma = 29, .Inizio = 240, .Note = 7}},
        {"other keys", {.Canale = 1, .Programma = 29, .Inizio = 240, .Trasposizione = 5}},
        {"another pace", {.Canale = 1, .Programma = 29, .Inizio = 240, .Passo = 360}},
        {"offset below a sixth of the pace", {.Canale = 1, .Programma = 29, .Inizio = 39}},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Nome);
        const Analisi A = Analizza({{.Canale = 0, .Programma = 29, .Inizio = 0}, C.Copia});
        EXPECT_TRUE(A.Ok);
        // The leader must stay as it was too: without an accepted copy there is nothing to spread
        // it against.
        AttesoInvariato(A, 0);
        AttesoInvariato(A, C.Copia.Canale);
    }
}

TEST(DoubledParts, AChannelThatOnlyDoublesABusierOneIsSoftened)
{
    struct Caso {
        const char* Nome;
        Parte Doppio;  // against strings on channel 3: 24 notes from tick 0
        double Atteso;
    };
    // The key distance must be a whole number of octaves, so 12 and -24 pass and 7 does not. A
    // delay of 15 ticks still counts as together, 21 does not, and 16 notes are enough where 15
    // are not. These delays are below a sixth of the pace, so none of the cases turns into a late
    // copy.
    const std::vector<Caso> Casi = {
        {"unison", {.Canale = 5, .Programma = 49, .Note = 16}, 0.45},
        {"an octave up", {.Canale = 5, .Programma = 48, .Note = 16, .Trasposizione = 12}, 0.45},
        {"two octaves down", {.Canale = 5, .Programma = 50, .Note = 16, .Trasposizione = -24}, 0.45},
        {"a little late", {.Canale = 5, .Programma = 48, .Inizio = 15, .Note = 16, .Trasposizione = 12}, 0.45},
        {"a fifth up", {.Canale = 5, .Programma = 48, .Note = 16, .Trasposizione = 7}, 1.0},
        {"too late to be heard together", {.Canale = 5, .Programma = 48, .Inizio = 21, .Note = 16}, 1.0},
        {"another family", {.Canale = 5, .Programma = 56, .Note = 16}, 1.0},
        {"fifteen notes", {.Canale = 5, .Programma = 48, .Note = 15}, 1.0},
        {"on the lower channel", {.Canale = 1, .Programma = 48, .Note = 16, .Trasposizione = 12}, 0.45},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Nome);
        const Analisi A = Analizza({{.Canale = 3, .Programma = 48, .Note = 24}, C.Doppio});
        EXPECT_DOUBLE_EQ(A.Guadagni[C.Doppio.Canale], C.Atteso);
        // The busier channel keeps its level even when the double has the lower channel number:
        // the count of notes is weighed first.
        AttesoInvariato(A, 3);
        // A part that merely doubles is softened in place; spreading is for late copies.
        EXPECT_EQ(A.Pan[C.Doppio.Canale], PanInvariato);
    }
    // Two equally busy channels in unison: only the higher one comes down.
    const Analisi A = Analizza({{.Canale = 5, .Programma = 48, .Note = 16}, {.Canale = 2, .Programma = 48, .Note = 16}});
    EXPECT_DOUBLE_EQ(A.Guadagni[2], 1.0);
    EXPECT_DOUBLE_EQ(A.Guadagni[5], 0.45);
}

TEST(DoubledParts, ASecondPianoMuchLouderThanTheMainOneComesDown)
{
    struct Caso {
        int Principale, Secondo;  // median velocities
        double Atteso;
    };
    // The gain is the square of the main median over the second one: (70 / 100) squared is 0.49.
    // For 30 and 110 it would be about 0.07 and is held at 0.3. A second piano at 80 against 70 is
    // left alone while 81 is corrected, and a quieter one is never raised.
    const std::vector<Caso> Casi = {
        {70, 100, 0.49}, {30, 110, 0.3}, {70, 80, 1.0}, {70, 81, (70.0 / 81) * (70.0 / 81)}, {100, 70, 1.0}};
    for (const Caso& C : Casi) {
        SCOPED_TRACE(std::to_string(C.Principale) + " " + std::to_string(C.Secondo));
        // The main piano is the busier one; the second plays a fifth away, so
        // it is no doubling. Velocities spread around their lower median.
        const Analisi A = Analizza(
            {{.Canale = 6, .Programma = 1, .Note = 16, .Trasposizione = 7,
              .Velocita = {C.Secondo - 5, C.Secondo, C.Secondo + 9, C.Secondo}},
             {.Canale = 0, .Programma = 0, .Note = 24, .Velocita = {C.Principale, C.Principale + 3, C.Principale - 2}}});
        // The second piano's velocities have median Secondo but mean Secondo + 1, so a gain
        // computed from means would miss this tolerance. The tolerance itself covers the last
        // bits, since the square may be computed in another order than the expected value.
        EXPECT_NEAR(A.Guadagni[6], C.Atteso, 1e-12);
        EXPECT_DOUBLE_EQ(A.Guadagni[0], 1.0);
    }
    // No program, no piano: nothing is balanced.
    const Analisi A = Analizza({{.Canale = 6, .Note = 16, .Trasposizione = 7, .Velocita = {110}},
                                {.Canale = 0, .Programma = 0, .Note = 24, .Velocita = {30}}});
    // The same pair of velocities gave 0.3 above, when channel 6 had a piano program.
    EXPECT_DOUBLE_EQ(A.Guadagni[6], 1.0);
}

TEST(VelocityBalance, ChannelsMoveTowardsTheSongsAverageWithinTheirLimits)
{
    TempDir D;
    // Means 110, 40 and 40 (drums): the average is 63.3.
    const std::string P = ScriviParti(D, "bilancia.mid",
                                      {{.Canale = 0, .Velocita = {100, 120}},
                                       {.Canale = 2, .Velocita = {40}},
                                       {.Canale = 9, .Velocita = {30, 50}},
                                       {.Canale = 4, .Programma = 0, .Note = 0}});
    // BilanciaVelocita takes this census along with the path, so the scan has to come first.
    TCensimentoCanali C;
    ASSERT_TRUE(ScansioneCanali(P, C));
    std::array<double, 16> F;
    BilanciaVelocita(F, P, C);
    // The average is (110 + 40 + 40) / 3 = 63.3, and each factor is that average over the
    // channel's own mean. Channel 4 has a program but no notes and stays out of the average;
    // counted as a fourth channel it would pull it down to 47.5.
    EXPECT_DOUBLE_EQ(F[0], 0.7);  // 0.58, held
    EXPECT_DOUBLE_EQ(F[2], 1.5);  // 1.58, held
    // The same mean as channel 2 and so the same raw factor of 1.58, but the drum channel stops at
    // 1.3 instead of 1.5.
    EXPECT_DOUBLE_EQ(F[9], 1.3);  // the drums move less
    EXPECT_DOUBLE_EQ(F[4], 1.0);  // no notes

    // Means 80 and 60: factors 70/80 and 70/60, not held.
    const std::string Q = ScriviParti(D, "vicini.mid", {{.Canale = 0, .Velocita = {80}}, {.Canale = 1, .Velocita = {60}}});
    // The census is taken again because it describes one song: the earlier one lists notes on
    // channels 2 and 9, which this song does not use.
    ASSERT_TRUE(ScansioneCanali(Q, C));
    BilanciaVelocita(F, Q, C);
    // The average of 80 and 60 is 70, so the factors are 0.875 and about 1.17, both inside the
    // limits of 0.7 and 1.5 seen above.
    EXPECT_DOUBLE_EQ(F[0], 70.0 / 80.0);
    EXPECT_DOUBLE_EQ(F[1], 70.0 / 60.0);
}
