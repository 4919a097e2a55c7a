/*
 * Renders one bar of the re-arrangement, adding its drums and bass to the new track.
 * RiarrangiaBattuta sets the bar's start in the shared state and fills a fresh TBattutaRiarr,
 * which each step then reads or changes. PreparaBattuta decides the flags and adapts the patterns,
 * so it has to run before the drum and bass steps that turn those patterns into notes. Both steps
 * look up the chord under each pattern note and drop notes that have none. The busy mark passes
 * from one bar to the next through PreviousBusy, so bars must come in order.
 */
#include "arrange/kiv_player_battuta_ritmica.h"

#include <algorithm>
#include <array>

#include "arrange/kiv_player_armonia.h"
#include "arrange/kiv_player_battuta_accordi.h"
#include "arrange/kiv_player_emissione.h"

namespace kiv {

namespace {

using enum TStileRiarrangiamento;

template <class Pred>
void Togli(TPattern& P, Pred Remove)
{
    P.erase(std::remove_if(P.begin(), P.end(), Remove), P.end());
}

// Integer division rounds down. Cap matters for percentages above 100: 120 at 112 percent gives
// 134, which is held at 127.
void ScalaVelocita(TPattern& P, int32_t Percent, bool Cap)
{
    for (TNotaPat& N : P) {
        N.Velocita = N.Velocita * Percent / 100;
        if (Cap) N.Velocita = std::min(N.Velocita, 127);
    }
}

// A section outside the list counts as not loud, so callers may pass b / 8 - 1 without checking
// it.
bool Sezione(const TStatoRiarrangiamento& S, int32_t Section)
{
    return Section >= 0 && size_t(Section) < S.LoudSection.size() && S.LoudSection[size_t(Section)] != 0;
}

bool StileConRullata(TStileRiarrangiamento St)
{
    switch (St) {
    case PopVeloce: case Disco: case House: case Rock: case Funk: case Elettronica: case Latin: case Country:
    case HipHop:
        return true;
    default:
        return false;
    }
}

// Percentage applied on top of the bar's dynamics. Results can pass 127, so the caller has to cap
// them.
int32_t FattoreBatteria(TStileRiarrangiamento St, int32_t Key)
{
    switch (St) {
    case Latin: return 135;
    case HipHop: case RnB: return Key == 36 || Key == 38 ? 160 : 140;
    case Jazz: return Key == 36 || Key == 38 ? 150 : Key == 51 ? 125 : 118;
    case BluesShuffle: return Key == 42 ? 70 : 118;
    default: return 118;
    }
}

} // namespace

bool ArmoniaFitta(const TStatoRiarrangiamento& S, int32_t Bar, int32_t L)
{
    if (Bar < 0 || size_t(Bar) >= S.Bars.Inizi.size()) return false;
    const bool Latino = StileLatinoRun(S.Style);
    const int64_t Inizio = S.Bars.Inizi[size_t(Bar)];
    // Starting from the chord just before the bar line lets a change on the downbeat count as
    // well.
    int32_t Prima = Bar >= 1 ? AccordoAlTick(S.Chords, Inizio - 1, Latino) : -1;
    int32_t Cambi = 0;
    bool Fitta = false;
    // An eighth is 6 steps, so a bar of 48 is sampled 8 times; changes between two samples go
    // unseen.
    for (int32_t O = 0; O < L / 6; ++O) {
        const int32_t C = AccordoAlTick(S.Chords, Inizio + int64_t(O) * S.Division / 2, Latino);
        if (C >= 0 && Prima >= 0 && C != Prima) {
            ++Cambi;
            // The double modulo keeps the interval in 0..11 when the root falls: from 11 to 0 is
            // -11, which becomes 1, a semitone.
            const int32_t Salto = ((S.Chords[size_t(C)].Radice - S.Chords[size_t(Prima)].Radice) % 12 + 12) % 12;
            if (Salto == 1 || Salto == 11) Fitta = true;
        }
        // Eighths without a chord keep the last one, so a change across a gap is still counted.
        if (C >= 0) Prima = C;
    }
    return Fitta || Cambi >= 3;
}

void PreparaBattuta(TStatoRiarrangiamento& S, TBattutaRiarr& B)
{
    const int32_t b = B.Indice;
    const int32_t L = B.L;
    B.BarHasNotes = false;
    B.BeatSteps = L == 72 ? 18 : 12;

    const bool Propria = ArmoniaFitta(S, b, L);
    B.Busy = Propria || S.PreviousBusy;
    // Stores the bar's own mark, not B.Busy; otherwise one busy bar would make all later ones
    // busy.
    S.PreviousBusy = Propria;

    CostruisciPattern(S.Style, L, B.Drums, B.Bass, B.Comp);

    if (L == 48) {
        if (S.Style == BossaNova) {
            // The two side-stick figures take turns bar by bar.
            if (b % 2 == 0) {
                Togli(B.Drums, [](const TNotaPat& N) { return N.Nota == NotaSideStickAlterna; });
            } else {
                // The plain hits must go before the alternates take their key, or the renamed
                // notes would be removed too.
                Togli(B.Drums, [](const TNotaPat& N) { return N.Nota == 37; });
                for (TNotaPat& N : B.Drums)
                    if (N.Nota == NotaSideStickAlterna) N.Nota = 37;
            }
        } else if (S.Style == Latin && b % 2 == 1) {
            Togli(B.Drums, [](const TNotaPat& N) { return N.Nota == 75; });
            AggiungiNotaPat(B.Drums, 12, 3, 85, 75);
            AggiungiNotaPat(B.Drums, 24, 3, 85, 75);
        }
    }

    // Singing that starts in bar 0 or 1 leaves no introduction.
    B.Intro = S.FirstSungBar >= 2 && b < S.FirstSungBar;
    B.Loud = !B.Intro && Sezione(S, b / 8);
    // Recomputed from the base for each bar, so the 0.7 never accumulates.
    S.CompScale = B.Intro && S.Style == BossaNova ? S.BaseCompScale * 0.7 : S.BaseCompScale;
    // Marks the step from a quiet section into a loud one, such as bar 8 when only section 1 is
    // loud, and the first sung bar.
    B.Crash = (B.Loud && b >= 1 && b % 8 == 0 && !Sezione(S, b / 8 - 1)) ||
              (S.FirstSungBar >= 2 && b == S.FirstSungBar);
    B.Fill = !B.Intro && (b % 8 == 7 || (S.Style == Disco && b % 4 == 3)) && b + 1 < S.BarCount &&
             StileConRullata(S.Style) && L >= 36;

    if (B.Intro) {
        Togli(B.Drums, [](const TNotaPat& N) {
            return !(N.Nota == 42 || N.Nota == 46 || N.Nota == 37 || (N.Nota == 36 && N.Passo == 0));
        });
        ScalaVelocita(B.Drums, 80, false);
        ScalaVelocita(B.Bass, 85, false);
        ScalaVelocita(B.Comp, 85, false);
    } else if (B.Loud) {
        ScalaVelocita(B.Drums, 110, true);
        ScalaVelocita(B.Bass, 106, true);
        ScalaVelocita(B.Comp, 112, true);
    } else {
        ScalaVelocita(B.Drums, 90, false);
        if (S.Style == Disco && L == 48)
            Togli(B.Drums, [](const TNotaPat& N) { return N.Nota == 42 || N.Nota == 38; });
    }

    // Opens the hat on the last eighth of every fourth bar. It runs after the scaling, so 84 is
    // not reduced by the quiet-section percentage.
    if (S.Style == Reggae && L == 48 && !B.Intro && !B.Fill && b % 4 == 3)
        for (TNotaPat& N : B.Drums)
            if (N.Nota == 42 && N.Passo == 42) {
                N.Nota = 46;
                N.Durata = 5;
                N.Velocita = 84;
            }

    if (B.Crash) AggiungiNotaPat(B.Drums, 0, 6, 100, 49);

    if (B.Fill) {
        const int32_t Q = L / 4;
        // Clears the last quarter of the bar so that the groove does not sound under the fill.
        Togli(B.Drums, [&](const TNotaPat& N) { return N.Passo >= L - Q; });
        const std::array<int32_t, 4> Toms =
            S.Style == Latin ? std::array<int32_t, 4>{65, 66, 65, 66} : std::array<int32_t, 4>{50, 48, 47, 45};
        // One hit every 3 steps: with L = 48, Q is 12 and four hits fall on steps 36, 39, 42 and
        // 45, at velocities 78, 85, 92 and 99.
        const int32_t Colpi = Q / 3;
        for (int32_t I = 0; I < Colpi; ++I) {
            const int32_t Key = I == Colpi - 1 && S.Style != Latin ? 38 : Toms[size_t(I % 4)];
            AggiungiNotaPat(B.Drums, L - Q + 3 * I, 3, I >= 8 ? 127 : 78 + 7 * I, Key);
        }
    }

    B.GuitarOnly = S.Style == BossaNova && B.Intro && b == 0 && S.GuitarChannel >= 0 && L == 48;
    if (B.GuitarOnly) {
        B.Drums.clear();
        B.Bass.clear();
        B.Comp.clear();
    }
}

void BatteriaBattuta(TStatoRiarrangiamento& S, TBattutaRiarr& B)
{
    if (S.Classificazione.BatteriaMantenuta) return;
    const bool Latino = StileLatinoRun(S.Style);
    for (const TNotaPat& N : B.Drums) {
        if (AccordoAlPasso(S, N.Passo) < 0) continue;  // no chord, no groove either
        B.BarHasNotes = true;
        int32_t V = N.Velocita * FattoreBatteria(S.Style, N.Nota) / 100;
        if (S.Style == BossaNova) V = V * 80 / 100;
        if (S.Style == Rock && B.Loud) V = V * 108 / 100;
        if (Latino && (N.Nota == 49 || N.Nota == 57)) V = V * 60 / 100;
        // Capping waits until the style cuts are done, so they work on the full value. A hip hop
        // crash of 100 becomes 140, then 127.
        V = std::min(V, 127);
        AggiungiNota(S, 9, N.Nota, V, TickDaPasso(S, N.Passo), TickDaPasso(S, N.Passo + N.Durata));
    }
}

void BassoBattuta(TStatoRiarrangiamento& S, TBattutaRiarr& B)
{
    for (const TNotaPat& N : B.Bass) {
        if (B.Busy && N.Passo >= B.BeatSteps) continue;  // a busy bar keeps its first beat
        const int32_t C = AccordoAlPasso(S, N.Passo);
        if (C < 0) continue;
        B.BarHasNotes = true;
        const TAccordoV2& Ch = S.Chords[size_t(C)];
        const int64_t Inizio = TickDaPasso(S, N.Passo);
        const int64_t Fine = TickDaPasso(S, N.Passo + N.Durata);
        int32_t Grado = N.Nota;
        // Bars 2 and 3 of each group of four take degree 4 in place of 2, so the line varies every
        // two bars.
        if (S.Style == BossaNova && Grado == 2 && (B.Indice / 2) % 2 == 1) Grado = 4;
        int32_t Key = NotaBasso(Ch, Grado);
        // Tries other degrees in a fixed order and takes the first that does not clash with the
        // melody; if all clash, the original key stays.
        if (ScontroConMelodia(S, Key, Inizio, Fine))
            for (int32_t Altro : {2, 0, 1, 3}) {
                const int32_t K = NotaBasso(Ch, Altro);
                if (!ScontroConMelodia(S, K, Inizio, Fine)) {
                    Key = K;
                    break;
                }
            }
        // V is a copy because the jazz octave below starts again from the pattern velocity: 100
        // gives 112 for the main note and 60 for its double.
        int32_t V = N.Velocita;
        if (S.Style == Disco) {
            V = std::min(127, V * 114 / 100);
        } else if (S.Style == Jazz) {
            V = std::min(127, V * 112 / 100);
        } else if (S.Style == BossaNova) {
            V = V * 80 / 100;
        }
        AggiungiNota(S, S.BassChannel, Key, V, Inizio, Fine);
        // The jazz bass doubles itself an octave down while that stays low enough.
        if (S.Style == Jazz && Key >= 40)
            AggiungiNota(S, S.BassChannel, Key - 12, std::min(127, N.Velocita * 60 / 100), Inizio, Fine);
    }
}

void RiarrangiaBattuta(TStatoRiarrangiamento& S, int32_t Bar)
{
    // The shortest of the three lists sets the limit, so lists of unequal length are never read
    // past their end.
    const size_t Nb = std::min({S.Bars.Inizi.size(), S.Bars.Numeratori.size(), S.Bars.EspDenominatori.size()});
    if (Bar < 0 || Bar >= S.BarCount || size_t(Bar) >= Nb) return;
    // Must be set before the steps run, since their chord and tick lookups receive only the state
    // and a step.
    S.BarStart = S.Bars.Inizi[size_t(Bar)];
    const int32_t L = LunghezzaBattuta(S.Bars.Numeratori[size_t(Bar)], S.Bars.EspDenominatori[size_t(Bar)]);
    if (L == 0) return;
    const auto& Attive = S.Classificazione.BattuteAttive;
    if (size_t(Bar) >= Attive.size() || !Attive[size_t(Bar)]) {
        IntroMantenutaBattuta(S, Bar, L);
        return;
    }
    TBattutaRiarr B;
    B.Indice = Bar;
    B.L = L;
    PreparaBattuta(S, B);
    BatteriaBattuta(S, B);
    BassoBattuta(S, B);
    AccordiBattuta(S, B);
    if (B.BarHasNotes) ++S.BarsWithNotes;
}

} // namespace kiv
