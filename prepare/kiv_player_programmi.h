// The two program steps: choirs become strings, and the atmosphere effect
// becomes a warm pad. Program numbers are the 0-based General MIDI ones.
#pragma once

#include <string>

namespace kiv {

// Program changes to 52, 53 or 54 (Choir Aahs, Voice Oohs, Synth Voice) on
// any channel but the drums' become 48 (String Ensemble 1). True only when
// one was changed: the song is then at OutPath ("kiv_coro_..."); False
// leaves no file.
bool CoroInArchi(const std::string& InPath, std::string& OutPath);

// Program changes to 99 (FX 4, atmosphere) on any channel but the drums'
// become 89 (Pad 2, warm). True only when one was changed: the song is then
// at OutPath ("kiv_pad_..."); False leaves no file.
bool AtmosferaInPad(const std::string& InPath, std::string& OutPath);

} // namespace kiv
