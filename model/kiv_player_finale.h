// The song-end fade: a tempo map of the prepared song, the moment it ends and
// the moment its audio starts fading out. Built once before playback; the
// audio callback only reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// One tempo change of the merged song.
struct TTempoFinale {
    int64_t Tick = 0;       // absolute tick of the change
    double Secondi = 0.0;   // seconds from the song start at Tick
    int32_t Tempo = 500000; // microseconds per quarter note from Tick on
};

struct TFinaleMidi {
    int32_t Division = 0;             // ticks per quarter note; 0 when no map was built
    std::vector<TTempoFinale> Tempi;  // ascending; the first entry is (0, 0 s, 500000)
    double InizioFade = 0.0;          // seconds at which the fade begins
    double FineBrano = 0.0;           // seconds at which the gain reaches 0
    bool Attivo = false;              // a fade is present
};

// Builds F from a prepared file; true when a fade was set up. F is usable
// whatever the result: without a fade the gain stays 1. Format 2, SMPTE
// timing, a song without notes, one ending with a note still sounding, or
// one shorter than 4 seconds get no fade. A header division of 0 counts as
// 480 ticks per quarter note.
bool PreparaFinaleMidi(const std::string& MidiPath, TFinaleMidi& F);

// Seconds from the song start at Tick; 0 without a map. Audio thread:
// O(log n), no allocation, no lock.
double TickInSecondi(const TFinaleMidi& F, int64_t Tick) noexcept;

// Gain 0..1 at Seconds: 1 before the fade, a quarter sine down to 0 across
// it, 0 after the song end. Audio thread: O(1).
double GuadagnoFinale(const TFinaleMidi& F, double Seconds) noexcept;

} // namespace kiv
