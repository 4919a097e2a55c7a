// Wind bends that a player cannot make, and channels of step-entered velocities.
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_fiati.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// The numbers index the mask directly, so they have to be valid channels; those not listed stay
// false.
TMascheraCanali Canali(std::initializer_list<int> Ch)
{
    TMascheraCanali M{};
    for (int C : Ch) M[C] = true;
    return M;
}

// With no tempo listed, 120 bpm applies: 480 ticks last 500 ms, about 1.04 ms a tick. The rows of
// 28 and 29 ticks depend on this to fall on either side of 30 ms.
const TContestoTempo Tempo480{480, {}, {}};

} // namespace

// The centre is 8192. On brass, a bend more than 250 away is centred whatever is sounding. Another
// wind also needs two keys struck almost together and still held at the bend.
TEST(WindBends, WhichWideBendsAreCentred)
{
    struct Case {
        const char* What;
        bool Brass;
        Traccia Notes;  // channel 0
        int Bend;       // at tick 500
        bool Centred;
    } Cases[] = {
        {"brass, 250 from the centre", true, Traccia(), 8442, false},
        {"brass, 251 from the centre, nothing sounding", true, Traccia(), 8443, true},
        {"brass, downwards", true, Traccia(), 8192 - 251, true},
        {"trumpet, chord struck 28 ticks apart (29.2 ms)", false,
         Traccia().Nota(0, 60, 90, 0, 1000).Nota(0, 64, 90, 28, 1000), 9000, true},
        {"trumpet, 29 ticks apart (30.2 ms)", false, Traccia().Nota(0, 60, 90, 0, 1000).Nota(0, 64, 90, 29, 1000),
         9000, false},
        {"trumpet, one note sounding", false, Traccia().Nota(0, 60, 90, 0, 1000), 9000, false},
        {"trumpet, chord already released", false, Traccia().Nota(0, 60, 90, 0, 400).Nota(0, 64, 90, 10, 400), 9000,
         false},
        {"trumpet, narrow bend over a chord", false,
         Traccia().Nota(0, 60, 90, 0, 1000).Nota(0, 64, 90, 0, 1000), 8192 + 250, false},
    };
    for (const Case& C : Cases) {
        TArrayEventi T = Traccia(C.Notes).Bend(500, 0, C.Bend);
        int32_t Count = 0;
        // The first mask names the winds, the second the brass among them; leaving the second
        // empty makes channel 0 a trumpet.
        CorreggiFiati(T, Canali({0}), C.Brass ? Canali({0}) : TMascheraCanali{}, Tempo480, Count);
        const auto B = BendDi(T, 0);
        // Centring rewrites the value and keeps the event, and B[0] below relies on it being
        // there.
        ASSERT_EQ(B.size(), 1u) << C.What;
        EXPECT_EQ(B[0].Value, C.Centred ? 8192 : C.Bend) << C.What;
        EXPECT_EQ(Count, C.Centred ? 1 : 0) << C.What;
    }
}

TEST(WindBends, OnlyTheSixteenLowestSoundingKeysAreCompared)
{
    // 17 keys struck 100 ticks apart, the highest one 10 ticks after the one
    // below it: that close pair is not among the 16 lowest keys.
    Traccia T;
    for (int K = 0; K < 16; ++K) T.Nota(0, 40 + K, 90, 100 * K, 3000);
    // All 17 keys still sound at 2000. Key 55 starts at 1500 and key 56 at 1510, about 10 ms
    // apart; the other neighbours are 104 ms apart.
    T.Nota(0, 56, 90, 1510, 3000).Bend(2000, 0, 10000);
    TArrayEventi E = T;
    int32_t Count = 0;
    CorreggiFiati(E, Canali({0}), {}, Tempo480, Count);
    EXPECT_EQ(BendDi(E, 0)[0].Value, 10000);
    EXPECT_EQ(Count, 0);

    // Lowering the close pair into the 16 lowest makes it a chord.
    Traccia U;
    for (int K = 0; K < 16; ++K) U.Nota(0, 41 + K, 90, 100 * K, 3000);
    // Key 40 at tick 10 and key 41 at tick 0 are now the two lowest, and 56 becomes the
    // seventeenth.
    U.Nota(0, 40, 90, 10, 3000).Bend(2000, 0, 10000);
    E = U;
    CorreggiFiati(E, Canali({0}), {}, Tempo480, Count);
    EXPECT_EQ(BendDi(E, 0)[0].Value, 8192);
}

// Channel 1 is in neither mask. Channel 9 is in both and is still passed over, so the count of 1
// comes from channel 0.
TEST(WindBends, OtherChannelsAndTheDrumChannelKeepTheirBends)
{
    TArrayEventi T = Traccia().Bend(0, 1, 12000).Bend(0, 9, 12000).Bend(0, 0, 12000);
    int32_t Count = 0;
    CorreggiFiati(T, Canali({0, 9}), Canali({0, 9}), Tempo480, Count);
    EXPECT_EQ(BendDi(T, 1)[0].Value, 12000);
    EXPECT_EQ(BendDi(T, 9)[0].Value, 12000);
    EXPECT_EQ(BendDi(T, 0)[0].Value, 8192);
    EXPECT_EQ(Count, 1);
}

// The 95..99 row has a mean of 97, so only its spread rules it out; the 94 row has enough notes
// and no spread, so only its mean does.
TEST(FlatVelocities, ChannelsOfNearlyEqualHighVelocities)
{
    struct Case {
        const char* What;
        int Channel;
        int Notes;
        int Low, High;  // velocities cycle from Low to High
        bool Flat;
    } Cases[] = {
        {"20 notes of 100", 0, 20, 100, 100, true},
        {"19 notes of 100", 0, 19, 100, 100, false},
        {"96..99: spread 3, mean above 95", 0, 20, 96, 99, true},
        {"95..99: spread 4", 0, 20, 95, 99, false},
        {"all 94", 0, 40, 94, 94, false},
        {"drum channel", 9, 20, 100, 100, false},
    };
    for (const Case& C : Cases) {
        // Split over two tracks: the census is of the whole song.
        TTracceMidi Tracks(2);
        // Odd notes go to A and even ones to B: 20 notes make 10 a track, too few if each track
        // were counted alone.
        Traccia A, B;
        for (int I = 0; I < C.Notes; ++I)
            (I % 2 ? A : B).Nota(C.Channel, 60, C.Low + I % (C.High - C.Low + 1), 10 * I, 10 * I + 5);
        Tracks[0] = A;
        Tracks[1] = B;
        // Left uninitialised, so the call has to write all sixteen entries before the loop reads
        // them.
        std::array<bool, 16> Flat;
        CanaliVelocityPiatta(Tracks, Flat);
        for (int Ch = 0; Ch < 16; ++Ch) EXPECT_EQ(Flat[Ch], Ch == C.Channel && C.Flat) << C.What << " ch " << Ch;
    }
}
