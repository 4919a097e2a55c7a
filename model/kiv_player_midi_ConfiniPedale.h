// Pedal boundaries: the points where a player lifted the sustain or
// sostenuto pedal or silenced a channel, which a moved note end must not
// cross. Also the per-channel balance measurement the engine asks for before
// playing, which leaves the prepared mix as it is.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kiv {

// Per channel 0..15, the boundary ticks in the order they were added (not
// sorted, duplicates allowed).
using TConfiniPedale = std::array<std::vector<int64_t>, 16>;

// Per channel 0..15, a gain in dB; 0 leaves the channel unchanged.
using TGuadagniCanali = std::array<double, 16>;

// Records Tick as a boundary of Channel when Controller is sustain (64),
// sostenuto (66), all sound off (120), reset all controllers (121) or all
// notes off (123), whatever its value. Other controllers and channels
// outside 0..15 are ignored.
void AggiungiConfine(TConfiniPedale& C, int Channel, int Controller, int64_t Tick);

// The end of a note from Start to Stop (a Stop before Start counts as
// Start), moved to one tick before the earliest boundary inside the note
// (its end included), or to Start when a boundary lies on it.
int64_t LimitaFineNota(const TConfiniPedale& C, int Channel, int64_t Start, int64_t Stop);

// The contextual channel balance. It measures nothing: every gain is 0 dB,
// Message says the original mix is kept, the result is true. Library is the
// engine's loaded synthesizer library, opaque here; Progress may be empty and
// Cancel null. Reads no file and touches nothing but Gains and Message, so it
// is safe on any thread.
bool MisuraBilanciamentoContestuale(const void* Library, const std::string& MidiPath,
                                    const std::string& SoundFontPath, int GuideChannel, int DrumKit,
                                    TGuadagniCanali& Gains, std::string& Message, uint16_t MuteMask,
                                    const std::string& SongPath, const std::string& Key,
                                    const std::function<void(int)>& Progress, bool Background,
                                    const std::atomic<bool>* Cancel);

} // namespace kiv
