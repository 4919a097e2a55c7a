// The groove pass, as a file-to-file function on songs built in code. It
// names its own output ("groove_", second pattern, after its own random
// draws) and leaves no file when it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "passes/kiv_player_groove.h"
#include "model/kiv_player_random.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

using Ev = AbsEvent;

// Notes of Length ticks on a channel at the given ticks, all at Vel.
void Notes(std::vector<Ev>& Out, int Ch, int Key, int Vel, const std::vector<int64_t>& Ticks, int64_t Length)
{
    for (int64_t T : Ticks) {
        Out.push_back({T, uint8_t(0x90 | Ch), uint8_t(Key), uint8_t(Vel)});
        Out.push_back({T + Length, uint8_t(0x80 | Ch), uint8_t(Key), 0});
    }
}

std::vector<int64_t> Every(int64_t Start, int64_t Step, int Count)
{
    std::vector<int64_t> R;
    for (int I = 0; I < Count; ++I) R.push_back(Start + Step * I);
    return R;
}

// Runs the pass after seeding; returns the output path (the caller removes it).
std::string Groove(const std::string& In, int32_t Seed = 1234)
{
    ImpostaSemeRandom(Seed);
    std::string Out;
    EXPECT_TRUE(ApplicaGroove(In, Out));
    EXPECT_EQ(std::filesystem::path(Out).filename().string().rfind("groove_", 0), 0u);
    return Out;
}

DecodedFile GrooveDecoded(const std::string& In, int32_t Seed = 1234)
{
    const std::string Out = Groove(In, Seed);
    DecodedFile F = DecodeSmfFile(Out);
    std::filesystem::remove(Out);
    return F;
}

// The note-ons (velocity above 0) of one channel and key, in file order.
std::vector<Decoded> Strikes(const DecodedFile& F, int Ch, int Key)
{
    std::vector<Decoded> R;
    for (const Decoded& D : F.Events)
        if (D.Status == (0x90 | Ch) && D.Data[0] == Key && D.Data[1] > 0) R.push_back(D);
    return R;
}
std::vector<Decoded> Releases(const DecodedFile& F, int Ch, int Key)
{
    std::vector<Decoded> R;
    for (const Decoded& D : F.Events)
        if ((D.Status == (0x80 | Ch) || (D.Status == (0x90 | Ch) && D.Data[1] == 0)) && D.Data[0] == Key)
            R.push_back(D);
    return R;
}

// The generator's sequence after a seed, as the pass draws it.
struct Draws {
    explicit Draws(int32_t Seed) { ImpostaSemeRandom(Seed); }
    int Next(int N) { return Random(N); }
};

// The four-bar swell by bar (bar 2 is sin(pi), which is not exactly 0).
const double Swell[4] = {1.0, 1.05, 1.0, 0.95};

} // namespace

TEST(Groove, OnlyPartsPlayedAtOneVelocityAreTreated)
{
    struct Case {
        const char* What;
        int AtHundred, AtNinety;
        bool Treated;
    } Cases[] = {
        {"20 notes at one velocity", 20, 0, true},
        {"17 of 20 (85 %)", 17, 3, true},
        {"16 of 20 (80 %)", 16, 4, false},
        {"15 notes", 15, 0, false},
    };
    TempDir D;
    for (const Case& C : Cases) {
        std::vector<Ev> E;
        // Off-beat sixteenths: any treatment lowers the velocity well below 90.
        const auto Ticks = Every(120, 480, C.AtHundred + C.AtNinety);
        for (size_t I = 0; I < Ticks.size(); ++I)
            Notes(E, 0, 60, int(I) < C.AtHundred ? 100 : 90, {Ticks[I]}, 100);
        const std::string In = SmfBuilder().Track(TrackOfEvents(E)).Write(D.File("e.mid"));
        const DecodedFile F = GrooveDecoded(In);
        if (C.Treated) {
            for (const Decoded& S : Strikes(F, 0, 60)) EXPECT_LT(S.Data[1], 90) << C.What;
        } else {
            EXPECT_EQ(F.Events, DecodeSmfFile(In).Events) << C.What;
        }
    }
}

