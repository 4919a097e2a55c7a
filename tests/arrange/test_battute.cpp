// The bar map: bars following the time signatures, the pickup bar found from
// the low notes, the first time signature, and the meter of a bar cut short.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "arrange/kiv_player_battute.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// One bar as (start, length, numerator, denominator exponent).
using Bar = std::tuple<int64_t, int64_t, int32_t, int32_t>;

std::vector<Bar> Bars(const TMappaBattute& M)
{
    std::vector<Bar> Out;
    for (size_t I = 0; I < M.Inizi.size(); ++I)
        Out.emplace_back(M.Inizi[I], M.Lunghezze[I], M.Numeratori[I], M.EspDenominatori[I]);
    return Out;
}

TMappaBattute Map(const SmfBuilder& B, int64_t MinEnd = 0)
{
    TempDir D;
    const std::string P = D.File("song.mid");
    B.Write(P);
    TMappaBattute M;
    EXPECT_TRUE(CostruisciMappaBattute(P, M, MinEnd));
    return M;
}

struct BassNote {
    int64_t Tick;
    int Key;
    int64_t Len;
};

// Bass notes on channel 1 after an optional melody note at MelodyTick on
// channel 0.
SmfBuilder Song(const std::vector<BassNote>& Bass, int64_t MelodyTick, int Num = 0, int DenExp = 2)
{
    TrackBuilder Meta;
    if (Num > 0) Meta.TimeSig(0, Num, DenExp);
    Meta.End();
    TrackBuilder Melody;
    if (MelodyTick >= 0) Melody.Note(uint32_t(MelodyTick), 0, 72, 90, 200);
    Melody.End();
    TrackBuilder Low;
    int64_t At = 0;
    for (const BassNote& N : Bass) {
        EXPECT_GE(N.Tick, At) << "bass notes must not overlap";
        Low.Note(uint32_t(N.Tick - At), 1, N.Key, 90, uint32_t(N.Len));
        At = N.Tick + N.Len;
    }
    Low.End();
    return SmfBuilder().Track(Meta).Track(Melody).Track(Low);
}

// N notes of 400 ticks Step apart from First, changing pitch class each time.
std::vector<BassNote> Every(int64_t First, int64_t Step, int N)
{
    std::vector<BassNote> Out;
    for (int I = 0; I < N; ++I) Out.push_back({First + I * Step, I % 2 ? 43 : 36, 400});
    return Out;
}

// Each note with a fifth above struck with it.
std::vector<BassNote> Pairs(const std::vector<BassNote>& Notes)
{
    std::vector<BassNote> Out;
    for (const BassNote& N : Notes) {
        Out.push_back({N.Tick, N.Key + 7, 0});
        Out.push_back(N);
    }
    return Out;
}

} // namespace

TEST(BarMap, ASongWithoutMeterOrNotesGetsFourFourBarsPastItsLastEvent)
{
    TrackBuilder T;
    T.Text(5000, 0x01, "fine").End();
    const TMappaBattute M = Map(SmfBuilder().Track(T));
    EXPECT_EQ(M.Ppq, 480);
    EXPECT_EQ(Bars(M), (std::vector<Bar>{{0, 1920, 4, 2}, {1920, 1920, 4, 2}, {3840, 1920, 4, 2}}));
    EXPECT_TRUE(M.Uniforme);
    EXPECT_EQ(M.Anacrusi, 0);
    // The caller's end reaches further.
    EXPECT_EQ(Map(SmfBuilder().Track(T), 10000).Inizi.back(), 9600);
    // Never more than the cap, however long the song.
    const TMappaBattute Lunga = Map(SmfBuilder().Track(T), int64_t(1920) * 30000);
    EXPECT_EQ(Lunga.Inizi.size(), size_t(MaxBattute));
    EXPECT_EQ(Lunga.Inizi.back(), int64_t(1920) * (MaxBattute - 1));
}

