// The instrument-family pass as a file-to-file function: it names its own
// output ("fiati_", second pattern), writes it whether or not anything
// changed, and leaves no file when it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "model/kiv_player_profilofamiglia.h"
#include "passes/famiglie/kiv_player_famiglie.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

using Ev = AbsEvent;

void Nota(std::vector<Ev>& V, int64_t Tick, int Ch, int Key, int64_t Len)
{
    V.push_back({Tick, uint8_t(0x90 | Ch), uint8_t(Key), 100});
    V.push_back({Tick + Len, uint8_t(0x80 | Ch), uint8_t(Key), 0});
}

void Bend(std::vector<Ev>& V, int64_t Tick, int Ch, int Value)
{
    V.push_back({Tick, uint8_t(0xE0 | Ch), uint8_t(Value & 0x7F), uint8_t(Value >> 7)});
}

std::vector<Decoded> Canale(const DecodedFile& F, int Ch, uint8_t Kind = 0)
{
    std::vector<Decoded> R;
    for (const Decoded& D : F.Events)
        if (D.Status < 0xF0 && (D.Status & 0x0F) == Ch && (Kind == 0 || (D.Status & 0xF0) == Kind)) R.push_back(D);
    return R;
}

struct SenzaTracceGlobali {
    ~SenzaTracceGlobali() { RilasciaTracceGlobali(); }
};

} // namespace

TEST(FamilyPass, ASongOfSeveralTracksIsCorrectedByEachChannelsFamily)
{
    SenzaTracceGlobali G;
    TempDir D;
    // Track 0: 120 bpm, then 240 bpm from tick 1920.
    TrackBuilder Tempi;
    Tempi.Tempo(0, 500000).Tempo(1920, 250000).End(0);

    // Track 1: a clean guitar (27, channel 0) bends a semitone and back over
    // 400 ticks twice: 417 ms at 120 bpm stays, 208 ms at 240 bpm is a flick.
    // A steel guitar (25, channel 1) plays the sus4 chord C F G at 3000.
    std::vector<Ev> Chitarre = {{0, 0xC0, 27, 0}, {0, 0xC1, 25, 0}};
    Nota(Chitarre, 0, 0, 64, 960);
    Bend(Chitarre, 100, 0, 8192 + 4096);
    Bend(Chitarre, 500, 0, 8192);
    Nota(Chitarre, 2400, 0, 64, 960);
    Bend(Chitarre, 2500, 0, 8192 + 4096);
    Bend(Chitarre, 2900, 0, 8192);
    for (int K : {60, 65, 67}) Nota(Chitarre, 4000, 1, K, 480);

    // Track 2: the piano (channel 2) sounds E with the chord; channel 3 gets
    // its only program, pizzicato strings (45), at tick 1000; drums on
    // channel 10 with a program 45 too.
    std::vector<Ev> Altri = {{0, 0xC2, 0, 0}, {1000, 0xC3, 45, 0}, {0, 0xC9, 45, 0}};
    Nota(Altri, 4000, 2, 64, 480);
    Nota(Altri, 1000, 3, 72, 240);
    for (int I = 0; I < 8; ++I) Nota(Altri, 240 * I, 9, 36 + I % 3, 10);
    Bend(Altri, 500, 9, 8192 + 3000);
    Altri.push_back({700, 0xB9, 64, 127});

    const std::string In =
        SmfBuilder().Track(Tempi).Track(TrackOfEvents(Chitarre)).Track(TrackOfEvents(Altri)).Write(D.File("band.mid"));
    const DecodedFile Prima = DecodeSmfFile(In);
    const DecodedFile F = DecodeOwnOutput(&CorreggiFamiglie, In, "fiati_");

    EXPECT_EQ(F.Format, 1);
    EXPECT_EQ(F.Tracks, 3);
    EXPECT_EQ(F.Division, 480);

    // The flick after the tempo change is gone, the slow bend stays.
    std::vector<int64_t> BendTicks;
    for (const Decoded& E : Canale(F, 0, 0xE0)) BendTicks.push_back(E.Tick);
    EXPECT_EQ(BendTicks, (std::vector<int64_t>{100, 500}));

    // The sus4 chord takes the piano's third from the other track.
    std::vector<int> Accordo;
    for (const Decoded& E : Canale(F, 1, 0x90)) Accordo.push_back(E.Data[0]);
    std::sort(Accordo.begin(), Accordo.end());
    EXPECT_EQ(Accordo, (std::vector<int>{60, 64, 67}));

    // Pizzicato becomes the harp; the drums keep everything, their 45 too.
    EXPECT_EQ(Canale(F, 3, 0xC0), (std::vector<Decoded>{{2, 1000, 0xC3, {46}}}));
    EXPECT_EQ(Canale(F, 9), Canale(Prima, 9));
    // The tempo track is copied.
    std::vector<Decoded> T0, P0;
    for (const Decoded& E : F.Events)
        if (E.Track == 0) T0.push_back(E);
    for (const Decoded& E : Prima.Events)
        if (E.Track == 0) P0.push_back(E);
    EXPECT_EQ(T0, P0);
}

TEST(FamilyPass, WritesTheFileAlsoWhenNothingChangesAndFailsCleanlyOnBadInput)
{
    TempDir D;
    // A drum track alone: nothing to correct, the file is written all the same.
    TrackBuilder Drums;
    Drums.Note(0, 9, 36, 100, 10).Note(230, 9, 38, 100, 10).End(0);
    const std::string In = SmfBuilder().Track(Drums).Write(D.File("drums.mid"));
    const DecodedFile F = DecodeOwnOutput(&CorreggiFamiglie, In, "fiati_");
    EXPECT_EQ(F.Events, DecodeSmfFile(In).Events);

    // No tracks at all: the header alone.
    const std::string Empty = SmfBuilder().DeclaredTracks(0).Write(D.File("empty.mid"));
    std::string Out;
    ASSERT_TRUE(CorreggiFamiglie(Empty, Out));
    EXPECT_EQ(ReadFile(Out), ReadFile(Empty));
    std::filesystem::remove(Out);

    // An SMPTE division is written back as it was.
    const std::string Smpte = SmfBuilder().Division(0xE728).Track(Drums).Write(D.File("smpte.mid"));
    EXPECT_EQ(DecodeOwnOutput(&CorreggiFamiglie, Smpte, "fiati_").Division, 0xE728);

    const size_t Before = TempFilesWithPrefix("fiati_").size();
    for (const std::string& Bad : {D.File("missing.mid"), D.File("text.mid"), D.File("short.mid")}) {
        if (Bad == D.File("text.mid")) WriteFile(Bad, Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 1, 0xE0});
        if (Bad == D.File("short.mid")) SmfBuilder().Track(Drums).DeclaredTracks(2).Write(Bad);
        std::string O;
        EXPECT_FALSE(CorreggiFamiglie(Bad, O)) << Bad;
    }
    EXPECT_EQ(TempFilesWithPrefix("fiati_").size(), Before);
}
