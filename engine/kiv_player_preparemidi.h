// The song file as it reaches the preparation pipeline and FluidSynth's
// player: read whole, repaired where players stumble, transposed, and put in
// a new file of the private temporary folder when anything changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// Most track chunks a copy handed to FluidSynth may have: its player keeps a
// fixed table of tracks and silently plays nothing of a file with 128 or
// more (and misreads a count of 256 or more). The sanitiser merges the
// tracks from the last allowed one on into that one.
constexpr size_t MaxPlayerTracks = 127;

// Sanitises MidiPath (read whole, at most MaxFileMidi bytes) and, when
// Semitones is not 0, transposes it. Returns the file to hand on: MidiPath
// itself when nothing changed, else TempPath, a new file "kivNNNNN.tmp" of
// the private temporary folder, created exclusively (the caller owns and
// deletes it). TempPath is '' when no file was written. The song file is
// never changed. Throws EKivErrore with a translated text on any fault;
// then no file is left behind.
std::string PrepareMidi(const std::string& MidiPath, int Semitones, std::string& TempPath);

// Rebuilds the file in Data where players stumble: channel events relying
// on running status, tempo/SMPTE offset/time/key signatures of the wrong
// length, data after a track's end or in its end-of-track event, and system
// events other than SysEx (0xF7 escapes, stray status bytes 0xF1..0xFE) -
// for a wrong length or a system event FluidSynth's player refuses the
// whole song. The copy always has a ticks-per-quarter division (an SMPTE
// one becomes the equivalent division and tempo, 0 becomes 480), format 0
// or 1, a 6-byte header, no track cut by the end of the file, and a
// declared track count no larger than the tracks present or than
// MaxPlayerTracks (the tracks from there on merged into the last one), and
// no delta longer than four bytes (a longer gap becomes the longest one).
// True when Data was replaced. Data that is shorter than a header or does
// not begin with "MThd" is left alone (false). Throws EKivErrore ("MIDI
// troncato", "MIDI senza stato") on a track it cannot rebuild; Data is then
// unchanged.
bool SanitizeMidi(std::vector<uint8_t>& Data);

// Moves the key of every note-on and note-off outside the drum channel (9)
// by Semitones, clamped to 0..127, in place. Chunks other than tracks are
// passed by their length, untouched. Throws EKivErrore on a file it cannot
// walk; Data may then be partly transposed.
void TransposeMidi(std::vector<uint8_t>& Data, int Semitones);

// Variable-length quantities at Pos, which ends past the quantity. The
// sanitiser's reader stops after five bytes and throws "MIDI troncato" at
// End; the transposer's reader has no byte limit (the value saturates) and
// throws "File MIDI troncato" at End.
uint64_t ReadVlq(const std::vector<uint8_t>& Data, size_t& Pos, size_t End);
uint64_t ReadVlqUnlimited(const std::vector<uint8_t>& Data, size_t& Pos, size_t End);
// Appends Value as 7-bit groups, most significant first; 0 is one byte 0.
void WriteVlq(std::vector<uint8_t>& Out, uint64_t Value);

} // namespace kiv