TEST(BarMap, APickupIsFoundWhereTheBassLandsOnTheBarLines)
{
    struct Caso {
        const char* Nome;
        int Num;                  // time signature, 0 for none
        std::vector<BassNote> Bass;
        int64_t Melody;           // first melody note, -1 for none
        int64_t Anacrusi;
        Bar Primo;
    };
    const std::vector<Caso> Casi = {
        {"3/4, bass a beat after the bar lines", 3, Every(480, 1440, 20), 0, 480, {0, 480, 1, 2}},
        {"a tolerance later still counts", 3, Every(540, 1440, 20), 0, 480, {0, 480, 1, 2}},
        {"no note before that beat", 3, Every(480, 1440, 20), -1, 0, {0, 1440, 3, 2}},
        {"4/4, a beat off", 0, Every(480, 1920, 20), 0, 480, {0, 480, 1, 2}},
        {"4/4, half a bar off is no pickup", 0, Every(960, 1920, 20), 0, 0, {0, 1920, 4, 2}},
        {"fewer than 16 bass notes", 3, Every(480, 1440, 15), 0, 0, {0, 1440, 3, 2}},
        {"notes struck together count once", 3, Pairs(Every(480, 1440, 10)), 0, 0, {0, 1440, 3, 2}},
    };
    for (const Caso& C : Casi) {
        const TMappaBattute M = Map(Song(C.Bass, C.Melody, C.Num));
        EXPECT_EQ(M.Anacrusi, C.Anacrusi) << C.Nome;
        ASSERT_FALSE(M.Inizi.empty()) << C.Nome;
        EXPECT_EQ(Bars(M).front(), C.Primo) << C.Nome;
        EXPECT_EQ(M.Uniforme, C.Anacrusi == 0) << C.Nome;
        if (C.Anacrusi > 0) {
            const int64_t Battuta = C.Num == 3 ? 1440 : 1920;
            EXPECT_EQ(Bars(M)[1], (Bar{C.Anacrusi, Battuta, C.Num == 3 ? 3 : 4, 2})) << C.Nome;
        }
    }
}

TEST(BarMap, APickupMustShowInBothHalvesOfTheSong)
{
    // The first half is all a beat off; in the second the bass is on the bar
    // lines too often for the beat-off reading to hold there.
    std::vector<BassNote> Bass = Every(480, 1440, 10);
    for (int I = 0; I < 10; ++I) Bass.push_back({14400 + 480 + I * 1440 - (I < 4 ? 480 : 0), I % 2 ? 43 : 36, 400});
    EXPECT_EQ(Map(Song(Bass, 0, 3)).Anacrusi, 0);
    // With the second half like the first, the pickup is there.
    EXPECT_EQ(Map(Song(Every(480, 1440, 20), 0, 3)).Anacrusi, 480);
}

TEST(BarMap, APickupWeighsTheBassNotesThatChangePitchDouble)
{
    // A beat after the bar lines a short note of a new pitch each time; two
    // beats after, a longer one repeating the pitch before it. Counted
    // double, the changing notes carry the bar lines.
    std::vector<BassNote> Bass;
    for (int I = 0; I < 20; ++I) {
        const int Key = I % 2 ? 31 : 36;
        Bass.push_back({480 + I * 1440, Key, 320});
        Bass.push_back({960 + I * 1440, Key + 12, 480});
    }
    EXPECT_EQ(Map(Song(Bass, 0, 3)).Anacrusi, 480);
    // All of one pitch class, the longer notes win.
    for (BassNote& N : Bass) N.Key = N.Key % 12 == 0 ? N.Key : N.Key + 5;
    EXPECT_EQ(Map(Song(Bass, 0, 3)).Anacrusi, 960);
}

TEST(BarMap, APickupNeedsHalfTheBassWeightOnItsBarLines)
{
    // Between the notes a beat after the bar lines, heavier ones that fall on
    // no beat at all.
    std::vector<BassNote> Bass;
    for (int I = 0; I < 20; ++I) {
        Bass.push_back({480 + I * 1440, 36, 200});
        Bass.push_back({720 + I * 1440, 43, 480});
    }
    EXPECT_EQ(Map(Song(Bass, 0, 3)).Anacrusi, 0);
    for (int I = 0; I < 20; ++I) Bass[2 * I + 1].Len = 120;
    EXPECT_EQ(Map(Song(Bass, 0, 3)).Anacrusi, 480);
}

TEST(BarMap, MeterChangesCutABarAndGiveItAMeterFittedToItsLength)
{
    // The last change comes a little after a bar line: that bar already has it.
    TrackBuilder T;
    T.TimeSig(0, 6, 3).TimeSig(2160, 2, 2).TimeSig(990, 3, 2).Text(850, 0x01, "x").End();
    const TMappaBattute M = Map(SmfBuilder().Track(T));
    EXPECT_EQ(Bars(M), (std::vector<Bar>{{0, 1440, 6, 3}, {1440, 720, 3, 3}, {2160, 960, 2, 2}, {3120, 1440, 3, 2}}));
    EXPECT_FALSE(M.Uniforme);
    EXPECT_EQ(M.Anacrusi, 0);
}

