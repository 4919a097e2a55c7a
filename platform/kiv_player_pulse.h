// The sound outputs of the sound server (PulseAudio, or PipeWire through its
// pulse server), read with libpulse.
#pragma once

#include <string>
#include <vector>

namespace kiv {

// One output sink: Name is the server's sink name (what identifies it and
// what players are given), Description its human-readable name.
struct TPulseSink {
    std::string Name;
    std::string Description;
};

// Lists the server's usable output sinks in the server's order (sinks whose
// active port is known to be unplugged are left out) and the name of its
// default sink. Never starts a server and never waits longer than TimeoutMs
// in total. False, with both outputs empty, when no server answered; a server
// without sinks gives true and an empty list. Never throws.
bool ElencaSinkPulse(std::vector<TPulseSink>& Sinks, std::string& DefaultSink,
                     int TimeoutMs = 2000);

} // namespace kiv
