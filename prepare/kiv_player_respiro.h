// Wind breath: held notes of solo brass, saxophone, double-reed, clarinet and
// flute parts get a dip and swell of expression at their start, and the
// longer ones a scoop, a fall and a delayed, slightly irregular vibrato in
// pitch bends; close notes on different keys are slurred.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// The breath class of a General MIDI program: 1 brass (56..60), 2 saxophones
// (64..67), 3 double reeds (68..70), 4 clarinet (71), 5 flutes and pipes
// (72..75, 77..79); 0 for every other program.
int ClasseFiato(int Program);

// The 14-bit pitch-bend value of Cents at a bend range of Range semitones (a
// range below 1 counts as 2), held to 0..16383.
int ValoreBendRespiro(double Cents, int Range);

// Seeds the global generator from SeedName (salt 31) and works track by
// track. A bend left away from centre by a note's last gesture is put back at
// the channel's next note, or at the note's end when none follows. True: a
// new "kiv_breath_" file at OutPath. False (also when nothing changed): no file.
bool RespiroFiati(const std::string& InPath, const std::string& SeedName, std::string& OutPath);

} // namespace kiv