TEST(Groove, MetricPositionSetsTheAccent)
{
    // Key 39 (hand clap) keeps the metric factor and never moves, so the
    // velocity is round(100 x factor) + the random spread.
    struct Pos {
        int64_t Tick;
        int Base;  // round(100 x factor x swell)
    } Cases[] = {
        {0, 106},    {59, 106},   // on the first beat (a note just before counts)
        {60, 78},    {179, 78},   // first sixteenth
        {180, 88},   {300, 78},   // off-beat eighth, last sixteenth
        {419, 78},   {420, 100},  // still the last sixteenth; then the second beat
        {660, 88},   {960, 100}, {1200, 88}, {1440, 100}, {1560, 78}, {1800, 78},
        {1860, 111},              // next bar's downbeat: 1.06 x the swell 1.05
        {1861, 111},
    };
    std::vector<int64_t> Ticks;
    for (const Pos& P : Cases) Ticks.push_back(P.Tick);
    std::vector<Ev> E;
    Notes(E, 9, 39, 100, Ticks, 1);
    TempDir D;
    const DecodedFile F = GrooveDecoded(SmfBuilder().Track(TrackOfEvents(E)).Write(D.File("p.mid")), 77);

    Draws R(77);
    const auto S = Strikes(F, 9, 39);
    ASSERT_EQ(S.size(), std::size(Cases));
    for (size_t I = 0; I < S.size(); ++I) {
        EXPECT_EQ(S[I].Tick, Cases[I].Tick);
        EXPECT_EQ(S[I].Data[1], Cases[I].Base + R.Next(9) - 4) << "tick " << Cases[I].Tick;
    }
}

TEST(Groove, BassLineKeepsItsWeightButLightensOctaveLeapsUp)
{
    // Program 33 on channel 2, sixteen notes on the first sixteenth after
    // each beat (metric factor 0.78, raised to 1.0), alternating 40 and 52.
    // Each note draws its timing offset (-3..3 ms) and then its spread.
    std::vector<Ev> E = {{0, 0xC2, 33, 0}};
    const auto Ticks = Every(120, 480, 16);
    for (size_t I = 0; I < Ticks.size(); ++I) Notes(E, 2, I % 2 ? 52 : 40, 100, {Ticks[I]}, 240);
    TempDir D;
    const std::string Out = Groove(SmfBuilder().Track(TrackOfEvents(E)).Write(D.File("b.mid")), 4242);
    const DecodedFile F = DecodeSmfFile(Out);

    Draws R(4242);
    std::map<int, std::vector<Decoded>> On = {{40, Strikes(F, 2, 40)}, {52, Strikes(F, 2, 52)}};
    std::map<int, std::vector<Decoded>> Off = {{40, Releases(F, 2, 40)}, {52, Releases(F, 2, 52)}};
    for (size_t I = 0; I < Ticks.size(); ++I) {
        const int Key = I % 2 ? 52 : 40;
        const Decoded& N = On[Key][I / 2];
        const int Ms = R.Next(7) - 3;
        const int Spread = R.Next(9) - 4;
        const double Leap = I % 2 ? 0.85 : 1.0;  // 40 -> 52 is an octave up; 52 -> 40 is down
        const int Bar = int((Ticks[I] + 60) / 1920);
        EXPECT_EQ(N.Data[1], int(std::nearbyint(100 * Leap * Swell[Bar])) + Spread) << "note " << I;
        // 0.96 ticks per millisecond: -3..3 ms is -3..3 ticks; the note keeps its length.
        EXPECT_EQ(N.Tick, Ticks[I] + Ms) << "note " << I;
        EXPECT_EQ(Off[Key][I / 2].Tick, Ticks[I] + Ms + 240) << "note " << I;
    }
    // The name's number is drawn after every draw of the groove.
    const std::string Name = std::filesystem::path(Out).filename().string();
    EXPECT_TRUE(Name.ends_with("_" + std::to_string(R.Next(100000)) + ".mid")) << Name;
    std::filesystem::remove(Out);
}

