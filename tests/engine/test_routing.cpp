/*
 * Renders small songs built in a temporary directory through the engine, offline, and judges from
 * the samples which synthesizer, drum kit and gain each channel was played with. Rendi makes one
 * render with a fresh engine and driver. The tests then compare loudness over time windows, or two
 * renders sample by sample with ScartoRelativo. The tests that read or change the engine after
 * Play build their own engine and driver instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/kiv_player_fluidsynth.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

using test::SmfBuilder;
using test::TOfflineDriver;
using test::TrackBuilder;

const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct TResa {
    std::vector<float> L, R;
};

// A test names just the fields it changes. DrumKit -1 forces no kit, and reverb is on unless
// switched off.
struct TImpostazioni {
    bool DryDrums = false;
    bool Double = false;
    int DrumKit = -1;
    bool Reverb = true;
};

// Plays Song offline for Seconds with the sound chain off.
TResa Rendi(const std::string& Song, const TImpostazioni& I, double Seconds)
{
    // Declared before the engine, so destroyed after it: the engine holds this driver's address.
    TOfflineDriver Out;
    TFluidSynthEngine E;
    E.UscitaEsterna = &Out;
    E.DryDrums = I.DryDrums;
    E.DoubleMelodic = I.Double;
    E.SetDrumKit(I.DrumKit);
    // The settings above go in before Play. EXPECT is used because ASSERT cannot return from a
    // function that yields a value.
    EXPECT_TRUE(E.Play(Song, KSoundFont, 0, I.Reverb, false)) << E.LastError;
    // A mode asked for but not started would make the comparisons meaningless, so both flags are
    // checked on every render.
    EXPECT_EQ(E.DryDrumsActive, I.DryDrums);
    EXPECT_EQ(E.DoublingActive, I.Double);
    Out.RenderSecondi(Seconds);
    return {Out.Left(), Out.Right()};
}

// Seconds to a sample index at 44100 Hz, cut to a whole number: 1.5 gives 66150.
int64_t At(double S) { return static_cast<int64_t>(S * 44100.0); }

// Largest sample of A - G * B, over the peak of A.
double ScartoRelativo(const TResa& A, const TResa& B, double G)
{
    // One peak and one largest difference serve both channels. With a peak of 0.5 and a largest
    // difference of 0.1 the result is 0.2.
    double D = 0, P = 0;
    // Samples past the end of the shorter render are ignored.
    const size_t N = std::min(A.L.size(), B.L.size());
    for (size_t I = 0; I < N; ++I) {
        D = std::max({D, double(std::fabs(A.L[I] - G * B.L[I])), double(std::fabs(A.R[I] - G * B.R[I]))});
        P = std::max({P, double(std::fabs(A.L[I])), double(std::fabs(A.R[I]))});
    }
    // A silent A gives 1.0, so silence cannot pass for a match.
    return P > 0 ? D / P : 1.0;
}

TEST(EventRouting, DrumsOnTheirOwnSynthesizerCarryNoReverbTail)
{
    // One short loud hit at the start, with the reverb send full, then
    // silence: on channel 10, and on a piano channel.
    test::TempDir Dir;
    auto Song = [&](int Ch, int Key, const char* Name) {
        TrackBuilder T;
        // The second note, at velocity 1, keeps the song running while the tail of the first is
        // measured.
        T.Tempo(0, 500000).Cc(0, Ch, 91, 127).Note(0, Ch, Key, 127, 60).Note(1900, Ch, Key, 1, 10).End(0);
        return SmfBuilder().Format(0).Track(T).Write(Dir.File(Name));
    };
    // Channels count from 0, so 9 is MIDI channel 10.
    const std::string Drums = Song(9, 38, "drums.mid");
    const std::string Piano = Song(0, 72, "piano.mid");
    auto Tail = [](const TResa& R) { return test::Rms(R.L, R.R, At(0.3), At(0.9)); };
    auto Body = [](const TResa& R) { return test::Rms(R.L, R.R, 0, At(0.1)); };

    const TResa DryDrums = Rendi(Drums, {.DryDrums = true}, 2.0);
    const TResa WetDrums = Rendi(Drums, {.DryDrums = false}, 2.0);
    const TResa DryPiano = Rendi(Piano, {.DryDrums = true}, 2.0);
    // The control render: it shows how much of the late window is the drum sample's own decay and
    // not reverb.
    const TResa NoReverb = Rendi(Drums, {.DryDrums = false, .Reverb = false}, 2.0);
    // Comes first because a silent render would meet the upper limits on the tail below.
    ASSERT_GT(Body(DryDrums), 0.01) << "the drums are heard";
    EXPECT_GT(Tail(WetDrums), 1e-4) << "through the main synthesizer the hit has its reverb";
    EXPECT_LT(Tail(NoReverb), Tail(WetDrums) * 0.05) << "that tail is the reverb";
    EXPECT_LT(Tail(DryDrums), Tail(WetDrums) * 0.05);
    EXPECT_GT(Tail(DryPiano), 1e-4) << "melodic channels keep their reverb";
}

TEST(EventRouting, AForcedDrumKitIsTheKitHeard)
{
    test::TempDir Dir;
    auto Song = [&](int Kit, const char* Name) {
        TrackBuilder T;
        T.Tempo(0, 500000).Program(0, 9, Kit);
        for (int I = 0; I < 4; ++I) T.Note(I == 0 ? 0 : 120, 9, 36, 120, 120).Note(0, 9, 38, 110, 120);
        T.End(0);
        return SmfBuilder().Format(0).Track(T).Write(Dir.File(Name));
    };
    const std::string Standard = Song(0, "standard.mid");
    const std::string Tr808 = Song(25, "tr808.mid");
    // The forced kit must reach whichever synthesizer plays the drums, so both routes are tried.
    for (const bool Dry : {false, true}) {
        const TResa Own = Rendi(Standard, {.DryDrums = Dry}, 1.5);
        const TResa Forced = Rendi(Standard, {.DryDrums = Dry, .DrumKit = 25}, 1.5);
        const TResa Chosen = Rendi(Tr808, {.DryDrums = Dry}, 1.5);
        EXPECT_LT(ScartoRelativo(Forced, Chosen, 1.0), 1e-3) << Dry << ": the forced kit sounds as the song's own 25";
        // Shows that the two kits really differ; otherwise the match above would prove nothing.
        EXPECT_GT(ScartoRelativo(Forced, Own, 1.0), 0.3) << Dry << ": and not as the song's kit";
    }
}

TEST(EventRouting, AForcedKitRecordsTheSongsChoiceAndGivesItBack)
{
    test::TempDir Dir;
    TrackBuilder T;
    T.Tempo(0, 500000).Program(0, 9, 32).Note(0, 9, 38, 110, 120).Note(2000, 9, 38, 110, 120).End(0);
    const std::string Song = SmfBuilder().Format(0).Track(T).Write(Dir.File("kit.mid"));
    TOfflineDriver Out;
    TFluidSynthEngine E;
    E.UscitaEsterna = &Out;
    E.SetDrumKit(25);
    ASSERT_TRUE(E.Play(Song, KSoundFont, 0, false, false)) << E.LastError;
    // The song's program change is met during playback, so some audio must be rendered before the
    // recorded program is read.
    ASSERT_TRUE(Out.RenderSecondi(0.5));
    // The song's 32 is remembered although 25 is forced.
    EXPECT_EQ(E.LastDrumProgram, 32);
    EXPECT_EQ(E.DrumKit, 25);
    E.SetDrumKit(-1);
    // The stored kit stays within -1 to 127: 200 becomes 127, and -5 below becomes -1.
    E.SetDrumKit(200);
    EXPECT_EQ(E.DrumKit, 127);
    E.SetDrumKit(-5);
    EXPECT_EQ(E.DrumKit, -1);
}

TEST(EventRouting, DoublingChangesOnlyTheDoubledChannels)
{
    // Strings on channel 2 (doubled), piano on channel 1 (no rule): the
    // whole song and each part alone.
    test::Ambiente InLine("KIV_NOPAR", "1");  // the same render every time
    test::TempDir Dir;
    auto Song = [&](bool Strings, bool Piano, const char* Name) {
        TrackBuilder T;
        T.Tempo(0, 500000).Program(0, 0, 0).Program(0, 1, 48);
        for (int I = 0; I < 4; ++I) {
            if (Strings) T.NoteOn(0, 1, 55 + I, 90);
            if (Piano) T.NoteOn(0, 0, 72 + I, 100);
            // Both note-offs are written even when a part is left out. The first carries the 400
            // ticks of each step, so both songs keep the same timing.
            T.NoteOff(400, 1, 55 + I).NoteOff(0, 0, 72 + I);
        }
        T.End(0);
        return SmfBuilder().Format(0).Track(T).Write(Dir.File(Name));
    };
    const std::string PianoOnly = Song(false, true, "piano.mid");
    const std::string StringsOnly = Song(true, false, "strings.mid");
    // The main synthesizer plays at gain 0.63 with doubling, 0.7 without.
    const double G = 0.63 / 0.7;

    const TResa PianoDbl = Rendi(PianoOnly, {.Double = true}, 2.0);
    const TResa PianoPlain = Rendi(PianoOnly, {}, 2.0);
    EXPECT_GT(test::Rms(PianoPlain.L, PianoPlain.R, 0, At(1.5)), 0.01);
    // G is 0.9. Without that scaling an unchanged channel would already differ by 0.1 / 0.9, about
    // 0.11.
    EXPECT_LT(ScartoRelativo(PianoDbl, PianoPlain, G), 1e-3) << "an undoubled channel sounds the same";

    const TResa StringsDbl = Rendi(StringsOnly, {.Double = true}, 2.0);
    const TResa StringsPlain = Rendi(StringsOnly, {}, 2.0);
    EXPECT_GT(ScartoRelativo(StringsDbl, StringsPlain, G), 0.2) << "the doubled channel has its second part";
}

TEST(EventRouting, BalanceGainsBecomeTheChannelsAttenuation)
{
    test::TempDir Dir;
    TrackBuilder T;
    T.Tempo(0, 500000).Program(0, 0, 0);
    for (int I = 0; I < 4; ++I) T.Note(0, 0, 60 + I, 100, 200);
    T.End(0);
    const std::string Song = SmfBuilder().Format(0).Track(T).Write(Dir.File("bal.mid"));
    auto Level = [&](double GainDb) {
        TOfflineDriver Out;
        TFluidSynthEngine E;
        E.UscitaEsterna = &Out;
        E.SetDrumKit(0);  // hooks the playback callback
        EXPECT_TRUE(E.Play(Song, KSoundFont, 0, false, false)) << E.LastError;
        // Set after Play but before rendering, so the whole measured second has the gain. Index 0
        // is the channel the song plays on.
        E.BalanceGains[0] = GainDb;
        E.BalanceActive = true;
        Out.RenderSecondi(1.0);
        return test::Rms(Out.Left(), Out.Right(), 0, At(1.0));
    };
    // The reference also runs with the balance active, at 0 dB, so the gain is the one difference
    // between the renders.
    const double Plain = Level(0.0);
    ASSERT_GT(Plain, 0.005);
    // -12 dB is a ratio of about 0.251, so results from about 0.201 to 0.301 pass.
    EXPECT_NEAR(Level(-12.0) / Plain, std::pow(10.0, -12.0 / 20.0), 0.05);
}

} // namespace
} // namespace kiv
