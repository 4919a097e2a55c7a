// The MIDI and sound options of a song, with their defaults. The settings
// module stores them in the section "MidiOptions" under the field names; the
// preparation only reads them.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

struct TPlayerOptions {
    bool MidiCleanup = true;            // clean out anomalous events, prevent stuck notes
    bool InstrumentCorrections = true;  // corrections by instrument family
    bool Humanization = true;           // light humanisation of velocity and timing
    bool Groove = true;                 // light groove on mechanical parts
    bool ChannelBalance = true;         // balance channel and family levels
    bool ReduceDoublings = true;        // soften parts doubled in unison or at the octave
    bool ChoirToStrings = true;         // choirs become strings
    int32_t GuitarLevel = 5;            // 1..10: accent levelling of distorted guitars
    bool PianoDynamics = true;          // smooth jumps of piano dynamics
    bool DrumStereo = true;             // double hits and odd panning of the drums
    bool WarnInstrumentRange = true;    // warn when a transposition leaves the range
    bool Reverb = true;                 // synthesizer reverb
    bool Chorus = true;                 // synthesizer chorus
    bool Mastering = true;              // sound chain: levelling and peak protection
    bool StereoWiden = false;
    bool BassBoost = false;
    bool TrebleBoost = false;
    bool MidLowBoost = false;
    bool Presence = true;               // harmonic brilliance
    bool MixGlue = false;               // light compression of the mix
    int32_t MidiStyle = 0;              // 0..14, position in the style list; 0 = the song's own
    bool MidiRearrange = true;          // new drums, bass and chords over the song's chords
    bool MidiKeepInstr = false;         // keep the song's instruments (conservative style)
    bool MidiRitocco = false;           // touch-up: crashes, fills, passing notes, answers
    bool DoubleMelodic = false;         // ensemble doubling of melodic families
    bool WindBreath = true;             // human breathing for winds
    bool BassMulti = false;             // sound chain: full multiband bass
    bool TubeWarmth = false;            // sound chain: tube warmth
    std::string ReverbIr;               // impulse-response file name only; empty = none
    std::string MidiOutDevice;          // external MIDI port; empty = internal synthesizer
    int32_t DrumKit = -1;               // -1..127; -1 = the song's own kit
    bool DryDrums = true;               // drums on their own synthesizer without reverb
};

// The defaults above.
TPlayerOptions DefaultPlayerOptions();

} // namespace kiv