TEST(Groove, DrumTimingOffsetsByInstrument)
{
    // One part per key, one note per bar at a fixed place; at 120 bpm and
    // division 480 a millisecond is 0.96 ticks.
    struct Case {
        int Key;
        int64_t Pos;
        int64_t Shift;
    } Cases[] = {
        {36, 0, 0},    // bass drum
        {38, 960, 7},  // snare, laid back 7 ms
        {42, 120, 4},  // closed hi-hat off the beat: 4 ms late
        {44, 480, 0},  // pedal hi-hat on the beat
        {46, 240, 3},  // open hi-hat
        {49, 1440, 0}, // crash
    };
    std::vector<Ev> E;
    for (const Case& C : Cases) Notes(E, 9, C.Key, 100, Every(C.Pos, 1920, 16), 30);
    TempDir D;
    const DecodedFile F = GrooveDecoded(SmfBuilder().Track(TrackOfEvents(E)).Write(D.File("t.mid")));
    for (const Case& C : Cases) {
        const auto On = Strikes(F, 9, C.Key);
        const auto Off = Releases(F, 9, C.Key);
        ASSERT_EQ(On.size(), 16u);
        ASSERT_EQ(Off.size(), 16u);
        for (int I = 0; I < 16; ++I) {
            EXPECT_EQ(On[I].Tick, C.Pos + 1920 * I + C.Shift) << "key " << C.Key;
            EXPECT_EQ(Off[I].Tick, C.Pos + 1920 * I + 30 + C.Shift) << "key " << C.Key;
        }
    }
}

TEST(Groove, LaidBackSnareMovesWithItsReleaseUnlessTheNextStrikeIsTooClose)
{
    // Snares on beat 2 of sixteen bars, each with a bass drum or hi-hat on
    // the same tick (too few of them to be treated): factor max(1.0, 0.9)
    // before the swell, 7 ticks later. A seventeenth strike follows the last
    // one's release: 16 ticks after it holds the note back (16 < 7 + 10),
    // 17 ticks lets it move.
    for (int64_t Gap : {16, 17}) {
        std::vector<Ev> E;
        const auto Ticks = Every(480, 1920, 16);
        for (size_t I = 0; I < Ticks.size(); ++I) {
            Notes(E, 9, I % 2 ? 42 : 36, 100, {Ticks[I]}, 50);
            Notes(E, 9, 38, 100, {Ticks[I]}, 100);
        }
        const int64_t Last = Ticks.back();
        Notes(E, 9, 38, 100, {Last + 100 + Gap}, 50);
        TempDir D;
        const DecodedFile F = GrooveDecoded(SmfBuilder().Track(TrackOfEvents(E)).Write(D.File("s.mid")), 9);

        Draws R(9);
        const auto On = Strikes(F, 9, 38);
        const auto Off = Releases(F, 9, 38);
        ASSERT_EQ(On.size(), 17u);
        for (size_t I = 0; I < 15; ++I) {
            EXPECT_EQ(On[I].Tick, Ticks[I] + 7);
            EXPECT_EQ(Off[I].Tick, Ticks[I] + 107);
            EXPECT_EQ(On[I].Data[1], int(std::nearbyint(100 * Swell[I % 4])) + R.Next(9) - 4) << "bar " << I;
        }
        EXPECT_EQ(On[15].Tick, Gap == 16 ? Last : Last + 7) << "gap " << Gap;
        EXPECT_EQ(Off[15].Tick, Gap == 16 ? Last + 100 : Last + 107) << "gap " << Gap;
    }
}

TEST(Groove, FillsRiseThroughTheBarAndLoneTomsStandOut)
{
    TempDir D;
    {
        // Thirty-second-note snares through bar 1: every hit has three others
        // within half a beat, so the factor is 0.95 + 0.25 x sixteenth / 16,
        // without the swell (bar 1 would add 5 %).
        std::vector<Ev> E;
        Notes(E, 9, 38, 100, Every(1920, 60, 32), 30);
        const DecodedFile F = GrooveDecoded(SmfBuilder().Track(TrackOfEvents(E)).Write(D.File("f.mid")), 31);
        Draws R(31);
        const auto On = Strikes(F, 9, 38);
        ASSERT_EQ(On.size(), 32u);
        for (size_t J = 0; J < 32; ++J) {
            const int Sixteenth = int(((60 + 60 * J) % 1920) / 120);  // 0 .. 15, then the next bar's 0
            const double Exact = 100 * (0.95 + 0.25 * Sixteenth / 16.0);
            EXPECT_LE(std::abs(On[J].Data[1] - R.Next(9) + 4 - Exact), 0.5 + 1e-9) << "hit " << J;
        }
        EXPECT_GE(On[30].Data[1], 114);  // towards 1.184 on the last sixteenth
    }
    {
        // Sixteenth-note toms (which do not move) have only two others within
        // half a beat (the next but one is exactly half a beat away): no fill.
        // With a bass drum on each beat the beats keep their accents and the
        // swell.
        std::vector<Ev> E;
        Notes(E, 9, 45, 100, Every(1920, 120, 16), 30);
        Notes(E, 9, 36, 100, Every(1920, 480, 4), 30);
        const DecodedFile F = GrooveDecoded(SmfBuilder().Track(TrackOfEvents(E)).Write(D.File("n.mid")), 33);
        Draws R(33);
        const auto On = Strikes(F, 9, 45);
        ASSERT_EQ(On.size(), 16u);
        for (size_t J = 0; J < 16; ++J) {
            const int Spread = R.Next(9) - 4;
            if (J % 4 == 0) { EXPECT_EQ(On[J].Data[1], (J == 0 ? 111 : 105) + Spread) << "hit " << J; }
        }
    }
    {
        // A tom on every downbeat; in even bars a hi-hat 200 ticks later (half
        // a beat is 240) keeps it an ordinary downbeat (1.06 x swell 1.0), in
        // odd bars it stands alone: 1.15, without the swell.
        std::vector<Ev> E;
        const auto Ticks = Every(0, 1920, 16);
        Notes(E, 9, 45, 100, Ticks, 30);
        for (size_t I = 0; I < Ticks.size(); I += 2) Notes(E, 9, 42, 100, {Ticks[I] + 200}, 30);
        const DecodedFile F = GrooveDecoded(SmfBuilder().Track(TrackOfEvents(E)).Write(D.File("l.mid")), 32);
        Draws R(32);
        const auto On = Strikes(F, 9, 45);
        ASSERT_EQ(On.size(), 16u);
        for (size_t I = 0; I < 16; ++I) {
            EXPECT_EQ(On[I].Tick, Ticks[I]);
            EXPECT_EQ(On[I].Data[1], (I % 2 ? 115 : 106) + R.Next(9) - 4) << "bar " << I;
        }
    }
}

