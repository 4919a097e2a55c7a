#include "passes/kiv_player_groove.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"
#include "model/kiv_player_random.h"

namespace kiv {

namespace {

constexpr uint8_t CanaleBatteria = 9;

bool Attacco(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }
bool Rilascio(const TEventoMidi& E) { return E.Stato == 0x80 || (E.Stato == 0x90 && E.Dato2 == 0); }
int Tasto(const TEventoMidi& E) { return E.Dato1 & 0x7F; }

// A part: a melodic channel, or one key of the drum channel.
int Parte(const TEventoMidi& E) { return E.Canale == CanaleBatteria ? 16 + Tasto(E) : E.Canale; }
constexpr int NumParti = 16 + 128;

bool TamburoRullata(int K)
{
    return K == 38 || K == 40 || K == 41 || K == 43 || K == 45 || K == 47 || K == 48 || K == 50;
}
bool TamburoTempo(int K) { return K == 35 || K == 36 || K == 42 || K == 44 || K == 46; }

// What the whole file tells the pass.
struct TDatiBrano {
    int64_t Division = 480;
    int64_t BattitiBattuta = 4;
    double TickPerMs = 0.96;
    std::array<bool, NumParti> Idonea{};
    std::array<int, 16> Programma{};
};

TDatiBrano Raccogli(const TFileMidi& File, const std::vector<TArrayEventi*>& Tracce)
{
    TDatiBrano D;
    D.Division = (File.Division == 0 || File.Division > 30000) ? 480 : File.Division;
    double Bpm = 120;
    std::array<int64_t, NumParti> Note{};
    std::vector<std::array<int64_t, 128>> Istogramma(NumParti, std::array<int64_t, 128>{});
    D.Programma.fill(-1);

    for (const TArrayEventi* T : Tracce)
        for (const TEventoMidi& E : *T) {
            if (E.Stato == 0xFF && E.Tick == 0) {
                // Only the opening metre and tempo count; the last one met wins.
                if (E.TipoMeta == 0x58 && !E.Dati.empty() && E.Dati[0] != 0) D.BattitiBattuta = E.Dati[0];
                if (E.TipoMeta == 0x51 && E.Dati.size() >= 3) {
                    const uint32_t V = (uint32_t(E.Dati[0]) << 16) | (uint32_t(E.Dati[1]) << 8) | E.Dati[2];
                    if (V > 0) Bpm = 60'000'000.0 / V;
                }
            } else if (Attacco(E)) {
                const int P = Parte(E);
                ++Note[P];
                ++Istogramma[P][E.Dato2 & 0x7F];
            } else if (E.Stato == 0xC0) {
                D.Programma[E.Canale] = E.Dato1;
            }
        }

    D.TickPerMs = double(D.Division) * Bpm / 60000.0;
    for (int P = 0; P < NumParti; ++P) {
        const int64_t Max = *std::max_element(Istogramma[P].begin(), Istogramma[P].end());
        D.Idonea[P] = Note[P] >= 16 && Max * 100 >= Note[P] * 85;
    }
    return D;
}

// Neighbours of each event that keep their place in the array while ticks
// move: the note's release, the next strike after that release, the
// previous release before the note.
struct TVicini {
    std::vector<size_t> RilascioDopo;   // first later release of the same channel and key
    std::vector<size_t> AttaccoDopo;    // first later strike of the same channel and key
    std::vector<size_t> RilascioPrima;  // nearest earlier release of the same channel and key
};
constexpr size_t Nessuno = SIZE_MAX;

TVicini Vicini(const TArrayEventi& Ev)
{
    const size_t N = Ev.size();
    TVicini V{std::vector<size_t>(N, Nessuno), std::vector<size_t>(N, Nessuno), std::vector<size_t>(N, Nessuno)};
    std::vector<size_t> Ril(16 * 128, Nessuno), Att(16 * 128, Nessuno);
    for (size_t I = N; I-- > 0;) {
        const TEventoMidi& E = Ev[I];
        if (E.Stato != 0x80 && E.Stato != 0x90) continue;
        const size_t K = size_t(E.Canale) * 128 + size_t(Tasto(E));
        V.RilascioDopo[I] = Ril[K];
        V.AttaccoDopo[I] = Att[K];
        (Rilascio(E) ? Ril : Att)[K] = I;
    }
    Ril.assign(16 * 128, Nessuno);
    for (size_t I = 0; I < N; ++I) {
        const TEventoMidi& E = Ev[I];
        if (E.Stato != 0x80 && E.Stato != 0x90) continue;
        const size_t K = size_t(E.Canale) * 128 + size_t(Tasto(E));
        V.RilascioPrima[I] = Ril[K];
        if (Rilascio(E)) Ril[K] = I;
    }
    return V;
}

// Drum strikes of one group in array order, with the tick they had when the
// track was sorted; a strike moves at most once and by at most Margine, so a
// search on the old ticks widened by Margine finds every candidate.
struct TColpi {
    std::vector<int64_t> TickIniziale;
    std::vector<size_t> Indice;

