#include "engine/kiv_player_fluidlib.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "platform/kiv_player_sistema.h"

namespace kiv {

TFluidApi Fluid;

namespace {

// Process-wide outcome of the library load (user-interface thread only).
void* GHandle = nullptr;
bool GOpened = false;
TEsitoLibreriaFluid GEsito = TEsitoLibreriaFluid::NonTrovata;
bool GNomiTest = false;
std::vector<std::string> GNomi;

std::vector<std::string> NomiLibreria()
{
    if (GNomiTest) return GNomi;
    std::vector<std::string> Names;
    // A copy shipped beside the program wins over the system's.
    try {
        std::error_code Ec;
        const auto Own = std::filesystem::absolute(CartellaProgramma() / "runtime" / "linux-x64" /
                                                   "libfluidsynth.so.3", Ec);
        if (!Ec && std::filesystem::is_regular_file(Own, Ec)) Names.push_back(Own.string());
    } catch (...) {
        // No program folder: only the system search is left.
    }
    Names.push_back("libfluidsynth.so.3");
    Names.push_back("libfluidsynth.so.2");
    Names.push_back("libfluidsynth.so");
    return Names;
}

template <class F>
void Cerca(void* H, F& Slot, const char* Name)
{
    Slot = reinterpret_cast<F>(dlsym(H, Name));
}

void CercaTutti(void* H)
{
    TFluidApi& A = Fluid;
    A = TFluidApi{};
#define KIV_FLUID(name) Cerca(H, A.name, #name)
    KIV_FLUID(new_fluid_settings);
    KIV_FLUID(delete_fluid_settings);
    KIV_FLUID(fluid_settings_setnum);
    KIV_FLUID(fluid_settings_setint);
    KIV_FLUID(fluid_settings_setstr);
    KIV_FLUID(new_fluid_synth);
    KIV_FLUID(delete_fluid_synth);
    KIV_FLUID(fluid_synth_sfload);
    KIV_FLUID(fluid_synth_set_reverb_on);
    KIV_FLUID(fluid_synth_set_chorus_on);
    KIV_FLUID(new_fluid_audio_driver);
    KIV_FLUID(delete_fluid_audio_driver);
    KIV_FLUID(new_fluid_player);
    KIV_FLUID(delete_fluid_player);
    KIV_FLUID(fluid_player_add);
    KIV_FLUID(fluid_player_play);
    KIV_FLUID(fluid_player_stop);
    KIV_FLUID(fluid_player_join);
    KIV_FLUID(fluid_player_get_status);
    KIV_FLUID(fluid_player_get_current_tick);
    KIV_FLUID(fluid_player_get_total_ticks);
    KIV_FLUID(fluid_player_get_bpm);
    KIV_FLUID(fluid_player_seek);

    KIV_FLUID(fluid_player_set_playback_callback);
    KIV_FLUID(fluid_synth_handle_midi_event);
    KIV_FLUID(fluid_midi_event_get_type);
    KIV_FLUID(fluid_midi_event_get_channel);
    KIV_FLUID(fluid_midi_event_get_key);
    KIV_FLUID(fluid_midi_event_get_velocity);
    KIV_FLUID(fluid_midi_event_get_control);
    KIV_FLUID(fluid_midi_event_get_value);
    KIV_FLUID(fluid_midi_event_get_program);
    KIV_FLUID(fluid_midi_event_get_pitch);
    KIV_FLUID(fluid_synth_count_midi_channels);
    KIV_FLUID(fluid_synth_noteon);
    KIV_FLUID(fluid_synth_noteoff);
    KIV_FLUID(fluid_synth_cc);
    KIV_FLUID(fluid_synth_program_change);
    KIV_FLUID(fluid_synth_pitch_bend);
    KIV_FLUID(fluid_synth_channel_pressure);
    KIV_FLUID(fluid_synth_key_pressure);
    KIV_FLUID(fluid_synth_all_notes_off);

    KIV_FLUID(fluid_synth_set_gen);
    KIV_FLUID(fluid_settings_copystr);
    KIV_FLUID(new_fluid_audio_driver2);
    KIV_FLUID(fluid_synth_process);
    KIV_FLUID(fluid_player_get_division);
#undef KIV_FLUID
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
            GEsito = Fluid.CoreComplete() ? TEsitoLibreriaFluid::Completa : TEsitoLibreriaFluid::Incompleta;
        }
    }
    Handle = GHandle;
    return GOpened ? GEsito : TEsitoLibreriaFluid::NonTrovata;
}

void* SimboloFluid(const char* Name)
{
    return GHandle ? dlsym(GHandle, Name) : nullptr;
}

void ImpostaNomiLibreriaFluidPerTest(const std::vector<std::string>& Names)
{
    GNomiTest = !Names.empty();
    GNomi = Names;
    GOpened = false;
    GHandle = nullptr;
    GEsito = TEsitoLibreriaFluid::NonTrovata;
    Fluid = TFluidApi{};
}

} // namespace kiv
