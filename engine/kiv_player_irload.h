// Impulse responses from RIFF/WAVE files: integer PCM of 8, 16, 24 or 32
// bits or float of 32 or 64 bits, plain or WAVE_FORMAT_EXTENSIBLE, up to two
// channels used, resampled to the playback rate, cut to 1.2 s with a
// fade-out and normalised in energy, then built into a reverb kernel.
//
// A WAV file is outside data: every length is checked against what is
// left, and the file and the response are capped before anything is
// allocated. Errors come back as the user's texts (through Traduci). GUI or
// engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/kiv_player_convoluzione.h"

namespace kiv {

// The largest impulse-response file read (64 MiB).
constexpr uint64_t KMaxIrFileBytes = 64ull * 1024 * 1024;

// A response ready for TIrKernel: Length samples per used channel.
struct TRispostaIr {
    int32_t Channels = 0;  // 1 or 2
    int32_t Length = 0;
    TSArr Left, Right;     // Right empty for a mono response
};

// Decodes a whole WAV file image into a response for TargetRate. False with
// ErrorText set when the image is no usable response.
bool DecodificaRispostaIr(const uint8_t* Image, size_t Size, int32_t TargetRate, TRispostaIr& Out,
                          std::string& ErrorText);

// Reads FileName (at most KMaxIrFileBytes) and decodes it.
bool LeggiRispostaIr(const std::string& FileName, int32_t TargetRate, TRispostaIr& Out, std::string& ErrorText);

// The kernel of FileName for TargetRate, or null with ErrorText set.
std::unique_ptr<TIrKernel> LoadIrWav(const std::string& FileName, int32_t TargetRate, std::string& ErrorText,
                                     TModoIr Modo = ModoIrDaAmbiente());

// The engine's loader (TCaricatoreIr): LoadIrWav at SampleRate.
std::unique_ptr<TDspReverbKernel> CaricaIrWav(const std::string& FileName, double SampleRate,
                                              std::string& ErrorText);

} // namespace kiv
