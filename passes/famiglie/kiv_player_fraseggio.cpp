/*
 * Smooths velocities and slurs along a wind line, then folds short semitone runs into the note
 * they lead to. All of it works through note pairs that are positions in the track, so events are
 * rewritten in place or appended, and none is erased or inserted. Smoothing goes first because a
 * folded run no longer has note-ons to read. The run search asks two small indexes, built at its
 * start, for the bend and bend range in force. The track is left unsorted, and the caller has to
 * sort it.
 */
#include "passes/famiglie/kiv_player_fraseggio.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "model/kiv_player_comune.h"

namespace kiv {

namespace {

// The 14-bit value with the high seven bits in Dato2: 64 and 0 give 8192.
int32_t ValoreBend(const TEventoMidi& E) { return (int32_t(E.Dato2) << 7) | int32_t(E.Dato1); }

// Turns a note event into a pitch bend of Value at Tick.
void InBend(TEventoMidi& E, int64_t Tick, int32_t Value)
{
    // The channel is left as it was. Rewriting the event instead of erasing it is what keeps every
    // other position valid.
    E.Tick = Tick;
    E.Stato = 0xE0;
    CodificaBend(E, Value);
    E.Ordine = ordine::NotaInBend;
}

// The channel's pitch bends, as the runs ask about them: the one in force
// before a tick (the latest, at equal ticks the later in the array) and
// whether any lies in a span. The bends read come sorted by tick and index;
// those the runs write go into a set, so each question costs a halving.
class TBendCanale {
public:
    TBendCanale(const TArrayEventi& Track, const std::vector<size_t>& IndiciCanale)
    {
        for (size_t I : IndiciCanale)
            if (Track[I].Stato == 0xE0) Letti_.push_back({Track[I].Tick, I, ValoreBend(Track[I])});
        // Stable, so bends on one tick stay in the order they were read and the last of them
        // counts as the one in force.
        std::stable_sort(Letti_.begin(), Letti_.end(),
                         [](const TVoce& A, const TVoce& B) { return A.Tick < B.Tick; });
    }

    void Aggiungi(int64_t Tick, size_t Indice, int32_t Valore) { Scritti_.insert({Tick, Indice, Valore}); }

    bool InIntervallo(int64_t T0, int64_t TE) const
    {
        // Both ends belong to the span: a bend exactly at T0 or at TE counts.
        const auto L = std::lower_bound(Letti_.begin(), Letti_.end(), T0,
                                        [](const TVoce& V, int64_t T) { return V.Tick < T; });
        if (L != Letti_.end() && L->Tick <= TE) return true;
        // Index 0 makes this the smallest possible key at T0, so the search finds the first
        // written bend at T0 or later, whatever its position.
        const auto S = Scritti_.lower_bound({T0, 0, 0});
        return S != Scritti_.end() && S->Tick <= TE;
    }

