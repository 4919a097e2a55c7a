// Looks inside the media player's pipeline (tests that link the engine).
#pragma once

#include "engine/kiv_player_gst.h"
#include "engine/kiv_player_gstlib.h"

namespace kiv::test {

// The "pitch" value the player's transposition element holds now; -1
// without an open pipeline or element.
inline float PitchOf(const TGstPlayer& P)
{
    auto Get = reinterpret_cast<void (*)(gpointer, const gchar*, ...)>(SimboloGst("g_object_get"));
    if (!Get || !P.Playbin() || !Gst.gst_bin_get_by_name) return -1;
    GstElement* Filter = nullptr;
    Get(P.Playbin(), "audio-filter", &Filter, nullptr);
    if (!Filter) return -1;
    GstElement* Pitch = Gst.gst_bin_get_by_name(reinterpret_cast<GstBin*>(Filter), "kivpitch");
    float V = -1;
    if (Pitch) {
        Get(Pitch, "pitch", &V, nullptr);
        Gst.gst_object_unref(Pitch);
    }
    Gst.gst_object_unref(Filter);
    return V;
}

} // namespace kiv::test
