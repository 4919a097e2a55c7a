/*
 * Weighs how many milliseconds each bass note spends at each whole pitch once bends are added, and
 * re-keys the note when another pitch holds at least 60 % of its length. A last loop then flattens
 * the bends. That order matters, because the notes are judged from the bend values the loop
 * overwrites.
 */
#include "passes/famiglie/kiv_player_basso.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "model/kiv_player_comune.h"
#include "passes/famiglie/kiv_player_notecanale.h"

namespace kiv {

void CorreggiBasso(TArrayEventi& Track, const TMascheraCanali& Mask, int32_t& Count, const TContestoTempo& Ctx)
{
    OrdinaEventi(Track);
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Eventi = EventiPerCanale(Track, Mask);
    std::array<double, 128> Peso{};
    // Keys with a weight in Peso, so that only these are cleared between notes.
    std::vector<int> Toccati;

    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        const TCampioniBend B = CampioniBend(Track, Eventi[size_t(Ch)]);
        if (B.Tick.empty()) continue;
        for (const TNotaCanale& N : NoteCanale(Track, Eventi[size_t(Ch)], TAbbinamento::Coda)) {
            // A note without its note-off has no second event to re-key below.
            if (N.Off < 0 || N.Inizio >= N.Fine) continue;
            for (int K : Toccati) Peso[size_t(K)] = 0;
            Toccati.clear();
            // Time spent at each whole pitch, in stretches of 200 ms or more.
            int64_t T = N.Inizio;
            for (size_t S = B.PrimoDopo(N.Inizio);; ++S) {
                const int64_t Fine = (S < B.Tick.size() && B.Tick[S] < N.Fine) ? B.Tick[S] : N.Fine;
                if (Fine == T) continue;  // several bends at one tick
                const double Altezza = N.Tasto + B.SemitoniA(T);
                const double Durata = MillisecondiTra(Ctx, T, Fine);
                const int64_t R = Arrotonda(Altezza);
                // Key 40 bent up 1.9 semitones sounds at 41.9 and counts for 42; at 41.5 it is too
                // far from either neighbour and counts for none.
                if (Durata >= 200 && std::abs(Altezza - double(R)) < 0.35 && R >= 0 && R <= 127) {
                    if (Peso[size_t(R)] == 0) Toccati.push_back(int(R));
                    Peso[size_t(R)] += Durata;
                }
                T = Fine;
                if (T == N.Fine) break;
            }
            int Dominante = -1;
            // On equal weights the lower key wins, whatever order the pitches were reached in.
            for (int K : Toccati)
                if (Peso[size_t(K)] > 0 &&
                    (Dominante < 0 || Peso[size_t(K)] > Peso[size_t(Dominante)] ||
                     (Peso[size_t(K)] == Peso[size_t(Dominante)] && K < Dominante)))
                    Dominante = K;
            if (Dominante < 0 || Dominante == N.Tasto) continue;
            // Measured against the full length, glides included: 550 ms at one pitch in a 1000 ms
            // note is too little.
            if (Peso[size_t(Dominante)] < 0.6 * MillisecondiTra(Ctx, N.Inizio, N.Fine)) continue;
            Track[size_t(N.On)].Dato1 = uint8_t(Dominante);
            Track[size_t(N.Off)].Dato1 = uint8_t(Dominante);
            ++Count;
        }
    }
    for (TEventoMidi& E : Track) {
        if (!Bend(E) || E.Canale == 9 || !Mask[E.Canale & 0x0F]) continue;
        // Offsets up to 120 stay, about 3 cents at a range of 2 semitones.
        if (std::abs(OffsetBend(E)) > 120) {
            CodificaBend(E, 8192);
            ++Count;
        }
    }
}

} // namespace kiv
