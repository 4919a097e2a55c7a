// A SoundFont read once and lent to one synthesizer after another, so that a
// new playback of the same SoundFont file (a change during playback prepares
// the song again) builds its synthesizers without reading the file again.
//
// The copy lives in a synthesizer of its own that never plays. A borrower
// gets a stand-in SoundFont whose presets are the copy's; deleting the
// borrower frees only the stand-in. A copy is lent to one synthesizer at a
// time and passes to the next only once the previous one was deleted, which
// stops its voices and hands back every sample it held: no two live
// synthesizers ever share the copy's reference counts or preset state, just
// as when each read the file for itself.
//
// User-interface thread only (FluidSynth frees a stand-in inside
// delete_fluid_synth, which the engine calls on that thread).
#pragma once

#include <memory>
#include <string>

#include <fluidsynth.h>

namespace kiv {

class TSoundFontCondiviso {
public:
    TSoundFontCondiviso();
    ~TSoundFontCondiviso();
    TSoundFontCondiviso(const TSoundFontCondiviso&) = delete;
    TSoundFontCondiviso& operator=(const TSoundFontCondiviso&) = delete;

    // Gives Synth the SoundFont at Path with every channel on its default
    // program, as fluid_synth_sfload with its presets reset. The copy in hand
    // serves when it was read from the file as it stands now (the same path,
    // inode, size and modification time); otherwise the file is read again. While the copy is
    // lent, or when the library lacks what lending needs, Synth reads the
    // file for itself. False when the file cannot be loaded.
    bool Carica(fluid_synth_t* Synth, const std::string& Path);
    // Frees the copy unless a synthesizer holds it.
    void Libera();
    // A copy is in hand (lent or not).
    bool HaCopia() const;
    // A synthesizer holds the copy now.
    bool InPrestito() const;

    struct TCopia;

private:
    std::unique_ptr<TCopia> Copia_;
};

} // namespace kiv
