/*
 * Rewrites the pad channels of a track so that pitches reached by bending become notes of their
 * own, and adds a vibrato to long tones. In each channel the bends are sampled first and centred
 * afterwards, because the samples are then the only record of the bent pitch. Each closed note is
 * cut into plateaus, the first of which reuses the note's own events. New events are only appended
 * while the channels are worked on, so the index lists stay valid until the final sort.
 */
#include "passes/famiglie/kiv_player_pad.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "model/kiv_player_comune.h"
#include "passes/famiglie/kiv_player_notecanale.h"

namespace kiv {

namespace {

// Inserted events sort after the events read at their tick, in this order.
constexpr int32_t OrdineCentroFinale = 2147483647 - 55;
constexpr int32_t OrdineVibrato = 2147483647 - 50;
// At a shared tick the end of one plateau sorts before the start of the next.
constexpr int32_t OrdineFinePlateau = 2147483647 - 45;
constexpr int32_t OrdineInizioPlateau = 2147483647 - 40;

struct TPlateau {
    int64_t Inizio, Fine;
    int32_t Tasto;
};

TEventoMidi Evento(int64_t Tick, uint8_t Stato, int Ch, int D1, int D2, int32_t Ordine)
{
    TEventoMidi E;
    E.Tick = Tick;
    E.Stato = Stato;
    E.Canale = uint8_t(Ch);
    E.Dato1 = uint8_t(D1);
    E.Dato2 = uint8_t(D2);
    E.Ordine = Ordine;
    return E;
}

TEventoMidi BendPad(int64_t Tick, int Ch, int32_t Valore, int32_t Ordine)
{
    TEventoMidi E = Evento(Tick, 0xE0, Ch, 0, 0, Ordine);
    CodificaBend(E, Valore);
    return E;
}

// Value of the vibrato X seconds into it, at Range semitones.
int32_t ValoreVibrato(double X, int32_t Range)
{
    constexpr double DuePi = 6.283185307179586;
    // The depth, in cents, fades in from 0 over about 0.36 s and then swells between 9 and 15.
    const double Profondita =
        12.0 * (1.0 + 0.25 * std::sin(DuePi * X / 0.6727272727272727)) * std::min(1.0, X / 0.3636363744735718);
    const double Fase =
        34.55751918948772 * (X + 0.005324456277983407 * (1.0 - std::cos(DuePi * X / 0.41818181818181815)));
    const double Cents = Profondita * std::sin(Fase);
    // At range 2, 12 cents give 0.12 / 2 * 8192 = 491.52, so the result is 8684. Range must not be
    // 0.
    return int32_t(Arrotonda(Cents / 100.0 / Range * 8192.0)) + 8192;
}

// The channel's notes sorted by start, asked whether one other than Self
// sounds somewhere in (A, B): the greatest ends of the notes starting
// before each point, kept with the note they belong to.
class TSovrapposizioni {
public:
    explicit TSovrapposizioni(const std::vector<TNotaCanale>& Note)
    {
        for (size_t I = 0; I < Note.size(); ++I)
            if (Note[I].Off >= 0) Ordine_.push_back(I);
        std::stable_sort(Ordine_.begin(), Ordine_.end(),
                         [&](size_t A, size_t B) { return Note[A].Inizio < Note[B].Inizio; });
        Inizi_.reserve(Ordine_.size());
        Top_.reserve(Ordine_.size());
        TCima C;
        for (size_t I : Ordine_) {
            Inizi_.push_back(Note[I].Inizio);
            const int64_t F = Note[I].Fine;
            // Two ends are enough, because a query leaves out at most one note, Self.
            if (F > C.Fine1) {
                C.Fine2 = C.Fine1;
                C.Nota2 = C.Nota1;
                C.Fine1 = F;
                C.Nota1 = I;
            } else if (F > C.Fine2) {
                C.Fine2 = F;
                C.Nota2 = I;
            }
            Top_.push_back(C);
        }
    }

