// A Play that follows another one with the same SoundFont lends the
// SoundFont it already read to fresh synthesizers instead of reading the file
// again; what it plays must be exactly what a fresh engine plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "engine/kiv_player_fluidlib.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_sfcondiviso.h"
#include "model/kiv_player_i18n.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;

namespace {

const char* const KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A song that leaves as much state behind as it can when it is cut off:
// other programs, a drum kit, bent and quiet channels, a held pedal, long
// notes still sounding and the reverb full.
std::string ScriviBranoSporco(const std::string& Path)
{
    test::SmfBuilder Smf;
    Smf.Format(1).Division(480);
    test::TrackBuilder Tempo;
    Smf.Track(Tempo.Tempo(0, 500000).End(0));
    test::TrackBuilder A;
    A.Program(0, 0, 30).Cc(0, 0, 7, 40).Cc(0, 0, 91, 127).Cc(0, 0, 64, 127).Bend(0, 0, 12000);
    A.Program(0, 1, 48).Cc(0, 1, 10, 0).Cc(0, 1, 13, 127).Cc(0, 1, 1, 100);
    A.Program(0, 9, 25);
    for (int I = 0; I < 8; ++I) A.NoteOn(I == 0 ? 0 : 120, 0, 50 + I, 110).NoteOn(0, 1, 62 + I, 100).NoteOn(0, 9, 38, 120);
    Smf.Track(A.End(20 * 480));
    return Smf.Write(Path);
}

// Plain notes on channels 1, 2 and 10 with no program, controller or bend:
// everything it sounds like comes from the synthesizers' defaults.
std::string ScriviBranoPulito(const std::string& Path)
{
    test::SmfBuilder Smf;
    Smf.Format(1).Division(480);
    test::TrackBuilder Tempo;
    Smf.Track(Tempo.Tempo(0, 500000).End(0));
    test::TrackBuilder B;
    for (int I = 0; I < 8; ++I) {
        B.NoteOn(I == 0 ? 0 : 20, 0, 60 + (I * 5) % 12, 100).NoteOn(0, 1, 48 + I, 90).NoteOn(0, 9, I % 2 ? 38 : 36, 110);
        B.NoteOff(220, 0, 60 + (I * 5) % 12).NoteOff(0, 1, 48 + I).NoteOff(0, 9, I % 2 ? 38 : 36);
    }
    Smf.Track(B.End(480));
    return Smf.Write(Path);
}

struct Impostazioni {
    bool DryDrums;
    bool DoubleMelodic;
};

void Imposta(TFluidSynthEngine& E, const Impostazioni& I)
{
    E.MidiFixOptions = OpzioniMidiFix(DefaultPlayerOptions(), 0, 0);
    E.SetDspParams(DspOptionsFromSettings(DefaultPlayerOptions()));
    E.DryDrums = I.DryDrums;
    E.DoubleMelodic = I.DoubleMelodic;
}

} // namespace

TEST(SynthReuse, APlayAfterAnotherSoundsExactlyAsAFreshPlay)
{
    struct Case {
        const char* What;
        Impostazioni Prima, Dopo;
    };
    const Case Cases[] = {
        {"same settings, drums apart", {true, false}, {true, false}},
        {"same settings, doubling and drums apart", {true, true}, {true, true}},
        {"same settings, one synthesizer", {false, false}, {false, false}},
        {"doubling switched off", {true, true}, {true, false}},
        {"drums apart switched off", {true, false}, {false, false}},
    };
    test::TempDir Dir;
    const std::string Sporco = ScriviBranoSporco(Dir.File("sporco.mid"));
    const std::string Pulito = ScriviBranoPulito(Dir.File("pulito.mid"));
    for (const Case& K : Cases) {
        SCOPED_TRACE(K.What);
        test::TOfflineDriver OutFresco;
        TFluidSynthEngine Fresco;
        Fresco.UscitaEsterna = &OutFresco;
        Imposta(Fresco, K.Dopo);
        ASSERT_TRUE(Fresco.Play(Pulito, KSoundFont, 0, true, true)) << Fresco.LastError;
        ASSERT_TRUE(OutFresco.RenderSecondi(4.0));

        test::TOfflineDriver Out;
        TFluidSynthEngine E;
        E.UscitaEsterna = &Out;
        Imposta(E, K.Prima);
        ASSERT_TRUE(E.Play(Sporco, KSoundFont, 3, true, true)) << E.LastError;
        E.SetDrumKit(16);
        ASSERT_TRUE(Out.RenderSecondi(1.5));
        ASSERT_GT(test::Rms(Out.Left(), Out.Right(), 0, Out.Frames()), 0.01);
        Out.Svuota();
        Imposta(E, K.Dopo);
        E.SetDrumKit(-1);
        ASSERT_TRUE(E.Play(Pulito, KSoundFont, 0, true, true)) << E.LastError;
        ASSERT_TRUE(Out.RenderSecondi(4.0));

        ASSERT_EQ(Out.Frames(), OutFresco.Frames());
        double Diff = 0;
        for (int64_t F = 0; F < Out.Frames(); ++F)
            Diff = std::max({Diff, std::fabs(double(Out.Left()[F]) - OutFresco.Left()[F]),
                             std::fabs(double(Out.Right()[F]) - OutFresco.Right()[F])});
        EXPECT_GT(test::Rms(OutFresco.Left(), OutFresco.Right(), 0, OutFresco.Frames()), 0.01);
        EXPECT_EQ(Diff, 0.0) << "the second song carries something of the first";
        E.Stop();
        Fresco.Stop();
    }
}

