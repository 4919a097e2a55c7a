/*
 * Groups each masked channel's bends into gestures while following the bend range, then judges a
 * gesture as a whole and rewrites its values. Two of the passes share a splitter that separates
 * signs and hands each finished gesture to a callback; the small-bend pass splits at exact centres
 * only. No event is added, removed or moved, so the index lists stay valid throughout.
 */
#include "passes/famiglie/kiv_player_bendchitarra.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "model/kiv_player_comune.h"
#include "passes/famiglie/kiv_player_notecanale.h"

namespace kiv {

namespace {

constexpr int32_t Centro = 8192;

void Centra(TEventoMidi& E) { CodificaBend(E, Centro); }

// The bends of one channel grouped into gestures; Chiudi(gesture, range,
// end tick) is called for every non-empty gesture as it closes.
struct TGesto {
    // Track indices rather than values, so that a callback can rewrite the events.
    std::vector<int32_t> Indici;
    int32_t Picco = 0;
    int Segno = 0;

    void Aggiungi(int32_t I, int32_t V)
    {
        // V must not be 0, which would count as negative; both callers filter it out first.
        if (Indici.empty()) Segno = V > 0 ? 1 : -1;
        Indici.push_back(I);
        Picco = std::max(Picco, std::abs(V));
    }
    void Svuota()
    {
        Indici.clear();
        Picco = 0;
        Segno = 0;
    }
};

// Signed gestures: a bend within 100 of the centre, or one of the other
// sign, ends the gesture open before it.
template <class TChiudi>
void GestiConSegno(TArrayEventi& Track, const std::vector<int32_t>& Eventi, int64_t Coda, TChiudi&& Chiudi)
{
    TRangeBend Range;
    TGesto G;
    const auto Termina = [&](int64_t Fine) {
        // The gesture is measured with the range in force as it closes, not the one at its start.
        if (!G.Indici.empty()) Chiudi(G, Range.Semitoni, Fine);
        G.Svuota();
    };
    for (int32_t I : Eventi) {
        const TEventoMidi& E = Track[size_t(I)];
        AggiornaRangeBend(Range, E);
        if (!Bend(E)) continue;
        const int32_t V = OffsetBend(E);
        if (std::abs(V) <= 100) {
            // The returning bend only supplies the end tick; it is not part of the gesture and
            // keeps its value.
            Termina(E.Tick);
            continue;
        }
        if (!G.Indici.empty() && (V > 0 ? 1 : -1) != G.Segno) Termina(E.Tick);
        G.Aggiungi(I, V);
    }
    // A gesture that never returns gets an assumed end, Coda ticks after its last bend.
    if (!G.Indici.empty()) Termina(Track[size_t(G.Indici.back())].Tick + Coda);
}

// Direction changes of a sequence of magnitudes; equal neighbours change nothing.
template <class TValori>
int Svolte(const TValori& M)
{
    // The first move only sets the direction: 0, 5, 5, 3, 4 rises, falls and rises again, which
    // makes 2.
    int Dir = 0, N = 0;
    for (size_t I = 1; I < M.size(); ++I) {
        if (M[I] > M[I - 1] && Dir <= 0) {
            if (Dir == -1) ++N;
            Dir = 1;
        } else if (M[I] < M[I - 1] && Dir >= 0) {
            if (Dir == 1) ++N;
            Dir = -1;
        }
    }
    return N;
}

void Leviga(TArrayEventi& Track, const TGesto& G, int32_t Range, int64_t Fine, int64_t HoldTicks)
{
    const size_t N = G.Indici.size();
    std::vector<int32_t> M(N);
    for (size_t I = 0; I < N; ++I) M[I] = std::abs(OffsetBend(Track[size_t(G.Indici[I])]));
    const int32_t P = G.Picco;
    // Depth in cents, and below it the nearest whole semitone: range 2 with a peak of 3686 gives
    // about 90, so T is 100.
    const double D = double(Range) * P * 100.0 / 8192.0;
    const double T = 100.0 * double(Arrotonda(D / 100.0));

    // Time at 90 % of the peak or more, and the lowest point between its
    // first and last moment there.
    int64_t H = 0;
    // The peak itself passes the 90 % test, so Primo is always set and the search for the dip
    // never gets an empty range.
    size_t Primo = N, Ultimo = 0;
    for (size_t I = 0; I < N; ++I) {
        if (int64_t(10) * M[I] < int64_t(9) * P) continue;
        // A bend lasts until the next one, the last until the gesture's end.
        const int64_t Dopo = I + 1 < N ? Track[size_t(G.Indici[I + 1])].Tick : Fine;
        H += Dopo - Track[size_t(G.Indici[I])].Tick;
        if (Primo == N) Primo = I;
        Ultimo = I;
    }
    const int32_t Dip = *std::min_element(M.begin() + ptrdiff_t(Primo), M.begin() + ptrdiff_t(Ultimo) + 1);

    std::vector<int32_t> Cima;
    // The top of the gesture: from the first high point on, without values under half the peak, so
    // the release does not count as vibrato.
    for (size_t I = Primo; I < N; ++I)
        if (2 * M[I] >= P) Cima.push_back(M[I]);
    const int32_t MinCima = *std::min_element(Cima.begin(), Cima.end());

    // A wobble is shallower than a semitone, turns at least twice and drops below 35 % of its peak
    // between high points.
    const bool Tremolio = D < 100 && Svolte(M) >= 2 && int64_t(Dip) * 100 < int64_t(P) * 35;
    const bool Aggancia = !Tremolio && H >= HoldTicks && D >= 65 && T > 0 && std::abs(D - T) <= 35;
    // A held 90-cent bend is scaled by 100/90, which brings its peak of 3686 to about 4096.
    const double Fattore = Aggancia ? T / D : (Tremolio && D > 40) ? 0.5 : 1.0;
    const bool Rimodella = Aggancia && Svolte(Cima) >= 4 && (P - MinCima) * 5 > P;
    if (Fattore == 1.0 && !Rimodella) return;

    for (size_t I = 0; I < N; ++I) {
        double R = double(M[I]) / double(P);
        // Both branches meet at 0.8 when R is 0.5, so the curve has no jump. Above that the
        // distance to the peak shrinks to 40 %: 0.75 becomes 0.9.
        if (Rimodella) R = R < 0.5 ? R * 1.6 : 1.0 - (1.0 - R) * 0.4;
        // Shaping works on magnitudes, so the sign is put back here.
        CodificaBend(Track[size_t(G.Indici[I])], int32_t(G.Segno * Arrotonda(P * R * Fattore) + Centro));
    }
}

} // namespace

void TogliBendEccessivi(TArrayEventi& Track, const TMascheraCanali& Mask)
{
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Canali = EventiPerCanale(Track, Mask);
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        GestiConSegno(Track, Canali[size_t(Ch)], 0, [&](const TGesto& G, int32_t Range, int64_t) {
            // 350 cents times 8192, compared without dividing. At range 2 even a full bend, 200
            // cents, stays below it; at range 12 a peak of 2390 exceeds it.
            if (int64_t(G.Picco) * Range * 100 > 2'867'200)
                for (int32_t I : G.Indici) Centra(Track[size_t(I)]);
        });
    }
}

