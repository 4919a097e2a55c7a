// Humanisation and piano dynamics: spreads each channel's velocities over a
// livelier range with a small random offset, lets note ends breathe a little
// longer, and keeps piano notes from dropping suddenly below the one before.
#pragma once

#include <string>

#include "model/kiv_player_midifile.h"

namespace kiv {

// Stato 0x90 with a velocity above 0.
bool EventoNoteOn(const TEventoMidi& E);
// Stato 0x80, or 0x90 with velocity 0.
bool EventoNoteOff(const TEventoMidi& E);

// Humanize: velocities towards 25..127 (drums softer, sustained families keep
// theirs) with an offset of -3..+3 each, note ends of non-wind, non-drum
// channels lengthened by up to a sixth of a beat within the next note and
// the pedal boundaries. PianoDyn: a piano note is at most 15 steps softer
// than the channel's previous one. Seeds the global generator from SeedName
// (salt 5) first, so a song always comes out the same. True: a new
// "kiv_human_" file at OutPath; False (also when nothing changed): no file.
bool UmanizzaMidi(const std::string& InPath, const std::string& SeedName, bool Humanize, bool PianoDyn,
                  std::string& OutPath);

} // namespace kiv