    // 8192 when no bend lies before T0.
    int32_t InVigore(int64_t T0) const
    {
        const TVoce* Migliore = nullptr;
        const auto L = std::lower_bound(Letti_.begin(), Letti_.end(), T0,
                                        [](const TVoce& V, int64_t T) { return V.Tick < T; });
        if (L != Letti_.begin()) Migliore = &*(L - 1);
        const auto S = Scritti_.lower_bound({T0, 0, 0});
        if (S != Scritti_.begin()) {
            const TVoce& V = *std::prev(S);
            // Of the last read and the last written bend before T0, the later one wins, by tick
            // and then by position. With both at tick 100, one at position 40 beats one at
            // position 5.
            if (!Migliore || !(V < *Migliore)) Migliore = &V;
        }
        return Migliore ? Migliore->Valore : 8192;
    }

private:
    struct TVoce {
        int64_t Tick;
        size_t Indice;
        int32_t Valore;
        // By tick, then position in the array.
        bool operator<(const TVoce& O) const { return std::tie(Tick, Indice) < std::tie(O.Tick, O.Indice); }
    };
    std::vector<TVoce> Letti_;
    std::set<TVoce> Scritti_;
};

// The channel's bend range (RPN 0) in force at a position of the array:
// after the controllers that come before it.
class TRangeCanale {
public:
    TRangeCanale(const TArrayEventi& Track, const std::vector<size_t>& IndiciCanale)
    {
        // Keeps the running range after each controller, since one RPN change is spread over
        // several controllers and only their sequence tells the range.
        TRangeBend R;
        for (size_t I : IndiciCanale)
            if (Track[I].Stato == 0xB0) {
                AggiornaRangeBend(R, Track[I]);
                Indici_.push_back(I);
                Semitoni_.push_back(R.Semitoni);
            }
    }
    int32_t Prima(size_t Indice) const
    {
        // Counts the controllers placed before Indice, so entry N - 1 is the range after the last
        // of them. With none, the default range applies. The search needs the channel's positions
        // in ascending order.
        const size_t N = size_t(std::lower_bound(Indici_.begin(), Indici_.end(), Indice) - Indici_.begin());
        return N == 0 ? TRangeBend{}.Semitoni : Semitoni_[N - 1];
    }

private:
    std::vector<size_t> Indici_;
    std::vector<int32_t> Semitoni_;
};

} // namespace

void AggiungiBend(TArrayEventi& Track, uint8_t Channel, int64_t Tick, int32_t Value)
{
    TEventoMidi E;
    E.Tick = Tick;
    E.Stato = 0xE0;
    E.Canale = Channel;
    CodificaBend(E, Value);
    E.Ordine = ordine::BendGlissato;
    // May move the whole array in memory: positions survive this, references to events do not.
    Track.push_back(std::move(E));
}

void LevigaVelocita(TArrayEventi& Track, const TCoppieNote& Coppie, const TContestoTempo& Tempo)
{
    const int64_t S12 = ScalaTickFamiglie(Tempo, 12), S120 = ScalaTickFamiglie(Tempo, 120);
    for (size_t J = 1; J < Coppie.size(); ++J) {
        TEventoMidi& Prima = Track[Coppie[J - 1].On];
        TEventoMidi& Questa = Track[Coppie[J].On];
        // After a gap this long the note keeps its own velocity and becomes the starting point for
        // the next one.
        if (Questa.Tick - Prima.Tick > S120) continue;
        // Prima is already smoothed, so the effect carries along the line: 90, 60, 60 becomes 90,
        // 80, 73. The lower limit of 1 matters because a note-on with velocity 0 would be a
        // note-off.
        Questa.Dato2 = uint8_t(std::clamp((2 * Prima.Dato2 + Questa.Dato2) / 3, 1, 127));
        // On the same key no slur is made, as the late note-off would cut the note just struck
        // again.
        if (Prima.Dato1 == Questa.Dato1) continue;
        TEventoMidi& FinePrima = Track[Coppie[J - 1].Off];
        const int64_t Legatura = Questa.Tick + S12;
        // The end is only ever moved later, and only if this note lasts beyond the slur; otherwise
        // the earlier note would outlast it.
        if (FinePrima.Tick < Legatura && Track[Coppie[J].Off].Tick > Legatura) FinePrima.Tick = Legatura;
    }
}

void GlissatiCromatici(TArrayEventi& Track, uint8_t Channel, const TCoppieNote& Coppie, const TContestoTempo& Tempo)
{
    TIndiciPerCanale Indici;
    IndiciPerCanale(Track, Indici);
    GlissatiCromatici(Track, Indici[Channel & 0x0F], Channel, Coppie, Tempo);
}

void GlissatiCromatici(TArrayEventi& Track, const std::vector<size_t>& IndiciCanale, uint8_t Channel,
                       const TCoppieNote& Coppie, const TContestoTempo& Tempo)
{
    const size_t N = Coppie.size();
    if (N < 2) return;
    const int64_t S60 = ScalaTickFamiglie(Tempo, 60);
    const TRangeCanale Range(Track, IndiciCanale);
    TBendCanale Bend(Track, IndiciCanale);
    const auto On = [&](size_t J) { return Track[Coppie[J].On].Tick; };
    const auto Off = [&](size_t J) { return Track[Coppie[J].Off].Tick; };
    const auto Tasto = [&](size_t J) { return int32_t(Track[Coppie[J].On].Dato1); };

    size_t J = 0;
    while (J + 1 < N) {
        size_t M = 0;
        int32_t D = 0;
        // M counts the steps and D fixes the direction at the first one. Keys 60, 61, 62, 64 give
        // M = 2 and D = 1, with 62 as the target, because the step of 2 ends the run.
        while (J + M + 1 < N) {
            const int32_t Passo = Tasto(J + M + 1) - Tasto(J + M);
            if ((Passo != 1 && Passo != -1) || (D != 0 && Passo != D) || On(J + M + 1) - On(J + M) > S60) break;
            D = Passo;
            ++M;
        }
        // Only one or two steps are folded. A longer run is skipped as a whole, but its last note
        // may begin another run, and the minimum of 1 keeps the loop advancing when there is no
        // step.
        if (M == 0 || M >= 3) {
            J += std::max<size_t>(M, 1);
            continue;
        }
        const size_t E = J + M;
        const int64_t T0 = On(J), TE = On(E);
        // A short target is a passing note and not an arrival. A bend inside the span, read or
        // written by an earlier run, would clash with the ones written here.
        if (!(Off(E) - On(E) > S60) || Bend.InIntervallo(T0, TE)) {
            J = E;
            continue;
        }
        const int32_t B0 = Bend.InVigore(T0);
        if (D < 0) {
            // A falling run gets no glide: each of its notes becomes two repeats of the bend
            // already in force at its old onset, which changes nothing audible.
            for (size_t K = J; K < E; ++K) {
                const int64_t T = On(K);
                InBend(Track[Coppie[K].On], T, B0);
                InBend(Track[Coppie[K].Off], T, B0);
                Bend.Aggiungi(T, Coppie[K].On, B0);
                Bend.Aggiungi(T, Coppie[K].Off, B0);
            }
        } else {
            // One semitone in bend units at the channel's range (4096 at the
            // usual two semitones).
            const double Semitono = 8192.0 / double(std::max(1, Range.Prima(Coppie[J].On)));
            const auto Scosta = [&](int32_t Semitoni) { return int32_t(Arrotonda(Semitoni * Semitono)); };
            const int32_t TastoE = Tasto(E);
            const auto Scrivi = [&](int64_t T, int32_t V) {
                // Track.size() is the position the new bend is about to take, so it is recorded
                // before the append and not after.
                Bend.Aggiungi(T, Track.size(), std::clamp(V, 0, 16383));
                AggiungiBend(Track, Channel, T, V);
            };
            for (size_t K = 0; K < M; ++K) {
                // The target sounds from the start of the run, bent down to the run's key. With
                // 60, 61 into 62, range 2 and B0 at 8192, the steps start at 0 and 4096 and arrive
                // at 8192.
                const int32_t Bs = std::clamp(B0 + Scosta(Tasto(J + K) - TastoE), 0, 16383);
                const int32_t Bn = K + 1 < M ? B0 + Scosta(Tasto(J + K + 1) - TastoE) : B0;
                const int64_t Ta = On(J + K), Tb = On(J + K + 1);
                Scrivi(Ta, Bs);
                // Seven points at the eighths of the step; the eighth point is the start of the
                // next step or the closing bend at TE. From 0 to 4096 over 48 ticks this adds 512
                // every 6 ticks.
                for (int S = 1; S <= 7; ++S) Scrivi(Ta + (Tb - Ta) * S / 8, Bs + (Bn - Bs) * S / 8);
                InBend(Track[Coppie[J + K].On], Ta, Bs);
                InBend(Track[Coppie[J + K].Off], Ta, Bs);
                Bend.Aggiungi(Ta, Coppie[J + K].On, Bs);
                Bend.Aggiungi(Ta, Coppie[J + K].Off, Bs);
            }
            Scrivi(TE, B0);
        }
        // The reference is taken only now because the appends above may have moved the array. Only
        // the onset changes; the release stays, so the note grows longer by the length of the run.
        TEventoMidi& Bersaglio = Track[Coppie[E].On];
        Bersaglio.Tick = T0;
        Bersaglio.Ordine = ordine::NotaGlissata;
        // The target is used up and cannot begin another run, unlike the last note of a run that
        // was left alone.
        J = E + 1;
    }
}

namespace {

bool Fiato(uint8_t Channel, int32_t PrimoProgramma)
{
    return Channel != 9 && Channel <= 15 && PrimoProgramma >= 56 && PrimoProgramma <= 87 && FamigliaAbilitata('F');
}

} // namespace

void FraseggioFiati(TArrayEventi& Track, uint8_t Channel, int32_t PrimoProgramma, const TCoppieNote& Coppie,
                    const TContestoTempo& Tempo)
{
    if (!Fiato(Channel, PrimoProgramma)) return;
    LevigaVelocita(Track, Coppie, Tempo);
    GlissatiCromatici(Track, Channel, Coppie, Tempo);
}

void CorreggiNoteTraccia(TArrayEventi& Track, const std::array<int32_t, 16>& PrimiProgrammi,
                         const std::array<TProfiloFamiglia, 16>& Profili, const TContestoTempo& Tempo)
{
    TIndiciPerCanale Indici;
    IndiciPerCanale(Track, Indici);
    CorreggiNoteTraccia(Track, Indici, PrimiProgrammi, Profili, Tempo);
}

void CorreggiNoteTraccia(TArrayEventi& Track, const TIndiciPerCanale& Indici,
                         const std::array<int32_t, 16>& PrimiProgrammi,
                         const std::array<TProfiloFamiglia, 16>& Profili, const TContestoTempo& Tempo)
{
    // A channel's work moves ticks and turns its own notes into bends, and
    // appends; the other channels' indices stay valid throughout.
    TCoppieNote Coppie;
    for (uint8_t C = 0; C < 16; ++C) {
        // Refills Coppie for this channel. A false result skips the phrasing, so pairs left from
        // another channel are not read.
        if (!CorreggiDurateCanale(Track, Indici[C], C, PrimiProgrammi[C], Profili[C], Tempo, Coppie)) continue;
        if (!Fiato(C, PrimiProgrammi[C])) continue;
        LevigaVelocita(Track, Coppie, Tempo);
        GlissatiCromatici(Track, Indici[C], C, Coppie, Tempo);
    }
}

} // namespace kiv