TEST(Groove, OpeningMetreAndTempoAreUsedLaterChangesAreNot)
{
    // 3/4 and 60 bpm at tick 0 (0.48 ticks per millisecond); a 4/4 later on
    // changes nothing. Claps on every 3/4 downbeat get 1.06 x swell; a snare
    // on beat 2 moves round(7 x 0.48) = 3 ticks.
    TrackBuilder Conductor;
    Conductor.Tempo(0, 1000000).TimeSig(0, 3, 2).TimeSig(1440, 4, 2).End(0);
    std::vector<Ev> E;
    const auto Downbeats = Every(0, 1440, 16);
    Notes(E, 9, 39, 100, Downbeats, 30);
    Notes(E, 9, 38, 100, Every(480, 1440, 16), 30);
    Notes(E, 9, 36, 100, Every(480, 2880, 8), 30);  // keeps the snares from standing alone
    TempDir D;
    const DecodedFile F = GrooveDecoded(SmfBuilder().Track(Conductor).Track(TrackOfEvents(E)).Write(D.File("m.mid")), 5);

    const auto Claps = Strikes(F, 9, 39);
    const auto Snares = Strikes(F, 9, 38);
    ASSERT_EQ(Claps.size(), 16u);
    ASSERT_EQ(Snares.size(), 16u);
    // Draw order: at each bar the clap (tick 1440k) then the snare (1440k + 480).
    Draws R(5);
    const int Base[4] = {106, 111, 106, 101};
    for (size_t I = 0; I < 16; ++I) {
        EXPECT_EQ(Claps[I].Data[1], Base[I % 4] + R.Next(9) - 4) << "bar " << I;
        R.Next(9);
        EXPECT_EQ(Snares[I].Tick, 480 + 1440 * int64_t(I) + 3);
    }
}

TEST(Groove, TimingNeverGoesBelowTickZeroNorCrowdsANeighbour)
{
    TempDir D;
    // A seed whose first offset is negative: the note at tick 0 stays there.
    int32_t Seed = 1;
    for (;; ++Seed) {
        ImpostaSemeRandom(Seed);
        if (Random(7) - 3 < 0) break;
    }
    std::vector<Ev> E;
    const auto Ticks = Every(0, 480, 16);
    Notes(E, 0, 60, 100, Ticks, 240);
    const DecodedFile F = GrooveDecoded(SmfBuilder().Track(TrackOfEvents(E)).Write(D.File("z.mid")), Seed);
    Draws R(Seed);
    const auto On = Strikes(F, 0, 60);
    const auto Off = Releases(F, 0, 60);
    ASSERT_EQ(On.size(), 16u);
    for (size_t I = 0; I < 16; ++I) {
        const int Ms = R.Next(7) - 3;
        R.Next(9);
        const int64_t Expected = I == 0 ? 0 : Ticks[I] + Ms;
        EXPECT_EQ(On[I].Tick, Expected) << "note " << I;
        EXPECT_EQ(Off[I].Tick, Expected + 240) << "note " << I;
    }

    // A legato line (each note ends where the next starts) keeps its timing:
    // any move would bring a note within 10 ms of its neighbour.
    std::vector<Ev> L;
    Notes(L, 0, 60, 100, Every(0, 480, 20), 480);
    const std::string In = SmfBuilder().Track(TrackOfEvents(L)).Write(D.File("legato.mid"));
    for (int32_t S : {1, 2, 3}) {
        const DecodedFile G = GrooveDecoded(In, S);
        const auto GOn = Strikes(G, 0, 60);
        ASSERT_EQ(GOn.size(), 20u);
        for (size_t I = 0; I < GOn.size(); ++I) EXPECT_EQ(GOn[I].Tick, 480 * int64_t(I)) << "seed " << S;
    }
}

