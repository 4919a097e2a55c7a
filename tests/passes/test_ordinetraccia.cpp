// The family pass skips a song-wide correction that has no channel in a
// track only while that skip leaves the track exactly as running it would.
#include <gtest/gtest.h>

#include <vector>

#include "model/kiv_player_midifile.h"
#include "passes/famiglie/kiv_player_ordinetraccia.h"

using namespace kiv;

namespace {

TArrayEventi Traccia(std::vector<std::pair<int64_t, int32_t>> Chiavi)
{
    TArrayEventi T;
    for (const auto& [Tick, Ordine] : Chiavi) {
        TEventoMidi E;
        E.Tick = Tick;
        E.Ordine = Ordine;
        E.Stato = 0x90;
        E.Dato1 = 60;
        E.Dato2 = 100;
        T.push_back(E);
    }
    return T;
}

std::vector<int32_t> Ordini(const TArrayEventi& T)
{
    std::vector<int32_t> R;
    for (const TEventoMidi& E : T) R.push_back(E.Ordine);
    return R;
}

const TMascheraCanali Nessuno{};

} // namespace

TEST(OrdineTraccia, AStrictlyRisingTrackSkipsCorrectionsWithoutChannelsAndGetsTheirRenumbering)
{
    TArrayEventi T = Traccia({{0, 7}, {0, 9}, {10, 1}});
    TStatoOrdine S;
    EXPECT_TRUE(S.Salta(T, Nessuno, TRinumera::No));
    EXPECT_EQ(Ordini(T), (std::vector<int32_t>{7, 9, 1}));
    EXPECT_TRUE(S.Salta(T, Nessuno, TRinumera::Si));
    EXPECT_EQ(Ordini(T), (std::vector<int32_t>{0, 4, 8}));
    EXPECT_TRUE(S.Salta(T, Nessuno, TRinumera::Si));
    EXPECT_EQ(Ordini(T), (std::vector<int32_t>{0, 4, 8}));

    // A correction with a channel here runs, and what it leaves is looked at again.
    TMascheraCanali Uno{};
    Uno[3] = true;
    EXPECT_FALSE(S.Salta(T, Uno, TRinumera::No));
    T = Traccia({{0, 5}, {0, 5}});
    EXPECT_FALSE(S.Salta(T, Nessuno, TRinumera::No));
}

TEST(OrdineTraccia, EqualOrFallingKeysRunEveryCorrectionUntilOneRenumbers)
{
    for (const auto& Chiavi : {std::vector<std::pair<int64_t, int32_t>>{{0, 5}, {0, 5}, {3, 0}},
                               std::vector<std::pair<int64_t, int32_t>>{{4, 0}, {3, 1}}}) {
        TArrayEventi T = Traccia(Chiavi);
        const std::vector<int32_t> Prima = Ordini(T);
        TStatoOrdine S;
        // The sort of equal keys may move them: every such correction runs.
        EXPECT_FALSE(S.Salta(T, Nessuno, TRinumera::No));
        EXPECT_FALSE(S.Salta(T, Nessuno, TRinumera::No));
        // One that renumbers runs too, and leaves the keys rising.
        EXPECT_FALSE(S.Salta(T, Nessuno, TRinumera::Si));
        EXPECT_EQ(Ordini(T), Prima);  // left to the correction itself
        EXPECT_TRUE(S.Salta(T, Nessuno, TRinumera::No));
    }
}
