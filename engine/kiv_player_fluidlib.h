// FluidSynth loaded at run time: the library is opened by name and every
// entry point is looked up into one table of function pointers, so a missing
// or older library gives a clear message instead of a failed start.
// FluidSynth's own headers give the types; nothing here links against it.
#pragma once

#include <string>
#include <vector>

#include <fluidsynth.h>

namespace kiv {

// The reverb and chorus switches the engine uses are deprecated in FluidSynth 2.2
// but still exported; the table keeps their exact types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// One slot per entry point, null when the library lacks the name.
struct TFluidApi {
    // Core set: all of them are needed for the library to be used.
    decltype(&::new_fluid_settings) new_fluid_settings = nullptr;
    decltype(&::delete_fluid_settings) delete_fluid_settings = nullptr;
    decltype(&::fluid_settings_setnum) fluid_settings_setnum = nullptr;
    decltype(&::fluid_settings_setint) fluid_settings_setint = nullptr;
    decltype(&::fluid_settings_setstr) fluid_settings_setstr = nullptr;
    decltype(&::new_fluid_synth) new_fluid_synth = nullptr;
    decltype(&::delete_fluid_synth) delete_fluid_synth = nullptr;
    decltype(&::fluid_synth_sfload) fluid_synth_sfload = nullptr;
    decltype(&::fluid_synth_set_reverb_on) fluid_synth_set_reverb_on = nullptr;
    decltype(&::fluid_synth_set_chorus_on) fluid_synth_set_chorus_on = nullptr;
    decltype(&::new_fluid_audio_driver) new_fluid_audio_driver = nullptr;
    decltype(&::delete_fluid_audio_driver) delete_fluid_audio_driver = nullptr;
    decltype(&::new_fluid_player) new_fluid_player = nullptr;
    decltype(&::delete_fluid_player) delete_fluid_player = nullptr;
    decltype(&::fluid_player_add) fluid_player_add = nullptr;
    decltype(&::fluid_player_play) fluid_player_play = nullptr;
    decltype(&::fluid_player_stop) fluid_player_stop = nullptr;
    decltype(&::fluid_player_join) fluid_player_join = nullptr;
    decltype(&::fluid_player_get_status) fluid_player_get_status = nullptr;
    decltype(&::fluid_player_get_current_tick) fluid_player_get_current_tick = nullptr;
    decltype(&::fluid_player_get_total_ticks) fluid_player_get_total_ticks = nullptr;
    decltype(&::fluid_player_get_bpm) fluid_player_get_bpm = nullptr;
    decltype(&::fluid_player_seek) fluid_player_seek = nullptr;

    // Callback set: the playback callback and what it routes events with.
    decltype(&::fluid_player_set_playback_callback) fluid_player_set_playback_callback = nullptr;
    decltype(&::fluid_synth_handle_midi_event) fluid_synth_handle_midi_event = nullptr;
    decltype(&::fluid_midi_event_get_type) fluid_midi_event_get_type = nullptr;
    decltype(&::fluid_midi_event_get_channel) fluid_midi_event_get_channel = nullptr;
    decltype(&::fluid_midi_event_get_key) fluid_midi_event_get_key = nullptr;
    decltype(&::fluid_midi_event_get_velocity) fluid_midi_event_get_velocity = nullptr;
    decltype(&::fluid_midi_event_get_control) fluid_midi_event_get_control = nullptr;
    decltype(&::fluid_midi_event_get_value) fluid_midi_event_get_value = nullptr;
    decltype(&::fluid_midi_event_get_program) fluid_midi_event_get_program = nullptr;
    decltype(&::fluid_midi_event_get_pitch) fluid_midi_event_get_pitch = nullptr;
    decltype(&::fluid_synth_count_midi_channels) fluid_synth_count_midi_channels = nullptr;
    decltype(&::fluid_synth_noteon) fluid_synth_noteon = nullptr;
    decltype(&::fluid_synth_noteoff) fluid_synth_noteoff = nullptr;
    decltype(&::fluid_synth_cc) fluid_synth_cc = nullptr;
    decltype(&::fluid_synth_program_change) fluid_synth_program_change = nullptr;
    decltype(&::fluid_synth_pitch_bend) fluid_synth_pitch_bend = nullptr;
    decltype(&::fluid_synth_channel_pressure) fluid_synth_channel_pressure = nullptr;
    decltype(&::fluid_synth_key_pressure) fluid_synth_key_pressure = nullptr;
    decltype(&::fluid_synth_all_notes_off) fluid_synth_all_notes_off = nullptr;

    // Optional, tested where they are used.
    decltype(&::fluid_synth_set_gen) fluid_synth_set_gen = nullptr;        // balance gains
    decltype(&::fluid_settings_copystr) fluid_settings_copystr = nullptr;  // reading a setting back (log)
    decltype(&::new_fluid_audio_driver2) new_fluid_audio_driver2 = nullptr; // the engine's own
    decltype(&::fluid_synth_process) fluid_synth_process = nullptr;        //   audio function
    // FluidSynth 2.3 has no such entry; older and newer builds may. Without
    // it the division comes from the header of the file given to the player.
    int (*fluid_player_get_division)(fluid_player_t*) = nullptr;

    bool CoreComplete() const;
    bool CallbackSetComplete() const;
};

#pragma GCC diagnostic pop

// The table shared by every part of the engine; all null until a library was
// opened. Written only by CaricaLibreriaFluid on the user-interface thread.
extern TFluidApi Fluid;

// Result of the one library load of the process.
enum class TEsitoLibreriaFluid { NonTrovata, Incompleta, Completa };

// Opens FluidSynth once per process and fills Fluid. Tried in order, up to
// the first that opens: the program folder + "runtime/linux-x64/
// libfluidsynth.so.3" (only when that file exists), then "libfluidsynth.so.3",
// "libfluidsynth.so.2" and "libfluidsynth.so" through the system search. A library that was not found is tried again at the next
// call; once one was opened its outcome stays. Handle receives the library
// (null when none was found).
TEsitoLibreriaFluid CaricaLibreriaFluid(void*& Handle);

// Looks a name up in the opened library at the moment of use (the entry
// points the engine does not keep in slots); null when absent or no library.
void* SimboloFluid(const char* Name);

// Test seam: the library names CaricaLibreriaFluid tries, in order, replacing
// the built-in list until called again with an empty list; also forgets a
// previous load so that the next call opens afresh. Tests only.
void ImpostaNomiLibreriaFluidPerTest(const std::vector<std::string>& Names);

} // namespace kiv