TEST(SynthReuse, TheSoundFontIsReadAgainOnlyWhenItsFileChangedOrWasLetGo)
{
    test::TempDir Dir;
    const std::string Song = ScriviBranoPulito(Dir.File("pulito.mid"));
    const std::string Sf = Dir.File("font.sf2");
    std::filesystem::copy_file(KSoundFont, Sf);
    const auto Size = std::filesystem::file_size(Sf);
    const auto Time = std::filesystem::last_write_time(Sf);
    // Unreadable contents behind the same size and time: a copy in hand
    // serves, a file that is read fails.
    auto Guasta = [&] {
        test::WriteFile(Sf, test::Bytes(Size, 0));
        std::filesystem::last_write_time(Sf, Time);
    };
    auto Ripara = [&] {
        std::filesystem::copy_file(KSoundFont, Sf, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::last_write_time(Sf, Time);
    };
    test::TOfflineDriver Out;
    TFluidSynthEngine E;
    E.UscitaEsterna = &Out;
    Imposta(E, {true, true});
    ASSERT_TRUE(E.Play(Song, Sf, 0, true, true)) << E.LastError;

    Guasta();
    ASSERT_TRUE(E.Play(Song, Sf, 0, true, true)) << E.LastError;
    EXPECT_TRUE(E.DoublingActive) << "the doubling synthesizer read the file again";
    EXPECT_TRUE(E.DryDrumsActive) << "the drum synthesizer read the file again";
    EXPECT_TRUE(Out.RenderSecondi(0.5));

    // Touched: read again, and now it fails as it should.
    std::filesystem::last_write_time(Sf, Time + std::chrono::seconds(5));
    EXPECT_FALSE(E.Play(Song, Sf, 0, true, true));
    EXPECT_EQ(E.LastError, Traduci("FluidSynth non riesce a caricare il SoundFont"));

    // Another file put in its place, even with the same size and time.
    Ripara();
    ASSERT_TRUE(E.Play(Song, Sf, 0, true, true)) << E.LastError;
    test::WriteFile(Dir.File("altro.sf2"), test::Bytes(Size, 0));
    std::filesystem::last_write_time(Dir.File("altro.sf2"), Time);
    std::filesystem::rename(Dir.File("altro.sf2"), Sf);
    EXPECT_FALSE(E.Play(Song, Sf, 0, true, true)) << "a file put in its place was not read";

    // A Stop, and a Play that fails before it builds anything, let go.
    Ripara();
    ASSERT_TRUE(E.Play(Song, Sf, 0, true, true)) << E.LastError;
    E.Stop();
    Guasta();
    EXPECT_FALSE(E.Play(Song, Sf, 0, true, true)) << "kept across a Stop";
    Ripara();
    ASSERT_TRUE(E.Play(Song, Sf, 0, true, true)) << E.LastError;
    EXPECT_FALSE(E.Play(Dir.File("assente.mid"), Sf, 0, true, true));
    Guasta();
    EXPECT_FALSE(E.Play(Song, Sf, 0, true, true)) << "kept across a failed Play";
}

// Two synthesizers alive at once never hold the same copy: the second reads
// the file for itself, and the copy serves again once its holder is gone. A
// synthesizer playing the copy sounds as one that read the file.
TEST(SynthReuse, ACopyIsLentToOneLiveSynthesizerAtATime)
{
    TFluidSynthEngine Library;
    ASSERT_TRUE(Library.LoadFluidLibrary()) << Library.LastError;
    fluid_settings_t* S = Fluid.new_fluid_settings();
    fluid_synth_t* A = Fluid.new_fluid_synth(S);
    fluid_synth_t* B = Fluid.new_fluid_synth(S);
    TSoundFontCondiviso Sf;
    ASSERT_TRUE(Sf.Carica(A, KSoundFont));
    EXPECT_TRUE(Sf.InPrestito());
    ASSERT_TRUE(Sf.Carica(B, KSoundFont));

    auto Suona = [](fluid_synth_t* Sy) {
        Fluid.fluid_synth_program_change(Sy, 0, 30);
        Fluid.fluid_synth_noteon(Sy, 0, 60, 120);
        Fluid.fluid_synth_noteon(Sy, 1, 67, 100);
        Fluid.fluid_synth_noteon(Sy, 9, 38, 120);
        std::vector<float> L(8192), R(8192);
        float* Bufs[2] = {L.data(), R.data()};
        EXPECT_EQ(Fluid.fluid_synth_process(Sy, 8192, 0, nullptr, 2, Bufs), 0);
        L.insert(L.end(), R.begin(), R.end());
        return L;
    };
    const std::vector<float> DaCopia = Suona(A);
    const std::vector<float> DaFile = Suona(B);
    EXPECT_GT(test::Rms(DaFile, DaFile, 0, 8192), 0.001);
    EXPECT_EQ(DaCopia, DaFile);

    Sf.Libera();
    EXPECT_TRUE(Sf.HaCopia()) << "freed while a synthesizer plays it";
    Fluid.delete_fluid_synth(A);
    EXPECT_FALSE(Sf.InPrestito()) << "lent to both synthesizers";
    fluid_synth_t* C = Fluid.new_fluid_synth(S);
    ASSERT_TRUE(Sf.Carica(C, KSoundFont));
    EXPECT_TRUE(Sf.InPrestito());
    Fluid.delete_fluid_synth(C);
    Fluid.delete_fluid_synth(B);
    Sf.Libera();
    EXPECT_FALSE(Sf.HaCopia());
    Fluid.delete_fluid_settings(S);
}
