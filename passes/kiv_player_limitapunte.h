// The dynamics passes at the end of the preparation: peak limiting of
// sustained instruments, context levelling of the accompaniment, and the
// global gain of a quiet song, with the level helpers they share.
//
// The three passes receive their output path from the pipeline: they refuse
// to run when a file exists there, never delete it themselves, and write a
// format-0 file with one track (the song merged in time order). Channel state
// (program, volume, expression) follows the merged song, so a channel whose
// controllers lie in another track than its notes is measured as it sounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// Level in dB of a MIDI value (velocity, volume, expression): 40 log10(v/127)
// with v clamped to 1..127, so 127 is 0 dB and 1 is about -84.15 dB.
double LivelloDb(int32_t V);

// Sorts the first N elements of A ascending (stable) and returns element
// N div 2, the upper middle value for even N; 0.0 when N is below 1. N beyond
// the array's size counts as its size.
double Mediana(std::vector<double>& A, int32_t N);

// The program lies in a group that the peak limiter treats: with Strings
// 40-55 and the pads 88-95, with Winds 56-79.
bool FamigliaLimitata(int32_t Program, bool Strings, bool Winds);

// Lowers the loudest notes (and expression controllers) of the flagged
// families to 1.5 dB above their channel's median level, by at most 6 dB
// each; pads are first lowered by 4.5 dB. True when OutPath was written;
// False when no flag is set, OutPath exists, the input can't be used, or
// nothing changed.
bool LimitaPunte(const std::string& InPath, const std::string& OutPath, bool Strings, bool Winds);

// Lowers accompaniment channels that stand out of the other channels in
// windows of eight quarter notes (at most 6 dB, sound effects at most 12 dB
// to 3 dB under the ensemble). MelodyChannel (-1 for none), channel index 9,
// the channels of SkipMask and the basses are never lowered. True when
// OutPath was written; False also when the song is shorter than one window
// or nothing changed.
bool LivellaContesto(const std::string& InPath, const std::string& OutPath, int32_t MelodyChannel,
                     uint16_t SkipMask);

// Raises a quiet song so that its typical channel level reaches -10 dB, by at
// most 6 dB and without its loudest tenth of notes passing -1 dB: first
// through the volume controllers, the rest through the velocities. True when
// OutPath was written; False also when fewer than three channels can be
// measured or the gain would be below 0.5 dB.
bool GuadagnoGlobale(const std::string& InPath, const std::string& OutPath);

} // namespace kiv
