/*
 * Loads the GStreamer libraries at run time and fills the table of function pointers through which
 * the player calls them. CaricaLibreriaGst drives the sequence: set the environment, open each
 * library, look up the symbols, check that none is missing, then initialise GStreamer. The
 * handles, the table and the loaded flag are shared by the whole process. A failed attempt keeps
 * the libraries it did open, and the next call tries again.
 */
#include "engine/kiv_player_gstlib.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "platform/kiv_player_sistema.h"

namespace kiv {

// Its slots are null until a load succeeds, so callers test LibreriaGstCaricata first.
TGstApi Gst;

// The position in this list is the library number used by Apri and by the KIV_GST lines, so
// reordering the names means renumbering those lines.
const char* const KNomiLibreriaGst[KLibrerieGst] = {"libgstreamer-1.0.so.0", "libgstapp-1.0.so.0",
                                                    "libgobject-2.0.so.0", "libglib-2.0.so.0"};

namespace {

namespace fs = std::filesystem;

// Process-wide state of the load (user-interface thread only). Handles are
// never closed: GStreamer's threads and our slots point into them.
void* GHandle[KLibrerieGst] = {};
// Becomes true only after gst_init has run, never for a partial load.
bool GLoaded = false;
bool GNomiTest = false;
std::vector<std::string> GNomi;

// An empty path stands for "no such folder", so callers need not handle an exception.
fs::path CartellaGstAccanto()
{
    try {
        return CartellaProgramma() / "gstreamer";
    } catch (...) {
        return {};
    }
}

// Where library I of the table is looked for: a copy beside the program
// first, then the system search.
std::vector<std::string> Candidati(int I)
{
    // Test names replace both search places. A list with one name leaves libraries 1 to 3 without
    // candidates, so the load ends as Incompleta if that one opens.
    if (GNomiTest) {
        if (I < static_cast<int>(GNomi.size())) return {GNomi[I]};
        return {};
    }
    std::vector<std::string> Out;
    const fs::path Own = CartellaGstAccanto();
    std::error_code Ec;
    if (!Own.empty() && fs::is_regular_file(Own / "lib" / KNomiLibreriaGst[I], Ec))
        Out.push_back((Own / "lib" / KNomiLibreriaGst[I]).string());
    // A bare name makes dlopen use the system search, while the full path above is opened
    // directly.
    Out.push_back(KNomiLibreriaGst[I]);
    return Out;
}

bool Apri(int I)
{
    // A library opened by an earlier, failed load is used again.
    if (GHandle[I]) return true;
    for (const std::string& Name : Candidati(I)) {
        // Global: plug-ins loaded later by GStreamer resolve against them.
        if (void* H = dlopen(Name.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
            GHandle[I] = H;
            return true;
        }
    }
    return false;
}

template <class F>
void Cerca(int I, F& Slot, const char* Name)
{
    // A missing symbol leaves the slot null, which Complete notices later.
    Slot = reinterpret_cast<F>(dlsym(GHandle[I], Name));
}

void CercaTutti()
{
    TGstApi& A = Gst;
    A = TGstApi{};
// The macro makes the slot and the symbol name from one word, so they cannot drift apart. A new
// function needs a line here and a term in Complete; without the latter its absence would show
// only as a call through null.
#define KIV_GST(lib, name) Cerca(lib, A.name, #name)
    KIV_GST(0, gst_init);
    KIV_GST(0, gst_element_factory_make);
    KIV_GST(0, gst_parse_bin_from_description);
    KIV_GST(0, gst_element_set_state);
    KIV_GST(0, gst_element_get_state);
    KIV_GST(0, gst_element_query_position);
    KIV_GST(0, gst_element_query_duration);
    KIV_GST(0, gst_element_seek_simple);
    KIV_GST(0, gst_object_unref);
    KIV_GST(0, gst_bin_get_by_name);
    KIV_GST(0, gst_element_get_bus);
    KIV_GST(0, gst_bus_pop_filtered);
    KIV_GST(0, gst_mini_object_unref);
    KIV_GST(0, gst_message_parse_error);
    KIV_GST(0, gst_util_set_object_arg);
    KIV_GST(0, gst_filename_to_uri);
    KIV_GST(0, gst_sample_get_buffer);
    KIV_GST(0, gst_sample_get_caps);
    KIV_GST(0, gst_sample_unref);
    KIV_GST(0, gst_buffer_map);
    KIV_GST(0, gst_buffer_unmap);
    KIV_GST(0, gst_caps_get_structure);
    KIV_GST(0, gst_structure_get_int);
    KIV_GST(1, gst_app_sink_try_pull_sample);
    KIV_GST(1, gst_app_sink_try_pull_preroll);
    KIV_GST(2, g_value_init);
    KIV_GST(2, g_value_set_object);
    KIV_GST(2, g_value_set_string);
    KIV_GST(2, g_value_unset);
    KIV_GST(2, g_object_set_property);
    KIV_GST(3, g_free);
    KIV_GST(3, g_error_free);
#undef KIV_GST
}

} // namespace

bool TGstApi::Complete() const
{
    return gst_init && gst_element_factory_make && gst_parse_bin_from_description && gst_element_set_state &&
           gst_element_get_state && gst_element_query_position && gst_element_query_duration &&
           gst_element_seek_simple && gst_object_unref && gst_bin_get_by_name && gst_element_get_bus &&
           gst_bus_pop_filtered && gst_mini_object_unref && gst_message_parse_error && gst_util_set_object_arg &&
           gst_filename_to_uri && gst_sample_get_buffer && gst_sample_get_caps && gst_sample_unref &&
           gst_buffer_map && gst_buffer_unmap && gst_caps_get_structure && gst_structure_get_int &&
           gst_app_sink_try_pull_sample && gst_app_sink_try_pull_preroll && g_value_init && g_value_set_object &&
           g_value_set_string && g_value_unset && g_object_set_property && g_free && g_error_free;
}

// Has to run before gst_init, which reads these variables. Without a plug-in folder beside the
// program nothing is changed, and a system installation works with its own settings.
void PreparaAmbienteGst()
{
    try {
        const fs::path Own = CartellaGstAccanto();
        if (Own.empty()) return;
        std::error_code Ec;
        const fs::path Plugins = Own / "lib" / "gstreamer-1.0";
        if (!fs::is_directory(Plugins, Ec)) return;
        ::setenv("GST_PLUGIN_PATH", Plugins.c_str(), 1);
        try {
            const fs::path Conf = CartellaConfigurazione();
            fs::create_directories(Conf, Ec);
            const std::string Registry = (Conf / "gst-registry.bin").string();
            ::setenv("GST_REGISTRY", Registry.c_str(), 1);
            ::setenv("GST_REGISTRY_1_0", Registry.c_str(), 1);
        } catch (...) {
            // No settings folder: GStreamer keeps its own registry.
        }
        // A debug level or log file already set by the user is kept; only an unset or empty
        // variable is filled in.
        const char* Debug = std::getenv("GST_DEBUG");
        if (!Debug || !*Debug) ::setenv("GST_DEBUG", "2", 1);
        const char* File = std::getenv("GST_DEBUG_FILE");
        if (!File || !*File) {
            try {
                ::setenv("GST_DEBUG_FILE", (CartellaPersonale() / "kiv-gst-plugins.log").c_str(), 1);
            } catch (...) {
            }
        }
    } catch (...) {
        // The environment is a help only; GStreamer still runs as found.
    }
}

TEsitoLibreriaGst CaricaLibreriaGst(std::string& Mancante)
{
    Mancante.clear();
    if (GLoaded) return TEsitoLibreriaGst::Caricata;
    PreparaAmbienteGst();
    if (!Apri(0)) {
        Mancante = GNomiTest && !GNomi.empty() ? GNomi[0] : KNomiLibreriaGst[0];
        return TEsitoLibreriaGst::NonTrovata;
    }
    bool Tutte = true;
    for (int I = 1; I < KLibrerieGst; ++I) {
        if (!Apri(I)) {
            // Only the first missing name is kept: if libraries 2 and 3 both fail, Mancante is
            // "libgobject-2.0.so.0".
            if (Tutte) Mancante = KNomiLibreriaGst[I];
            Tutte = false;
        }
    }
    if (!Tutte) return TEsitoLibreriaGst::Incompleta;
    CercaTutti();
    if (!Gst.Complete()) {
        // Clears the half-filled table, so no slot is left usable after a refused load.
        Gst = TGstApi{};
        return TEsitoLibreriaGst::ApiIncompleta;
    }
    // Null arguments mean that there is no command line for GStreamer to parse.
    Gst.gst_init(nullptr, nullptr);
    GLoaded = true;
    return TEsitoLibreriaGst::Caricata;
}

bool LibreriaGstCaricata() { return GLoaded; }

// Searches the opened libraries in table order and returns the first match, or null. It needs only
// open handles, so it also works after a load that ended as ApiIncompleta.
void* SimboloGst(const char* Name)
{
    for (void* H : GHandle)
        if (H)
            if (void* S = dlsym(H, Name)) return S;
    return nullptr;
}

// Forgets the current load so that the next one starts afresh with these names; an empty list
// restores the normal search. Close any player first, because FreePipeline releases nothing while
// the library counts as not loaded.
void ImpostaNomiLibreriaGstPerTest(const std::vector<std::string>& Names)
{
    GNomiTest = !Names.empty();
    GNomi = Names;
    GLoaded = false;
    for (void*& H : GHandle) H = nullptr;
    Gst = TGstApi{};
}

} // namespace kiv