void TogliBendPiccoli(TArrayEventi& Track, const TMascheraCanali& Mask)
{
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Canali = EventiPerCanale(Track, Mask);
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        // Gestures run from one exact centre to the next, either sign.
        TRangeBend Range;
        TGesto G;
        const auto Chiudi = [&] {
            // A quarter semitone in bend units: 1024 at range 2, 170 at range 12. The range never
            // becomes 0, so the division holds.
            if (!G.Indici.empty() && G.Picco <= 2048 / Range.Semitoni)
                for (int32_t I : G.Indici) Centra(Track[size_t(I)]);
            G.Svuota();
        };
        for (int32_t I : Canali[size_t(Ch)]) {
            const TEventoMidi& E = Track[size_t(I)];
            AggiornaRangeBend(Range, E);
            if (!Bend(E)) continue;
            const int32_t V = OffsetBend(E);
            if (V == 0)
                Chiudi();
            else
                G.Aggiungi(I, V);
        }
        // Bends after the last centre form a gesture too.
        Chiudi();
    }
}

void SmussaBend(TArrayEventi& Track, const TMascheraCanali& Mask, int64_t HoldTicks)
{
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Canali = EventiPerCanale(Track, Mask);
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        // HoldTicks also serves as the assumed tail, so a bend left at its peak to the end counts
        // as held.
        GestiConSegno(Track, Canali[size_t(Ch)], HoldTicks, [&](const TGesto& G, int32_t Range, int64_t Fine) {
            Leviga(Track, G, Range, Fine, HoldTicks);
        });
    }
}

} // namespace kiv
