/*
 * Writes the chordal parts of one bar: piano comping, intro motif and runs, guitar, strings and
 * brass. AccordiBattuta first settles the piano figure, then calls one writer per part; each
 * writer checks its own style and bar conditions, looks up the chord at a step, voices it and adds
 * notes to the shared state S. Positions within the bar are steps, a quarter note being 12 of them
 * in a 48-step bar, and they become ticks just before a note is added. The figure memory in S
 * links one bar to the next, so bars have to come in order. IntroMantenutaBattuta is a separate
 * entry that sets the bar start itself.
 */
#include "arrange/kiv_player_battuta_accordi.h"

#include <algorithm>
#include <array>
#include <vector>

#include "arrange/kiv_player_armonia.h"
#include "arrange/kiv_player_emissione.h"
#include "model/kiv_player_comune.h"

namespace kiv {

namespace {

using enum TStileRiarrangiamento;
using TVoci = std::vector<int32_t>;


// A bar outside HighBar counts as not high, so callers need no range check of their own.
bool BattutaAlta(const TStatoRiarrangiamento& S, int32_t Bar)
{
    return Bar >= 0 && size_t(Bar) < S.HighBar.size() && S.HighBar[size_t(Bar)] != 0;
}

// Chord is used as an index unchecked, so a negative lookup result has to be turned away before
// the call.
TVoci Voci(const TStatoRiarrangiamento& S, int32_t Chord)
{
    TVoci V;
    VoicingAccordo(V, S.Chords[size_t(Chord)]);
    return V;
}

int32_t Ultimo(const TVoci& V) { return int32_t(V.size()) - 1; }
// An index past the end gives the last voice, so a triad asked for voice 3 repeats its fifth. The
// clamp needs a non-empty list, and a voicing has at least three tones.
int32_t Voce(const TVoci& V, int32_t I) { return V[size_t(std::clamp(I, 0, Ultimo(V)))]; }

// 0.93 under the singing, so the comping steps back there.
double Canto(const TStatoRiarrangiamento& S, int32_t Step)
{
    return MelodiaAttiva(S, TickDaPasso(S, Step)) ? 0.93 : 1.0;
}

// The chord at a step that the piano may play: none inside an answer phrase.
int32_t AccordoLibero(const TStatoRiarrangiamento& S, int32_t Step)
{
    const int32_t C = AccordoAlPasso(S, Step);
    if (C < 0 || DentroRisposta(S, TickDaPasso(S, Step))) return -1;
    return C;
}

void Piano(TStatoRiarrangiamento& S, int32_t Key, int32_t Velocity, int32_t From, int32_t To)
{
    AggiungiNotaSenzaScontro(S, Key, Velocity, TickDaPasso(S, From), TickDaPasso(S, To));
}

// A note on one of the extra parts, left out when it rubs against the melody.
void ParteSenzaScontro(TStatoRiarrangiamento& S, int32_t Channel, int32_t Key, int32_t Velocity, int32_t From,
                       int32_t To)
{
    const int64_t A = TickDaPasso(S, From);
    const int64_t B = TickDaPasso(S, To);
    // The test gets the same start and end as the note, and a clashing note is dropped on its own
    // while the rest of its chord still plays.
    if (ScontroConMelodia(S, Key, A, B)) return;
    AggiungiNota(S, Channel, Key, Velocity, A, B);
}

// Voice numbers, not keys, read through Voce: on a triad entry 3 falls back to voice 2, so the
// fifth sounds three times in a row.
constexpr std::array<int32_t, 8> IndiciArpeggio = {0, 1, 2, 3, 2, 1, 2, 1};

// Maps a draw R of 0..9 to a piano figure, the ranges acting as weights in tenths. Figure 5 leaves
// the piano silent and is offered only when S.GridValid is set; otherwise a sounding figure takes
// its share.
int32_t Figura(int32_t R, const TStatoRiarrangiamento& S, const TBattutaRiarr& B)
{
    const bool Arpeggio = S.Classificazione.ArpeggioMantenuto;
    if (Arpeggio && B.L == 72) {
        switch (R % 5) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 4;
        case 3: return S.GridValid ? 5 : 1;
        default: return 4;
        }
    }
    if (Arpeggio) {
        // Ten draws do not split evenly by four: remainders 0 and 1 come up three times each, 2
        // and 3 twice. Figure 1 therefore gets five tenths, figure 2 three, and the remaining two
        // go to figure 5 or 1.
        switch (R % 4) {
        case 0: return 1;
        case 1: return 2;
        case 2: return S.GridValid ? 5 : 1;
        default: return 1;
        }
    }
    // Both results lead PianoBattuta into IntroBossa when the bar has 48 steps; in other lengths
    // they play as the ordinary figures 2 and 3.
    if (B.Intro && S.Style == BossaNova) return R < 6 ? 2 : 3;
    if (B.Intro) return R < 5 ? 2 : R < 8 ? 1 : 4;
    if (S.Style == BossaNova) {
        if (R < 2) return 0;
        if (R < 4) return 6;
        if (R < 5) return 1;
        if (R < 7) return 2;
        if (R < 8) return 3;
        if (R < 9) return 4;
        return S.GridValid ? 5 : 1;
    }
    if (B.Loud) return R < 4 ? 0 : R < 7 ? 3 : R < 9 ? 1 : 2;
    if (R < 2) return 1;
    if (R < 4) return 2;
    if (R < 6) return 3;
    if (R < 7) return 0;
    if (R < 9) return 4;
    return S.GridValid ? 5 : 4;
}

bool ModoFigure(const TStatoRiarrangiamento& S, const TBattutaRiarr& B)
{
    return S.Style == PopVeloce || S.Style == Ballad || S.Style == BossaNova || B.Intro ||
           S.Classificazione.ArpeggioMantenuto;
}

// The Bossa nova introduction's piano: runs, a held fifth under a
// falling answer, or eighth-note arpeggios, in an order that turns with the bar.
void IntroBossa(TStatoRiarrangiamento& S, int32_t b)
{
    // The b / 4 term shifts the cycle every four bars, so the order does not simply repeat: bars 0
    // to 5 give W = 0, 3, 6, 1, 5, 0. R changes every two bars and moves the runs' starting point.
    const int32_t W = (3 * b + b / 4) % 8;
    const int32_t R = (b / 2) % 3;
    switch (W) {
    case 0:
        ScalaVeloce(S, 0, 4, R + 2, true, 66);
        ScalaVeloce(S, 24, 4, R, false, 62);
        return;
    case 1:
        ScalaVeloce(S, 0, 4, R, false, 62);
        ScalaVeloce(S, 24, 4, R + 2, true, 66);
        return;
    case 4:
        ScalaVeloce(S, 0, 8, R + 2, true, 64);
        return;
    case 6: {
        const int32_t C = AccordoAlPasso(S, 0);
        if (C < 0) return;
        const TVoci V = Voci(S, C);
        const int32_t P = PiegaOttava(V[0], 55, 62);
        const int32_t Q = PiegaOttava(Voce(V, 1), 72, 79);
        // These notes go straight to AggiungiNota instead of through Piano, and their velocities
        // follow CompScale rather than the pattern's.
        const auto Nota = [&](int32_t Key, double Velocity, int32_t From, int32_t To) {
            AggiungiNota(S, S.PianoChannel, Key, int32_t(Arrotonda(S.CompScale * Velocity)), TickDaPasso(S, From),
                         TickDaPasso(S, To));
        };
        Nota(P, 56, 0, 22);
        Nota(P + 7, 50, 0, 22);
        Nota(Q, 46, 30, 44);
        Nota(Q + 3, 40, 42, 47);
        return;
    }
    default: {
        static constexpr std::array<int32_t, 8> W2 = {0, 1, 2, 3, 4, 3, 2, 1};
        static constexpr std::array<int32_t, 8> W3 = {0, 2, 4, 2, 1, 3, 5, 3};
        static constexpr std::array<int32_t, 8> W5 = {0, 1, 2, 1, 3, 2, 4, 3};
        static constexpr std::array<int32_t, 8> W7 = {4, 3, 2, 1, 0, 1, 2, 3};
        // Cases 0, 1, 4 and 6 have returned by now, so W is 2, 3, 5 or 7 and the last choice
        // stands for 7.
        const auto& Ordine = W == 2 ? W2 : W == 3 ? W3 : W == 5 ? W5 : W7;
        // The ratio keeps only how far the comping level has moved from its base, so at the base
        // level the factor is 0.9. The floor of 0.1 prevents a division by zero.
        const double Scala = S.CompScale / std::max(S.BaseCompScale, 0.1) * 0.9;
        for (int32_t E = 0; E < 8; ++E) {
            const int32_t C = AccordoAlPasso(S, 6 * E);
            if (C < 0) continue;
            const TVoci V = Voci(S, C);
            const int32_t N = int32_t(V.size());
            const int32_t I = Ordine[size_t(E)];
            // Numbers beyond the chord's voices continue an octave higher: with a triad, I = 4
            // takes voice 1 plus 12. The result is then folded with the bounds 57 and 81.
            const int32_t Key = PiegaOttava(V[size_t(I % N)] + 12 * (I / N), 57, 81);
            AggiungiNota(S, S.PianoChannel, Key, int32_t(Arrotonda((E % 2 == 0 ? 64 : 50) * Scala)),
                         TickDaPasso(S, 6 * E), TickDaPasso(S, 6 * E + 8));
        }
        return;
    }
    }
}

} // namespace

