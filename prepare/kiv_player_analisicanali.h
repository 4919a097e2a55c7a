// Channel scans read straight from a Standard MIDI File: the census of which
// channels play and with which first program, a velocity balance between the
// channels, and the doubled-part analysis (late copies of a part, channels
// that only double a busier one, pianos much louder than the main piano).
// Free functions; no state between calls; none of them throws.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kiv {

struct TInfoCanale {
    bool HaNote = false;           // a note-on with velocity above 0 anywhere in the file
    int32_t PrimoProgramma = -1;   // first program change in file order, -1 for none
};
using TCensimentoCanali = std::array<TInfoCanale, 16>;

// Values of the analysis outputs that mean "leave the channel as it is".
constexpr int32_t PanInvariato = -999;
constexpr int32_t ProgrammaInvariato = -1;

// True once the header was accepted (a damaged later chunk only stops the
// reading); False for an empty or missing path, a short or foreign header.
bool ScansioneCanali(const std::string& Path, TCensimentoCanali& Census);

// Per channel, a factor that brings its mean note-on velocity towards the
// plain average of the channels' means (0.7..1.5; 0.8..1.3 for the drums).
// Every factor is 1.0 when the file cannot be read or nothing plays.
void BilanciaVelocita(std::array<double, 16>& Factors, const std::string& Path, const TCensimentoCanali& Census);

// Fills, per channel: Pan (-85..+85, or PanInvariato), Guadagni (a factor for
// note-on velocities, 1.0 = unchanged) and Programmi (a replacement program,
// or ProgrammaInvariato). DefaultDivision stands in for an SMPTE division.
// False for an empty or missing path, a short or foreign header, or an error;
// the outputs then hold whatever was filled in before.
bool AnalizzaRaddoppi(const std::string& Path, const TCensimentoCanali& Census, std::array<int32_t, 16>& Pan,
                      std::array<double, 16>& Guadagni, std::array<int32_t, 16>& Programmi,
                      uint16_t DefaultDivision);

// ScansioneCanali and then AnalizzaRaddoppi with the census found, from one
// reading of the file: the result is the census's, and the doubling outputs
// are what AnalizzaRaddoppi would fill in.
bool ScansioneERaddoppi(const std::string& Path, TCensimentoCanali& Census, std::array<int32_t, 16>& Pan,
                        std::array<double, 16>& Guadagni, std::array<int32_t, 16>& Programmi,
                        uint16_t DefaultDivision);

// General MIDI family 0..14 of a program (reeds and pipes share family 8);
// -1 outside 0..127.
int32_t FamigliaGM(int32_t Program);

// Ticks written for 480 per quarter note at Division (0 counts as 480),
// computed in single precision, rounded halves to even, at least 1.
int64_t ScalaTick(int64_t Ticks, uint16_t Division);

} // namespace kiv
