/*
 * Lowers note-on velocities by one factor per channel, worked out from a census of the song's mean
 * velocities. Each pass reads all it needs from the census first, then clears the sums of the
 * channels it is about to rewrite and counts their notes again while scaling them, so the same
 * census can go straight into the next pass. The factors therefore have to be fixed before the
 * TRiconta object is made. The overloads without a census take one, run the pass and drop it.
 * Channel index 9 is left alone throughout.
 */
#include "passes/famiglie/kiv_player_dinamicafiati.h"

#include <algorithm>
#include <array>
#include <limits>

#include "model/kiv_player_comune.h"
#include "passes/famiglie/kiv_player_fiati.h"

namespace kiv {

namespace {

// A 0x90 with velocity 0 is a note-off; letting it through would make Scala raise it to 1 and turn
// it into a sounding note.
bool NotaOn(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }

// Average of the mean velocities of the channels that Escluso leaves in,
// judged on a census of the song; false when none is left.
template <class FEscluso>
bool MediaContesto(const TCensimentoVelocita& Cens, FEscluso Escluso, double& Media)
{
    std::array<bool, 16> Piatti;
    CanaliVelocityPiatta(Cens, Piatti);
    double Somma = 0.0;
    int N = 0;
    for (int C = 0; C < 16; ++C) {
        if (C == 9 || Cens.Conta[C] < 8 || Piatti[C] || Escluso(C)) continue;
        // Channels weigh the same whatever their number of notes: means of 80 and 100 give 90,
        // even with 8 notes in one and 800 in the other.
        Somma += Cens.Media(C);
        ++N;
    }
    Media = N > 0 ? Somma / N : 0.0;
    return N > 0;
}

// Drops the result of MediaContesto, so an empty context shows as 0, which DinamicaFiati tests
// for.
double ContestoSenza(const TCensimentoVelocita& Cens, const TMascheraCanali& MaskA, const TMascheraCanali& MaskB)
{
    double Media = 0.0;
    MediaContesto(Cens, [&](int C) { return MaskA[C] || MaskB[C]; }, Media);
    return Media;
}

// A scaled velocity: nearest integer, halves to even, within 1..127.
uint8_t Scala(double V) { return uint8_t(std::clamp<int64_t>(Arrotonda(V), 1, 127)); }

bool NelCanale(const TMascheraCanali& M, const TEventoMidi& E)
{
    const int C = E.Canale & 0x0F;
    return C != 9 && M[C];
}

// The census of the channels in Rifatti counted again while a walk visits
// every note-on of theirs, each after its change (Conta stays: a note-on
// stays one).
class TRiconta {
public:
    // Rifatti is read only in this constructor, so a temporary will do, but Census must outlive
    // the object. A cleared channel whose note-ons are not all passed to Conta would end with a
    // sum too small for its count.
    TRiconta(TCensimentoVelocita& Census, const std::array<bool, 16>& Rifatti) : Census_(Census)
    {
        for (int C = 0; C < 16; ++C) {
            if (!Rifatti[C]) continue;
            Census_.Somma[C] = 0;
            // Starting at the opposite ends lets the first note counted set both limits.
            Census_.Minima[C] = 127;
            Census_.Massima[C] = 0;
        }
    }
    void Conta(const TEventoMidi& E)
    {
        const int C = E.Canale & 0x0F;
        Census_.Somma[C] += E.Dato2;
        Census_.Minima[C] = std::min<int32_t>(Census_.Minima[C], E.Dato2);
        Census_.Massima[C] = std::max<int32_t>(Census_.Massima[C], E.Dato2);
    }

private:
    TCensimentoVelocita& Census_;
};

std::array<bool, 16> Canali(const TMascheraCanali& M)
{
    std::array<bool, 16> R{};
    for (int C = 0; C < 16; ++C) R[C] = C != 9 && M[C];
    return R;
}

bool Nessuno(const std::array<bool, 16>& Canali)
{
    return std::find(Canali.begin(), Canali.end(), true) == Canali.end();
}

} // namespace

double VelocitaContesto(const TTracceMidi& Tracks, const TMascheraCanali& MaskA, const TMascheraCanali& MaskB)
{
    TCensimentoVelocita Cens;
    CensisciVelocita(Tracks, Cens);
    return ContestoSenza(Cens, MaskA, MaskB);
}

void DinamicaFiati(TTracceMidi& Tracks, const TMascheraCanali& WindMask, const TMascheraCanali& PercMask,
                   int32_t& Count, int64_t Division, TCensimentoVelocita& Cens)
{
    // Without a wind channel nothing below counts or changes.
    const std::array<bool, 16> Fiati = Canali(WindMask);
    if (Nessuno(Fiati)) return;
    const int64_t DueBattiti = 2 * (Division <= 0 ? 480 : Division);
    double Ref = ContestoSenza(Cens, WindMask, PercMask);
    // With no context to compare with, 85 stands in; the clamp then keeps a very soft or very loud
    // arrangement from pulling the winds below 60 or letting them average above 100.
    if (Ref <= 0) Ref = 85;
    Ref = std::clamp(Ref, 60.0, 100.0);

    // Syllables in the first two beats are count-ins and titles, not singing.
    std::vector<int64_t> Sillabe;
    // Lyrics may sit in another track than the winds, so they are gathered from all tracks and
    // need sorting afterwards.
    for (const TArrayEventi& T : Tracks)
        for (const TEventoMidi& E : T)
            if (E.Stato == 0xFF && E.TipoMeta == 5 && E.Tick > DueBattiti) Sillabe.push_back(E.Tick);
    std::sort(Sillabe.begin(), Sillabe.end());

    std::array<double, 16> Fattore;
    Fattore.fill(1.0);
    for (int C = 0; C < 16; ++C) {
        if (C == 9 || !WindMask[C] || Cens.Conta[C] < 8 || Cens.Media(C) <= Ref) continue;
        // With Ref 80, a mean of 100 gives 0.8; a mean of 120 would give 0.67 and is held at 0.7,
        // so a very loud channel can stay above the context.
        Fattore[C] = std::max(0.7, Ref / Cens.Media(C));
        ++Count;
    }

    TRiconta Riconta(Cens, Fiati);
    for (TArrayEventi& T : Tracks) {
        // Tracks come sorted, so the syllable before a note only moves
        // forward; a step back in time looks it up again.
        size_t Dopo = 0;  // the first syllable after the previous note
        int64_t Ultimo = std::numeric_limits<int64_t>::min();
        for (TEventoMidi& E : T) {
            if (!NotaOn(E) || !NelCanale(WindMask, E)) continue;
            if (E.Tick < Ultimo)
                Dopo = size_t(std::upper_bound(Sillabe.begin(), Sillabe.end(), E.Tick) - Sillabe.begin());
            else
                while (Dopo < Sillabe.size() && Sillabe[Dopo] <= E.Tick) ++Dopo;
            Ultimo = E.Tick;
            const double F = Fattore[E.Canale & 0x0F];
            // A note on the syllable's own tick counts as sung. At 480 ticks per beat, a syllable
            // at 2000 softens notes from 2000 to 2959.
            const bool Cantata = Dopo > 0 && E.Tick - Sillabe[Dopo - 1] < DueBattiti;
            // Applies also to a channel whose factor is 1, without adding to Count. Velocity 100
            // with factor 0.8 becomes 60 here and 80 below.
            if (Cantata)
                E.Dato2 = Scala(E.Dato2 * F * 0.75);
            else if (F < 1.0)
                E.Dato2 = Scala(E.Dato2 * F);
            // Outside both branches, because the sums of all wind channels were cleared, including
            // those whose notes stay as they are.
            Riconta.Conta(E);
        }
    }
}

void DinamicaPercussioni(TTracceMidi& Tracks, const TMascheraCanali& PercMask, int32_t& Count,
                         TCensimentoVelocita& Cens)
{
    double Ref = 0.0;
    // Without a context nothing is lowered; there is no default reference here as there is for the
    // winds.
    if (!MediaContesto(Cens, [&](int C) { return PercMask[C]; }, Ref)) return;

    std::array<double, 16> Fattore;
    Fattore.fill(1.0);
    std::array<bool, 16> Abbassati{};
    for (int C = 0; C < 16; ++C) {
        if (C == 9 || !PercMask[C] || Cens.Conta[C] < 4 || Cens.Media(C) <= 0.6 * Ref) continue;
        // With Ref 90 the target is 54, so a mean of 90 gives 0.6. With Ref 60 and a mean of 100,
        // 0.36 is held at 0.4. A channel that gets here is above the target, so its factor is
        // below 1, which the walk relies on to pick the notes it changes and recounts.
        Fattore[C] = std::max(0.4, 0.6 * Ref / Cens.Media(C));
        Abbassati[C] = true;
        ++Count;
    }
    if (Nessuno(Abbassati)) return;
    TRiconta Riconta(Cens, Abbassati);
    for (TArrayEventi& T : Tracks)
        for (TEventoMidi& E : T)
            if (NotaOn(E) && Fattore[E.Canale & 0x0F] < 1.0) {
                E.Dato2 = Scala(E.Dato2 * Fattore[E.Canale & 0x0F]);
                Riconta.Conta(E);
            }
}

void ScalaSezioneFiati(TTracceMidi& Tracks, const TMascheraCanali& SectionMask, int32_t& Count,
                       TCensimentoVelocita& Cens)
{
    int N = 0;
    for (int C = 0; C < 16; ++C)
        if (C != 9 && SectionMask[C] && Cens.Conta[C] >= 8) ++N;
    if (N < 4) return;

    // Four channels give 1 / 1.06 = 0.94, eight give 0.77, and from eleven on the floor of 0.7
    // holds.
    const double Fattore = std::max(0.7, 1.0 / (1.0 + 0.06 * (N - 3)));
    Count += N;
    // Covers the whole mask: a channel with fewer than 8 note-ons is not in N but is scaled like
    // the rest, so it must be recounted too.
    TRiconta Riconta(Cens, Canali(SectionMask));
    for (TArrayEventi& T : Tracks)
        for (TEventoMidi& E : T) {
            if (!NotaOn(E) || !NelCanale(SectionMask, E)) continue;
            int V = E.Dato2;
            // Halves what lies above 105 before scaling: 127 becomes 116, then 109 with four
            // channels.
            if (V > 105) V = (V - 105) / 2 + 105;
            E.Dato2 = Scala(V * Fattore);
            Riconta.Conta(E);
        }
}

void DinamicaFiati(TTracceMidi& Tracks, const TMascheraCanali& WindMask, const TMascheraCanali& PercMask,
                   int32_t& Count, int64_t Division)
{
    TCensimentoVelocita Census;
    CensisciVelocita(Tracks, Census);
    DinamicaFiati(Tracks, WindMask, PercMask, Count, Division, Census);
}

void DinamicaPercussioni(TTracceMidi& Tracks, const TMascheraCanali& PercMask, int32_t& Count)
{
    TCensimentoVelocita Census;
    CensisciVelocita(Tracks, Census);
    DinamicaPercussioni(Tracks, PercMask, Count, Census);
}

void ScalaSezioneFiati(TTracceMidi& Tracks, const TMascheraCanali& SectionMask, int32_t& Count)
{
    TCensimentoVelocita Census;
    CensisciVelocita(Tracks, Census);
    ScalaSezioneFiati(Tracks, SectionMask, Count, Census);
}

} // namespace kiv
