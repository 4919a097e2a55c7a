/*
 * Scans each masked channel for chains of short single notes and rewrites them in one of two ways.
 * If other notes start together with the last one, the chain is dropped and that chord moves to
 * its start; otherwise the first note-on takes the last key and pitch bends stand in for the
 * steps. Both ways work through deletion flags, in-place changes and a list of added bends, which
 * one rebuild merges after the last channel. A chain refused as a slide is retried from its second
 * note.
 */
#include "passes/famiglie/kiv_player_slidenote.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "model/kiv_player_comune.h"
#include "passes/famiglie/kiv_player_notecanale.h"

namespace kiv {

namespace {

constexpr int32_t Centro = 8192;

struct TBendLista {
    std::vector<int64_t> Tick;
    std::vector<int32_t> Offset;

    int32_t OffsetA(int64_t T) const
    {
        // A bend at T itself counts, and before the first bend the offset is 0. The search needs
        // ascending ticks, which holds because they are collected from the sorted track.
        const size_t P = size_t(std::upper_bound(Tick.begin(), Tick.end(), T) - Tick.begin());
        return P == 0 ? 0 : Offset[P - 1];
    }
    // A bend from Da (included) to A (excluded) leaves the centre by more than Soglia.
    bool ForteTra(int64_t Da, int64_t A, int32_t Soglia) const
    {
        for (size_t P = size_t(std::lower_bound(Tick.begin(), Tick.end(), Da) - Tick.begin());
             P < Tick.size() && Tick[P] < A; ++P)
            if (std::abs(Offset[P]) > Soglia) return true;
        return false;
    }
};

class TCatene {
public:
    TCatene(TArrayEventi& Track, const TContestoTempo& Ctx, std::vector<TNotaCanale> Note)
        : Track_(Track), Ctx_(Ctx), N_(std::move(Note))
    {
    }

    bool Chiusa(size_t I) const { return N_[I].Off >= 0; }

    bool Legame(size_t A, size_t B) const
    {
        const TNotaCanale& Na = N_[A];
        const TNotaCanale& Nb = N_[B];
        if (Nb.Inizio <= Na.Inizio) return false;
        if (Ms(Na.Inizio, Na.Fine) > 160) return false;
        const double Distanza = Nb.Inizio >= Na.Fine ? Ms(Na.Fine, Nb.Inizio) : Ms(Nb.Inizio, Na.Fine);
        if (Distanza > 30) return false;
        const int Passo = std::abs(Nb.Tasto - Na.Tasto);
        if (Passo != 1 && Passo != 2) return false;
        // Bare line: no neighbour sounds along for more than 30 ms.
        const auto Copre = [&](size_t M) {
            // Only the part between the two starts counts: with starts at 0 and 100 ms, a note
            // from 80 to 300 overlaps by 20 ms and is tolerated.
            const int64_t Da = std::max(N_[M].Inizio, Na.Inizio);
            const int64_t A = std::min(N_[M].Fine, Nb.Inizio);
            return A > Da && Ms(Da, A) > 30;
        };
        for (size_t M = A >= 8 ? A - 8 : 0; M < A; ++M)
            if (Copre(M)) return false;
        for (size_t M = B + 1; M <= B + 8 && M < N_.size(); ++M)
            if (Copre(M)) return false;
        return true;
    }

    // Starts within 30 ms of each other, measured from the earlier.
    bool Insieme(int64_t X, int64_t Y) const { return X <= Y ? Ms(X, Y) <= 30 : Ms(Y, X) <= 30; }

    double Ms(int64_t A, int64_t B) const { return MillisecondiTra(Ctx_, A, B); }

