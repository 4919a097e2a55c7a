// The dynamics passes (peak limiter, context leveller, global gain) as
// file-to-file functions. All three follow the pipeline-named contract: the
// caller passes OutPath, the pass refuses when a file is there, writes a
// format-0 single-track file, and never deletes OutPath itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "passes/kiv_player_limitapunte.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// One channel playing a note every Step ticks (length Len) with the given
// velocities, its program and volume set first when given.
TrackBuilder Part(int Ch, int Program, const std::vector<int>& Vel, uint32_t Step = 96, uint32_t Len = 48,
                  int Volume = -1)
{
    TrackBuilder T;
    if (Program >= 0) T.Program(0, Ch, Program);
    if (Volume >= 0) T.Cc(0, Ch, 7, Volume);
    for (size_t I = 0; I < Vel.size(); ++I) T.Note(I == 0 ? 0 : Step - Len, Ch, 60 + int(I % 12), Vel[I], Len);
    return T;
}

std::vector<int> Times(size_t N, int V) { return std::vector<int>(N, V); }
std::vector<int> Join(std::vector<int> A, const std::vector<int>& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// Note-on velocities of one channel in the written file, in time order.
std::vector<int> Velocities(const DecodedFile& F, int Ch)
{
    std::vector<int> R;
    for (const Decoded& D : F.Events)
        if (D.Status == (0x90 | Ch) && D.Data.size() == 2 && D.Data[1] > 0) R.push_back(D.Data[1]);
    return R;
}

std::vector<int> Controllers(const DecodedFile& F, int Ch, int Number)
{
    std::vector<int> R;
    for (const Decoded& D : F.Events)
        if (D.Status == (0xB0 | Ch) && D.Data[0] == Number) R.push_back(D.Data[1]);
    return R;
}

using Pass = std::function<bool(const std::string& In, const std::string& Out)>;

// ---- Songs each pass changes ----

// Strings on channel 0: 24 notes at 50, then louder ones.
SmfBuilder PeakSong()
{
    SmfBuilder S;
    S.Track(Part(0, 48, Join(Times(24, 50), {100, 60})));
    return S;
}

// Five accompaniment channels a little apart, channel 4 far above them,
// 32 beats at 96 ticks per quarter note (four windows).
SmfBuilder ContextSong(uint32_t Beat = 96)
{
    SmfBuilder S;
    S.Division(uint16_t(Beat));
    const int Vel[] = {44, 46, 48, 50, 100};
    for (int Ch = 0; Ch < 5; ++Ch) S.Track(Part(Ch, -1, Times(32, Vel[Ch]), Beat, Beat / 2));
    return S;
}

// Three channels at -12.2 dB.
SmfBuilder QuietSong()
{
    SmfBuilder S;
    for (int Ch = 0; Ch < 3; ++Ch) S.Track(Part(Ch, -1, Times(24, 80)));
    return S;
}

struct PassCase {
    const char* Name;
    Pass Run;
    std::function<SmfBuilder()> Song;
};

const std::vector<PassCase>& Passes()
{
    static const std::vector<PassCase> P = {
        {"LimitaPunte", [](auto& I, auto& O) { return LimitaPunte(I, O, true, true); }, PeakSong},
        {"LivellaContesto", [](auto& I, auto& O) { return LivellaContesto(I, O, -1, 0); }, [] { return ContextSong(); }},
        {"GuadagnoGlobale", [](auto& I, auto& O) { return GuadagnoGlobale(I, O); }, QuietSong},
    };
    return P;
}

} // namespace

// ---- Level helpers ----

TEST(LevelHelpers, LevelScaleClampsToTheMidiRange)
{
    EXPECT_DOUBLE_EQ(LivelloDb(127), 0.0);
    EXPECT_DOUBLE_EQ(LivelloDb(200), 0.0);
    EXPECT_NEAR(LivelloDb(1), -84.152, 1e-3);
    EXPECT_DOUBLE_EQ(LivelloDb(0), LivelloDb(1));
    EXPECT_DOUBLE_EQ(LivelloDb(-5), LivelloDb(1));
    EXPECT_NEAR(LivelloDb(63), -12.1785, 1e-3);
}

