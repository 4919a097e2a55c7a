// The frame every file-to-file correction pass runs in: read one Standard
// MIDI File, let the pass work on its tracks, write the result in the
// temporary folder, and leave no output behind when the pass fails.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/kiv_player_midifile.h"

namespace kiv {

// One chunk of a file in file order. Track chunks ("MTrk") are parsed into
// Eventi (ticks local to the track, Ordine = index in the track); any other
// chunk is not MIDI and is kept as raw bytes.
struct TChunkMidi {
    std::array<char, 4> Id{{'M', 'T', 'r', 'k'}};
    std::vector<uint8_t> Grezzo;  // body of a foreign chunk, written back unchanged
    TArrayEventi Eventi;          // events of a track chunk

    bool Traccia() const { return Id == std::array<char, 4>{{'M', 'T', 'r', 'k'}}; }
};

struct TFileMidi {
    uint16_t Formato = 1;
    uint16_t NumTracce = 0;       // as declared by the header
    uint16_t Division = 480;      // as declared (0 and SMPTE kept as they are)
    std::vector<TChunkMidi> Chunks;
    // With TPasso::TracciaUnica: the greatest tick read (ends of track
    // included). The work may raise it; the end of track is written there.
    int64_t FineBrano = 0;

    // Division 0 or with bit 15 set (SMPTE timing) is not ticks per quarter.
    bool DivisionPPQ() const { return Division != 0 && (Division & 0x8000) == 0; }
    // The division used for computing: 480 when not a PPQ division.
    int32_t DivisionEffettiva() const { return DivisionPPQ() ? Division : 480; }

    // The track chunks, in file order.
    std::vector<TArrayEventi*> Tracce();
};

// Reads a whole file. The header must be "MThd" with a length of at least 6
// (a longer header is skipped as declared). Chunks are read until the
// declared number of track chunks has been read; foreign chunks among them
// are kept. A declared track that is missing (a short chunk header) throws
// EKivErrore when TracceComplete is set, otherwise ends the reading; a
// header whose count also counts the foreign chunks read is not missing
// anything. A chunk length beyond the end of the file is cut to the bytes
// left.
TFileMidi LeggiFileMidi(const std::string& Path, bool TracceComplete = true);
TFileMidi LeggiFileMidiMemoria(const std::vector<uint8_t>& Dati, bool TracceComplete = true);

// The file's bytes: a 14-byte header (length 6, format, declared track count
// and division as held), then every chunk; tracks are written with
// ScriviTraccia (which sorts them), foreign chunks as they were.
std::vector<uint8_t> ComponiFileMidi(TFileMidi& File);

// A pass keeps the song it wrote, as reading the file back would give it, for
// the next LeggiFileMidi of that file on the same thread (while the file is
// unchanged); a pass that writes nothing keeps the song it read the same way
// (see TPasso::IntattoSeNonCambia). With KIV_VERIFICA_RILETTURE set, every
// hand-over is checked against a real reading and a difference aborts. This
// lets it go.
void DimenticaFileScritto();

// Creates Path exclusively and writes Bytes to it; throws EKivErrore (and
// removes a partly written file it created) on failure.
void ScriviFileNuovo(const std::string& Path, const std::vector<uint8_t>& Bytes);

// How a pass is run.
struct TPasso {
    std::string Prefisso;        // prefix of the output name ("corrected_")
    bool SecondoSchema = false;  // name the output with NomeFileTempCasuale
    bool RichiedePPQ = false;    // fail on a division of 0 or an SMPTE division
    bool SoloSeCambia = false;   // True only when the work reports a change
    bool NomeDopoLavoro = false; // name the output only once there is something to write
                                 // (after the work's own random draws); OutPath stays
                                 // empty when the pass fails before that
    // Merge the song into one format-0 track (the fret-noise and dynamics
    // passes). The header must declare length 6, format 0 or 1 and no SMPTE
    // division, else the pass fails; missing tracks end the reading. The work
    // gets one track chunk with every event in time order (ties keep the
    // tracks' file order, then the order in the track; Ordine = position),
    // without ends of track and foreign chunks; one end of track is added at
    // FineBrano with ordine::Ultimo.
    bool TracciaUnica = false;
    // With SoloSeCambia: the work leaves the song exactly as read whenever it
    // reports no change, so the song can go on to the next pass unread.
    bool IntattoSeNonCambia = false;
};

// The work of a pass on the file read; returns whether it changed something.
// Throwing makes the pass fail.
using TLavoroPasso = std::function<bool(TFileMidi& File)>;

// A pass that names its own output: OutPath is set to the new name before
// anything is read (or, with NomeDopoLavoro, just before writing) and kept on
// every return; on False no file is left there.
bool EseguiPasso(const TPasso& Passo, const std::string& InPath, std::string& OutPath,
                 const TLavoroPasso& Lavoro);

// A pass whose output the pipeline names: refuses (False) when OutPath
// already exists and never deletes OutPath itself, the pipeline does.
bool EseguiPassoSuUscita(const TPasso& Passo, const std::string& InPath, const std::string& OutPath,
                         const TLavoroPasso& Lavoro);

} // namespace kiv