    // How many of the strikes now lie less than Raggio ticks from Tick.
    int64_t Entro(const TArrayEventi& Ev, int64_t Tick, int64_t Raggio, int64_t Margine) const
    {
        auto It = std::lower_bound(TickIniziale.begin(), TickIniziale.end(), Tick - Raggio - Margine);
        int64_t N = 0;
        for (size_t J = size_t(It - TickIniziale.begin()); J < Indice.size(); ++J) {
            if (TickIniziale[J] > Tick + Raggio + Margine) break;
            if (std::abs(Ev[Indice[J]].Tick - Tick) < Raggio) ++N;
        }
        return N;
    }
};

void TrattaTraccia(TArrayEventi& Ev, const TDatiBrano& D, std::array<int, 16>& NotaPrecedente)
{
    OrdinaEventi(Ev);
    const int64_t Div = D.Division;
    const int64_t Beat = D.BattitiBattuta;
    const int64_t MezzoBeat = Div / 2;
    const int64_t Vicino = Arrotonda(10 * D.TickPerMs);
    int64_t Margine = 0;
    for (int Ms = -3; Ms <= 7; ++Ms) Margine = std::max(Margine, std::abs(Arrotonda(Ms * D.TickPerMs)));

    const TVicini V = Vicini(Ev);
    TColpi Rullata, Tempo;
    for (size_t I = 0; I < Ev.size(); ++I) {
        const TEventoMidi& E = Ev[I];
        if (E.Canale != CanaleBatteria || !Attacco(E)) continue;
        TColpi* G = TamburoRullata(Tasto(E)) ? &Rullata : TamburoTempo(Tasto(E)) ? &Tempo : nullptr;
        if (!G) continue;
        G->TickIniziale.push_back(E.Tick);
        G->Indice.push_back(I);
    }

    for (size_t I = 0; I < Ev.size(); ++I) {
        TEventoMidi& E = Ev[I];
        if (!Attacco(E) || !D.Idonea[Parte(E)]) continue;
        const int K = Tasto(E);

        // Where the note falls: the nearest sixteenth line of its beat.
        const int64_t P = E.Tick + Div / 8;
        const int64_t S = ((P % Div) * 4 / Div) % 4;
        const int64_t B = (P / Div) % Beat;
        const int64_t Battuta = P / (Div * Beat);

        double Fattore = S == 0 ? (B == 0 ? 1.06 : 1.0) : (S == 2 ? 0.88 : 0.78);
        double OffsetMs = 0;
        bool SenzaOnda = false;

        if (E.Canale == CanaleBatteria) {
            if (K == 35 || K == 36) {
                Fattore = std::max(Fattore, 0.94);
            } else if (K == 38 || K == 40) {
                Fattore = std::max(Fattore, 0.9);
                OffsetMs = 7;  // laid-back snare
            } else if (K == 42 || K == 44) {
                if (S != 0) OffsetMs = 4;
            } else if (K == 46) {
                if (S == 2) Fattore = 1.0;
                OffsetMs = 3;
            } else if (K == 49 || K == 52 || K == 55 || K == 57) {
                Fattore = std::max(Fattore, 1.3);
            }
            if (TamburoRullata(K)) {
                if (Rullata.Entro(Ev, E.Tick, MezzoBeat, Margine) >= 4) {
                    // A fill grows louder through the bar.
                    const float Quota = float(4 * B + S) / float(4 * Beat);
                    Fattore = 0.95 + 0.25 * double(Quota);
                    SenzaOnda = true;
                } else if (Tempo.Entro(Ev, E.Tick, MezzoBeat, Margine) == 0) {
                    Fattore = 1.15;  // a lone accent
                    SenzaOnda = true;
                }
            }
        } else {
            const int Prog = D.Programma[E.Canale];
            if (Prog >= 32 && Prog <= 39) {
                Fattore = std::max(Fattore, 1.0);
                // A leap up of an octave or more is played lighter.
                if (NotaPrecedente[E.Canale] >= 0 && NotaPrecedente[E.Canale] <= K - 12) Fattore *= 0.85;
            }
            NotaPrecedente[E.Canale] = K;
            OffsetMs = Random(7) - 3;
        }

        if (!SenzaOnda) Fattore *= 1 + 0.05 * std::sin(double(Battuta) * 2 * std::numbers::pi * 0.25);

        const int R = Random(9) - 4;
        E.Dato2 = static_cast<uint8_t>(std::clamp<int64_t>(Arrotonda(E.Dato2 * Fattore) + R, 1, 127));

        int64_t Shift = Arrotonda(OffsetMs * D.TickPerMs);
        if (Shift == 0) continue;
        if (E.Tick + Shift < 0) Shift = -E.Tick;
        const size_t Fine = V.RilascioDopo[I];
        if (Shift > 0 && Fine != Nessuno) {
            // The moved note must not end within 10 ms of the next strike.
            const size_t Prossimo = V.AttaccoDopo[Fine];
            if (Prossimo != Nessuno && Ev[Prossimo].Tick < Ev[Fine].Tick + Shift + Vicino) Shift = 0;
        } else if (Shift < 0) {
            // Nor start within 10 ms of the previous note's end.
            const size_t Prima = V.RilascioPrima[I];
            if (Prima != Nessuno && Ev[Prima].Tick > E.Tick + Shift - Vicino) Shift = 0;
        }
        if (Shift == 0) continue;
        if (Fine != Nessuno) Ev[Fine].Tick += Shift;
        E.Tick += Shift;
    }
    OrdinaEventi(Ev);
}

} // namespace

bool ApplicaGroove(const std::string& InPath, std::string& OutPath)
{
    TPasso Passo{"groove_"};
    Passo.SecondoSchema = true;
    // The name's draw comes after every draw of the groove itself.
    Passo.NomeDopoLavoro = true;
    return EseguiPasso(Passo, InPath, OutPath, [](TFileMidi& File) {
        const std::vector<TArrayEventi*> Tracce = File.Tracce();
        const TDatiBrano D = Raccogli(File, Tracce);
        std::array<int, 16> NotaPrecedente;
        NotaPrecedente.fill(-1);
        for (TArrayEventi* T : Tracce) TrattaTraccia(*T, D, NotaPrecedente);
        return true;
    });
}

} // namespace kiv