    const std::vector<TNotaCanale>& Note() const { return N_; }
    TEventoMidi& On(size_t I) { return Track_[size_t(N_[I].On)]; }

private:
    TArrayEventi& Track_;
    const TContestoTempo& Ctx_;
    std::vector<TNotaCanale> N_;
};

TEventoMidi BendAggiunto(int64_t Tick, int Ch, int32_t Valore, int32_t Ordine)
{
    TEventoMidi E;
    E.Tick = Tick;
    E.Stato = 0xE0;
    E.Canale = uint8_t(Ch);
    CodificaBend(E, Valore);
    E.Ordine = Ordine;
    return E;
}

} // namespace

void SlideNote(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx, int32_t& Count)
{
    OrdinaEventi(Track);
    RinumeraPerQuattro(Track);
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Eventi = EventiPerCanale(Track, Mask);
    std::vector<uint8_t> Cancella(Track.size(), 0);
    TArrayEventi Aggiunti;
    bool Accordi = false;

    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        TBendLista Bends;
        TRangeBend Range;
        for (int32_t I : Eventi[size_t(Ch)]) {
            const TEventoMidi& E = Track[size_t(I)];
            AggiornaRangeBend(Range, E);
            if (!Bend(E)) continue;
            Bends.Tick.push_back(E.Tick);
            Bends.Offset.push_back(OffsetBend(E));
        }
        TCatene C(Track, Ctx, NoteCanale(Track, Eventi[size_t(Ch)], TAbbinamento::Ultima));
        const std::vector<TNotaCanale>& N = C.Note();
        const auto Togli = [&](size_t K) {
            Cancella[size_t(N[K].On)] = 1;
            Cancella[size_t(N[K].Off)] = 1;
        };

        for (size_t I = 0; I + 1 < N.size();) {
            if (!C.Chiusa(I)) {
                ++I;
                continue;
            }
            size_t J = I;
            while (J + 1 < N.size() && C.Chiusa(J + 1) && C.Legame(J, J + 1)) ++J;
            if (J == I) {
                ++I;
                continue;
            }

            // Running into a chord: the chord is struck where the chain began.
            std::vector<size_t> Accordo;
            // The landing note's companions may lie on either side of it in the list, so six
            // places each way are tried, leaving out the chain itself.
            for (size_t K = J >= 6 ? J - 6 : 0; K <= J + 6 && K < N.size(); ++K)
                if ((K < I || K > J) && C.Chiusa(K) && C.Insieme(N[J].Inizio, N[K].Inizio)) Accordo.push_back(K);
            if (!Accordo.empty()) {
                int V = 0;
                for (size_t K = I; K < J; ++K) V = std::max<int>(V, C.On(K).Dato2);
                for (size_t K = I; K < J; ++K) Togli(K);
                Accordo.insert(Accordo.begin(), J);
                for (size_t K : Accordo) {
                    TEventoMidi& On = C.On(K);
                    On.Tick = N[I].Inizio;
                    if (On.Dato2 < V) On.Dato2 = uint8_t(V);
                }
                Count += int32_t(J - I);
                Accordi = true;
                I = J + 1;
                continue;
            }

            const int K = N[J].Tasto;
            const int32_t B0 = Bends.OffsetA(N[I].Inizio);
            bool Rifiuta = std::abs(B0) > 250 || Bends.ForteTra(N[I].Inizio, N[J].Inizio, 250);
            // Pitch bend acts on the whole channel, so an older note ringing more than 30 ms into
            // the chain would be bent along with it.
            for (size_t M = I >= 8 ? I - 8 : 0; M < I && !Rifiuta; ++M)
                Rifiuta = N[M].Fine > N[I].Inizio && C.Ms(N[I].Inizio, N[M].Fine) > 30;
            // A bend cannot reach beyond the channel's range. The note before the landing is one
            // or two semitones away, so a range of zero is refused here, before the division
            // below.
            for (size_t M = I; M < J && !Rifiuta; ++M) Rifiuta = std::abs(N[M].Tasto - K) > Range.Semitoni;
            if (Rifiuta) {
                // A later start may pass: at a range of 2, keys 60 62 64 fail because 60 lies 4
                // from the landing, while 62 64 fits.
                ++I;
                continue;
            }

            for (size_t M = I; M < J; ++M) {
                // Bends are measured from the landing key: at a range of 2 with B0 at 0, keys 62
                // and 63 before 64 give -8192 and -4096, hence the values 0 and 4096.
                const float Passo = float((N[M].Tasto - K) * 8192) / float(Range.Semitoni);
                const int32_t Valore = B0 + Centro + int32_t(Arrotonda(Passo));
                // Orders are spaced by four, so one less puts the first bend just ahead of the
                // note-on kept at the same tick; later bends take the order of the note-on they
                // replace.
                const int32_t Ordine = C.On(M).Ordine - (M == I ? 1 : 0);
                Aggiunti.push_back(BendAggiunto(N[M].Inizio, Ch, Valore, Ordine));
                if (M != I) Cancella[size_t(N[M].On)] = 1;
                Cancella[size_t(N[M].Off)] = 1;
            }
            Aggiunti.push_back(BendAggiunto(N[J].Inizio, Ch, B0 + Centro, C.On(J).Ordine));
            Cancella[size_t(N[J].On)] = 1;
            // The first note-on survives with the landing's key, so the landing's note-off, the
            // one release of the chain not flagged, closes it.
            C.On(I).Dato1 = uint8_t(K);
            Count += int32_t(J - I);
            I = J + 1;
        }
    }
    if (Aggiunti.empty() && !Accordi) return;
    RicostruisciTraccia(Track, Cancella, Aggiunti, true);
}

} // namespace kiv
