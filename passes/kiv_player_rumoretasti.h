// Fret noise of the guitar parts: taking out the song's own fret-noise notes,
// and adding the squeak of fingers moving on the strings.
//
// Both passes write to a path the caller chose: they refuse to run when a
// file is already there, write a format-0 file with the whole song merged
// into one track, and never delete that path themselves.
#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// Drops every note played on program 120 (Guitar Fret Noise) outside the drum
// channel, following each channel's program in time order. Removed counts
// the note-ons dropped. True only when something was removed and OutPath
// was written.
bool TogliRumoreTasti(const std::string& InPath, const std::string& OutPath, int32_t& Removed);

// Places a short fret-noise note, on a channel the song does not use, before
// the guitar notes (programs 24-28) reached by a slide, a jump of the hand or
// a chord shape moved along the neck; at most one noise per beat and guitar.
// SkipMask bit n set: channel index n gets no noise.
//   -1: Status "exists" (OutPath exists or names InPath), "read", "format",
//       or "write" when writing the output failed;
//    0: "full" (no free channel) or "no_slide_or_position_change";
//    1: OutPath written, Status holds the counts of the four kinds of noise.
// Channel is the noise channel (-1 when none), Count the noises placed.
int32_t AggiungiRumoreTasti(const std::string& InPath, const std::string& OutPath, int32_t& Channel,
                            int32_t& Count, std::string& Status, uint16_t SkipMask);

} // namespace kiv
