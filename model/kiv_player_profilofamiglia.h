// What the instrument-family pass and its corrections share: the family
// mask, a channel's family profile, the tick scale, the tempo list with its
// time conversions, pitch-bend values and range, and the song's tracks for
// the doubling check.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "model/kiv_player_midifile.h"

namespace kiv {

// One letter per enabled family correction: F winds (and chromatic
// percussion dynamics), A strings, V voices, M accordions, B basses,
// C guitars, P pads, R re-struck note repair, G groove step. Never changed:
// every family is enabled.
inline constexpr std::string_view MascheraFamiglie = "FAVMBCPRG";

// True when the family letter occurs in MascheraFamiglie.
bool FamigliaAbilitata(char Letter);

// The family letter of a GM program (0..127) as the profile table groups
// them; '\0' for programs of no family and for values outside 0..127.
char LetteraFamiglia(int32_t Program);

// How a channel's family shapes it. Durations are ticks at 480 per quarter
// note, to be scaled with ScalaTickFamiglie.
struct TProfiloFamiglia {
    bool Legato = false;            // close short gaps between consecutive notes
    int32_t PausaLegato = 0;        // largest gap Legato closes
    int32_t DurataMinimaFiati = 0;  // with Legato: shortest note before a long gap
    int32_t DurataMinima = 0;       // without Legato: shortest note
    int32_t RilascioPad = 0;        // release extension before a gap
    bool Vibrato = false;           // takes part in the vibrato scan
    bool Espressione = false;       // CC 11 is shaped
    int32_t BaseEspressione = 50;   // floor of the expression mapping; >= 100: strings
    bool Chitarra = false;          // seen by the guitar corrections

    bool operator==(const TProfiloFamiglia&) const = default;
};

// Fills Profile from a GM program. A program without a family (or with a
// letter missing from the mask) gets the cleared profile: everything zero or
// false, BaseEspressione 50.
void ProfiloFamiglia(TProfiloFamiglia& Profile, int32_t Program);

// Per channel 0..15: true for a melodic channel (never index 9) that meets a
// correction's condition, judged on the channel's first program.
using TMascheraCanali = std::array<bool, 16>;

// The song's timing as the family pass reads it: its division and the tempo
// list, two parallel arrays (ticks ascending, microseconds per quarter note).
struct TContestoTempo {
    int64_t Division = 480;
    std::vector<int64_t> TickTempi;
    std::vector<int32_t> ValoriTempi;
};

// The division the family pass computes with: the header's, or 480 when that
// is 0 (or less) or 30001 and more, which covers every SMPTE division.
int64_t DivisionFamiglie(int64_t HeaderDivision);

// S(n): Division * n / 480 truncated toward zero, at least 1 when n > 0.
int64_t ScalaTickFamiglie(const TContestoTempo& Ctx, int32_t N);

// Tempo in force at Tick: the value of the last list entry at or before it;
// 500000 when there is none or that value is not positive.
int32_t TempoAlTick(const TContestoTempo& Ctx, int64_t Tick);

// Milliseconds from T1 to T2 at the tempo in force at T1 only, also when the
// span crosses a tempo change.
double MillisecondiTra(const TContestoTempo& Ctx, int64_t T1, int64_t T2);

// Ticks that Ms milliseconds take at the tempo in force at T, rounded with
// halves to even.
int64_t TickDaMs(const TContestoTempo& Ctx, int64_t T, double Ms);

// Pitch bend (Stato 0xE0): the offset from the centre 8192, -8192..8191.
int32_t OffsetBend(const TEventoMidi& E);
// Writes a 14-bit bend value into Dato1 (low 7 bits) and Dato2 (high 7
// bits); a value outside 0..16383 is held to that range first.
void CodificaBend(TEventoMidi& E, int32_t Value);

// A channel's pitch-bend range (RPN 0) while its events are scanned in
// order. Starts at 2 semitones with no registered parameter selected.
struct TRangeBend {
    int32_t Semitoni = 2;
    uint8_t RpnMsb = 127;  // CC 101
    uint8_t RpnLsb = 127;  // CC 100
};
// CC 101 and CC 100 select the parameter; CC 6 sets the range when RPN 0 is
// selected and the value is above 0. Every other controller is ignored.
void AggiornaRangeBend(TRangeBend& Range, int Controller, int Value);
// The same for an event of the scan; anything but a controller is ignored.
void AggiornaRangeBend(TRangeBend& Range, const TEventoMidi& E);

// The song's tracks, shared with the family pass so that the doubling check
// sees every track in its current state. Holding the reference keeps the
// tracks alive until it is replaced or released.
void ImpostaTracceGlobali(std::shared_ptr<TTracceMidi> Tracce);
std::shared_ptr<TTracceMidi> TracceGlobali();
void RilasciaTracceGlobali();

} // namespace kiv