TEST(LevelHelpers, MedianSortsInPlaceAndTakesTheUpperMiddle)
{
    std::vector<double> A = {3, 1, 2};
    EXPECT_EQ(Mediana(A, 3), 2.0);
    EXPECT_EQ(A, (std::vector<double>{1, 2, 3}));

    std::vector<double> B = {4, 1, 3, 2};
    EXPECT_EQ(Mediana(B, 4), 3.0);

    std::vector<double> C = {9, 5, 1};
    EXPECT_EQ(Mediana(C, 2), 9.0);  // only the first two are sorted
    EXPECT_EQ(C, (std::vector<double>{5, 9, 1}));

    std::vector<double> Empty;
    EXPECT_EQ(Mediana(Empty, 0), 0.0);
    EXPECT_EQ(Mediana(Empty, 5), 0.0);  // a count beyond the array reads nothing past it
    EXPECT_EQ(Mediana(A, -1), 0.0);
}

TEST(LevelHelpers, LimitedFamiliesFollowTheFlags)
{
    struct Case { int Program; bool Strings, Winds, Expected; };
    const Case Cases[] = {
        {40, true, false, true},  {55, true, false, true},   {88, true, false, true}, {95, true, false, true},
        {56, true, false, false}, {56, false, true, true},   {79, false, true, true}, {80, true, true, false},
        {39, true, true, false},  {48, false, true, false},  {0, true, true, false},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(FamigliaLimitata(C.Program, C.Strings, C.Winds), C.Expected) << C.Program;
}

// ---- What the three passes share (pipeline-named output contract) ----

TEST(DynamicsPasses, WriteOneMergedFormatZeroTrackEndingAtTheSongEnd)
{
    for (const PassCase& P : Passes()) {
        SCOPED_TRACE(P.Name);
        TempDir D;
        SmfBuilder S = P.Song();
        TrackBuilder Extra;
        Extra.Text(5, 0x01, "x").End(19995);  // the song ends at 20000, well after its last note
        S.Track(Extra);
        const std::string Out = D.File("out.mid");
        ASSERT_TRUE(P.Run(S.Write(D.File("in.mid")), Out));

        const DecodedFile F = DecodeSmfFile(Out);
        EXPECT_EQ(F.Format, 0);
        EXPECT_EQ(F.Tracks, 1);
        EXPECT_EQ(F.Division, DecodeSmfFile(D.File("in.mid")).Division);
        ASSERT_FALSE(F.Events.empty());
        EXPECT_EQ(F.Events.back(), (Decoded{0, 20000, 0xFF, {0x2F}}));
        EXPECT_EQ(std::count_if(F.Events.begin(), F.Events.end(),
                                [](const Decoded& E) { return E.Status == 0xFF && E.Data[0] == 0x2F; }),
                  1);
        EXPECT_TRUE(std::is_sorted(F.Events.begin(), F.Events.end(),
                                   [](const Decoded& A, const Decoded& B) { return A.Tick < B.Tick; }));
        EXPECT_NE(std::find(F.Events.begin(), F.Events.end(), Decoded{0, 5, 0xFF, {0x01, 'x'}}), F.Events.end());
    }
}

TEST(DynamicsPasses, RefuseAnExistingOutputAndLeaveItAlone)
{
    for (const PassCase& P : Passes()) {
        SCOPED_TRACE(P.Name);
        TempDir D;
        const std::string In = P.Song().Write(D.File("in.mid"));
        const std::string Out = D.File("out.mid");
        WriteFile(Out, {'k', 'e', 'e', 'p'});
        EXPECT_FALSE(P.Run(In, Out));
        EXPECT_EQ(ReadFile(Out), (Bytes{'k', 'e', 'e', 'p'}));
    }
}

TEST(DynamicsPasses, RejectMissingInputAndUnacceptedHeadersWithoutWriting)
{
    for (const PassCase& P : Passes()) {
        SCOPED_TRACE(P.Name);
        TempDir D;
        const std::string Out = D.File("out.mid");
        EXPECT_FALSE(P.Run(D.File("missing.mid"), Out));
        EXPECT_FALSE(std::filesystem::exists(Out));

        const std::vector<SmfBuilder> Bad = {P.Song().Format(2), P.Song().HeaderLength(7),
                                             P.Song().Division(0xE728), P.Song().TruncateTo(10)};
        for (size_t I = 0; I < Bad.size(); ++I) {
            EXPECT_FALSE(P.Run(Bad[I].Write(D.File("bad" + std::to_string(I) + ".mid")), Out)) << I;
            EXPECT_FALSE(std::filesystem::exists(Out)) << I;
        }
    }
}

// ---- Peak limiter ----

TEST(PeakLimiter, LowersNotesAboveTheChannelCeilingByAtMostSixDb)
{
    TempDir D;
    // 24 notes at 50 set the ceiling 1.5 dB above their level; then a note
    // 10 dB over it, one just over it, an expression rise under a loud note
    // (its level passes the ceiling), and a note under the ceiling.
    TrackBuilder T;
    T.Program(0, 0, 48);
    for (int I = 0; I < 24; ++I) T.Note(I == 0 ? 0 : 48, 0, 60, 50, 48);
    T.Note(48, 0, 60, 100, 48).Note(48, 0, 60, 60, 48).Cc(0, 0, 11, 127).Note(48, 0, 60, 50, 48).Note(48, 0, 60, 55, 48);
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(LimitaPunte(SmfBuilder().Track(T).Write(D.File("in.mid")), Out, true, false));

    const DecodedFile F = DecodeSmfFile(Out);
    // 100 is cut by 6 dB only; 60 comes down to the ceiling; 55 rounds back to 55.
    EXPECT_EQ(Velocities(F, 0), Join(Times(24, 50), {71, 55, 50, 55}));
    // The expression after the lowered 60 (now 55) sits 0.16 dB too high.
    EXPECT_EQ(Controllers(F, 0, 11), (std::vector<int>{126}));
}

TEST(PeakLimiter, TreatsOnlyTheFlaggedFamilies)
{
    // The same peaky part on strings, a trumpet, a piano and on the drum
    // channel (programmed as strings).
    const auto Song = [](TempDir& D) {
        const std::vector<int> V = Join(Times(24, 50), {100});
        return SmfBuilder()
            .Track(Part(0, 48, V))
            .Track(Part(1, 56, V))
            .Track(Part(2, 0, V))
            .Track(Part(9, 48, V))
            .Write(D.File("in.mid"));
    };
    struct Case { bool Strings, Winds; bool Ch0, Ch1; };
    const Case Cases[] = {{true, false, true, false}, {false, true, false, true}, {true, true, true, true}};
    for (const Case& C : Cases) {
        TempDir D;
        const std::string Out = D.File("out.mid");
        ASSERT_TRUE(LimitaPunte(Song(D), Out, C.Strings, C.Winds));
        const DecodedFile F = DecodeSmfFile(Out);
        EXPECT_EQ(Velocities(F, 0).back(), C.Ch0 ? 71 : 100);
        EXPECT_EQ(Velocities(F, 1).back(), C.Ch1 ? 71 : 100);
        EXPECT_EQ(Velocities(F, 2).back(), 100);
        EXPECT_EQ(Velocities(F, 9).back(), 100);
    }
    TempDir D;
    EXPECT_FALSE(LimitaPunte(Song(D), D.File("out.mid"), false, false));
    EXPECT_FALSE(std::filesystem::exists(D.File("out.mid")));
}

TEST(PeakLimiter, PadLoweringAloneIsAChange)
{
    TempDir D;
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(LimitaPunte(SmfBuilder().Track(Part(1, 89, {100, 1, 127})).Write(D.File("in.mid")), Out, true, false));
    EXPECT_EQ(Velocities(DecodeSmfFile(Out), 1), (std::vector<int>{77, 1, 98}));

    // Pads are a strings-family matter: with winds only they stay.
    EXPECT_FALSE(LimitaPunte(D.File("in.mid"), D.File("out2.mid"), false, true));
}

TEST(PeakLimiter, NeedsTwentyFourSamplesForACeiling)
{
    TempDir D;
    // 22 notes at 50 and one loud: 23 samples, no ceiling, nothing changed.
    const std::string In = SmfBuilder().Track(Part(0, 48, Join(Times(22, 50), {100}))).Write(D.File("in.mid"));
    EXPECT_FALSE(LimitaPunte(In, D.File("out.mid"), true, true));
    EXPECT_FALSE(std::filesystem::exists(D.File("out.mid")));
}

TEST(PeakLimiter, FollowsAProgramSetInAnotherTrack)
{
    TempDir D;
    // Track 0 holds the notes of channel 0, track 1 its program: in time
    // order the notes are strings from the start.
    TrackBuilder Setup;
    Setup.Program(0, 0, 48);
    const std::string In = SmfBuilder()
                               .Track(Part(0, -1, Join(Times(24, 50), {100})))
                               .Track(Setup)
                               .Write(D.File("in.mid"));
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(LimitaPunte(In, Out, true, false));
    EXPECT_EQ(Velocities(DecodeSmfFile(Out), 0).back(), 71);
}

// ---- Context leveller ----

TEST(ContextLeveller, LowersTheChannelStandingOutAndNoOneElse)
{
    TempDir D;
    SmfBuilder S = ContextSong();
    // Loud parts that are never lowered: the melody (5), a masked channel
    // (6), a bass (7) and the drums (9).
    S.Track(Part(5, -1, Times(32, 120))).Track(Part(6, -1, Times(32, 120)));
    S.Track(Part(7, 33, Times(32, 120))).Track(Part(9, -1, Times(32, 120)));
    // A note of channel 4 under expression 29 is not measured but is lowered.
    TrackBuilder Soft;
    Soft.Cc(1200, 4, 11, 29).Note(0, 4, 40, 100, 10).Cc(0, 4, 11, 127);
    S.Track(Soft);
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(LivellaContesto(S.Write(D.File("in.mid")), Out, 5, 1u << 6));

    const DecodedFile F = DecodeSmfFile(Out);
    EXPECT_EQ(Velocities(F, 4), Times(33, 71));  // cut by 6 dB in every window
    const int Kept[] = {44, 46, 48, 50};
    for (int Ch = 0; Ch < 4; ++Ch) EXPECT_EQ(Velocities(F, Ch), Times(32, Kept[Ch])) << Ch;
    for (int Ch : {5, 6, 7, 9}) EXPECT_EQ(Velocities(F, Ch), Times(32, 120)) << Ch;
}

TEST(ContextLeveller, LeavesSongsItMustNotChange)
{
    struct Case { const char* Why; SmfBuilder Song; int32_t Melody; uint16_t Mask; };
    SmfBuilder Uneven;
    const int Vel[] = {30, 40, 50, 60, 100};
    for (int Ch = 0; Ch < 5; ++Ch) Uneven.Division(96).Track(Part(Ch, -1, Times(32, Vel[Ch])));
    SmfBuilder Short;
    for (int Ch = 0; Ch < 5; ++Ch) Short.Division(96).Track(Part(Ch, -1, Times(7, Ch == 4 ? 100 : 48)));
    const std::vector<Case> Cases = {
        {"quartiles 3 dB or more apart", Uneven, -1, 0},
        {"seven beats, shorter than a window", Short, -1, 0},
        {"the loud channel is the melody", ContextSong(), 4, 0},
        {"the loud channel is masked", ContextSong(), -1, 1u << 4},
    };
    for (const Case& C : Cases) {
        TempDir D;
        EXPECT_FALSE(LivellaContesto(C.Song.Write(D.File("in.mid")), D.File("out.mid"), C.Melody, C.Mask)) << C.Why;
        EXPECT_FALSE(std::filesystem::exists(D.File("out.mid"))) << C.Why;
    }
}

TEST(ContextLeveller, DivisionZeroCountsAs480)
{
    TempDir D;
    // Laid out at 480 ticks per beat; read with 0 the windows would be 1 tick.
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(LivellaContesto(ContextSong(480).Division(0).Write(D.File("in.mid")), Out, -1, 0));
    const DecodedFile F = DecodeSmfFile(Out);
    EXPECT_EQ(F.Division, 0);
    EXPECT_EQ(Velocities(F, 4), Times(32, 71));
}

TEST(ContextLeveller, SoundEffectsAreHeldUnderTheEnsembleWindowByWindow)
{
    TempDir D;
    SmfBuilder S;
    S.Division(96);
    const int Vel[] = {44, 46, 48, 50};
    for (int Ch = 0; Ch < 4; ++Ch) S.Track(Part(Ch, -1, Times(32, Vel[Ch])));
    // Effects quiet in windows 0, 2 and 3, loud in window 1.
    S.Track(Part(5, 125, Join(Join(Times(8, 10), Times(8, 100)), Times(16, 10))));
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(LivellaContesto(S.Write(D.File("in.mid")), Out, -1, 0));

    // Cut by the full 12 dB in their window only: no smoothing into the
    // neighbouring windows.
    EXPECT_EQ(Velocities(DecodeSmfFile(Out), 5), Join(Join(Times(8, 10), Times(8, 50)), Times(16, 10)));
}

TEST(ContextLeveller, SoundEffectsComeDownToThreeDbUnderTheEnsemble)
{
    TempDir D;
    SmfBuilder S;
    S.Division(96);
    const int Vel[] = {44, 46, 48, 50};  // the ensemble's reference: -19.1 dB
    for (int Ch = 0; Ch < 4; ++Ch) S.Track(Part(Ch, -1, Times(32, Vel[Ch])));
    // Effects, window by window: 0.4 dB under reference - 3, then 0.7, 5.5
    // and 11.2 dB over it, all inside the 12 dB a cut may take.
    S.Track(Part(5, 125, Join(Join(Times(8, 44), Times(8, 47)), Join(Times(8, 62), Times(8, 86)))));
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(LivellaContesto(S.Write(D.File("in.mid")), Out, -1, 0));
    // Every effect over the line lands on it (velocity 45), each in its own window.
    EXPECT_EQ(Velocities(DecodeSmfFile(Out), 5), Join(Times(8, 44), Times(24, 45)));
}

TEST(ContextLeveller, FollowsAProgramSetInAnotherTrack)
{
    TempDir D;
    // Channel 4 plays as loud as the others, but a later track gives it a
    // program that sounds 7.9 dB louder from the start.
    SmfBuilder S;
    S.Division(96);
    const int Vel[] = {44, 46, 48, 50, 48};
    for (int Ch = 0; Ch < 5; ++Ch) S.Track(Part(Ch, -1, Times(32, Vel[Ch])));
    TrackBuilder Setup;
    Setup.Program(0, 4, 73);
    S.Track(Setup);
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(LivellaContesto(S.Write(D.File("in.mid")), Out, -1, 0));
    EXPECT_EQ(Velocities(DecodeSmfFile(Out), 4), Times(32, 34));
}

// ---- Global gain ----

TEST(GlobalGain, RaisesThroughTheVolumeFirstThenTheVelocities)
{
    TempDir D;
    // Channels 0 and 2 at volume 100, channel 1 already at 127; medians
    // -12.2 dB: 2.18 dB of gain.
    TrackBuilder Ch2 = Part(2, -1, Times(24, 80));
    Ch2.Cc(10, 2, 7, 0);  // a volume of 0 stays 0
    TrackBuilder Drums = Part(9, -1, Times(4, 50));
    const std::string In = SmfBuilder()
                               .Track(Part(0, -1, Times(24, 80)))
                               .Track(Part(1, -1, Times(24, 80), 96, 48, 127))
                               .Track(Ch2)
                               .Track(Drums)
                               .Write(D.File("in.mid"));
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(GuadagnoGlobale(In, Out));

    const DecodedFile F = DecodeSmfFile(Out);
    EXPECT_EQ(Velocities(F, 0), Times(24, 80));
    EXPECT_EQ(Velocities(F, 1), Times(24, 91));  // no room in the volume
    EXPECT_EQ(Velocities(F, 2), Times(24, 80));
    EXPECT_EQ(Velocities(F, 9), Times(4, 50));   // not measured, raised by its own factors
    EXPECT_EQ(Controllers(F, 0, 7), (std::vector<int>{113}));
    EXPECT_EQ(Controllers(F, 1, 7), (std::vector<int>{127}));  // the song's own start volume
    EXPECT_EQ(Controllers(F, 2, 7), (std::vector<int>{113, 0}));
    EXPECT_EQ(Controllers(F, 9, 7), (std::vector<int>{113}));
    // The added volumes come first at tick 0.
    for (size_t I = 0; I < 3; ++I) EXPECT_EQ(F.Events[I].Status & 0xF0, 0xB0) << I;
}

TEST(GlobalGain, SixDbAtMostAndVelocitiesStopAt127)
{
    TempDir D;
    const std::string In = SmfBuilder()
                               .Track(Part(0, -1, Join(Times(24, 20), {120})))
                               .Track(Part(1, -1, Times(24, 20), 96, 48, 127))
                               .Track(Part(2, -1, Times(24, 20)))
                               .Write(D.File("in.mid"));
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(GuadagnoGlobale(In, Out));
    const DecodedFile F = DecodeSmfFile(Out);
    // Volume 100 takes 1.27 of the 1.4125, velocities the remaining 1.112.
    EXPECT_EQ(Controllers(F, 0, 7), (std::vector<int>{127}));
    EXPECT_EQ(Velocities(F, 0), Join(Times(24, 22), {127}));
    EXPECT_EQ(Velocities(F, 1), Times(24, 28));
}

TEST(GlobalGain, StartVolumesFollowAResetAtTheStart)
{
    TempDir D;
    // A GM reset at tick 0 in the last track, and a start volume of channel 1
    // before it in an earlier track.
    TrackBuilder Reset;
    Reset.SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    const std::string In = SmfBuilder()
                               .Track(Part(0, -1, Times(24, 80)))
                               .Track(Part(1, -1, Times(24, 80), 96, 48, 60))
                               .Track(Part(2, -1, Times(24, 80)))
                               .Track(Reset)
                               .Write(D.File("in.mid"));
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(GuadagnoGlobale(In, Out));
    const DecodedFile F = DecodeSmfFile(Out);
    const auto Where = [&](const Decoded& E) { return std::find(F.Events.begin(), F.Events.end(), E) - F.Events.begin(); };
    const auto SysEx = Where(Decoded{0, 0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}});
    ASSERT_LT(SysEx, std::ptrdiff_t(F.Events.size()));
    for (int Ch : {0, 2}) {
        const auto Added = Where(Decoded{0, 0, uint8_t(0xB0 | Ch), {7, 113}});
        ASSERT_LT(Added, std::ptrdiff_t(F.Events.size())) << Ch;
        EXPECT_GT(Added, SysEx) << Ch;
    }
    // Channel 1's own start volume is kept, scaled, and not overridden.
    EXPECT_EQ(Controllers(F, 1, 7), (std::vector<int>{68}));
}

