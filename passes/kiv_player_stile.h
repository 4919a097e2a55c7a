// The style pass: gives a song the sound of one of fourteen styles without
// re-arranging it. Channels are sorted into roles per track chunk; bass,
// chord and drum programs are replaced, velocities scaled by role, notes
// optionally snapped to sixteenths, and pitch bends centred where the
// instrument playing them no longer bends.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "model/kiv_player_midifile.h"

namespace kiv {

// One style.
struct TStile {
    uint8_t ProgBasso;          // program of bass channels
    uint8_t ProgAccordiCorti;   // chord channels, struck/plucked, mostly short notes
    uint8_t ProgAccordiLunghi;  // the other replaced chord channels
    uint8_t KitBatteria;        // program of channel 10 (GS kit number)
    double FattoreBasso;        // velocity factors by role
    double FattoreAccordi;
    double FattoreBatteria;
    bool Quantizza;             // snap notes to the sixteenth grid
    bool QuantizzaBatteria;     // channel 10 too (only with Quantizza)
};

constexpr int NumeroStili = 14;

// Row r serves style option r + 1.
extern const std::array<TStile, NumeroStili> TabellaStili;

// Index when it is a row of TabellaStili, otherwise the Pop row (2).
int IndiceStile(int Index);

// Channel roles.
namespace ruolo {
constexpr int Nessuno = 0;   // no note-on in the chunk
constexpr int Basso = 1;
constexpr int Accordi = 2;
constexpr int Melodia = 3;
constexpr int Batteria = 4;  // always channel 10
} // namespace ruolo

// Roles of channels 0..15 from one chunk's events.
void RuoliCanali(const TArrayEventi& Events, std::array<int, 16>& Roles);

// First program change of each channel in the chunk (-1 for none) and the
// share of its ended notes lasting at least three quarters of a beat.
void RapportoNoteLunghe(const TArrayEventi& Events, uint16_t Division, std::array<int, 16>& FirstPrograms,
                        std::array<double, 16>& Ratios);

// Articulation class: 0 struck/plucked (pianos, organs, guitars), 1 sustained
// (strings, ensembles, voices, pads), 2 winds, 3 anything else (-1 included).
int ClasseProgramma(int Program);

// Writes the styled copy to OutPath ("styled_..." in the temporary folder,
// set on every return). Style is a row of TabellaStili. With KeepInstr the
// song keeps its instruments, timing and velocities; only synth basses and
// pitch bends are mended. True when every chunk was processed, changed or
// not; False leaves no file at OutPath.
bool StilizzaMidi(const std::string& InPath, int Style, std::string& OutPath, bool KeepInstr);

} // namespace kiv