void IntroMantenutaBattuta(TStatoRiarrangiamento& S, int32_t Bar, int32_t L)
{
    // Applies from the second bar up to the one before the singing, and only when at least three
    // bars precede it.
    if (!(Bar >= 1 && S.FirstSungBar >= 3 && Bar < S.FirstSungBar && StileLatinoRun(S.Style) && L == 48)) return;
    if (size_t(Bar) >= S.Bars.Inizi.size()) return;
    // Motif offsets count from S.BarStart, so it has to be set before any note of this bar is
    // placed.
    S.BarStart = S.Bars.Inizi[size_t(Bar)];
    if (!S.Motif.empty() && !BattutaAlta(S, Bar))
        for (const TNotaMotivo& M : S.Motif) {
            const int64_t A = S.BarStart + M.Offset;
            // The two factors make 0.56, so velocity 100 becomes 56. The minimum of 1 matters
            // because a MIDI note-on with velocity 0 means note off.
            AggiungiNota(S, S.PianoChannel, M.Key, int32_t(std::max<int64_t>(1, Arrotonda(M.Velocity * 0.8 * 0.7))),
                         A, A + 90);
        }
    if (S.GuitarChannel < 0) return;
    const int32_t C = AccordoAlPasso(S, 0);
    if (C < 0) return;
    const TVoci V = Voci(S, C);
    for (int32_t T = 0; T < 8; ++T) {
        const int32_t Key = PiegaOttava(Voce(V, IndiciArpeggio[size_t(T)]), 52, 74);
        // Each note lasts 8 steps while the next starts after 6, so neighbours overlap slightly;
        // the notes on the beat are a little louder.
        AggiungiNota(S, S.GuitarChannel, Key, T % 2 == 0 ? 52 : 46, TickDaPasso(S, 6 * T), TickDaPasso(S, 6 * T + 8));
    }
}

