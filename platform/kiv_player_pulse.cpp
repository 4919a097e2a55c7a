/*
 * Asks the sound server for its default sink and its sinks, over a private libpulse main loop that
 * runs in the calling thread. Once the connection is ready, the state callback sends both
 * requests, and their callbacks gather the replies in one TElenco on the caller's stack. The loop
 * turns until both replies have ended, a failure is noted or the deadline passes. The caller's
 * outputs are filled only after teardown and only when no failure was noted.
 */
#include "platform/kiv_player_pulse.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kiv {

namespace {

// State of one enumeration, driven by the callbacks of a private main loop.
struct TElenco {
    std::vector<TPulseSink> Sinks;
    std::string DefaultSink;
    bool Failed = false;
    bool Requested = false;
    bool ServerDone = false;
    bool SinksDone = false;
};

void OnServerInfo(pa_context*, const pa_server_info* Info, void* User)
{
    auto* E = static_cast<TElenco*>(User);
    if (Info && Info->default_sink_name)
        E->DefaultSink = Info->default_sink_name;
    // Set even when Info is null, or the loop would wait for this reply until the deadline; the
    // default name then stays empty.
    E->ServerDone = true;
}

void OnSinkInfo(pa_context*, const pa_sink_info* Info, int Eol, void* User)
{
    auto* E = static_cast<TElenco*>(User);
    // libpulse calls this once per sink with Eol 0, then once more with a nonzero Eol and no sink.
    if (Eol != 0) {
        // Eol < 0 is an error of the listing: keep what came before it.
        E->SinksDone = true;
        return;
    }
    if (!Info || !Info->name || !*Info->name)
        return;
    // A sink whose jack is known to be unplugged is not a usable output.
    if (Info->active_port && Info->active_port->available == PA_PORT_AVAILABLE_NO)
        return;
    E->Sinks.push_back({Info->name, Info->description ? Info->description : ""});
}

void OnState(pa_context* Ctx, void* User)
{
    auto* E = static_cast<TElenco*>(User);
    switch (pa_context_get_state(Ctx)) {
    case PA_CONTEXT_READY:
        // Guards against sending the requests twice, which would list every sink twice.
        if (!E->Requested) {
            E->Requested = true;
            pa_operation* A = pa_context_get_server_info(Ctx, OnServerInfo, E);
            pa_operation* B = pa_context_get_sink_info_list(Ctx, OnSinkInfo, E);
            if (!A || !B)
                E->Failed = true;
            // Drops only our reference; the request itself stays alive in the context until its
            // reply has been delivered.
            if (A)
                pa_operation_unref(A);
            if (B)
                pa_operation_unref(B);
        }
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        E->Failed = true;
        break;
    default:
        break;
    }
}

} // namespace

bool ElencaSinkPulse(std::vector<TPulseSink>& Sinks, std::string& DefaultSink, int TimeoutMs)
{
    Sinks.clear();
    DefaultSink.clear();
    try {
        using Clock = std::chrono::steady_clock;
        // A zero or negative TimeoutMs gives a deadline that has already come, so the call fails
        // without polling.
        const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs > 0 ? TimeoutMs : 0);

        pa_mainloop* Loop = pa_mainloop_new();
        if (!Loop)
            return false;
        pa_context* Ctx = pa_context_new(pa_mainloop_get_api(Loop), "kiv-player");
        if (!Ctx) {
            pa_mainloop_free(Loop);
            return false;
        }
        TElenco E;
        pa_context_set_state_callback(Ctx, OnState, &E);
        // Never spawn a server just to look at its outputs.
        bool Connected = pa_context_connect(Ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        if (!Connected)
            E.Failed = true;
        while (!E.Failed && !(E.ServerDone && E.SinksDone)) {
            // The time left is worked out anew on each turn, so many small events cannot stretch
            // the total: of 2000 ms, after 300 ms at most 1,700,000 microseconds remain for the
            // next poll.
            const auto Left =
                std::chrono::duration_cast<std::chrono::microseconds>(Deadline - Clock::now()).count();
            if (Left <= 0) {
                E.Failed = true;
                break;
            }
            // One bounded iteration: poll waits at most until the deadline.
            if (pa_mainloop_prepare(Loop, static_cast<int>(std::min<int64_t>(Left, INT32_MAX))) < 0 || pa_mainloop_poll(Loop) < 0 ||
                pa_mainloop_dispatch(Loop) < 0) {
                E.Failed = true;
                break;
            }
        }
        // Disconnecting moves the context to TERMINATED, which OnState would record as a failure
        // of a listing that had succeeded, so the callback goes first.
        pa_context_set_state_callback(Ctx, nullptr, nullptr);
        if (Connected)
            pa_context_disconnect(Ctx);
        pa_context_unref(Ctx);
        pa_mainloop_free(Loop);

        if (E.Failed)
            return false;
        Sinks = std::move(E.Sinks);
        DefaultSink = std::move(E.DefaultSink);
        return true;
    } catch (...) {
        Sinks.clear();
        DefaultSink.clear();
        return false;
    }
}

} // namespace kiv
