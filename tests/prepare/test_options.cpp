/*
 * Checks how the player's stored options become the settings of the MIDI preparation step, when
 * that step has any work to do, and how the random generator is seeded. DefaultPlayerOptions
 * supplies a full option set, OpzioniMidiFix turns it and two channel choices into a
 * TOpzioniMidiFix, and MidiFixNecessario answers from that whether a prepared file is needed. The
 * seeding tests are separate: SemeCasuale sets a generator state shared by SemeRandom and Random,
 * so each test seeds before it reads or draws.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "model/kiv_player_random.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/prepare/kiv_test_opzioni.h"

namespace kiv {
namespace {

TEST(PlayerOptions, DefaultsFollowTheOptionsTable)
{
    const TPlayerOptions O = DefaultPlayerOptions();
    EXPECT_TRUE(O.MidiCleanup);
    EXPECT_TRUE(O.ChoirToStrings);
    EXPECT_EQ(O.GuitarLevel, 5);
    EXPECT_TRUE(O.WarnInstrumentRange);
    EXPECT_FALSE(O.StereoWiden);
    EXPECT_TRUE(O.Presence);
    EXPECT_FALSE(O.MixGlue);
    EXPECT_EQ(O.MidiStyle, 0);
    EXPECT_TRUE(O.MidiRearrange);
    EXPECT_FALSE(O.MidiKeepInstr);
    EXPECT_FALSE(O.MidiRitocco);
    EXPECT_FALSE(O.DoubleMelodic);
    EXPECT_TRUE(O.WindBreath);
    EXPECT_FALSE(O.TubeWarmth);
    EXPECT_TRUE(O.ReverbIr.empty());
    // An empty device name selects the internal synthesizer, which the choir replacement depends
    // on.
    EXPECT_TRUE(O.MidiOutDevice.empty());
    EXPECT_EQ(O.DrumKit, -1);
    EXPECT_TRUE(O.DryDrums);
}

// Guide and Accompaniment count channels from 1, with 0 for no choice; Mask and GuideChannel count
// them from 0, with -1 for no guide.
struct BarCase {
    int32_t Guide, Accompaniment;
    uint16_t Mask;
    int32_t GuideChannel;
};

TEST(OpzioniMidiFix, MuteBarsGiveMaskAndGuideChannel)
{
    const BarCase Cases[] = {
        {0, 0, 0x0000, -1},   // nothing chosen
        {4, 4, 0x0008, 3},    // both on one channel
        {17, -1, 0x0000, -1}, // out of range names nothing
        {-1, 17, 0x0000, -1},
        {1, 16, 0x8001, 0},
        {16, 0, 0x8000, 15},
        {0, 3, 0x0004, -1},   // accompaniment alone chooses no guide
    };
    // Channel n sets bit n - 1: guide 1 and accompaniment 16 give 0x0001 | 0x8000 = 0x8001 and
    // guide channel 0. When both name channel 4 the bit is simply shared, 0x0008.
    for (const BarCase& K : Cases) {
        SCOPED_TRACE(testing::Message() << "guide " << K.Guide << ", accompaniment " << K.Accompaniment);
        const TOpzioniMidiFix O = OpzioniMidiFix(DefaultPlayerOptions(), K.Guide, K.Accompaniment);
        EXPECT_EQ(O.MuteMask, K.Mask);
        EXPECT_EQ(O.GuideChannel, K.GuideChannel);
        EXPECT_FALSE(O.LiveMute);
        EXPECT_EQ(O.Transpose, 0);
    }
}

TEST(OpzioniMidiFix, CopiesSwitchesAndAlwaysAllowsRearrangement)
{
    TPlayerOptions P = DefaultPlayerOptions();
    P.MidiCleanup = false;
    P.DrumStereo = false;
    P.Groove = true;
    P.InstrumentCorrections = false;
    P.Humanization = true;
    P.PianoDynamics = false;
    P.ChannelBalance = true;
    P.ReduceDoublings = false;
    P.GuitarLevel = 9;
    P.WindBreath = false;
    P.MidiStyle = 7;
    P.MidiKeepInstr = true;
    P.MidiRitocco = true;
    // Switched off here although the result below must still have it on: this is the one option
    // not copied.
    P.MidiRearrange = false;
    const TOpzioniMidiFix O = OpzioniMidiFix(P, 0, 0);
    EXPECT_FALSE(O.MidiCleanup);
    EXPECT_FALSE(O.DrumStereo);
    EXPECT_TRUE(O.Groove);
    EXPECT_FALSE(O.InstrumentCorrections);
    EXPECT_TRUE(O.Humanization);
    EXPECT_FALSE(O.PianoDynamics);
    EXPECT_TRUE(O.ChannelBalance);
    EXPECT_FALSE(O.ReduceDoublings);
    EXPECT_EQ(O.GuitarLevel, 9);
    EXPECT_FALSE(O.WindBreath);
    EXPECT_EQ(O.MidiStyle, 7);
    EXPECT_TRUE(O.MidiKeepInstr);
    EXPECT_TRUE(O.MidiRitocco);
    EXPECT_TRUE(O.MidiRearrange);
}

TEST(OpzioniMidiFix, ChoirToStringsOnlyWithTheInternalSynthesizer)
{
    TPlayerOptions P = DefaultPlayerOptions();
    P.ChoirToStrings = true;
    EXPECT_TRUE(OpzioniMidiFix(P, 0, 0).ChoirToStrings);
    // Any named output device suppresses the replacement even though the option itself stays on.
    P.MidiOutDevice = "USB MIDI Interface";
    EXPECT_FALSE(OpzioniMidiFix(P, 0, 0).ChoirToStrings);
    P.ChoirToStrings = false;
    P.MidiOutDevice.clear();
    EXPECT_FALSE(OpzioniMidiFix(P, 0, 0).ChoirToStrings);
}

using test::TuttoSpento;

TEST(MidiFixNecessario, NothingToDoWhenEverythingIsOff)
{
    TOpzioniMidiFix O = TuttoSpento();
    EXPECT_FALSE(MidiFixNecessario(O));
    O.Transpose = 5;  // upward transposition alone needs no preparation
    EXPECT_FALSE(MidiFixNecessario(O));
    O.Transpose = -1;  // downward needs the octave folding
    EXPECT_TRUE(MidiFixNecessario(O));
}

TEST(MidiFixNecessario, EachReasonAloneAsksForPreparation)
{
    // Pointers to members let one loop set each switch by itself on a fresh all-off set, so no
    // switch can hide behind another.
    bool TOpzioniMidiFix::*const Switches[] = {
        &TOpzioniMidiFix::MidiCleanup,   &TOpzioniMidiFix::DrumStereo,      &TOpzioniMidiFix::Groove,
        &TOpzioniMidiFix::InstrumentCorrections, &TOpzioniMidiFix::Humanization, &TOpzioniMidiFix::PianoDynamics,
        &TOpzioniMidiFix::ChannelBalance, &TOpzioniMidiFix::ReduceDoublings, &TOpzioniMidiFix::WindBreath,
        &TOpzioniMidiFix::MidiRitocco,   &TOpzioniMidiFix::ChoirToStrings,
    };
    for (size_t I = 0; I < std::size(Switches); ++I) {
        TOpzioniMidiFix O = TuttoSpento();
        O.*Switches[I] = true;
        EXPECT_TRUE(MidiFixNecessario(O)) << "switch " << I;
    }

    TOpzioniMidiFix O = TuttoSpento();
    O.MidiStyle = 1;
    EXPECT_TRUE(MidiFixNecessario(O));

    // Start again from all off, since the style set above would by itself keep the answer true.
    O = TuttoSpento();
    O.MuteMask = 0x0200;
    EXPECT_TRUE(MidiFixNecessario(O));
    // The mask stays set, so the answer turns false through LiveMute alone.
    O.LiveMute = true;  // mutes applied live need no prepared file
    EXPECT_FALSE(MidiFixNecessario(O));
}

// These settings only shape work that another option asks for.
TEST(MidiFixNecessario, GuitarLevelKeepInstrumentsAndRearrangeAloneDoNothing)
{
    TOpzioniMidiFix O = TuttoSpento();
    O.GuitarLevel = 10;
    O.MidiKeepInstr = true;
    O.MidiRearrange = true;
    O.GuideChannel = 3;
    EXPECT_FALSE(MidiFixNecessario(O));
}

struct SeedCase {
    const char* Name;
    int32_t Salt;
    int32_t Seed;
};

// Each byte of the name takes h to h * 31 + byte, starting from 17: for 'a', 17 * 31 + 97 = 624.
// An empty name therefore leaves 17. For "ab.mid" h wraps to 776704588, and adding 2147483647 *
// 7919 in 32 bits gives -1370786979.
TEST(SemeCasuale, SeedDependsOnlyOnFileNameAndSalt)
{
    // "a.mid": h = 17 -> 624 -> 19390 -> 601199 -> 18637274 -> 577755594,
    // seed = 99 * 7919 + 577755594 = 578539575.
    const SeedCase Cases[] = {
        {"a.mid", 99, 578539575},
        {"Canzone.mid", 99, 1919698546},
        {"C:\\Musica\\Canzone.mid", 99, 1919698546},
        {"/home/anna/Musica/Canzone.mid", 99, 1919698546},
        {"D:Canzone.mid", 99, 1919698546},
        {"", 5, 5 * 7919 + 17},
        {"", -3, -3 * 7919 + 17},
        {"/cartella/", 31, 31 * 7919 + 17},  // nothing after the last separator
        // h wraps at 2^31 and Salt * 7919 + h wraps as a signed 32-bit value.
        {"ab.mid", 2147483647, -1370786979},
        // UTF-8 bytes above 0x7F count as unsigned.
        {"\xC3\xA8.kar", 31, 1499767541},
    };
    for (const SeedCase& K : Cases) {
        SCOPED_TRACE(K.Name);
        SemeCasuale(K.Name, K.Salt);
        EXPECT_EQ(SemeRandom(), K.Seed);
    }
}

TEST(SemeCasuale, ReseedingRestartsTheSameSequence)
{
    SemeCasuale("/musica/Volare.kar", 99);
    const int32_t Prima = Random(100);
    // Moves the generator well past its first value, so the match below can only come from
    // reseeding. The folder is dropped from the second name because it must not affect the seed.
    for (int I = 0; I < 50; ++I) Random(1000);
    SemeCasuale("Volare.kar", 99);
    EXPECT_EQ(Random(100), Prima);

    // The sequence is MT19937 from the seed read as unsigned.
    std::mt19937 Riferimento(static_cast<uint32_t>(SemeRandom()));
    // SemeRandom still returns the seed after draws, but one value has been consumed, so the
    // generator must restart to run level with the reference.
    SemeCasuale("Volare.kar", 99);
    // Each call uses one 32-bit output and scales it by the high half of a product: an output of
    // 2^31 with limit 100 gives 50, and the result stays within 0 to 99.
    for (int I = 0; I < 5; ++I)
        EXPECT_EQ(Random(100), static_cast<int32_t>((uint64_t(Riferimento()) * 100u) >> 32));
}

} // namespace
} // namespace kiv
