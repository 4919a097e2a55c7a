/*
 * Turns musical decisions, given as steps, keys and chords, into timed events in the run's new
 * track. Notes pass through AggiungiNota, which shifts, checks and humanises them before counting
 * them, so each written note moves the shared random state by one draw and the order of calls
 * shapes the result. The tests beside it read the melody grid and the recorded answer phrases, and
 * report nothing while those are empty. ScalaVeloce combines these pieces, going from a step to a
 * chord, a voicing tone and then a walk along the scale.
 */
#include "arrange/kiv_player_emissione.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "arrange/kiv_player_armonia.h"
#include "arrange/kiv_player_pattern.h"
#include "model/kiv_player_comune.h"

namespace kiv {

// Multiplying before dividing keeps the fraction of a beat: with Division 480, step 18 lies 480 *
// 18 / 12 = 720 ticks after BarStart.
int64_t TickDaPasso(const TStatoRiarrangiamento& S, int32_t Step)
{
    // C++ division truncates towards zero, as the grid wants.
    return S.BarStart + int64_t(S.Division) * Step / PassiPerQuarto;
}

int64_t EstraiCasuale(TStatoRiarrangiamento& S)
{
    // Unsigned, so a state of any value wraps instead of overflowing; only
    // the low 31 bits are kept either way.
    S.RandomState = int64_t((uint64_t(S.RandomState) * 1103515245u + 12345u) & 0x7FFFFFFFu);
    // The low bits of such a sequence repeat quickly, the lowest simply alternating, so callers
    // taking % 2 or % 7 get the higher bits instead.
    return S.RandomState >> 8;
}

int32_t VelocitaUmanizzata(TStatoRiarrangiamento& S, int32_t Velocity)
{
    // The remainder is 0..6, since the draw cannot be negative, so the shift is -3..+3.
    const int64_t V = int64_t(Velocity) + EstraiCasuale(S) % 7 - 3;
    // The floor is 1 because a note-on with velocity 0 means note-off.
    return static_cast<int32_t>(std::clamp<int64_t>(V, 1, 127));
}

void AggiungiNota(TStatoRiarrangiamento& S, int32_t Channel, int32_t Key, int32_t Velocity, int64_t Start,
                  int64_t End)
{
    // Note-offs sort ahead of note-ons on the same tick, so a note of no length would get its off
    // first and keep sounding.
    if (End <= Start) End = Start + 1;
    // Key 96 goes to 108 while 97 stays. A whole octave keeps the pitch class, so an earlier clash
    // test still holds.
    if (S.Style == TStileRiarrangiamento::Rock && Channel == S.PianoChannel && Key + 12 <= 108) Key += 12;
    // A data byte of 0x80 or more would read as a status: such a note is
    // not written at all rather than corrupt the track.
    if (Channel < 0 || Channel > 15 || Key < 0 || Key > 127) return;
    const uint8_t Ch = static_cast<uint8_t>(Channel);
    const uint8_t K = static_cast<uint8_t>(Key);
    // The draw comes after the range check, so a rejected note leaves the random sequence where it
    // was.
    const uint8_t V = static_cast<uint8_t>(VelocitaUmanizzata(S, Velocity));
    AggiungiEvento(S.NewTrack, Start, PrioritaNoteOn, {uint8_t(0x90 + Ch), K, V});
    AggiungiEvento(S.NewTrack, End, PrioritaNoteOff, {uint8_t(0x80 + Ch), K, 0});
    ++S.NotesAdded;
    S.LastTick = std::max(S.LastTick, End);
}

bool ScontroConMelodia(const TStatoRiarrangiamento& S, int32_t Key, int64_t Start, int64_t End)
{
    if (!S.GridValid || S.TopLine.empty() || S.Cell < 1) return false;
    const int64_t Primo = std::max<int64_t>(0, Start / S.Cell);
    // End is exclusive: with cells of 120 ticks, a note from 240 to 480 is tested in cells 2 and
    // 3, not 4.
    const int64_t Ultimo = std::min<int64_t>((End - 1) / S.Cell, int64_t(S.TopLine.size()) - 1);
    const int32_t Pc = ((Key % 12) + 12) % 12;
    for (int64_t C = Primo; C <= Ultimo; ++C) {
        const int32_t M = S.TopLine[size_t(C)];
        if (M < 0) continue;
        // Octaves are ignored, and 11 is the semitone across the octave: B (11) against C (0).
        const int32_t D = std::abs(M % 12 - Pc);
        if (D == 1 || D == 11) return true;
    }
    return false;
}

void AggiungiNotaSenzaScontro(TStatoRiarrangiamento& S, int32_t Key, int32_t Velocity, int64_t Start,
                              int64_t End)
{
    if (ScontroConMelodia(S, Key, Start, End)) return;
    AggiungiNota(S, S.PianoChannel, Key, Velocity, Start, End);
}

bool MelodiaAttiva(const TStatoRiarrangiamento& S, int64_t Tick)
{
    // Negative ticks are refused first, because truncating division would put tick -5 in cell 0.
    if (!S.GridValid || Tick < 0 || S.Cell < 1) return false;
    const int64_t C = Tick / S.Cell;
    return C < int64_t(S.Sung.size()) && S.Sung[size_t(C)] != 0;
}

bool DentroRisposta(const TStatoRiarrangiamento& S, int64_t Tick)
{
    const size_t N = std::min(S.PhraseStarts.size(), S.PhraseEnds.size());
    if (N == 0) return false;
    if (S.PhraseEndMax.size() == N && S.PhraseStarts.size() == S.PhraseEnds.size()) {
        // Starts ascending: only the phrases starting at or before Tick can
        // hold it, and the furthest end among them decides.
        const auto Dopo = std::upper_bound(S.PhraseStarts.begin(), S.PhraseStarts.end(), Tick);
        if (Dopo == S.PhraseStarts.begin()) return false;
        // With phrases [0, 100) and [50, 60), tick 80 finds the second one last, but the running
        // maximum of 100 still reports the first.
        return S.PhraseEndMax[size_t(Dopo - S.PhraseStarts.begin()) - 1] > Tick;
    }
    for (size_t I = 0; I < N; ++I)
        if (S.PhraseStarts[I] <= Tick && Tick < S.PhraseEnds[I]) return true;
    return false;
}

void AggiungiFraseRisposta(TStatoRiarrangiamento& S, int64_t Start, int64_t End)
{
    const size_t N = S.PhraseStarts.size();
    const bool InOrdine = S.PhraseEndMax.size() == N && S.PhraseEnds.size() == N &&
                          (N == 0 || S.PhraseStarts.back() <= Start);
    if (InOrdine)
        S.PhraseEndMax.push_back(N == 0 ? End : std::max(S.PhraseEndMax.back(), End));
    else
        S.PhraseEndMax.clear();  // the lookup falls back to a scan for good
    S.PhraseStarts.push_back(Start);
    S.PhraseEnds.push_back(End);
}

bool StileLatinoRun(TStileRiarrangiamento Style)
{
    return Style == TStileRiarrangiamento::Latin || Style == TStileRiarrangiamento::BossaNova;
}

int32_t AccordoAlPasso(const TStatoRiarrangiamento& S, int32_t Step)
{
    return AccordoAlTick(S.Chords, TickDaPasso(S, Step), StileLatinoRun(S.Style));
}

// The lowering loop has the last word, so High is met even where Low is not: in the window 72..79,
// key 68 rises to 80 and returns to 68.
int32_t PiegaOttava(int32_t Key, int32_t Low, int32_t High)
{
    while (Key < Low) Key += 12;
    while (Key > High) Key -= 12;
    return Key;
}

void ScalaVeloce(TStatoRiarrangiamento& S, int32_t StartStep, int32_t Count, int32_t ToneIndex, bool Downward,
                 int32_t Velocity)
{
    const int32_t C = AccordoAlPasso(S, StartStep);
    if (C < 0) return;
    std::vector<int32_t> V;
    VoicingAccordo(V, S.Chords[size_t(C)]);
    if (V.empty()) return;
    const size_t I = size_t(std::clamp<int32_t>(ToneIndex, 0, int32_t(V.size()) - 1));
    int32_t Key = Downward ? PiegaOttava(V[I], 72, 79) : PiegaOttava(V[I], 60, 67);

    static constexpr int32_t Maggiore[12] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
    static constexpr int32_t Minore[12] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
    const int32_t* Scala = S.Key.Minore ? Minore : Maggiore;
    const int32_t Tonica = S.Key.Tonica % 12;
    for (int32_t N = 0; N < Count; ++N) {
        const int32_t Vel = N == 0 ? Velocity : Velocity - 10;
        // Notes start 6 steps apart and last 8, so each overlaps the next by 2 steps.
        AggiungiNota(S, S.PianoChannel, Key, int32_t(Arrotonda(Vel * S.CompScale)), TickDaPasso(S, StartStep + 6 * N),
                     TickDaPasso(S, StartStep + 6 * N + 8));
        // Moves at least one semitone, then on to the next scale tone: in C major going up, 65
        // skips 66 and lands on 67. The first note comes from the chord and may lie outside the
        // scale.
        do
            Key += Downward ? -1 : 1;
        while (!Scala[((Key - Tonica) % 12 + 12) % 12]);
    }
}

} // namespace kiv
