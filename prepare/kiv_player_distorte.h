// Distorted guitar levelling: on overdriven, distortion and harmonics guitar
// channels (programs 29..31) chord notes that stick out of their chord, and
// chords that open a phrase louder than what follows, are brought down.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// How far a note may stand above the others at a guitar level (1..10, held
// to that range): 1.45 at level 1 down to 1.0 at level 10.
double FattoreLivelloChitarra(int32_t GuitarLevel);

// Only ever lowers velocities, never below 1. True: a new "kiv_distorta_"
// file at OutPath. False: nothing to lower, or the song could not be read
// track by track (a missing track, a zero or SMPTE division); no file.
bool LivellaChitarreDistorte(const std::string& InPath, int32_t GuitarLevel, std::string& OutPath);

} // namespace kiv
