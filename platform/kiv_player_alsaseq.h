// The MIDI output ports of the system, over the ALSA sequencer. A small
// interface, so that the engine's MIDI output can be driven by a recording
// stand-in in tests; the ALSA implementation opens the sequencer
// non-blocking, because the port is written from the audio thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kiv {

// One port that accepts events from other clients.
struct TPortaSequencer {
    int32_t Client = 0;
    int32_t Port = 0;
    std::string NomeClient;  // as the sequencer reports them, untrimmed
    std::string NomePorta;
};

class TSequencerMidi {
public:
    virtual ~TSequencerMidi() = default;
    // The writable ports of the other clients, in the sequencer's order;
    // empty where there is no sequencer.
    virtual std::vector<TPortaSequencer> Porte() = 0;
    // Connects to Porta (closing a previous connection); false when it
    // cannot.
    virtual bool Apri(const TPortaSequencer& Porta) = 0;
    virtual void Chiudi() = 0;
    // One channel message of 1 to 3 bytes. Audio thread: never waits and
    // never allocates; dropped when the port cannot take it now.
    virtual void Invia(const uint8_t* Bytes, int Count) = 0;
    // Drops what is still queued for the port (before the silencing
    // messages of a reset).
    virtual void Scarta() = 0;
};

// The ALSA sequencer. Where the machine has none, Porte is empty and Apri
// fails.
std::unique_ptr<TSequencerMidi> NuovoSequencerAlsa();

} // namespace kiv
