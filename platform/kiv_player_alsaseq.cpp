/*
 * Lists the sequencer ports that accept input and sends channel messages to one chosen port
 * through a subscription. The client handle and its own output port are created on the first
 * connection and then reused, while connecting and disconnecting only change the subscription.
 * Sending and dropping do nothing until a connection has succeeded, and that same flag guarantees
 * that handle and port exist.
 */
#include "platform/kiv_player_alsaseq.h"

#include <alsa/asoundlib.h>

namespace kiv {

namespace {

// Opens the sequencer for output without blocking; null where there is none.
snd_seq_t* ApriSequencer()
{
    snd_seq_t* H = nullptr;
    if (snd_seq_open(&H, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) return nullptr;
    snd_seq_set_client_name(H, "kiv-player");
    return H;
}

class TSequencerAlsa final : public TSequencerMidi {
public:
    ~TSequencerAlsa() override
    {
        // Must come before closing the handle, since disconnecting still uses it.
        Chiudi();
        if (Seq_) snd_seq_close(Seq_);
    }

    std::vector<TPortaSequencer> Porte() override
    {
        std::vector<TPortaSequencer> List;
        // Listing works without a connection: it then borrows a temporary client, which is closed
        // again at the end.
        snd_seq_t* H = Seq_ ? Seq_ : ApriSequencer();
        if (!H) return List;
        const int Self = snd_seq_client_id(H);
        snd_seq_client_info_t* Client;
        snd_seq_port_info_t* Port;
        snd_seq_client_info_alloca(&Client);
        snd_seq_port_info_alloca(&Port);
        // The query returns the client after the given one, so -1 starts from the beginning; the
        // port query below works the same way.
        snd_seq_client_info_set_client(Client, -1);
        while (snd_seq_query_next_client(H, Client) >= 0) {
            const int C = snd_seq_client_info_get_client(Client);
            if (C == SND_SEQ_CLIENT_SYSTEM || C == Self) continue;
            snd_seq_port_info_set_client(Port, C);
            snd_seq_port_info_set_port(Port, -1);
            while (snd_seq_query_next_port(H, Port) >= 0) {
                const unsigned Caps = snd_seq_port_info_get_capability(Port);
                constexpr unsigned Needed = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
                // Both bits are needed, because events arrive here by subscription and not just by
                // direct writing.
                if ((Caps & Needed) != Needed || (Caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
                TPortaSequencer P;
                P.Client = C;
                P.Port = snd_seq_port_info_get_port(Port);
                const char* Cn = snd_seq_client_info_get_name(Client);
                const char* Pn = snd_seq_port_info_get_name(Port);
                P.NomeClient = Cn ? Cn : "";
                P.NomePorta = Pn ? Pn : "";
                List.push_back(std::move(P));
            }
        }
        if (H != Seq_) snd_seq_close(H);
        return List;
    }

    bool Apri(const TPortaSequencer& Porta) override
    {
        // The old connection goes first, so when the new one fails the object is left
        // disconnected.
        Chiudi();
        if (!Seq_) Seq_ = ApriSequencer();
        if (!Seq_) return false;
        // The port survives Chiudi and later failures, so it is created once. It is readable
        // because events flow out of it to subscribers.
        if (Own_ < 0) {
            Own_ = snd_seq_create_simple_port(Seq_, "uscita", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
            if (Own_ < 0) return false;
        }
        if (snd_seq_connect_to(Seq_, Own_, Porta.Client, Porta.Port) < 0) return false;
        Dest_ = Porta;
        Connected_ = true;
        return true;
    }

    void Chiudi() override
    {
        // Makes repeated calls harmless, including the one from the destructor when nothing was
        // ever opened.
        if (!Connected_) return;
        Connected_ = false;
        snd_seq_drain_output(Seq_);
        snd_seq_disconnect_to(Seq_, Own_, Dest_.Client, Dest_.Port);
    }

    void Invia(const uint8_t* Bytes, int Count) override
    {
        if (!Connected_ || Count < 1) return;
        snd_seq_event_t Ev;
        snd_seq_ev_clear(&Ev);
        const uint8_t Status = Bytes[0];
        const uint8_t Ch = Status & 0x0F;
        // Data bytes missing from a short message count as 0, and the mask keeps the others within
        // 0..127.
        const uint8_t D1 = Count > 1 ? Bytes[1] & 0x7F : 0;
        const uint8_t D2 = Count > 2 ? Bytes[2] & 0x7F : 0;
        switch (Status & 0xF0) {
        case 0x80: snd_seq_ev_set_noteoff(&Ev, Ch, D1, D2); break;
        case 0x90: snd_seq_ev_set_noteon(&Ev, Ch, D1, D2); break;
        case 0xA0: snd_seq_ev_set_keypress(&Ev, Ch, D1, D2); break;
        case 0xB0: snd_seq_ev_set_controller(&Ev, Ch, D1, D2); break;
        case 0xC0: snd_seq_ev_set_pgmchange(&Ev, Ch, D1); break;
        case 0xD0: snd_seq_ev_set_chanpress(&Ev, Ch, D1); break;
        // ALSA wants a signed bend: bytes 0 and 64 give 8192 - 8192 = 0, and the full range is
        // -8192..8191.
        case 0xE0: snd_seq_ev_set_pitchbend(&Ev, Ch, static_cast<int>(D1 | (D2 << 7)) - 8192); break;
        // System messages (F0 and up) and a first byte below 80 are not channel messages and are
        // dropped.
        default: return;
        }
        // The event goes to whoever subscribes to the own port, which is how Apri's connection
        // receives it, and skips queue scheduling.
        snd_seq_ev_set_source(&Ev, Own_);
        snd_seq_ev_set_subs(&Ev);
        snd_seq_ev_set_direct(&Ev);
        // Non-blocking: a full queue gives -EAGAIN and the event is dropped.
        snd_seq_event_output_direct(Seq_, &Ev);
    }

    void Scarta() override
    {
        if (Connected_) snd_seq_drop_output(Seq_);
    }

private:
    snd_seq_t* Seq_ = nullptr;
    int Own_ = -1;
    bool Connected_ = false;
    TPortaSequencer Dest_;
};

} // namespace

std::unique_ptr<TSequencerMidi> NuovoSequencerAlsa() { return std::make_unique<TSequencerAlsa>(); }

} // namespace kiv
