// GStreamer loaded at run time: the four libraries are opened by name and
// every entry point is looked up into one table of function pointers, so the
// program starts and plays MIDI songs where GStreamer is missing. GStreamer's
// own headers give the types; nothing here links against it.
#pragma once

#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace kiv {

// One slot per entry point, null when the library lacks the name.
struct TGstApi {
    // libgstreamer-1.0
    decltype(&::gst_init) gst_init = nullptr;
    decltype(&::gst_element_factory_make) gst_element_factory_make = nullptr;
    decltype(&::gst_parse_bin_from_description) gst_parse_bin_from_description = nullptr;
    decltype(&::gst_element_set_state) gst_element_set_state = nullptr;
    decltype(&::gst_element_get_state) gst_element_get_state = nullptr;
    decltype(&::gst_element_query_position) gst_element_query_position = nullptr;
    decltype(&::gst_element_query_duration) gst_element_query_duration = nullptr;
    decltype(&::gst_element_seek_simple) gst_element_seek_simple = nullptr;
    decltype(&::gst_object_unref) gst_object_unref = nullptr;
    decltype(&::gst_bin_get_by_name) gst_bin_get_by_name = nullptr;
    decltype(&::gst_element_get_bus) gst_element_get_bus = nullptr;
    decltype(&::gst_bus_pop_filtered) gst_bus_pop_filtered = nullptr;
    decltype(&::gst_mini_object_unref) gst_mini_object_unref = nullptr;
    decltype(&::gst_message_parse_error) gst_message_parse_error = nullptr;
    decltype(&::gst_util_set_object_arg) gst_util_set_object_arg = nullptr;
    decltype(&::gst_filename_to_uri) gst_filename_to_uri = nullptr;
    decltype(&::gst_sample_get_buffer) gst_sample_get_buffer = nullptr;
    decltype(&::gst_sample_get_caps) gst_sample_get_caps = nullptr;
    decltype(&::gst_sample_unref) gst_sample_unref = nullptr;
    decltype(&::gst_buffer_map) gst_buffer_map = nullptr;
    decltype(&::gst_buffer_unmap) gst_buffer_unmap = nullptr;
    decltype(&::gst_caps_get_structure) gst_caps_get_structure = nullptr;
    decltype(&::gst_structure_get_int) gst_structure_get_int = nullptr;
    // libgstapp-1.0
    decltype(&::gst_app_sink_try_pull_sample) gst_app_sink_try_pull_sample = nullptr;
    decltype(&::gst_app_sink_try_pull_preroll) gst_app_sink_try_pull_preroll = nullptr;
    // libgobject-2.0
    decltype(&::g_value_init) g_value_init = nullptr;
    decltype(&::g_value_set_object) g_value_set_object = nullptr;
    decltype(&::g_value_set_string) g_value_set_string = nullptr; // a text property taken as it is
    decltype(&::g_value_unset) g_value_unset = nullptr;
    decltype(&::g_object_set_property) g_object_set_property = nullptr;
    // libglib-2.0
    decltype(&::g_free) g_free = nullptr;
    decltype(&::g_error_free) g_error_free = nullptr;

    bool Complete() const;
};

// The table shared by the media player; all null until the libraries were
// loaded. Written only by CaricaLibreriaGst on the user-interface thread.
extern TGstApi Gst;

// Result of a load attempt.
enum class TEsitoLibreriaGst { Caricata, NonTrovata, Incompleta, ApiIncompleta };

// The library names tried, in this order: GStreamer, its application
// library, GObject, GLib.
constexpr int KLibrerieGst = 4;
extern const char* const KNomiLibreriaGst[KLibrerieGst];

// Sets up GStreamer's environment for a copy shipped beside the program
// (program folder / "gstreamer" / "lib" / "gstreamer-1.0"): the plug-in
// folder, the registry in the settings folder, and GStreamer's own log in the
// home folder unless the user chose one. Nothing when that folder is missing.
void PreparaAmbienteGst();

// Opens the libraries once per process, resolves the table and initialises
// GStreamer. A library shipped in the program folder's "gstreamer/lib" wins
// over the system's. Libraries stay loaded; a failed attempt keeps the ones
// that opened and retries only the missing ones at the next call. Mancante
// receives the name of the first library that did not open.
TEsitoLibreriaGst CaricaLibreriaGst(std::string& Mancante);

// GStreamer was loaded and initialised.
bool LibreriaGstCaricata();

// Looks a name up in the opened libraries (entry points the player does not
// keep in slots); null when absent or nothing is loaded.
void* SimboloGst(const char* Name);

// Test seam: the four library names, replacing the built-in ones until
// called again with an empty list; forgets a previous load so that the next
// call opens afresh. Tests only.
void ImpostaNomiLibreriaGstPerTest(const std::vector<std::string>& Names);

} // namespace kiv
