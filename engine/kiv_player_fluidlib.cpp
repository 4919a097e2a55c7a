/*
 * Opens FluidSynth with dlopen, the first time a candidate name succeeds, and fills the global
 * table Fluid with dlsym so that the engine calls the library through pointers.
 * CaricaLibreriaFluid drives this: it takes the names from NomiLibreria, has CercaTutti fill the
 * slots and keeps the outcome in file-level variables, which later calls return without searching
 * again. These variables and the table have no lock, so loading must stay on one thread and come
 * before the first call through a slot. With KIV_VERIFICA_TEMPO_REALE defined, the slots hold
 * wrappers that forward to a second table of the real addresses.
 */
#include "engine/kiv_player_fluidlib.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <type_traits>

#include "engine/kiv_player_temporeale.h"

#include "platform/kiv_player_sistema.h"

namespace kiv {

TFluidApi Fluid;

namespace {

// Process-wide outcome of the library load (user-interface thread only).
void* GHandle = nullptr;
// Set only after a successful dlopen, so a failed search leaves it false and the next call
// searches again.
bool GOpened = false;
TEsitoLibreriaFluid GEsito = TEsitoLibreriaFluid::NonTrovata;
bool GNomiTest = false;
std::vector<std::string> GNomi;

// Builds the candidates in order of preference; a test list replaces them entirely, including the
// copy beside the program.
std::vector<std::string> NomiLibreria()
{
    if (GNomiTest) return GNomi;
    std::vector<std::string> Names;
    // A copy shipped beside the program wins over the system's.
    try {
        std::error_code Ec;
        const auto Own = std::filesystem::absolute(CartellaProgramma() / "runtime" / "linux-x64" /
                                                   "libfluidsynth.so.3", Ec);
        // An error while making the path absolute, or a missing file, just drops this candidate;
        // the three system names below are added regardless.
        if (!Ec && std::filesystem::is_regular_file(Own, Ec)) Names.push_back(Own.string());
    } catch (...) {
        // No program folder: only the system search is left.
    }
    Names.push_back("libfluidsynth.so.3");
    Names.push_back("libfluidsynth.so.2");
    Names.push_back("libfluidsynth.so");
    return Names;
}

// F is deduced from the slot, so the untyped address from dlsym gets exactly the slot's function
// type; a missing name stores null.
template <class F>
void Cerca(void* H, F& Slot, const char* Name)
{
    Slot = reinterpret_cast<F>(dlsym(H, Name));
}

// Every slot of the table, in its declared order.
#define KIV_FLUID_SLOTS(X) \
    X(new_fluid_settings) \
    X(delete_fluid_settings) \
    X(fluid_settings_setnum) \
    X(fluid_settings_setint) \
    X(fluid_settings_setstr) \
    X(new_fluid_synth) \
    X(delete_fluid_synth) \
    X(fluid_synth_sfload) \
    X(fluid_synth_set_reverb_on) \
    X(fluid_synth_set_chorus_on) \
    X(new_fluid_audio_driver) \
    X(delete_fluid_audio_driver) \
    X(new_fluid_player) \
    X(delete_fluid_player) \
    X(fluid_player_add) \
    X(fluid_player_play) \
    X(fluid_player_stop) \
    X(fluid_player_join) \
    X(fluid_player_get_status) \
    X(fluid_player_get_current_tick) \
    X(fluid_player_get_total_ticks) \
    X(fluid_player_get_bpm) \
    X(fluid_player_seek) \
    X(fluid_player_set_playback_callback) \
    X(fluid_synth_handle_midi_event) \
    X(fluid_midi_event_get_type) \
    X(fluid_midi_event_get_channel) \
    X(fluid_midi_event_get_key) \
    X(fluid_midi_event_get_velocity) \
    X(fluid_midi_event_get_control) \
    X(fluid_midi_event_get_value) \
    X(fluid_midi_event_get_program) \
    X(fluid_midi_event_get_pitch) \
    X(fluid_synth_count_midi_channels) \
    X(fluid_synth_noteon) \
    X(fluid_synth_noteoff) \
    X(fluid_synth_cc) \
    X(fluid_synth_program_change) \
    X(fluid_synth_pitch_bend) \
    X(fluid_synth_channel_pressure) \
    X(fluid_synth_key_pressure) \
    X(fluid_synth_all_notes_off) \
    X(fluid_synth_set_gen) \
    X(fluid_settings_copystr) \
    X(new_fluid_audio_driver2) \
    X(fluid_synth_process) \
    X(fluid_player_get_division)

#ifdef KIV_VERIFICA_TEMPO_REALE
// The library's own entry points; Fluid holds trampolines that mark the
// calling thread as inside FluidSynth for the duration of each call.
TFluidApi FluidReale;

template <auto Slot, class F>
struct TTrampolino;
// Each slot gets its own instantiation because a plain function pointer carries no state: the
// slot's identity has to be part of the type.
template <auto Slot, class R, class... A>
struct TTrampolino<Slot, R (*)(A...)> {
    static R Chiama(A... Args)
    {
        KIV_ZONA_TEMPO_REALE(Esce);
        return (FluidReale.*Slot)(Args...);
    }
};

template <auto Slot>
void Avvolgi(TFluidApi& A)
{
    using F = std::remove_reference_t<decltype(A.*Slot)>;
    // Null slots stay null; wrapping them would make CoreComplete and the tests for optional
    // entries see functions the library lacks.
    if (A.*Slot) A.*Slot = &TTrampolino<Slot, F>::Chiama;
}
#endif

void CercaTutti(void* H)
{
    TFluidApi& A = Fluid;
    A = TFluidApi{};
// The slot's name serves as both member and symbol: fluid_synth_cc expands to Cerca(H,
// A.fluid_synth_cc, "fluid_synth_cc"). A slot left out of KIV_FLUID_SLOTS therefore stays null.
#define KIV_FLUID(name) Cerca(H, A.name, #name);
    KIV_FLUID_SLOTS(KIV_FLUID)
#undef KIV_FLUID
#ifdef KIV_VERIFICA_TEMPO_REALE
    FluidReale = A;
// The copy into FluidReale must come before this wrapping, or each wrapper would find itself there
// and call itself without end.
#define KIV_FLUID(name) Avvolgi<&TFluidApi::name>(A);
    KIV_FLUID_SLOTS(KIV_FLUID)
#undef KIV_FLUID
#endif
}

} // namespace

bool TFluidApi::CoreComplete() const
{
    return new_fluid_settings && delete_fluid_settings && fluid_settings_setnum && fluid_settings_setint &&
           fluid_settings_setstr && new_fluid_synth && delete_fluid_synth && fluid_synth_sfload &&
           fluid_synth_set_reverb_on && fluid_synth_set_chorus_on && new_fluid_audio_driver &&
           delete_fluid_audio_driver && new_fluid_player && delete_fluid_player && fluid_player_add &&
           fluid_player_play && fluid_player_stop && fluid_player_join && fluid_player_get_status &&
           fluid_player_get_current_tick && fluid_player_get_total_ticks && fluid_player_get_bpm &&
           fluid_player_seek;
}

// Loading doesn't check this set, so a result of Completa says nothing about it; code that routes
// events through the callback has to ask here.
bool TFluidApi::CallbackSetComplete() const
{
    return fluid_player_set_playback_callback && fluid_synth_handle_midi_event && fluid_midi_event_get_type &&
           fluid_midi_event_get_channel && fluid_midi_event_get_key && fluid_midi_event_get_velocity &&
           fluid_midi_event_get_control && fluid_midi_event_get_value && fluid_midi_event_get_program &&
           fluid_midi_event_get_pitch && fluid_synth_count_midi_channels && fluid_synth_noteon &&
           fluid_synth_noteoff && fluid_synth_cc && fluid_synth_program_change && fluid_synth_pitch_bend &&
           fluid_synth_channel_pressure && fluid_synth_key_pressure && fluid_synth_all_notes_off;
}

TEsitoLibreriaFluid CaricaLibreriaFluid(void*& Handle)
{
    if (!GOpened) {
        for (const std::string& Name : NomiLibreria()) {
            // Never closed: FluidSynth's threads and our slots point into it.
            if (void* H = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                GHandle = H;
                break;
            }
        }
        if (GHandle) {
            GOpened = true;
            CercaTutti(GHandle);
            // An incomplete library is still kept: if the first name opens but lacks
            // fluid_player_seek, the result is Incompleta and the remaining names are not tried,
            // now or later.
            GEsito = Fluid.CoreComplete() ? TEsitoLibreriaFluid::Completa : TEsitoLibreriaFluid::Incompleta;
        }
    }
    Handle = GHandle;
    return GOpened ? GEsito : TEsitoLibreriaFluid::NonTrovata;
}

void* SimboloFluid(const char* Name)
{
    // Gives the library's own address, not a wrapper, even when the slots of Fluid are wrapped.
    return GHandle ? dlsym(GHandle, Name) : nullptr;
}

void ImpostaNomiLibreriaFluidPerTest(const std::vector<std::string>& Names)
{
    GNomiTest = !Names.empty();
    GNomi = Names;
    // Handle, outcome and table are reset together, so no slot keeps pointing into the earlier
    // library; that library is forgotten but not closed.
    GOpened = false;
    GHandle = nullptr;
    GEsito = TEsitoLibreriaFluid::NonTrovata;
    Fluid = TFluidApi{};
}

} // namespace kiv
