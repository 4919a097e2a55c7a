/*
 * Passes debug lines to one writer held in an atomic pointer, loaded once per line so the pointer
 * tested is the one called.
 */
#include "model/kiv_player_comune.h"

#include <atomic>

namespace kiv {

namespace {
std::atomic<TDebugLogSink> Sink{nullptr};
}

void ImpostaDebugLogSink(TDebugLogSink S) { Sink.store(S); }

void DebugLog(const std::string& Line)
{
    if (TDebugLogSink S = Sink.load()) {
        try {
            S(Line);
        } catch (...) {
            // A log writer never raises.
        }
    }
}

} // namespace kiv
