#include "passes/kiv_player_midicorrector.h"

#include <algorithm>
#include <array>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace kiv {

namespace {

// Programs whose pitch bends are part of the playing: guitars, bowed
// strings, brass/reeds/pipes, ethnic instruments.
bool PiegaAmmessa(int Program)
{
    return (Program >= 24 && Program <= 31) || (Program >= 40 && Program <= 44) ||
           (Program >= 56 && Program <= 79) || (Program >= 104 && Program <= 111);
}

TEventoMidi Canale(int64_t Tick, int32_t Ordine, uint8_t Stato, int Ch, int D1, int D2)
{
    TEventoMidi E;
    E.Tick = Tick;
    E.Ordine = Ordine;
    E.Stato = Stato;
    E.Canale = static_cast<uint8_t>(Ch);
    E.Dato1 = static_cast<uint8_t>(D1);
    E.Dato2 = static_cast<uint8_t>(D2);
    return E;
}

TEventoMidi Meta(int32_t Ordine, uint8_t Tipo, std::vector<uint8_t> Dati)
{
    TEventoMidi E;
    E.Ordine = Ordine;
    E.Stato = 0xFF;
    E.TipoMeta = Tipo;
    E.Dati = std::move(Dati);
    return E;
}

int64_t UltimoTick(const TArrayEventi& T)
{
    int64_t U = 0;
    for (const TEventoMidi& E : T) U = std::max(U, E.Tick);
    return U;
}

// SongEnd is the last tick of the whole song: pedal and all-notes-off go
// there, so that a track ending early does not cut notes that another track
// still plays on the same channel.
void CorreggiTraccia(TArrayEventi& Ev, bool PrimaTraccia, int64_t SongEnd)
{
    const size_t N = Ev.size();
    const int64_t Ultimo = UltimoTick(Ev);
    std::array<bool, 16> Usato{};
    std::array<int, 16> UltimoPedale{};
    bool HaTempo = false, HaTempoMusicale = false, HaTonalita = false;
    double Somma = 0;
    int64_t Conta = 0;

    // Survey; velocity-0 note-ons become note-offs.
    for (TEventoMidi& E : Ev) {
        if (E.Stato >= 0x80 && E.Stato <= 0xE0) Usato[E.Canale] = true;
        if (E.Stato == 0xFF) {
            HaTempo |= E.TipoMeta == 0x51;
            HaTempoMusicale |= E.TipoMeta == 0x58;
            HaTonalita |= E.TipoMeta == 0x59;
        } else if (E.Stato == 0xB0 && E.Dato1 == 64) {
            UltimoPedale[E.Canale] = E.Dato2;
        } else if (E.Stato == 0x90) {
            if (E.Dato2 == 0) {
                E.Stato = 0x80;
            } else {
                Somma += E.Dato2;
                ++Conta;
            }
        }
    }

    // Pairing: duplicate strikes and orphan note-offs are removed.
    std::vector<char> DaTogliere(N, 0);
    std::array<std::array<bool, 128>, 16> Suona{};
    for (size_t I = 0; I < N; ++I) {
        const TEventoMidi& E = Ev[I];
        if (E.Stato != 0x90 && E.Stato != 0x80) continue;
        bool& S = Suona[E.Canale][E.Dato1 & 0x7F];
        if (E.Stato == 0x90) {
            if (S) DaTogliere[I] = 1;
            S = true;
        } else {
            if (!S) DaTogliere[I] = 1;
            S = false;
        }
    }

    // Velocity normalisation over the note-ons as read.
    if (Conta > 0) {
        const double Media = Somma / double(Conta);
        const double Fattore = Media > 110 ? 110 / Media : (Media < 25 ? 25 / Media : 1.0);
        if (Fattore != 1.0)
            for (TEventoMidi& E : Ev)
                if (E.Stato == 0x90 && E.Dato2 > 0)
                    E.Dato2 = static_cast<uint8_t>(std::clamp<int64_t>(Arrotonda(E.Dato2 * Fattore), 1, 127));
    }

    // Removal, keeping the order of the others.
    size_t W = 0;
    for (size_t I = 0; I < N; ++I)
        if (!DaTogliere[I]) {
            if (W != I) Ev[W] = std::move(Ev[I]);
            ++W;
        }
    Ev.resize(W);

    // Closing events of every channel the track uses.
    for (int C = 0; C < 16; ++C) {
        if (!Usato[C]) continue;
        for (int K = 0; K < 128; ++K)
            if (Suona[C][K]) Ev.push_back(Canale(Ultimo, ordine::ChiusuraNota + C * 128 + K, 0x80, C, K, 0));
        if (UltimoPedale[C] != 0) Ev.push_back(Canale(SongEnd, ordine::ChiusuraPedale + C, 0xB0, C, 64, 0));
        Ev.push_back(Canale(SongEnd, ordine::ChiusuraNote + C, 0xB0, C, 123, 0));
    }

    if (PrimaTraccia) {
        if (!HaTempo) Ev.push_back(Meta(ordine::TempoDefault, 0x51, {0x07, 0xA1, 0x20}));
        if (!HaTempoMusicale) Ev.push_back(Meta(ordine::TempoMusicaleDefault, 0x58, {0x04, 0x02, 0x18, 0x08}));
        if (!HaTonalita) Ev.push_back(Meta(ordine::TonalitaDefault, 0x59, {0x00, 0x00}));
    }

    // Pitch bends centred on instruments that should not bend.
    std::array<int, 16> Programma{};
    for (TEventoMidi& E : Ev) {
        if (E.Stato == 0xC0) {
            Programma[E.Canale] = E.Dato1;
        } else if (E.Stato == 0xE0 && E.Canale != 9 && !PiegaAmmessa(Programma[E.Canale])) {
            E.Dato1 = 0;
            E.Dato2 = 64;
        }
    }
}

} // namespace

bool CorreggiMidi(const std::string& InPath, std::string& OutPath)
{
    const TPasso Passo{"corrected_"};
    return EseguiPasso(Passo, InPath, OutPath, [](TFileMidi& File) {
        const std::vector<TArrayEventi*> Tracce = File.Tracce();
        int64_t FineBrano = 0;
        for (const TArrayEventi* T : Tracce) FineBrano = std::max(FineBrano, UltimoTick(*T));
        for (size_t I = 0; I < Tracce.size(); ++I) CorreggiTraccia(*Tracce[I], I == 0, FineBrano);
        return true;
    });
}

} // namespace kiv
