// The preparation of a song for playback: the options the window hands to
// the engine, whether a song needs preparing at all, the seeding of the
// random generator, and the fixed-order pipeline over temporary files.
#pragma once

#include <cstdint>
#include <string>

#include "prepare/kiv_player_playeroptions.h"

namespace kiv {

struct TOpzioniMidiFix {
    bool MidiCleanup = false;            // basic correction pass
    bool DrumStereo = false;             // drum channel pass
    bool Groove = false;                 // seed the generator and run the groove pass
    bool InstrumentCorrections = false;  // family corrections and the steps tied to them
    bool Humanization = false;           // also enables the fret-noise steps
    bool PianoDynamics = false;
    bool ChannelBalance = false;         // context levelling, global gain, engine balance
    bool ReduceDoublings = false;
    bool ChoirToStrings = false;         // only with the internal synthesizer
    int32_t GuitarLevel = 5;             // 1..10
    bool WindBreath = false;
    int32_t GuideChannel = -1;           // 0..15, -1 = none chosen
    int32_t Transpose = 0;               // set by the engine to what it plays with
    int32_t MidiStyle = 0;               // 0..14, 0 = no style
    bool MidiRearrange = false;
    bool MidiKeepInstr = false;
    bool MidiRitocco = false;
    uint16_t MuteMask = 0;               // bit n = MIDI channel n+1 muted
    bool LiveMute = false;
};

// GuideBar and AccompanimentBar: the mute track bars, a MIDI channel 1..16 or
// 0 for none (other values name nothing).
TOpzioniMidiFix OpzioniMidiFix(const TPlayerOptions& Options, int32_t GuideBar, int32_t AccompanimentBar);

// Whether the pipeline has anything to do for these options.
bool MidiFixNecessario(const TOpzioniMidiFix& Options);

// Seeds the process-wide generator from the file name part of Name (after the
// last '\', '/' or ':') and Salt, so a song gets the same random choices
// wherever it lies.
void SemeCasuale(const std::string& Name, int32_t Salt);

// Runs the preparation steps over InPath (never modified or deleted). SeedName
// is the song's path as the user chose it, used only for seeding. True when a
// step was adopted: OutPath is the prepared file, which the caller then owns.
// False: OutPath is empty and the caller plays its own copy.
bool EseguiMidiFix(const std::string& InPath, const std::string& SeedName, const TOpzioniMidiFix& Options,
                   std::string& OutPath);

// The reports of the last run, for the status line: the first line of a failed
// re-arrangement, and the touch-up report. Both are cleared when a run starts.
const std::string& UltimoErroreRiarrangiamento();
const std::string& UltimoRapportoRitocco();

} // namespace kiv
