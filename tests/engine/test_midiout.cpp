/*
 * Tests external MIDI output without a real sequencer, by putting a recorder behind the port list,
 * the port and the engine. TConRegistratore installs a factory whose instances all write to one
 * shared TNastro, and the tests read the messages back from there. The first two tests drive the
 * list and the port directly; the last two play a song through the engine with an offline audio
 * driver.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_midiout.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

using test::SmfBuilder;
using test::TrackBuilder;

const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// What the recording sequencer saw, shared by every instance the list and
// the ports make.
struct TNastro {
    std::vector<TPortaSequencer> Porte;
    bool ApriFallisce = false;
    int Aperture = 0;
    std::vector<std::vector<uint8_t>> Messaggi;  // {0xFF} marks a drop of the queue
    bool Connesso = false;
};

class TSequencerRegistrato final : public TSequencerMidi {
public:
    explicit TSequencerRegistrato(std::shared_ptr<TNastro> N) : N_(std::move(N)) {}
    std::vector<TPortaSequencer> Porte() override { return N_->Porte; }
    bool Apri(const TPortaSequencer&) override
    {
        // Attempts are counted even when they fail, so a count of 0 proves that a bad index was
        // refused before reaching the sequencer.
        ++N_->Aperture;
        N_->Connesso = !N_->ApriFallisce;
        return N_->Connesso;
    }
    void Chiudi() override { N_->Connesso = false; }
    void Invia(const uint8_t* B, int Count) override
    {
        // Checked on every send, which also pins the order on closing: the silencing messages have
        // to go out before the sequencer is disconnected.
        EXPECT_TRUE(N_->Connesso);
        N_->Messaggi.emplace_back(B, B + Count);
    }
    void Scarta() override { N_->Messaggi.push_back({0xFF}); }

private:
    std::shared_ptr<TNastro> N_;
};

struct TConRegistratore {
    std::shared_ptr<TNastro> N = std::make_shared<TNastro>();
    TConRegistratore()
    {
        N->Porte = {{20, 0, "  Synth esterno ", "Porta 1\n"}, {21, 0, " ", "\t"}, {22, 1, "Altro", ""}};
        ImpostaSequencerMidiPerTest([N = N] { return std::make_unique<TSequencerRegistrato>(N); });
    }
    // Without this, later tests in the same process would still get the recorder.
    ~TConRegistratore() { ImpostaSequencerMidiPerTest(nullptr); }
};

// The 32 silencing messages of a reset, after the queue is dropped.
std::vector<std::vector<uint8_t>> Silenzio()
{
    // Controllers 120 and 123 are All Sound Off and All Notes Off; with the drop marker in front
    // the list has 33 entries.
    std::vector<std::vector<uint8_t>> V = {{0xFF}};
    for (uint8_t Ch = 0; Ch < 16; ++Ch) {
        V.push_back({uint8_t(0xB0 | Ch), 120, 0});
        V.push_back({uint8_t(0xB0 | Ch), 123, 0});
    }
    return V;
}

TEST(MidiOutPort, ListsThePortsByClientAndPortName)
{
    TConRegistratore R;
    const TMidiOutDeviceList L = ListMidiOutDevices();
    ASSERT_EQ(L.size(), 3u);
    // Names are trimmed and joined with a colon, which is left out when the port name is empty. A
    // wholly blank entry gets a generic name with its place counted from 1, while Index counts
    // from 0.
    EXPECT_EQ(L[0].Name, "Synth esterno:Porta 1");
    EXPECT_EQ(L[1].Name, "Periferica MIDI 2") << "blank names";
    EXPECT_EQ(L[2].Name, "Altro");
    EXPECT_EQ(L[2].Index, 2);
    EXPECT_EQ(FindMidiOutDevice("Altro"), 2);
    EXPECT_EQ(FindMidiOutDevice("altro"), -1) << "exact names only";
    EXPECT_EQ(FindMidiOutDevice(""), -1);
    R.N->Porte.clear();
    EXPECT_TRUE(ListMidiOutDevices().empty());
    EXPECT_EQ(FindMidiOutDevice("Altro"), -1);
}

TEST(MidiOutPort, OpensSendsSilencesAndCloses)
{
    TConRegistratore R;
    TMidiOutPort P;
    // Closed: nothing reaches the sequencer.
    P.SendShortMsg(0x90, 60, 100);
    P.Reset();
    EXPECT_TRUE(R.N->Messaggi.empty());

    EXPECT_FALSE(P.Open(-1));
    EXPECT_EQ(P.LastError, "Impossibile aprire la periferica MIDI selezionata");
    EXPECT_EQ(R.N->Aperture, 0);
    EXPECT_FALSE(P.Open(3)) << "past the list";
    R.N->ApriFallisce = true;
    EXPECT_FALSE(P.Open(0));
    EXPECT_FALSE(P.IsOpen());
    R.N->ApriFallisce = false;
    ASSERT_TRUE(P.Open(0));
    EXPECT_TRUE(P.LastError.empty());
    P.SendShortMsg(0x93, 60, 100);
    P.SendShortMsg(0xC1, 25, 0);
    // A program change has one data byte, so the third argument must not be sent.
    EXPECT_EQ(R.N->Messaggi, (std::vector<std::vector<uint8_t>>{{0x93, 60, 100}, {0xC1, 25}}));
    R.N->Messaggi.clear();
    P.Close();
    EXPECT_EQ(R.N->Messaggi, Silenzio());
    EXPECT_FALSE(P.IsOpen());
    EXPECT_FALSE(R.N->Connesso);
}

struct TBancoPorta {
    // Members are destroyed in reverse order, so the engine goes first, while the driver it points
    // to and the recorder still exist.
    TConRegistratore R;
    test::TOfflineDriver Out;
    TFluidSynthEngine Engine;
    TBancoPorta()
    {
        Engine.UscitaEsterna = &Out;
        Engine.MidiOutDevice = "Altro";
    }
};

TEST(MidiOutPort, ASongIsForwardedInOrderAndSilencedOnStop)
{
    test::TempDir Dir;
    TrackBuilder T;
    T.Tempo(0, 500000).Program(0, 3, 25).Cc(0, 3, 7, 90).Note(0, 3, 60, 100, 240).Bend(0, 9, 8192)
        .Channel(0, 0xA2, {64, 33}).Channel(0, 0xD5, {77}).Note(240, 9, 36, 110, 120).End(0);
    const std::string Song = SmfBuilder().Format(0).Track(T).Write(Dir.File("port.mid"));
    TBancoPorta B;
    B.Engine.DoubleMelodic = true;
    B.Engine.DryDrums = true;
    ASSERT_TRUE(B.Engine.Play(Song, KSoundFont, 0, true, true)) << B.Engine.LastError;
    EXPECT_TRUE(B.Engine.MidiOutForwarding);
    EXPECT_FALSE(B.Engine.DoublingActive) << "the port takes the song instead";
    EXPECT_FALSE(B.Engine.DryDrumsActive);
    ASSERT_TRUE(B.Out.RenderSecondi(2.0));
    EXPECT_LT(test::Picco(B.Out.Left(), B.Out.Right(), 0, B.Out.Frames()), 1e-5) << "the synthesizers are silent";

    // Drop markers and silencing controllers are filtered out, leaving the song's own messages.
    // The tempo is not expected among them because it is a meta event, and the centred bend 8192 =
    // 64 * 128 + 0 goes out low byte first, as 0, 64.
    std::vector<std::vector<uint8_t>> Song_;
    for (const auto& M : B.R.N->Messaggi)
        if (M.size() > 1 && !(M[0] >= 0xB0 && M[0] <= 0xBF && (M[1] == 120 || M[1] == 123))) Song_.push_back(M);
    const std::vector<std::vector<uint8_t>> Expected = {
        {0xC3, 25},    {0xB3, 7, 90},  {0x93, 60, 100}, {0x83, 60, 0}, {0xE9, 0, 64},
        {0xA2, 64, 33}, {0xD5, 77},    {0x99, 36, 110}, {0x89, 36, 0},
    };
    EXPECT_EQ(Song_, Expected);

    B.R.N->Messaggi.clear();
    B.Engine.Stop();
    EXPECT_EQ(B.R.N->Messaggi, Silenzio());
    EXPECT_FALSE(B.R.N->Connesso);
}

TEST(MidiOutPort, PlayFailsWhenTheChosenPortCannotBeOpened)
{
    test::TempDir Dir;
    TrackBuilder T;
    T.Tempo(0, 500000).Note(0, 0, 60, 100, 240).End(0);
    const std::string Song = SmfBuilder().Format(0).Track(T).Write(Dir.File("song.mid"));
    // The first name is in the list but refuses to open; the second matches no port. Both must end
    // alike, with no player, synthesizer or audio output left behind.
    for (const std::string Device : {"Altro", "Scollegata"}) {
        TBancoPorta B;
        B.Engine.MidiOutDevice = Device;
        B.R.N->ApriFallisce = true;
        EXPECT_FALSE(B.Engine.Play(Song, KSoundFont, 0, true, true)) << Device;
        EXPECT_EQ(B.Engine.LastError, "Impossibile aprire la periferica MIDI selezionata") << Device;
        EXPECT_EQ(B.Engine.Player, nullptr);
        EXPECT_EQ(B.Engine.Synth, nullptr);
        EXPECT_FALSE(B.Out.Aperto());
    }
}

} // namespace
} // namespace kiv
