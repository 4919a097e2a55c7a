/*
 * Checks how pedal boundaries shorten a note's end, and that the contextual balance leaves the mix
 * alone. AggiungiConfine files a tick under its channel when the controller is one that counts,
 * and LimitaFineNota later searches that channel's ticks for one inside the note. The boundaries
 * must therefore be added before the note is limited, but their order does not matter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "model/kiv_player_midi_ConfiniPedale.h"

namespace kiv {
namespace {

// Fills one channel through the real filter, using controller 64, the sustain pedal.
TConfiniPedale Boundaries(int Channel, std::initializer_list<int64_t> Ticks)
{
    TConfiniPedale C;
    for (int64_t T : Ticks) AggiungiConfine(C, Channel, 64, T);
    return C;
}

// A boundary cuts the note when it lies after the start and not after the stop, and the note then
// ends one tick before it: 100 to 500 with boundaries at 400, 200 and 300 ends at 199. A boundary
// on the start is skipped, as it would end the note before it began.
TEST(PedalBoundaries, NoteEndStopsBeforeTheEarliestBoundaryInsideTheNote)
{
    struct Case { std::vector<int64_t> Ticks; int64_t Start, Stop, Expected; };
    const Case Cases[] = {
        {{300}, 100, 500, 299},
        {{100}, 100, 500, 100},      // boundary on the start
        {{500}, 100, 500, 499},      // boundary on the end counts
        {{600, 50}, 100, 500, 500},  // both outside
        {{400, 200, 300}, 100, 500, 199},
        {{200, 400, 300}, 100, 500, 199},
        {{300, 300}, 100, 500, 299},
        {{}, 100, 50, 100},          // stop before start: the start
        {{100}, 100, 50, 100},
        {{101}, 100, 50, 100},       // a start-long note has nothing to cross at 101
    };
    for (const Case& C : Cases) {
        TConfiniPedale B;
        for (int64_t T : C.Ticks) AggiungiConfine(B, 3, 64, T);
        EXPECT_EQ(LimitaFineNota(B, 3, C.Start, C.Stop), C.Expected)
            << C.Start << ".." << C.Stop << " with " << C.Ticks.size() << " boundaries";
        // Another channel's boundaries don't matter.
        EXPECT_EQ(LimitaFineNota(B, 4, C.Start, C.Stop), std::max(C.Start, C.Stop));
    }
}

// The second list holds close neighbours such as 65, 67, 122 and 124, plus numbers no MIDI
// controller can have, so a range test in place of the exact list would fail here.
TEST(PedalBoundaries, OnlyPedalAndSilencingControllersAreBoundaries)
{
    for (int Controller : {64, 66, 120, 121, 123}) {
        TConfiniPedale C;
        AggiungiConfine(C, 0, Controller, 300);
        EXPECT_EQ(C[0], std::vector<int64_t>{300}) << Controller;
    }
    TConfiniPedale C;
    for (int Controller : {0, 7, 11, 65, 67, 122, 124, 127, -1, 200}) AggiungiConfine(C, 0, Controller, 300);
    EXPECT_TRUE(C[0].empty());
    EXPECT_EQ(LimitaFineNota(C, 0, 100, 500), 500);
}

// Ticks are stored as they arrive, neither sorted nor merged, so the search cannot stop at the
// first match.
TEST(PedalBoundaries, BoundariesKeepTheirOrderAndDuplicates)
{
    TConfiniPedale C = Boundaries(15, {500, 100, 500});
    EXPECT_EQ(C[15], (std::vector<int64_t>{500, 100, 500}));
}

// A channel outside 0 to 15 must never be used as an index. Asking for one acts like a channel
// without boundaries, and the stop is still raised to the start.
TEST(PedalBoundaries, ChannelsOutsideTheSixteenAreIgnored)
{
    TConfiniPedale C = Boundaries(2, {300});
    for (int Channel : {-1, 16, 1000}) {
        AggiungiConfine(C, Channel, 64, 200);
        EXPECT_EQ(LimitaFineNota(C, Channel, 100, 500), 500);
        EXPECT_EQ(LimitaFineNota(C, Channel, 100, 50), 100);
    }
    // The ignored calls must not have landed in a valid channel either: only channel 2 holds its
    // one tick.
    for (int Ch = 0; Ch < 16; ++Ch) EXPECT_EQ(C[Ch].size(), Ch == 2 ? 1u : 0u);
}

// The missing files, the null first argument and the cancel flag already set show that the result
// depends on none of them. The gains start at other values to prove that they are overwritten with
// 0, and the progress callback is never called.
TEST(ConfiniContextBalance, KeepsTheOriginalMixForAnyInput)
{
    TGuadagniCanali Gains;
    Gains.fill(-6.0);
    std::string Message = "old";
    int ProgressCalls = 0;
    std::atomic<bool> Cancel{true};
    EXPECT_TRUE(MisuraBilanciamentoContestuale(nullptr, "/no/such/song.mid", "/no/such/font.sf2", 3, 8,
                                               Gains, Message, 0xFFFF, "", "", [&](int) { ++ProgressCalls; },
                                               true, &Cancel));
    for (double G : Gains) EXPECT_EQ(G, 0.0);
    EXPECT_EQ(Message, " mix originale rispettato (nessun taglio per contesto)");
    EXPECT_EQ(ProgressCalls, 0);

    Gains.fill(3.0);
    EXPECT_TRUE(MisuraBilanciamentoContestuale(nullptr, "", "", -1, -1, Gains, Message, 0, "", "", {}, false,
                                               nullptr));
    for (double G : Gains) EXPECT_EQ(G, 0.0);
}

} // namespace
} // namespace kiv
