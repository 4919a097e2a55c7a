/*
 * Looks, channel by channel, for small note groups that follow each other quickly one or two
 * semitones apart and end on a held group, then deletes the notes before the landing and moves the
 * landing's note-ons to the chain's start. Detection uses a note list taken from the sorted track,
 * and edits reach the events through the positions stored in it. Nothing is inserted or erased
 * before the single rebuild at the end, so those positions stay valid throughout.
 */
#include "passes/famiglie/kiv_player_slideaccordi.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "passes/famiglie/kiv_player_notecanale.h"

namespace kiv {

namespace {

struct TGruppo {
    size_t Primo, Ultimo;  // positions in the note list, consecutive
    size_t Numero() const { return Ultimo - Primo + 1; }
};

} // namespace

void SlideAccordi(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx, int32_t& Count)
{
    OrdinaEventi(Track);
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Eventi = EventiPerCanale(Track, Mask);
    std::vector<uint8_t> Cancella(Track.size(), 0);
    bool Cambiata = false;
    const auto Ms = [&](int64_t A, int64_t B) { return MillisecondiTra(Ctx, A, B); };
    const auto Distanza = [&](int64_t A, int64_t B) { return A <= B ? Ms(A, B) : Ms(B, A); };

    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        const std::vector<TNotaCanale> N = NoteCanale(Track, Eventi[size_t(Ch)], TAbbinamento::Ultima);
        const auto Durata = [&](size_t K) { return Ms(N[K].Inizio, N[K].Fine); };

        // Chromatic runs of five or more are played lines, never slides.
        std::vector<bool> Cromatica(N.size(), false);
        for (size_t S = 0; S + 1 < N.size();) {
            size_t E = S;
            while (E + 1 < N.size() && std::abs(N[E + 1].Tasto - N[E].Tasto) == 1 &&
                   Ms(N[E].Inizio, N[E + 1].Inizio) <= 70 &&
                   (E == S || N[E + 1].Tasto - N[E].Tasto == N[E].Tasto - N[E - 1].Tasto))
                ++E;
            if (E - S + 1 >= 5) std::fill(Cromatica.begin() + ptrdiff_t(S), Cromatica.begin() + ptrdiff_t(E) + 1, true);
            // The note where a run breaks is tried again as a start, because the line may turn
            // there: 60 61 62 61 60 stops at 62 and descends from that same 62.
            S = std::max(S + 1, E);
        }

        std::vector<TGruppo> G;
        for (size_t K = 0; K < N.size(); ++K) {
            if (N[K].Off < 0) continue;
            // The 30 ms count from the group's first note, so starts at 0, 20 and 40 ms give two
            // groups. An unreleased note joins no group and, by breaking the row of positions,
            // also separates its neighbours.
            if (!G.empty() && G.back().Ultimo + 1 == K && Ms(N[G.back().Primo].Inizio, N[K].Inizio) <= 30 &&
                !Cromatica[K] && !Cromatica[K - 1])
                G.back().Ultimo = K;
            else
                G.push_back({K, K});
        }

        const auto Passo = [&](size_t Q) {
            const TGruppo& A = G[Q];
            const TGruppo& B = G[Q + 1];
            if (A.Numero() > 3 || B.Numero() > 3) return false;
            int64_t FineA = N[A.Primo].Fine;
            for (size_t K = A.Primo; K <= A.Ultimo; ++K) {
                if (Cromatica[K] || Durata(K) > 160) return false;
                FineA = std::max(FineA, N[K].Fine);
            }
            for (size_t K = B.Primo; K <= B.Ultimo; ++K)
                if (Cromatica[K]) return false;
            if (Distanza(FineA, N[B.Primo].Inizio) > 30) return false;
            for (size_t K = B.Primo; K <= B.Ultimo; ++K) {
                bool Vicina = false;
                for (size_t L = A.Primo; L <= A.Ultimo && !Vicina; ++L) {
                    // A repeated key gives 0 and does not count; the landing note then needs
                    // another approach note one or two semitones away.
                    const int D = std::abs(N[K].Tasto - N[L].Tasto);
                    Vicina = D == 1 || D == 2;
                }
                if (!Vicina) return false;
            }
            return true;
        };

        // Fino[q]: the last group a chain from q reaches step by step.
        std::vector<size_t> Fino(G.size());
        // Filled from the back so that each group can copy the end its successor reached: if 0 to
        // 1 and 1 to 2 are steps but 2 to 3 is not, the first three entries are 2.
        for (size_t Q = G.size(); Q-- > 0;) Fino[Q] = (Q + 1 < G.size() && Passo(Q)) ? Fino[Q + 1] : Q;

        for (size_t Gi = 0; Gi + 1 < G.size();) {
            const size_t H = Fino[Gi];
            bool Tenuto = false, Accordo = false;
            for (size_t K = G[H].Primo; K <= G[H].Ultimo; ++K) Tenuto |= Durata(K) >= 250;
            for (size_t Q = Gi; Q <= H; ++Q) Accordo |= G[Q].Numero() >= 2;
            if (H == Gi || !Tenuto || !Accordo || Ms(N[G[Gi].Primo].Inizio, N[G[H].Primo].Inizio) > 450.0) {
                // Only the first group is given up: a chain longer than 450 ms can still pass from
                // a later start.
                ++Gi;
                continue;
            }
            const int64_t T = N[G[Gi].Primo].Inizio;
            int V = 0;
            for (size_t K = G[Gi].Primo; K <= G[Gi].Ultimo; ++K) V = std::max<int>(V, Track[size_t(N[K].On)].Dato2);
            for (size_t Q = Gi; Q < H; ++Q)
                for (size_t K = G[Q].Primo; K <= G[Q].Ultimo; ++K) {
                    Cancella[size_t(N[K].On)] = 1;
                    Cancella[size_t(N[K].Off)] = 1;
                    ++Count;
                }
            for (size_t K = G[H].Primo; K <= G[H].Ultimo; ++K) {
                TEventoMidi& On = Track[size_t(N[K].On)];
                // Only the note-on moves, so the landing note gains the length of the slide and
                // keeps its own release.
                On.Tick = T;
                if (On.Dato2 < V) On.Dato2 = uint8_t(V);
            }
            Cambiata = true;
            Gi = H + 1;
        }
    }
    if (!Cambiata) return;
    TArrayEventi Nessuno;
    RicostruisciTraccia(Track, Cancella, Nessuno, true);
}

} // namespace kiv
