/*
 * Checks the ALSA sequencer output in two settings that exclude each other: with no /dev/snd/seq,
 * where each call must fail quietly, and with a real sequencer. In the second, the test opens its
 * own client as the receiving device, finds it through Porte, connects with Apri, sends raw MIDI
 * bytes with Invia and reads them back as ALSA events. The receiving port must exist before the
 * ports are listed, and the connection must be open before anything is sent.
 */
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <vector>

#include "platform/kiv_player_alsaseq.h"

namespace kiv {
namespace {

TEST(AlsaSequencer, WithoutASequencerThereAreNoPortsAndNoneOpens)
{
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    auto Seq = NuovoSequencerAlsa();
    EXPECT_TRUE(Seq->Porte().empty());
    EXPECT_FALSE(Seq->Apri({128, 0, "x", "y"}));
    const uint8_t Note[3] = {0x90, 60, 100};
    Seq->Invia(Note, 3);  // a closed port takes nothing and does not fail
    Seq->Scarta();
}

// A port of our own plays the external device: what is sent reaches it.
TEST(AlsaSequencer, EventsReachARealPortInOrder)
{
    snd_seq_t* In = nullptr;
    if (access("/dev/snd/seq", F_OK) != 0 || snd_seq_open(&In, "default", SND_SEQ_OPEN_INPUT, 0) < 0)
        GTEST_SKIP() << "no ALSA sequencer on this machine";
    snd_seq_set_client_name(In, "kiv-test-ingresso");
    // SUBS_WRITE lets another client subscribe to this port; WRITE alone would only allow events
    // sent to it directly.
    const int InPort = snd_seq_create_simple_port(In, "ingresso", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                  SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(InPort, 0);
    const int InClient = snd_seq_client_id(In);

    auto Seq = NuovoSequencerAlsa();
    const std::vector<TPortaSequencer> Ports = Seq->Porte();
    const TPortaSequencer* Mine = nullptr;
    for (const TPortaSequencer& P : Ports)
        if (P.Client == InClient && P.Port == InPort) Mine = &P;
    ASSERT_NE(Mine, nullptr) << "the test port is listed";
    EXPECT_EQ(Mine->NomeClient, "kiv-test-ingresso");
    EXPECT_EQ(Mine->NomePorta, "ingresso");
    ASSERT_TRUE(Seq->Apri(*Mine));
    const uint8_t Msgs[][3] = {{0xC3, 25, 0}, {0x93, 60, 100}, {0xE9, 0, 64}, {0x83, 60, 0}};
    // A program change is two bytes long, so its third array byte is filler and is not sent.
    for (const auto& M : Msgs) Seq->Invia(M, (M[0] & 0xF0) == 0xC0 ? 2 : 3);

    std::vector<int> Got;  // type, channel, first value of each event read back
    // Four events of three values each make twelve.
    while (Got.size() < 12) {
        snd_seq_event_t* Ev = nullptr;
        if (snd_seq_event_input(In, &Ev) < 0 || !Ev) break;
        // The connection itself is announced on this port, so that event is skipped to leave only
        // the sent ones.
        if (Ev->type == SND_SEQ_EVENT_PORT_SUBSCRIBED) continue;
        int V = 0;
        if (Ev->type == SND_SEQ_EVENT_PGMCHANGE) V = Ev->data.control.value;
        // ALSA counts bends from the centre: bytes 0 and 64 make 8192, which arrives as 0.
        if (Ev->type == SND_SEQ_EVENT_PITCHBEND) V = Ev->data.control.value;
        if (Ev->type == SND_SEQ_EVENT_NOTEON || Ev->type == SND_SEQ_EVENT_NOTEOFF) V = Ev->data.note.note;
        const int Ch = (Ev->type == SND_SEQ_EVENT_NOTEON || Ev->type == SND_SEQ_EVENT_NOTEOFF)
                           ? Ev->data.note.channel
                           : Ev->data.control.channel;
        Got.insert(Got.end(), {Ev->type, Ch, V});
    }
    const std::vector<int> Expected = {SND_SEQ_EVENT_PGMCHANGE, 3, 25, SND_SEQ_EVENT_NOTEON, 3, 60,
                                       SND_SEQ_EVENT_PITCHBEND, 9, 0, SND_SEQ_EVENT_NOTEOFF, 3, 60};
    EXPECT_EQ(Got, Expected);
    Seq->Chiudi();
    snd_seq_close(In);
}

} // namespace
} // namespace kiv