    bool Sovrapposta(size_t Self, int64_t A, int64_t B) const
    {
        // N counts the notes starting before B. With notes 0 to 100 and 50 to 300, asking for the
        // second from 120 to 300 passes over its own end and compares 100 with 120: no overlap.
        const size_t N = size_t(std::lower_bound(Inizi_.begin(), Inizi_.end(), B) - Inizi_.begin());
        if (N == 0) return false;
        const TCima& C = Top_[N - 1];
        const int64_t Fine = C.Nota1 != Self ? C.Fine1 : C.Fine2;
        return Fine > A;
    }

private:
    struct TCima {
        int64_t Fine1 = INT64_MIN, Fine2 = INT64_MIN;
        size_t Nota1 = SIZE_MAX, Nota2 = SIZE_MAX;
    };
    std::vector<size_t> Ordine_;
    std::vector<int64_t> Inizi_;
    std::vector<TCima> Top_;
};

} // namespace

void DerivaPad(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx)
{
    OrdinaEventi(Track);
    const int64_t Division = DivisionFamiglie(Ctx.Division);
    const TEventiPerCanale Eventi = EventiPerCanale(Track, Mask);

    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        const std::vector<int32_t>& Ev = Eventi[size_t(Ch)];
        const TCampioniBend B = CampioniBend(Track, Ev);
        bool Piegato = false;
        for (int32_t I : Ev)
            if (Bend(Track[size_t(I)]) && std::abs(OffsetBend(Track[size_t(I)])) > 100) Piegato = true;
        if (!Piegato) continue;

        std::vector<TNotaCanale> Note = NoteCanale(Track, Ev, TAbbinamento::Coda);
        for (TNotaCanale& N : Note)
            if (N.Off < 0) N.Fine = N.Inizio + Division;
        for (int32_t I : Ev)
            if (Bend(Track[size_t(I)])) CodificaBend(Track[size_t(I)], 8192);
        // Holds the notes as they were before the cutting below, so new plateaus do not count as
        // overlaps.
        const TSovrapposizioni Altre(Note);

        for (size_t Ni = 0; Ni < Note.size(); ++Ni) {
            const TNotaCanale& N = Note[Ni];
            if (N.Off < 0) continue;
            std::vector<TPlateau> P;
            int64_t T = N.Inizio;
            // Walks from bend to bend; once none is left inside the note, Fine becomes the note's
            // end and the loop finishes.
            for (size_t S = B.PrimoDopo(N.Inizio); T < N.Fine; ++S) {
                const int64_t Fine = (S < B.Tick.size() && B.Tick[S] < N.Fine) ? B.Tick[S] : N.Fine;
                // Several bends at one tick leave no time between them; SemitoniA then takes the
                // last one.
                if (Fine == T) continue;
                const double Altezza = N.Tasto + B.SemitoniA(T);
                const int64_t R = Arrotonda(Altezza);
                // Short stretches and pitches between keys make no plateau: key 60 bent by 1.0
                // gives 61, while a bend of 1.5 is half a semitone from the nearest key and is
                // passed over.
                if (MillisecondiTra(Ctx, T, Fine) >= 200 && std::abs(Altezza - double(R)) < 0.35) {
                    if (!P.empty() && P.back().Tasto == R)
                        P.back().Fine = Fine;
                    else
                        P.push_back({T, Fine, int32_t(R)});
                }
                T = Fine;
            }
            if (P.empty()) P.push_back({N.Inizio, N.Fine, N.Tasto});
            // The plateaus are stretched to cover the whole note without a gap. A stretch passed
            // over goes to the plateau before it, or to the first one when it opens the note.
            P.front().Inizio = N.Inizio;
            P.back().Fine = N.Fine;
            for (size_t K = 0; K + 1 < P.size(); ++K) P[K].Fine = P[K + 1].Inizio;

            const int Primo = std::clamp(P.front().Tasto, 0, 127);
            // Note-on and note-off take the same new key so that they still match, and the
            // note-off moves to the end of the first plateau.
            Track[size_t(N.On)].Dato1 = uint8_t(Primo);
            Track[size_t(N.Off)].Dato1 = uint8_t(Primo);
            Track[size_t(N.Off)].Tick = P.front().Fine;
            for (size_t K = 1; K < P.size(); ++K) {
                const int Tasto = std::clamp(P[K].Tasto, 0, 127);
                Track.push_back(Evento(P[K].Inizio, 0x90, Ch, Tasto, N.Velocita, OrdineInizioPlateau));
                Track.push_back(Evento(P[K].Fine, 0x80, Ch, Tasto, 0, OrdineFinePlateau));
            }

            for (const TPlateau& Pl : P) {
                if (MillisecondiTra(Ctx, Pl.Inizio, Pl.Fine) <= 450) continue;
                const int64_t A = Pl.Inizio + (Pl.Fine - Pl.Inizio) / 3, Bf = Pl.Fine;
                if (Altre.Sovrapposta(Ni, A, Bf)) continue;
                // About 15 ms in ticks at the tempo at A: 480 * 15000 / 500000 = 14. The minimum
                // of 1 keeps the loop below moving.
                const int64_t Passo = std::max<int64_t>(1, Division * 15000 / TempoAlTick(Ctx, A));
                for (int64_t S = A; S < Bf - Passo; S += Passo) {
                    const double X = MillisecondiTra(Ctx, A, S) / 1000.0;
                    Track.push_back(BendPad(S, Ch, ValoreVibrato(X, B.RangeA(S)), OrdineVibrato));
                }
                // Centres the wheel again, so that what follows does not start at the last vibrato
                // value.
                Track.push_back(BendPad(Bf, Ch, 8192, OrdineCentroFinale));
            }
        }
    }
    // Added events and note-offs moved in place alike find their place.
    OrdinaEventi(Track);
}

} // namespace kiv
