// Octave folding of guitars and basses after a downward transposition, and
// the range warning the window shows for a transposition. Both follow the
// channels' programs and decide the octaves the same way, so the warning
// counts exactly the notes the folding raises.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// The lowest key an instrument plays: 40 for guitars (programs 24..31), 28
// for basses (32..39), -1 for anything else (its notes are never moved).
int NotaMinimaStrumento(int Program);

// Raises by whole octaves the guitar and bass notes that a downward
// transposition of Semitones (already applied to InPath) put below their
// instrument's floor; chords keep their voicing and a mostly low bass
// channel goes up as a whole. True only when a note was moved: the song is
// then at OutPath ("kiv_oct_..." in the temporary folder). False (Semitones
// not negative, nothing to raise, a damaged file) leaves no file.
bool RipiegaOttave(const std::string& InPath, int Semitones, std::string& OutPath);

// The status-line warning for playing MidiPath (the song as it is on disk)
// transposed by Semitones: notes pushed out of the MIDI range, and guitar and
// bass notes the folding raises an octave. Empty when there is nothing to
// report or the file cannot be read; never throws.
std::string AvvisoEstensione(const std::string& MidiPath, int Semitones);

} // namespace kiv
