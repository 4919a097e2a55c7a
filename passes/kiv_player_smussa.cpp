#include "passes/kiv_player_smussa.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace kiv {

namespace {

// Adds the ramps of one track; returns how many controllers were inserted.
int64_t SmussaTraccia(TArrayEventi& Ev, int64_t Division)
{
    constexpr size_t Nessuno = SIZE_MAX;
    const int64_t Passo = std::max<int64_t>(1, Division / 24);

    // Hands Coppia each CC 7 / CC 11 that gets a ramp from the one before it
    // on its channel (by index: a ramp never reaches into another track), and
    // the number of steps between them. Walked twice: to count, then to add.
    const auto Coppie = [&](auto Coppia) {
        std::array<std::array<size_t, 2>, 16> Precedente;
        for (auto& P : Precedente) P.fill(Nessuno);
        for (size_t I = 0; I < Ev.size(); ++I) {
            const TEventoMidi& E = Ev[I];
            if (E.Stato != 0xB0 || E.Canale == 9 || (E.Dato1 != 7 && E.Dato1 != 11)) continue;
            size_t& Prec = Precedente[E.Canale][E.Dato1 == 7 ? 0 : 1];
            const size_t J = Prec;
            Prec = I;
            if (J == Nessuno) continue;

            const TEventoMidi& A = Ev[J];
            const int64_t Dt = E.Tick - A.Tick;
            const int64_t Dv = int64_t(E.Dato2) - int64_t(A.Dato2);
            if (Dt <= 0 || Dt > 3 * Division || std::abs(Dv) < 2) continue;
            const int64_t N = std::min(std::abs(Dv) - 1, Dt / Passo - 1);
            if (N < 1) continue;
            Coppia(A, E, Dt, Dv, N);
        }
    };

    size_t Quanti = 0;
    Coppie([&](const TEventoMidi&, const TEventoMidi&, int64_t, int64_t, int64_t N) { Quanti += size_t(N); });
    if (Quanti == 0) return 0;
    TArrayEventi Aggiunti;
    Aggiunti.reserve(Quanti);
    Coppie([&](const TEventoMidi& A, const TEventoMidi& E, int64_t Dt, int64_t Dv, int64_t N) {
        for (int64_t M = 1; M <= N; ++M) {
            TEventoMidi C;
            C.Tick = A.Tick + (M * Dt) / (N + 1);
            C.Stato = 0xB0;
            C.Canale = E.Canale;
            C.Dato1 = E.Dato1;
            C.Dato2 = static_cast<uint8_t>(A.Dato2 + Arrotonda(double(Dv) * double(M) / double(N + 1)));
            C.Ordine = ordine::Davanti;
            Aggiunti.push_back(std::move(C));
        }
    });
    AggiungiOrdinando(Ev, Aggiunti);
    return static_cast<int64_t>(Quanti);
}

} // namespace

bool SmussaControlli(const std::string& InPath, std::string& OutPath)
{
    TPasso Passo{"smooth_"};
    Passo.RichiedePPQ = true;
    Passo.SoloSeCambia = true;
    Passo.IntattoSeNonCambia = true;  // a track gets its ramps only when there are some
    return EseguiPasso(Passo, InPath, OutPath, [](TFileMidi& File) {
        int64_t Totale = 0;
        for (TArrayEventi* T : File.Tracce()) Totale += SmussaTraccia(*T, File.Division);
        return Totale > 0;
    });
}

} // namespace kiv
