// The external MIDI output: the list of the system's MIDI ports and one open
// port, written from the player thread while a song is forwarded to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kiv_player_alsaseq.h"

namespace kiv {

struct TMidiOutDeviceInfo {
    int32_t Index = 0;  // position in the list, 0..n-1
    // "client:port" from the sequencer's names, trimmed; "Periferica MIDI "
    // and the position + 1 when both are blank.
    std::string Name;
};
using TMidiOutDeviceList = std::vector<TMidiOutDeviceInfo>;

// The system's MIDI output ports now; empty when there are none.
TMidiOutDeviceList ListMidiOutDevices();

class TMidiOutPort {
public:
    TMidiOutPort();
    ~TMidiOutPort();
    TMidiOutPort(const TMidiOutPort&) = delete;
    TMidiOutPort& operator=(const TMidiOutPort&) = delete;

    // Closes a port already open, then opens the DeviceIndex-th port of a
    // fresh list; false with LastError when it cannot.
    bool Open(int DeviceIndex);
    // Silences the port, then disconnects. Nothing when closed.
    void Close();
    bool IsOpen() const { return Open_; }
    // Player thread: one short message; nothing when closed.
    void SendShortMsg(uint8_t Status, uint8_t Data1, uint8_t Data2);
    // Drops what is queued, then all sound off and all notes off on every
    // channel. Nothing when closed.
    void Reset();

    std::string LastError;

private:
    bool Open_ = false;
    std::unique_ptr<TSequencerMidi> Seq_;
};

// Test seam: the back end that the list and new ports use (the ALSA
// sequencer when none is set). Tests only.
using TFabbricaSequencer = std::function<std::unique_ptr<TSequencerMidi>()>;
void ImpostaSequencerMidiPerTest(TFabbricaSequencer Factory);

} // namespace kiv