int32_t FiguraBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B)
{
    const int32_t b = B.Indice;
    int32_t F;
    if (ModoFigure(S, B)) {
        // A figure is drawn on even bars and kept for the following odd bar, so it spans a pair.
        // PreviousFigure is -1 while nothing has been drawn, which forces a draw on an odd first
        // bar too.
        if (b % 2 == 0 || S.PreviousFigure == -1) {
            const bool Arpeggio72 = S.Classificazione.ArpeggioMantenuto && B.L == 72;
            F = Figura(int32_t(EstraiCasuale(S) % 10), S, B);
            // Up to three redraws try to avoid the last figure, and in 72-step arpeggio bars also
            // the one before it. After the fourth draw a repeat is accepted, so the loop ends
            // whatever the random sequence gives.
            for (int32_t Estrazioni = 1;
                 Estrazioni < 4 && (F == S.PreviousFigure || (Arpeggio72 && F == S.FigureBefore)); ++Estrazioni)
                F = Figura(int32_t(EstraiCasuale(S) % 10), S, B);
            S.FigureBefore = S.PreviousFigure;
            S.PreviousFigure = F;
        } else {
            F = S.PreviousFigure;
        }
    } else {
        // Outside figure mode nothing is drawn: bars 0 to 15 use figure 0, 16 to 31 figure 1, 32
        // to 47 figure 2, then 0 again.
        F = (b / 16) % 3;
    }
    // Figure 6 has hits at fixed steps up to 42, which fit a 48-step bar. The memory keeps the 6,
    // so later comparisons see what was drawn.
    if (F == 6 && B.L != 48) F = 0;
    return F;
}