TEST(BarMap, OfTwoSignaturesAtOneTickTheLastReadHoldsAndTwoTwoIsFourFour)
{
    TrackBuilder A, B;
    A.TimeSig(0, 3, 2).Text(3000, 0x01, "x").End();
    B.TimeSig(0, 2, 1).End();
    const SmfBuilder Song = SmfBuilder().Track(A).Track(B);
    const TMappaBattute M = Map(Song);
    EXPECT_EQ(Bars(M), (std::vector<Bar>{{0, 1920, 4, 2}, {1920, 1920, 4, 2}}));

    // The first signature of the song is the first one read at the earliest tick.
    TempDir D;
    const std::string P = D.File("s.mid");
    Song.Write(P);
    int32_t Num = 0, Den = 0;
    EXPECT_TRUE(LeggiPrimaFirma(P, Num, Den));
    EXPECT_EQ(std::make_pair(Num, Den), std::make_pair(3, 2));
}

TEST(BarMap, TheFirstSignatureSkipsInvalidOnesAndDefaultsToFourFour)
{
    TrackBuilder A, B, Vuota;
    A.TimeSig(200, 6, 3).End();
    B.TimeSig(50, 0, 2).TimeSig(0, 7, 7).TimeSig(50, 5, 2).TimeSig(0, 4, 1).End();
    Vuota.Text(0, 0x01, "x").End();
    TempDir D;
    const std::string P = D.File("a.mid"), Q = D.File("b.mid");
    SmfBuilder().Track(A).Track(B).Write(P);
    SmfBuilder().Track(Vuota).Write(Q);
    int32_t Num = 0, Den = 0;
    EXPECT_TRUE(LeggiPrimaFirma(P, Num, Den));
    EXPECT_EQ(std::make_pair(Num, Den), std::make_pair(5, 2));
    EXPECT_FALSE(LeggiPrimaFirma(Q, Num, Den));
    EXPECT_EQ(std::make_pair(Num, Den), std::make_pair(4, 2));
    Num = 0;
    EXPECT_FALSE(LeggiPrimaFirma(D.File("none.mid"), Num, Den));
    EXPECT_EQ(Num, 4);
}

TEST(BarMap, BadFilesFailAndDamagedTracksStillGiveBars)
{
    TempDir D;
    TMappaBattute M;
    EXPECT_FALSE(CostruisciMappaBattute(D.File("none.mid"), M, 0));
    EXPECT_TRUE(M.Inizi.empty());
    const std::string Bad = D.File("bad.mid");
    WriteFile(Bad, {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 1, 0xE0});
    EXPECT_FALSE(CostruisciMappaBattute(Bad, M, 0));
    EXPECT_TRUE(M.Inizi.empty());
    EXPECT_EQ(M.Ppq, 480);

    // A SMPTE division counts as 480; the track after a damaged one and a
    // foreign chunk is still read.
    TrackBuilder Rotta, Dopo;
    Rotta.TimeSig(0, 3, 2).Raw({0x00, 0x40, 0x40});
    Dopo.Text(4000, 0x01, "x").End();
    M = Map(SmfBuilder().Division(0xE728).Track(Rotta).Chunk("XFIH", {1}).Track(Dopo));
    EXPECT_EQ(M.Ppq, 480);
    EXPECT_EQ(M.Inizi.size(), 3u);  // 3/4 bars to 4001
    EXPECT_EQ(M.Lunghezze[0], 1440);
}

TEST(BarMap, MeterHelpers)
{
    const std::vector<std::tuple<int64_t, int32_t, int32_t, int32_t, int32_t>> Adatta = {
        {720, 4, 2, 3, 3},    // eighths fit
        {1000, 4, 2, 2, 2},   // nothing fits: rounded quarters
        {1920, 4, 2, 4, 2},   // the meter itself
        {1440, 6, 3, 6, 3},
        {1440, 4, 2, 3, 2},
        {480 * 300, 4, 2, 255, 2},
    };
    for (const auto& [Len, N, E, NumOut, EspOut] : Adatta) {
        int32_t A = 0, B = 0;
        AdattaFirma(480, Len, N, E, A, B);
        EXPECT_EQ(std::make_pair(A, B), std::make_pair(NumOut, EspOut)) << Len;
    }
    EXPECT_EQ(TickPerBattuta(480, 6, 3), 1440);
    EXPECT_EQ(TickPerBattuta(480, 4, 7), 0);
    EXPECT_EQ(TickPerBattuta(480, 0, 2), 0);

    const TI64Arr Inizi = {0, 480, 1920};
    EXPECT_EQ(CercaTick(Inizi, 480), 1);
    EXPECT_EQ(CercaTick(Inizi, 479), 0);
    EXPECT_EQ(CercaTick(Inizi, 1'000'000), 2);
    EXPECT_EQ(CercaTick(Inizi, -1), -1);
    EXPECT_EQ(CercaTick({}, 5), -1);
}
