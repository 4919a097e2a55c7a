#include "model/kiv_player_finale.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "model/kiv_player_midifile.h"

namespace kiv {

namespace {

constexpr int32_t TempoIniziale = 500000;
constexpr double DurataMinimaConFade = 4.0;  // seconds
constexpr double FadeMassimo = 2.0;          // seconds
constexpr double QuotaFade = 0.25;           // of the song length

// The first 14 bytes decide whether the file can be timed at all. Returns
// the division to use (0 read as 480), or 0 when the file is refused.
int32_t DivisionDalHeader(const std::string& MidiPath)
{
    std::vector<uint8_t> H;
    if (!LeggiInizioFile(MidiPath, 14, H) || H.size() != 14) return 0;
    const uint16_t Formato = LeggiBE16(&H[8]);
    if (Formato != 0 && Formato != 1) return 0;
    const uint16_t Division = LeggiBE16(&H[12]);
    if (Division & 0x8000) return 0;  // SMPTE timing
    // A zero division is read as 480 everywhere else in the model; taken
    // literally it would time every tick at 0 s and silently drop the fade.
    return Division == 0 ? 480 : Division;
}

bool ControlloDiChiusura(const TEventoMidi& E)
{
    if (E.Stato != 0xB0) return false;
    switch (E.Dato1) {
    case 64:
    case 66:
        return E.Dato2 < 64;  // pedal released
    case 120:
    case 123:
        return true;          // channel silenced, whatever the value
    default:
        return false;
    }
}

bool Costruisci(const std::string& MidiPath, TFinaleMidi& F)
{
    const int32_t Division = DivisionDalHeader(MidiPath);
    if (Division == 0) return false;

    uint16_t DivisionLetta = 0;
    TArrayEventi Eventi;
    if (!CaricaMidi(MidiPath, DivisionLetta, Eventi)) return false;
    OrdinaEventi(Eventi);

    F.Division = Division;
    F.Tempi.push_back(TTempoFinale{0, 0.0, TempoIniziale});

    bool NotaAccesa = false;
    int64_t UltimoOn = 0;
    int64_t UltimoOff = 0;
    bool NotaSpenta = false;
    for (const TEventoMidi& E : Eventi) {
        if (E.Stato == 0x90 && E.Dato2 > 0) {
            UltimoOn = E.Tick;
            NotaAccesa = true;
        } else if (E.Stato == 0x80 || E.Stato == 0x90) {
            UltimoOff = E.Tick;
            NotaSpenta = true;
        } else if (E.Stato == 0xFF && E.TipoMeta == 0x51 && E.Dati.size() == 3) {
            const int32_t T = (int32_t(E.Dati[0]) << 16) | (int32_t(E.Dati[1]) << 8) | int32_t(E.Dati[2]);
            if (T > 0) F.Tempi.push_back(TTempoFinale{E.Tick, TickInSecondi(F, E.Tick), T});
        }
    }

    // A song that ends on a sounding note is cut by the player, not faded.
    if (!NotaAccesa || !NotaSpenta || UltimoOff < UltimoOn) return false;

    int64_t Fine = UltimoOff;
    for (const TEventoMidi& E : Eventi)
        if (E.Tick > Fine && ControlloDiChiusura(E)) Fine = E.Tick;

    F.FineBrano = TickInSecondi(F, Fine);
    if (F.FineBrano < DurataMinimaConFade) return false;

    const double Durata = std::min(QuotaFade * F.FineBrano, FadeMassimo);
    F.InizioFade = F.FineBrano - Durata;
    F.Attivo = true;
    return true;
}

} // namespace

bool PreparaFinaleMidi(const std::string& MidiPath, TFinaleMidi& F)
{
    F = TFinaleMidi{};
    try {
        return Costruisci(MidiPath, F);
    } catch (...) {
        F = TFinaleMidi{};
        return false;
    }
}

double TickInSecondi(const TFinaleMidi& F, int64_t Tick) noexcept
{
    if (F.Division <= 0 || F.Tempi.empty()) return 0.0;
    // Last entry not after Tick; among equal ticks the last one.
    size_t Lo = 0;
    size_t Hi = F.Tempi.size() - 1;
    while (Lo < Hi) {
        const size_t Mid = (Lo + Hi + 1) / 2;
        if (F.Tempi[Mid].Tick <= Tick)
            Lo = Mid;
        else
            Hi = Mid - 1;
    }
    const TTempoFinale& T = F.Tempi[Lo];
    const int64_t D = Tick > T.Tick ? Tick - T.Tick : 0;
    return T.Secondi + double(T.Tempo) / (double(F.Division) * 1000000.0) * double(D);
}

double GuadagnoFinale(const TFinaleMidi& F, double Seconds) noexcept
{
    if (!F.Attivo) return 1.0;
    // Written so that a NaN time keeps full level instead of poisoning audio.
    if (!(Seconds > F.InizioFade)) return 1.0;
    if (Seconds >= F.FineBrano) return 0.0;
    return std::sin((F.FineBrano - Seconds) * (std::numbers::pi / 2.0) / (F.FineBrano - F.InizioFade));
}

} // namespace kiv