void PianoBattuta(TStatoRiarrangiamento& S, TBattutaRiarr& B, int32_t Figure)
{
    if (B.Busy) return;
    const int32_t b = B.Indice;
    const int32_t L = B.L;
    const int32_t Q = L / 4;
    // A copy, so that the pick-up can be appended without changing the bar's own pattern.
    std::vector<TNotaPat> Visite = B.Comp;
    const size_t NotePattern = Visite.size();
    // Every 16 bars the last eighth picks up into the next phrase.
    if (b % 16 == 15) Visite.push_back({L - 6, 5, 72, 0});
    // Counts the spans after which the voicing turns over: two bars in bossa nova, four in the
    // other figure styles, eight elsewhere.
    const int32_t k = S.Style == BossaNova ? b / 2 : ModoFigure(S, B) ? b / 4 : b / 8;

    for (size_t I = 0; I < Visite.size(); ++I) {
        const int32_t s = Visite[I].Passo;
        const int32_t d = Visite[I].Durata;
        const double v = Visite[I].Velocita * S.CompScale;
        // The bar before the pick-up leaves its last beat free.
        if (b % 16 == 14 && I < NotePattern && s >= L - 12) continue;
        const int32_t C = AccordoLibero(S, s);
        if (C < 0) continue;
        // Set as soon as a playable chord is found and before the figure is looked at, so a bar
        // left open by figure 5 is marked as well.
        B.BarHasNotes = true;

        TVoci V = Voci(S, C);
        if (k % 2 == 1) {
            // In odd spans the lowest voice rises an octave: C major 60, 64, 55 becomes 60, 64,
            // 67. The semitone check has to run again, as the raised tone may now rub: in C major
            // seventh 47 becomes 59, meets 60 and goes back to 47.
            const auto Basso = std::min_element(V.begin(), V.end());
            *Basso += 12;
            for (size_t X = 0; X < V.size(); ++X)
                for (size_t Y = 0; Y < V.size(); ++Y)
                    if (V[X] == V[Y] + 1) V[Y] -= 12;
        }
        // If the first visit finds no free chord, such a figure stays silent for the whole bar.
        if (Figure != 0 && I != 0) continue;  // the other figures play from the first note alone
        const auto Vel = [&](double Factor) { return int32_t(Arrotonda(v * Factor)); };

        if (B.Intro && S.Style == BossaNova && L == 48 && (Figure == 2 || Figure == 3)) {
            IntroBossa(S, b);
            continue;
        }
        switch (Figure) {
        case 5:
            break;  // room for the singer and the answers
        case 6:
            for (int32_t Colpo : {0, 18, 30, 42}) {
                // Each hit looks up its own chord, so a change at the half bar is followed and a
                // hit inside an answer phrase is dropped alone.
                const int32_t H = AccordoLibero(S, Colpo);
                if (H < 0) continue;
                const double F = Canto(S, Colpo) * (Colpo == 0 ? 0.95 : 0.82);
                for (int32_t Key : Voci(S, H)) Piano(S, Key, Vel(F), Colpo, Colpo + 5);
            }
            break;
        case 4: {
            // Full chord for the first half, then only the root and third, much softer, for the
            // second. In a 48-step bar starting at 0 that is steps 0 to 22 and 24 to 46.
            for (int32_t Key : V) Piano(S, Key, Vel(Canto(S, s) * 0.85), s, s + L / 2 - 2);
            const int32_t H = AccordoLibero(S, s + L / 2);
            if (H < 0) break;
            const TVoci W = Voci(S, H);
            for (int32_t J = 0; J < std::min<int32_t>(2, int32_t(W.size())); ++J)
                Piano(S, W[size_t(J)], Vel(0.55), s + L / 2, s + L - 2);
            break;
        }
        case 3:
            for (int32_t E = 0; E < L / 6; ++E) {
                const int32_t t = s + 6 * E;
                const int32_t H = AccordoLibero(S, t);
                if (H < 0) continue;
                const TVoci W = Voci(S, H);
                // Root, fifth, third an octave up, fifth: C major gives 60, 55, 76, 55. The fresh
                // voicing W is used, so the turned-over V has no effect here.
                const int32_t Key = E % 4 == 0   ? W[0]
                                    : E % 4 == 1 ? Voce(W, 2)
                                    : E % 4 == 2 ? Voce(W, 1) + 12
                                                 : Voce(W, 2);
                Piano(S, Key, Vel(Canto(S, t) * (E % 4 == 0 ? 0.92 : 0.7)), t, t + 5);
            }
            break;
        case 1: {
            for (int32_t Key : V) Piano(S, Key, Vel(Canto(S, s) * 0.9), s, s + L / 2 - 2);
            const int32_t H = AccordoLibero(S, s + L / 2);
            if (H < 0) break;
            for (int32_t Key : Voci(S, H)) Piano(S, Key, Vel(Canto(S, s + L / 2) * 0.8), s + L / 2, s + L - 2);
            break;
        }
        case 2:
            // One voice enters per beat and holds for two, cut off at the bar's end: with L = 48
            // the starts are 0, 12, 24, 36 and the ends 22, 34, 46, 46. A triad stops after three
            // entries.
            for (int32_t K = 0; K <= std::min(3, Ultimo(V)); ++K) {
                const int32_t t = s + Q * K;
                const int32_t H = AccordoLibero(S, t);
                if (H < 0) continue;
                const TVoci W = Voci(S, H);
                // The chord at this beat may have fewer voices than the one that set the loop's
                // limit, hence the wrap of K.
                Piano(S, W[size_t(K) % W.size()], Vel(Canto(S, s) * 0.9), t, std::min(t + 2 * Q - 2, s + L - 2));
            }
            break;
        default:
            for (int32_t Key : V) Piano(S, Key, Vel(Canto(S, s)), s, s + d);
            break;
        }
    }
}

void MotivoIntroBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B)
{
    const int32_t b = B.Indice;
    // The motif returns in the intro bars after the first, but not in a high bar nor in S.MotifBar
    // itself.
    if (S.Motif.empty() || !B.Intro || b < 1 || b >= S.FirstSungBar || BattutaAlta(S, b) || b == S.MotifBar)
        return;
    const double Scala = 0.8 * S.CompScale / std::max(S.BaseCompScale, 0.1);
    for (const TNotaMotivo& M : S.Motif) {
        const int64_t A = S.BarStart + M.Offset;
        AggiungiNota(S, S.PianoChannel, M.Key, int32_t(std::max<int64_t>(1, Arrotonda(M.Velocity * Scala))), A,
                     A + 90);
    }
}

void ArpeggioLatinoBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B)
{
    const int32_t b = B.Indice;
    // Two bars play and two rest: bars 0, 1, 4, 5, 8, 9 and so on.
    if (S.GuitarChannel < 0 || !StileLatinoRun(S.Style) || !B.Intro || B.L != 48 || !(b == 0 || (b / 2) % 2 == 0)) return;
    const int32_t C = AccordoAlPasso(S, 0);
    if (C < 0) return;
    const TVoci V = Voci(S, C);
    for (int32_t T = 0; T < 8; ++T) {
        const int32_t Key = PiegaOttava(Voce(V, IndiciArpeggio[size_t(T)]), 52, 74);
        ParteSenzaScontro(S, S.GuitarChannel, Key, T == 0 ? 62 : T % 2 == 0 ? 52 : 46, 6 * T, 6 * T + 8);
    }
}

void CorsaLatinaBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B)
{
    // Restricted to the last bar of each group of four in the introduction, where the run leads
    // into the next group.
    if (!B.Intro || !StileLatinoRun(S.Style) || B.L != 48 || B.Indice % 4 != 3 || B.GuitarOnly) return;
    const int32_t C = AccordoAlPasso(S, 0);
    if (C < 0) return;
    const int32_t N = AccordoAlPasso(S, B.L + 1);  // the next bar's first chord
    const int32_t Tonica = S.Key.Tonica % 12;
    // When the next bar has no chord the run aims at the current one instead.
    const int32_t Radice = S.Chords[size_t(N >= 0 ? N : C)].Radice;
    // A C++ remainder keeps the sign of the dividend, so 12 is added to bring the distance above
    // the tonic into 0..11.
    const int32_t D = ((Radice - Tonica) % 12 + 12) % 12;
    static constexpr std::array<int32_t, 7> Maggiore = {0, 2, 4, 5, 7, 9, 11};
    static constexpr std::array<int32_t, 7> Minore = {0, 2, 3, 5, 7, 8, 10};
    const auto& Scala = S.Key.Minore ? Minore : Maggiore;
    // Ends as the highest scale degree not above D, so a root outside the scale is rounded down to
    // the degree below.
    int32_t Grado = 0;
    for (int32_t I = 0; I < 7; ++I)
        if (Scala[size_t(I)] <= D) Grado = I;
    const int32_t Vel = int32_t(Arrotonda(S.CompScale * 52));
    // Six quick notes up the scale, landing one step under the next chord.
    for (int32_t I = 0; I < 6; ++I) {
        // In C major before an F chord, D = 5 and Grado = 3, so X runs from -3 to 2. Wrapping J
        // into 0..6 and lowering the octave for negative X gives 67, 69, 71, 72, 74, 76 before
        // folding, ending on E just under F.
        const int32_t X = I + Grado - 6;
        const int32_t J = ((X % 7) + 7) % 7;
        const int32_t Key = PiegaOttava(Scala[size_t(J)] + 12 * ((X - J) / 7) + Tonica + 72, 55, 79);
        AggiungiNota(S, S.PianoChannel, Key, Vel, TickDaPasso(S, 36 + 2 * I), TickDaPasso(S, 39 + 2 * I));
    }
}

void ArchiBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B)
{
    if (S.StringsChannel < 0 || B.GuitarOnly) return;
    if (B.Intro && (S.Style == Ballad || S.Style == Disco)) return;
    int32_t V;
    if (S.Style == Ballad) {
        V = B.Loud ? 60 : 42;
    } else if (S.Style == Disco) {
        V = B.Loud ? 66 : 48;
    } else {
        V = B.Intro ? 34 : B.Loud ? 62 : 48;
        // A thin bar gets fuller strings.
        const size_t b = size_t(B.Indice);
        // The integer product truncates: 48 becomes 60 and 62 becomes 77. Ballad and disco do not
        // reach this boost.
        if (!B.Intro && b < S.BarTotal.size() && S.BarTotal[b] < 0.6 * S.MeanBarTotal) V = V * 125 / 100;
    }
    const int32_t Meta = B.L / 2;
    const int32_t A = AccordoAlPasso(S, 0);
    const int32_t Bc = AccordoAlPasso(S, Meta);
    for (int32_t H = 0; H < 2; ++H) {
        const int32_t C = H == 0 ? A : Bc;
        // Equal indices mean one chord covers both halves; it is then held once through the bar
        // instead of being struck again. With L = 48 it lasts to step 46, while two different
        // chords get 0 to 22 and 24 to 46.
        if (C < 0 || (H == 1 && Bc == A)) continue;
        const int32_t Da = Meta * H;
        const int32_t Fino = H == 0 && Bc == A ? B.L - 2 : Meta * (H + 1) - 2;
        for (int32_t Key : Voci(S, C)) ParteSenzaScontro(S, S.StringsChannel, PiegaOttava(Key, 60, 76), V, Da, Fino);
    }
}

void DiscoBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B)
{
    if (S.Style != Disco || B.L != 48 || B.Intro || !B.Loud) return;
    if (S.GuitarChannel >= 0)
        for (int32_t Passo : {18, 42}) {
            const int32_t C = AccordoAlPasso(S, Passo);
            if (C < 0) continue;
            const TVoci V = Voci(S, C);
            for (int32_t J = 0; J < std::min<int32_t>(2, int32_t(V.size())); ++J)
                ParteSenzaScontro(S, S.GuitarChannel, V[size_t(J)], 90, Passo, Passo + 2);
        }
    if (S.BrassChannel >= 0 && (B.Indice % 4 == 3 || B.Crash)) {
        // A crash takes precedence: the brass then hits the downbeat, even in a fourth bar, where
        // it would otherwise play the last off-beat at step 42.
        const int32_t Passo = B.Crash ? 0 : 42;
        const int32_t C = AccordoAlPasso(S, Passo);
        if (C < 0) return;
        const int32_t Vel = MelodiaAttiva(S, TickDaPasso(S, Passo)) ? 84 : 100;
        for (int32_t Key : Voci(S, C)) ParteSenzaScontro(S, S.BrassChannel, Key, Vel, Passo, Passo + 4);
    }
}

void RockBattuta(TStatoRiarrangiamento& S, const TBattutaRiarr& B)
{
    if (S.Style != Rock || B.L != 48 || B.Intro || S.GuitarChannel < 0) return;
    for (int32_t E = 0; E < 8; ++E) {
        // Quiet bars keep only the two half-bar strokes, each held 23 steps; loud bars play all
        // eight eighths, cut to 5 steps.
        if (!B.Loud && E != 0 && E != 4) continue;
        const int32_t C = AccordoAlPasso(S, 6 * E);
        if (C < 0) continue;
        // Places the root in 43..54: C gives 5 + 43 = 48, G gives 43. With only root, fifth and
        // octave added, the chord's third and type play no part.
        const int32_t R = (S.Chords[size_t(C)].Radice + 5) % 12 + 43;
        const int32_t Vel = B.Loud ? (E == 0 || E == 4 ? 112 : 98) : 92;
        const int32_t Durata = B.Loud ? 5 : 23;
        for (int32_t Key : {R, R + 7, R + 12}) ParteSenzaScontro(S, S.GuitarChannel, Key, Vel, 6 * E, 6 * E + Durata);
    }
}

// S.BarStart must already be that of B's bar, because the motif is placed from it and nothing
// called here sets it. B is changed only by PianoBattuta, which marks BarHasNotes.
void AccordiBattuta(TStatoRiarrangiamento& S, TBattutaRiarr& B)
{
    const int32_t Figure = FiguraBattuta(S, B);  // drawn in busy bars too: the sequence stays in step
    PianoBattuta(S, B, Figure);
    MotivoIntroBattuta(S, B);
    ArpeggioLatinoBattuta(S, B);
    CorsaLatinaBattuta(S, B);
    ArchiBattuta(S, B);
    DiscoBattuta(S, B);
    RockBattuta(S, B);
}

} // namespace kiv
