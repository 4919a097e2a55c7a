/*
 * Sorts MIDI programs into lettered families, gives each enabled family its playing profile, and
 * supplies tick, tempo and pitch-bend arithmetic. ProfiloFamiglia takes its letter from
 * LetteraFamiglia and stops at the defaults when FamigliaAbilitata refuses it. The time
 * conversions share DivisionFamiglie, and the millisecond ones take a single tempo from
 * TempoAlTick at their starting tick. One shared track set is held here until replaced or
 * released.
 */
#include "model/kiv_player_profilofamiglia.h"

#include <algorithm>
#include <utility>

#include "model/kiv_player_comune.h"

namespace kiv {

namespace {

constexpr int32_t TempoPredefinito = 500000;

// Only the family pass touches it, on the main thread.
std::shared_ptr<TTracceMidi> GTracceGlobali;

} // namespace

bool FamigliaAbilitata(char Letter)
{
    return Letter != '\0' && MascheraFamiglie.find(Letter) != std::string_view::npos;
}

// Ranges follow the General MIDI order counted from 0; programs in the gaps, such as 45 to 47 and
// 55, give '\0', which FamigliaAbilitata refuses.
char LetteraFamiglia(int32_t Program)
{
    if (Program >= 21 && Program <= 23) return 'M';
    if (Program >= 24 && Program <= 31) return 'C';
    if (Program >= 32 && Program <= 39) return 'B';
    if ((Program >= 40 && Program <= 44) || (Program >= 48 && Program <= 51)) return 'A';
    if (Program >= 52 && Program <= 54) return 'V';
    if (Program >= 56 && Program <= 87) return 'F';
    if (Program >= 88 && Program <= 95) return 'P';
    return '\0';
}

void ProfiloFamiglia(TProfiloFamiglia& Profile, int32_t Program)
{
    // Reset first, so a reused profile keeps nothing of its previous family.
    Profile = TProfiloFamiglia{};
    const char Lettera = LetteraFamiglia(Program);
    if (!FamigliaAbilitata(Lettera)) return;
    TProfiloFamiglia& P = Profile;
    switch (Lettera) {
    case 'M':
        P.Vibrato = true;
        P.Espressione = true;
        P.BaseEspressione = 50;
        break;
    case 'C':
        P.DurataMinima = 30;
        P.Chitarra = true;
        break;
    case 'B':
        P.DurataMinima = 40;
        break;
    case 'A':
        P.Legato = true;
        P.PausaLegato = 60;
        P.Vibrato = true;
        P.Espressione = true;
        P.BaseEspressione = 108;
        break;
    case 'V':
        P.Legato = true;
        P.PausaLegato = 60;
        P.Vibrato = true;
        P.Espressione = true;
        P.BaseEspressione = 40;
        break;
    case 'F':
        P.Legato = true;
        P.PausaLegato = 90;
        P.DurataMinimaFiati = 80;
        P.Vibrato = true;
        P.Espressione = true;
        P.BaseEspressione = 50;
        break;
    case 'P':
        P.RilascioPad = 40;
        break;
    default:
        break;
    }
}

int64_t DivisionFamiglie(int64_t HeaderDivision)
{
    // SMPTE divisions (32768 and up) also land on 480, and the result is never a zero divisor.
    return (HeaderDivision <= 0 || HeaderDivision >= 30001) ? 480 : HeaderDivision;
}

// N is in ticks at 480 per quarter. With a division of 96, 60 gives 12, while 4 truncates to 0 and
// is raised to 1.
int64_t ScalaTickFamiglie(const TContestoTempo& Ctx, int32_t N)
{
    const int64_t R = DivisionFamiglie(Ctx.Division) * N / 480;  // truncates toward zero
    return (N > 0 && R <= 0) ? 1 : R;
}

int32_t TempoAlTick(const TContestoTempo& Ctx, int64_t Tick)
{
    // The shorter length keeps the index valid in both lists.
    const size_t N = std::min(Ctx.TickTempi.size(), Ctx.ValoriTempi.size());
    const auto Inizio = Ctx.TickTempi.begin();
    // The list is ascending: the last entry at or before Tick sits just
    // before the first one after it.
    const size_t Dopo = size_t(std::upper_bound(Inizio, Inizio + N, Tick) - Inizio);
    if (Dopo == 0) return TempoPredefinito;
    const int32_t V = Ctx.ValoriTempi[Dopo - 1];
    return V > 0 ? V : TempoPredefinito;
}

double MillisecondiTra(const TContestoTempo& Ctx, int64_t T1, int64_t T2)
{
    // The tempo at T1 covers the whole span, even across a tempo change; the result is negative
    // when T2 precedes T1.
    return double(T2 - T1) * double(TempoAlTick(Ctx, T1)) / double(DivisionFamiglie(Ctx.Division)) / 1000.0;
}

int64_t TickDaMs(const TContestoTempo& Ctx, int64_t T, double Ms)
{
    // A length, not a position: 250 ms at tempo 500000 and division 480 gives 240 ticks.
    return Arrotonda(double(DivisionFamiglie(Ctx.Division)) * Ms * 1000.0 / double(TempoAlTick(Ctx, T)));
}

int32_t OffsetBend(const TEventoMidi& E)
{
    return ((int32_t(E.Dato2) << 7) | int32_t(E.Dato1)) - 8192;
}

// Value is the raw 14-bit bend with its centre at 8192, so an offset from OffsetBend needs 8192
// added back.
void CodificaBend(TEventoMidi& E, int32_t Value)
{
    const int32_t V = std::clamp<int32_t>(Value, 0, 16383);
    E.Dato1 = uint8_t(V & 0x7F);
    E.Dato2 = uint8_t((V >> 7) & 0x7F);
}

void AggiornaRangeBend(TRangeBend& Range, int Controller, int Value)
{
    switch (Controller) {
    case 101:
        Range.RpnMsb = uint8_t(Value);
        break;
    case 100:
        Range.RpnLsb = uint8_t(Value);
        break;
    case 6:
        // Data entry counts only while RPN 0,0 (bend range) is selected, so both selectors must
        // come before it.
        if (Range.RpnMsb == 0 && Range.RpnLsb == 0 && Value > 0) Range.Semitoni = Value;
        break;
    default:
        break;
    }
}

void AggiornaRangeBend(TRangeBend& Range, const TEventoMidi& E)
{
    // The channel is not checked: one Range fed from several channels would mix their selections.
    if (E.Stato == 0xB0) AggiornaRangeBend(Range, E.Dato1, E.Dato2);
}

void ImpostaTracceGlobali(std::shared_ptr<TTracceMidi> Tracce) { GTracceGlobali = std::move(Tracce); }

std::shared_ptr<TTracceMidi> TracceGlobali() { return GTracceGlobali; }

// Drops only this reference; copies handed out by TracceGlobali keep the tracks alive.
void RilasciaTracceGlobali() { GTracceGlobali.reset(); }

} // namespace kiv