TEST(GlobalGain, LeavesSongsThatAreLoudEnoughOrTooThin)
{
    // Loud: three channels at -4.2 dB.
    SmfBuilder Loud;
    for (int Ch = 0; Ch < 3; ++Ch) Loud.Track(Part(Ch, -1, Times(24, 127)));
    // Quiet median, but the loudest tenth already at 0 dB.
    SmfBuilder Peaks;
    for (int Ch = 0; Ch < 3; ++Ch) Peaks.Track(Part(Ch, -1, Join(Times(20, 50), Times(8, 127)), 96, 48, 127));
    // Quiet, but only two channels with 24 measured notes (the third has 23).
    SmfBuilder Thin;
    Thin.Track(Part(0, -1, Times(24, 20))).Track(Part(1, -1, Times(24, 20))).Track(Part(2, -1, Times(23, 20)));
    // The drums do not count.
    SmfBuilder Drums;
    Drums.Track(Part(0, -1, Times(24, 20))).Track(Part(1, -1, Times(24, 20))).Track(Part(9, -1, Times(48, 20)));

    const std::pair<const char*, SmfBuilder> Cases[] = {
        {"loud", Loud}, {"peaks", Peaks}, {"two channels", Thin}, {"drums", Drums}};
    for (const auto& [Why, Song] : Cases) {
        TempDir D;
        EXPECT_FALSE(GuadagnoGlobale(Song.Write(D.File("in.mid")), D.File("out.mid"))) << Why;
        EXPECT_FALSE(std::filesystem::exists(D.File("out.mid"))) << Why;
    }
}