TEST(Groove, SameSongAndSeedGiveByteIdenticalOutput)
{
    std::vector<Ev> E = {{0, 0xC1, 33, 0}};
    Notes(E, 0, 64, 90, Every(0, 240, 32), 200);
    Notes(E, 1, 40, 100, Every(120, 480, 16), 300);
    Notes(E, 9, 36, 100, Every(0, 960, 16), 30);
    Notes(E, 9, 38, 100, Every(480, 960, 16), 30);
    Notes(E, 9, 42, 100, Every(0, 240, 64), 30);
    TempDir D;
    const std::string In = SmfBuilder().Track(TrackOfEvents(E)).Write(D.File("song.mid"));

    // Each output is read and removed at once: within one millisecond the
    // same seed gives the same name as well.
    const auto Run = [&](int32_t Seed) {
        const std::string Out = Groove(In, Seed);
        Bytes B = ReadFile(Out);
        std::filesystem::remove(Out);
        return B;
    };
    const Bytes First = Run(123456);
    EXPECT_EQ(Run(123456), First);
    EXPECT_NE(Run(654321), First);
}

TEST(Groove, SongWithoutEligiblePartIsWrittenUnchanged)
{
    // Layout: format, track count, division and a foreign chunk among the
    // tracks all come through; the result is True.
    std::vector<Ev> E;
    for (int I = 0; I < 20; ++I) Notes(E, 0, 60, 40 + 4 * I, {int64_t(96 * I)}, 48);
    TrackBuilder Meta;
    Meta.Tempo(0, 500000).TimeSig(0, 4, 2).End(0);
    TempDir D;
    const std::string In = SmfBuilder()
                               .Format(1)
                               .Division(96)
                               .Track(Meta)
                               .Chunk("XFIH", {1, 2, 3})
                               .Track(TrackOfEvents(E))
                               .Write(D.File("u.mid"));
    const std::string Out = Groove(In);
    EXPECT_EQ(ReadFile(Out), ReadFile(In));
    std::filesystem::remove(Out);
}

TEST(Groove, DivisionZeroSmpteOrHugeCountsAs480)
{
    std::vector<Ev> E;
    const auto Ticks = Every(0, 1920, 16);
    Notes(E, 9, 45, 100, Ticks, 30);
    Notes(E, 9, 38, 100, Every(600, 1920, 16), 30);
    TempDir D;
    const DecodedFile Ref = GrooveDecoded(SmfBuilder().Division(480).Track(TrackOfEvents(E)).Write(D.File("r.mid")));
    for (uint16_t Div : {uint16_t(0), uint16_t(0xE250), uint16_t(30001)}) {
        const DecodedFile F = GrooveDecoded(SmfBuilder().Division(Div).Track(TrackOfEvents(E)).Write(D.File("d.mid")));
        EXPECT_EQ(F.Division, Div);
        EXPECT_EQ(F.Events, Ref.Events) << "division " << Div;
    }
}

TEST(Groove, FailureLeavesNoFile)
{
    TempDir D;
    WriteFile(D.File("x.mid"), Bytes(20, 'x'));
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 10).End(0);
    const std::string Short = SmfBuilder().DeclaredTracks(2).Track(T).Write(D.File("short.mid"));
    for (const std::string& Bad : {D.File("none.mid"), D.File("x.mid"), Short}) {
        std::string Out = "previous";
        EXPECT_FALSE(ApplicaGroove(Bad, Out)) << Bad;
        EXPECT_TRUE(Out.empty()) << Bad;  // never named, so never created
    }
}
