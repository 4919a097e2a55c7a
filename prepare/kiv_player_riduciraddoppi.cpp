#include "prepare/kiv_player_riduciraddoppi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_passo.h"
#include "prepare/kiv_player_analisicanali.h"

namespace kiv {

namespace {

// What the analyses ask of each channel.
struct TModifiche {
    TCensimentoCanali Census;
    std::array<int32_t, 16> Pan;
    std::array<int32_t, 16> Programmi;
    std::array<double, 16> Fattore;  // for note-on velocities

    bool CambiaVelocita(int Ch) const { return std::fabs(Fattore[Ch] - 1.0) > 0.01; }
    bool Qualcosa() const
    {
        for (int Ch = 0; Ch < 16; ++Ch)
            if (CambiaVelocita(Ch) || Pan[Ch] != PanInvariato || Programmi[Ch] >= 0) return true;
        return false;
    }
};

// Where an event plays in the whole song: tick, then track, then its place in the track.
using TPosto = std::tuple<int64_t, size_t, int32_t>;

bool MessaggioCanale(const TEventoMidi& E) { return E.Stato >= 0x80 && E.Stato <= 0xE0 && E.Canale <= 15; }

TEventoMidi Iniziale(uint8_t Stato, uint8_t Canale, uint8_t D1, uint8_t D2)
{
    TEventoMidi E;
    E.Tick = 0;
    E.Stato = Stato;
    E.Canale = Canale;
    E.Dato1 = D1;
    E.Dato2 = D2;
    return E;
}

uint8_t ValorePan(int32_t Pan)
{
    return static_cast<uint8_t>(std::clamp<int64_t>(Arrotonda(static_cast<double>(Pan * 63) / 100.0) + 64, 1, 127));
}

bool Riscrivi(TFileMidi& File, const TModifiche& M)
{
    const std::vector<TArrayEventi*> Tracce = File.Tracce();

    // A replaced program goes only while the channel still plays it: a later
    // switch back to it, after another program, is kept so the rest of the
    // song does not stay on that other instrument.
    std::array<TPosto, 16> Cambio;
    Cambio.fill(TPosto{std::numeric_limits<int64_t>::max(), 0, 0});
    for (size_t T = 0; T < Tracce.size(); ++T)
        for (const TEventoMidi& E : *Tracce[T])
            if (MessaggioCanale(E) && E.Stato == 0xC0 && M.Programmi[E.Canale] >= 0 &&
                E.Dato1 != M.Census[E.Canale].PrimoProgramma)
                Cambio[E.Canale] = std::min(Cambio[E.Canale], TPosto{E.Tick, T, E.Ordine});

    bool Cambiato = false;
    std::array<bool, 16> Visto{};
    for (size_t T = 0; T < Tracce.size(); ++T) {
        TArrayEventi& Traccia = *Tracce[T];
        TArrayEventi Uscita;
        Uscita.reserve(Traccia.size() + 40);
        for (TEventoMidi& E : Traccia) {
            if (!MessaggioCanale(E)) {
                Uscita.push_back(std::move(E));
                continue;
            }
            const int Ch = E.Canale;
            if (!Visto[Ch]) {
                // Once in the song, at tick 0 of the first track that uses the
                // channel, but after what that track sends at tick 0 before the
                // channel's first message: a GM or GS reset there would
                // otherwise wipe the new pan and program, and the dropped
                // program change would leave the channel on a piano.
                Visto[Ch] = true;
                if (M.Pan[Ch] != PanInvariato) {
                    Uscita.push_back(Iniziale(0xB0, E.Canale, 10, ValorePan(M.Pan[Ch])));
                    Cambiato = true;
                }
                if (M.Programmi[Ch] >= 0) {
                    Uscita.push_back(Iniziale(0xC0, E.Canale, static_cast<uint8_t>(M.Programmi[Ch]), 0));
                    Cambiato = true;
                }
            }
            if (E.Stato == 0xB0 && E.Dato1 == 10 && M.Pan[Ch] != PanInvariato) {
                Cambiato = true;
                continue;
            }
            if (E.Stato == 0xC0 && M.Programmi[Ch] >= 0 && E.Dato1 == M.Census[Ch].PrimoProgramma &&
                TPosto{E.Tick, T, E.Ordine} < Cambio[Ch]) {
                Cambiato = true;
                continue;
            }
            if (E.Stato == 0x90 && E.Dato2 > 0 && M.CambiaVelocita(Ch)) {
                const auto V = static_cast<uint8_t>(
                    std::clamp<int64_t>(Arrotonda(std::sqrt(M.Fattore[Ch]) * E.Dato2), 1, 127));
                Cambiato = Cambiato || V != E.Dato2;
                E.Dato2 = V;
            }
            Uscita.push_back(std::move(E));
        }
        // The track rises in tick, so keys by place keep every event where it
        // was and put the new ones where they were added among the tick-0 events.
        for (size_t I = 0; I < Uscita.size(); ++I) Uscita[I].Ordine = static_cast<int32_t>(I);
        Traccia = std::move(Uscita);
    }
    return Cambiato;
}

} // namespace

bool RiduciRaddoppi(const std::string& InPath, bool WithVelocityBalance, bool WithDoublingAnalysis,
                    std::string& OutPath)
{
    OutPath.clear();
    TModifiche M;
    std::array<double, 16> Guadagni;
    std::array<double, 16> Bilancio;
    M.Pan.fill(PanInvariato);
    M.Programmi.fill(ProgrammaInvariato);
    Guadagni.fill(1.0);
    Bilancio.fill(1.0);
    // A failed analysis leaves what it filled in; the check below decides.
    if (WithDoublingAnalysis) {
        if (!ScansioneERaddoppi(InPath, M.Census, M.Pan, Guadagni, M.Programmi, 480)) return false;
    } else if (!ScansioneCanali(InPath, M.Census)) {
        return false;
    }
    if (WithVelocityBalance) BilanciaVelocita(Bilancio, InPath, M.Census);
    for (int Ch = 0; Ch < 16; ++Ch) M.Fattore[Ch] = Guadagni[Ch] * Bilancio[Ch];
    if (!M.Qualcosa()) return false;

    TPasso Passo;
    Passo.Prefisso = "kiv_tune_";
    Passo.SoloSeCambia = true;
    if (EseguiPasso(Passo, InPath, OutPath, [&M](TFileMidi& File) { return Riscrivi(File, M); })) return true;
    OutPath.clear();
    return false;
}

} // namespace kiv
