#include "passes/kiv_player_batteria.h"

#include <algorithm>
#include <array>
#include <vector>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace kiv {

namespace {

constexpr uint8_t CanaleBatteria = 9;

// Tidies the drum events of one track; returns the number of changes.
int CorreggiTraccia(TArrayEventi& Ev)
{
    constexpr size_t Nessuno = SIZE_MAX;
    std::array<size_t, 128> UltimoAttacco;  // index of the key's last kept note-on
    UltimoAttacco.fill(Nessuno);
    std::array<int, 128> RilasciDaTogliere{};
    std::vector<char> DaTogliere(Ev.size(), 0);
    int Cambi = 0;

    for (size_t I = 0; I < Ev.size(); ++I) {
        TEventoMidi& E = Ev[I];
        if (E.Canale != CanaleBatteria || E.Stato < 0x80 || E.Stato > 0xE0) continue;
        const int Tasto = E.Dato1 & 0x7F;
        if (E.Stato == 0xB0 && E.Dato1 == 8) {
            DaTogliere[I] = 1;
            ++Cambi;
        } else if (E.Stato == 0xB0 && E.Dato1 == 10) {
            if (E.Dato2 < 44 || E.Dato2 > 84) {
                E.Dato2 = 64;
                ++Cambi;
            }
        } else if (E.Stato == 0x90 && E.Dato2 > 0) {
            const size_t U = UltimoAttacco[Tasto];
            if (U != Nessuno && Ev[U].Tick == E.Tick) {
                // One hit at the louder velocity; its first release goes with the dropped strike.
                Ev[U].Dato2 = std::max(Ev[U].Dato2, E.Dato2);
                DaTogliere[I] = 1;
                ++RilasciDaTogliere[Tasto];
                ++Cambi;
            } else {
                UltimoAttacco[Tasto] = I;
            }
        } else if (E.Stato == 0x80 || E.Stato == 0x90) {
            if (RilasciDaTogliere[Tasto] > 0) {
                DaTogliere[I] = 1;
                --RilasciDaTogliere[Tasto];
            }
        }
    }

    if (Cambi > 0) {
        size_t W = 0;
        for (size_t I = 0; I < Ev.size(); ++I)
            if (!DaTogliere[I]) {
                if (W != I) Ev[W] = std::move(Ev[I]);
                ++W;
            }
        Ev.resize(W);
    }
    return Cambi;
}

} // namespace

bool CorreggiBatteria(const std::string& InPath, std::string& OutPath)
{
    TPasso Passo{"batteria_"};
    Passo.SecondoSchema = true;
    Passo.SoloSeCambia = true;
    Passo.IntattoSeNonCambia = true;  // every touch of an event counts as a change
    // The name's random draw is made only for a file that is written.
    Passo.NomeDopoLavoro = true;
    return EseguiPasso(Passo, InPath, OutPath, [](TFileMidi& File) {
        int Cambi = 0;
        for (TArrayEventi* T : File.Tracce()) Cambi += CorreggiTraccia(*T);
        return Cambi > 0;
    });
}

} // namespace kiv
