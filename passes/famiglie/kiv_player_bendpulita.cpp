/*
 * Flags unwanted bends in a list parallel to the track and rebuilds the track once at the end, so
 * indices stay valid while scanning; sorting must therefore come first. One filter walks the bends
 * gesture by gesture. The other goes note by note, searches the bends on both sides of the start,
 * and puts a centred bend before the note in place of the excursion.
 */
#include "passes/famiglie/kiv_player_bendpulita.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "passes/famiglie/kiv_player_notecanale.h"

namespace kiv {

void FiltraBendPulita(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx, int32_t& Count)
{
    OrdinaEventi(Track);
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Eventi = EventiPerCanale(Track, Mask);
    std::vector<uint8_t> Cancella(Track.size(), 0);
    bool Tolti = false;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        std::vector<int32_t> B;
        TRangeBend Range;
        for (int32_t I : Eventi[size_t(Ch)]) {
            AggiornaRangeBend(Range, Track[size_t(I)]);
            if (Bend(Track[size_t(I)])) B.push_back(I);
        }
        // Takes a position in B, not a track index.
        const auto Off = [&](size_t K) { return std::abs(OffsetBend(Track[size_t(B[K])])); };
        for (size_t K = 0; K < B.size();) {
            if (Off(K) <= 250) {
                ++K;
                continue;
            }
            size_t R = K;
            int32_t P = 0;
            while (R < B.size() && Off(R) > 250) P = std::max(P, Off(R++));
            // Without a return there is no end to measure to, and no bends are left to examine.
            if (R == B.size()) break;  // no return: the last gesture stays
            // At range 2 a peak of 2600 is about 63 cents, so the gesture goes however long it
            // lasts.
            const float Cents = float(P) * float(Range.Semitoni) * 100.0f / 8192.0f;
            const double Durata = MillisecondiTra(Ctx, Track[size_t(B[K])].Tick, Track[size_t(B[R])].Tick);
            if (Cents < 65.0f || Durata < 300.0) {
                // The return is removed as well, which leaves the bend before the gesture in
                // force.
                for (size_t Q = K; Q <= R; ++Q) Cancella[size_t(B[Q])] = 1;
                ++Count;
                Tolti = true;
            }
            K = R + 1;
        }
    }
    if (!Tolti) return;
    TArrayEventi Nessuno;
    RicostruisciTraccia(Track, Cancella, Nessuno, false);
}

void TogliBendAttacco(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx, int32_t& Count)
{
    OrdinaEventi(Track);
    // Leaves three free order numbers between neighbours, needed to slip a bend in before a
    // note-on.
    RinumeraPerQuattro(Track);
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Eventi = EventiPerCanale(Track, Mask);
    const int32_t TempoMin = TempoMinimo(Ctx);
    std::vector<uint8_t> Cancella(Track.size(), 0);
    TArrayEventi Aggiunti;
    const auto Ms = [&](int64_t A, int64_t B) { return MillisecondiTra(Ctx, A, B); };

    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        std::vector<int32_t> B;
        for (int32_t I : Eventi[size_t(Ch)])
            if (Bend(Track[size_t(I)])) B.push_back(I);
        if (B.empty()) continue;
        const auto Off = [&](size_t K) { return std::abs(OffsetBend(Track[size_t(B[K])])); };
        const auto TickB = [&](size_t K) { return Track[size_t(B[K])].Tick; };
        const std::vector<TNotaCanale> N = NoteCanale(Track, Eventi[size_t(Ch)], TAbbinamento::Ultima);

        for (size_t Ni = 0; Ni < N.size(); ++Ni) {
            const int64_t T = N[Ni].Inizio;
            bool Accordo = false, Recente = false;
            // A chord partner starts within 30 ms, searched among the six notes on either side.
            for (size_t M = Ni >= 6 ? Ni - 6 : 0; M <= Ni + 6 && M < N.size() && !Accordo; ++M)
                Accordo = M != Ni && (N[M].Inizio <= T ? Ms(N[M].Inizio, T) : Ms(T, N[M].Inizio)) <= 30;
            // One of the sixteen notes before must still sound or have ended at most 400 ms ago; a
            // note without its note-off does not count.
            for (size_t M = Ni >= 16 ? Ni - 16 : 0; M < Ni && !Recente; ++M)
                Recente = N[M].Off >= 0 && (N[M].Fine > T || Ms(N[M].Fine, T) <= 400);
            if (!Accordo && !Recente) continue;  // a single note played in the open keeps its bends

            // The last bend before the note-on, or a strong one just after it.
            size_t P = size_t(std::lower_bound(B.begin(), B.end(), N[Ni].On) - B.begin());
            // With no bend before the note-on the note is skipped, even if strong bends follow.
            if (P == 0) continue;
            --P;
            // A weak bend before the note gives way to the first strong one up to 20 ms after the
            // start.
            if (Off(P) <= 1000)
                for (size_t Q = P + 1; Q < B.size() && Ms(T, TickB(Q)) <= 20; ++Q)
                    if (Off(Q) > 1000) {
                        P = Q;
                        break;
                    }
            // An earlier note may have taken this excursion already.
            if (Cancella[size_t(B[P])] || Off(P) <= 1000) continue;

            size_t R = B.size();
            for (size_t Q = P + 1; Q < B.size() && Ms(T, TickB(Q)) <= 300; ++Q)
                if (Off(Q) <= 250) {
                    R = Q;
                    break;
                }
            // The wheel must come back within 300 ms of the start; otherwise the bend is kept
            // whole.
            if (R == B.size()) continue;

            size_t S = P;
            bool Rifiuta = false;
            // Walks back to where the excursion began. Meeting a bend already removed, or one too
            // far before the note, leaves everything untouched.
            while (S > 0 && Off(S - 1) > 250) {
                if (Cancella[size_t(B[S - 1])] || OltreLimite(Ctx, TempoMin, TickB(S - 1), T, 300.0)) {
                    Rifiuta = true;
                    break;
                }
                --S;
            }
            if (Rifiuta || Ms(TickB(S), T) > 300) continue;

            // The return at R stays, unlike in the filter above.
            for (size_t Q = S; Q < R; ++Q) Cancella[size_t(B[Q])] = 1;
            TEventoMidi C;
            C.Tick = T;
            C.Stato = 0xE0;
            C.Canale = uint8_t(Ch);
            CodificaBend(C, 8192);
            // A note-on at index 5 has order 20; 19 places the centre after the event at 16 and
            // before the note.
            C.Ordine = Track[size_t(N[Ni].On)].Ordine - 1;
            Aggiunti.push_back(C);
            ++Count;
        }
    }
    // Every removal above also queues a centre, so an empty list means nothing was flagged.
    if (Aggiunti.empty()) return;
    RicostruisciTraccia(Track, Cancella, Aggiunti, true);
}

} // namespace kiv
