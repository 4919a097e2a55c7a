// The single-track exports of a prepared song while the channel balance is
// in force: the balanced copy (balance gains written as channel volumes) and
// the drum-context file the engine plays (drums following the loudness of
// each section, strings softened before the melody enters). Also the last
// processed copy that the user can export.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model/kiv_player_midifile.h"

namespace kiv {

// A 7-bit value on the loudness scale: 40 * log10(max(V, 1) / 127) dB.
double DbValore7Bit(int V);

// Loads SrcPath, merges it into one track ending with a single end of track
// at the last event, balances it and writes a format-0 file to DstPath.
// Gains[c] is channel c's gain in dB (channels past the span have none).
// DrumContext: BilanciaContesto (strings softened up to the first note of
// GuideChannel in SongPath); otherwise ApplicaGuadagniCanali. False, writing
// nothing, when DstPath names the same file as SrcPath or SrcPath cannot be
// loaded. The balanced copy replaces DstPath; the drum context is created
// exclusively and never replaces a file. Throws EKivErrore when DstPath
// cannot be written (no partial file is left).
bool EsportaBilanciamento(const std::string& SrcPath, const std::string& DstPath,
                          std::span<const double> Gains, bool DrumContext, int GuideChannel,
                          const std::string& SongPath);
bool EsportaMidiContestoBatteria(const std::string& SrcPath, const std::string& DstPath,
                                 std::span<const double> Gains, int GuideChannel,
                                 const std::string& SongPath);
bool EsportaMidiBilanciato(const std::string& SrcPath, const std::string& DstPath,
                           std::span<const double> Gains);

// The drum-context step of Play: exports PreparedPath's drum context into a
// new file of the program's private temporary folder, named after
// PreparedPath with "_drumctx.mid" in place of its extension ("_drumctx_2",
// "_drumctx_3"... when that name is taken), never beside the song. True with
// OutPath = the new file, which the caller owns; false with OutPath '' when
// PreparedPath cannot be loaded. Throws EKivErrore when the file cannot be
// written; OutPath is then '' and nothing is left behind.
bool EsportaContestoBatteriaTemp(const std::string& PreparedPath, std::span<const double> Gains,
                                 int GuideChannel, const std::string& SongPath,
                                 std::string& OutPath);

// The first tick of a sounding note-on on Channel in Path; -1 when Channel
// is outside 0..15 or 9, the file cannot be loaded, or there is none.
int64_t PrimaNotaCanale(const std::string& Path, int Channel);

// Whether ApplicaGuadagniCanali changes anything: some channel lies more
// than 0.01 dB from the loudest. Without that, the balanced export of a file
// this module merged and wrote (the drum context) is that file byte for byte.
bool GuadagniDaApplicare(std::span<const double> Gains);

// The two balancing passes over a merged, terminated song.
void BilanciaContesto(TArrayEventi& Events, int Division, std::span<const double> Gains,
                      int GuideChannel, int64_t StringsEnd);
void ApplicaGuadagniCanali(TArrayEventi& Events, std::span<const double> Gains);

// The last processed copy: temporary folder + "kiv_ultimo_elaborato.mid".
std::string LastProcessedMidiPath();
// Name the export offers for the copy: the song's file name without its
// extension + "_elaborato.mid" ('' before the first SaveProcessedCopy).
std::string LastProcessedName();
// Sets LastProcessedName from SongPath and copies FinalPath over
// LastProcessedMidiPath. Failures of the copy are swallowed: the result says
// whether the copy now holds FinalPath (a FinalPath that already is the copy
// is left as it is).
bool SaveProcessedCopy(const std::string& FinalPath, const std::string& SongPath);

} // namespace kiv
