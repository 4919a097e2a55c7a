// What every module of the program shares: the project exception, the one
// rounding rule, and the debug trace entry point.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kiv {

// Errors inside an operation; the message is an Italian text already passed
// through Traduci.
struct EKivErrore : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Rounds to the nearest integer with halves to even (the default rounding
// mode), the rounding used throughout the music code.
inline int64_t Arrotonda(double X) { return static_cast<int64_t>(std::nearbyint(X)); }

// The debug trace. The diagnostics module of the engine installs the writer;
// until then (and in tests that install none) lines are dropped. Never throws.
using TDebugLogSink = void (*)(const std::string& Line);
void ImpostaDebugLogSink(TDebugLogSink Sink);
void DebugLog(const std::string& Line);

} // namespace kiv
