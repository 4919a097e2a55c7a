/*
 * Centres wide wind bends and measures how even the velocities of each channel are. The bend
 * correction is a single walk in time order that tracks which keys sound, so each bend is judged
 * by the notes held at that moment. The census is a separate read-only walk; its result can be
 * judged directly or through the overload that takes the tracks and gathers it first.
 */
#include "passes/famiglie/kiv_player_fiati.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kiv {

namespace {

bool NotaOn(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }
bool NotaOff(const TEventoMidi& E) { return E.Stato == 0x80 || (E.Stato == 0x90 && E.Dato2 == 0); }

// Keys sounding on one channel and when each was last struck.
struct TStatoCanaleFiati {
    // A count and not a flag: a key struck twice before its release needs two note-offs to fall
    // silent.
    std::array<int32_t, 128> Suonano{};
    std::array<int64_t, 128> UltimoOn{};
};

// Two of the lowest 16 sounding keys struck within 30 ms of each other.
bool SuonaAccordo(const TStatoCanaleFiati& S, const TContestoTempo& Tempo)
{
    std::array<int, 16> Tasti;
    size_t N = 0;
    for (int K = 0; K < 128 && N < Tasti.size(); ++K)
        if (S.Suonano[K] > 0) Tasti[N++] = K;
    for (size_t A = 0; A < N; ++A)
        for (size_t B = A + 1; B < N; ++B) {
            // The keys are in pitch order, not time order, so the two onsets are put in order
            // before measuring. Equal ticks give 0 ms and count as a chord.
            const int64_t T1 = std::min(S.UltimoOn[Tasti[A]], S.UltimoOn[Tasti[B]]);
            const int64_t T2 = std::max(S.UltimoOn[Tasti[A]], S.UltimoOn[Tasti[B]]);
            if (std::abs(MillisecondiTra(Tempo, T1, T2)) <= 30.0) return true;
        }
    return false;
}

} // namespace

void CorreggiFiati(TArrayEventi& Track, const TMascheraCanali& WindMask, const TMascheraCanali& BrassMask,
                   const TContestoTempo& Tempo, int32_t& Count)
{
    // The counts of sounding keys are right at a bend only if all earlier events have been walked
    // already.
    OrdinaEventi(Track);
    // Each channel is judged on its own events only, so one walk with a
    // state per channel is the same as a walk per channel.
    std::array<TStatoCanaleFiati, 16> Stati{};
    for (TEventoMidi& E : Track) {
        const int C = E.Canale & 0x0F;
        if (C == 9 || !WindMask[C]) continue;
        TStatoCanaleFiati& S = Stati[C];
        const int K = E.Dato1 & 0x7F;
        if (NotaOn(E)) {
            ++S.Suonano[K];
            S.UltimoOn[K] = E.Tick;
        } else if (NotaOff(E)) {
            // A note-off without a matching note-on is ignored; a negative count would hide the
            // next strike of that key.
            if (S.Suonano[K] > 0) --S.Suonano[K];
        } else if (E.Stato == 0xE0 && std::abs(OffsetBend(E)) > 250) {
            if (BrassMask[C] || SuonaAccordo(S, Tempo)) {
                // 64 in the high seven bits and 0 in the low ones is 8192, the centre.
                E.Dato1 = 0;
                E.Dato2 = 64;
                ++Count;
            }
        }
    }
}

void CensisciVelocita(const TTracceMidi& Tracks, TCensimentoVelocita& Census)
{
    Census = TCensimentoVelocita{};
    // Starting from 127, with the highest at 0, lets the first note set both. A channel without
    // notes keeps 127 and 0.
    Census.Minima.fill(127);
    for (const TArrayEventi& T : Tracks)
        for (const TEventoMidi& E : T) {
            if (!NotaOn(E)) continue;
            const int C = E.Canale & 0x0F;
            ++Census.Conta[C];
            Census.Somma[C] += E.Dato2;
            Census.Minima[C] = std::min<int32_t>(Census.Minima[C], E.Dato2);
            Census.Massima[C] = std::max<int32_t>(Census.Massima[C], E.Dato2);
        }
}

void CanaliVelocityPiatta(const TCensimentoVelocita& Census, std::array<bool, 16>& Flat)
{
    // The count is tested before Media, which divides by it, so an empty channel never reaches the
    // division. Twenty notes between 98 and 101 are flat; a spread of 97 to 101 is 4 and is not.
    for (int C = 0; C < 16; ++C)
        Flat[C] = C != 9 && Census.Conta[C] >= 20 && Census.Massima[C] - Census.Minima[C] <= 3 &&
                  Census.Media(C) >= 95.0;
}

void CanaliVelocityPiatta(const TTracceMidi& Tracks, std::array<bool, 16>& Flat)
{
    TCensimentoVelocita Census;
    CensisciVelocita(Tracks, Census);
    CanaliVelocityPiatta(Census, Flat);
}

} // namespace kiv