TEST(GlobalGain, TheLoudestTenthIsRaisedNoFurtherThanMinusOneDb)
{
    // Three channels at full volume: 27 of their 30 notes at 30 give a median
    // of -25.8 dB (6 dB wanted); the other three, the loudest tenth, the p90.
    struct Case { int Loud; bool Raised; int Quiet, LoudAfter; };
    const Case Cases[] = {
        {80, true, 42, 113},   // -8.0 dB: the whole 6 dB fit under -1 dB
        {100, true, 36, 120},  // -4.2 dB: raised by 3.2 dB, to -1 dB
        {110, true, 33, 120},  // -2.5 dB: raised by 1.5 dB, to -1 dB
        {117, false, 30, 117}, // -1.4 dB: 0.4 dB of room is too little
    };
    for (const Case& C : Cases) {
        TempDir D;
        SmfBuilder S;
        for (int Ch = 0; Ch < 3; ++Ch) S.Track(Part(Ch, -1, Join(Times(27, 30), Times(3, C.Loud)), 96, 48, 127));
        const std::string Out = D.File("out.mid");
        ASSERT_EQ(GuadagnoGlobale(S.Write(D.File("in.mid")), Out), C.Raised) << C.Loud;
        if (!C.Raised) continue;
        const DecodedFile F = DecodeSmfFile(Out);
        for (int Ch = 0; Ch < 3; ++Ch) {
            EXPECT_EQ(Velocities(F, Ch), Join(Times(27, C.Quiet), Times(3, C.LoudAfter))) << C.Loud << " ch " << Ch;
            EXPECT_EQ(Controllers(F, Ch, 7), (std::vector<int>{127})) << C.Loud << " ch " << Ch;
        }
    }
}
