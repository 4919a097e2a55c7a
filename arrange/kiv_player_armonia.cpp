/*
 * Turns the recognised chord track into keys and programs. A tick goes through AccordoAlTick to an
 * index into the track, and the chord stored there goes to NotaBasso for one bass key or to
 * VoicingAccordo for a close chord, both built on the interval tables. StileLatino is the one
 * piece of shared state, read by the two-argument lookup; the other results depend on their
 * arguments alone.
 */
#include "arrange/kiv_player_armonia.h"

#include <algorithm>

namespace kiv {

thread_local bool StileLatino = false;

int32_t AccordoAlTick(const TAccordiV2& Chords, int64_t Tick)
{
    return AccordoAlTick(Chords, Tick, StileLatino);
}

int32_t AccordoAlTick(const TAccordiV2& Chords, int64_t Tick, bool Latin)
{
    // Halving finds the first chord that starts after Tick, so the one before it is the only
    // candidate. With starts at 0 and 480, tick 480 picks the second chord.
    const auto Dopo = std::upper_bound(Chords.begin(), Chords.end(), Tick,
                                       [](int64_t T, const TAccordoV2& C) { return T < C.Inizio; });
    if (Dopo == Chords.begin()) return -1;
    int32_t I = static_cast<int32_t>(Dopo - Chords.begin()) - 1;
    if (Tick >= Chords[size_t(I)].Fine) return -1;
    if (Chords[size_t(I)].Confidenza >= 0.0) return I;
    if (!Latin) return -1;
    // A span without a chord keeps the groove on the last one, however far.
    while (--I >= 0)
        if (Chords[size_t(I)].Confidenza >= 0.0) return I;
    return -1;
}

int32_t TerzaAccordo(int32_t Tipo)
{
    switch (Tipo) {
    case 1: case 4: case 5: case 6: case 10: return 3;
    case 7: return 5;
    case 8: return 2;
    default: return 4;
    }
}

int32_t QuintaAccordo(int32_t Tipo)
{
    switch (Tipo) {
    case 5: case 6: return 6;
    case 11: return 8;
    default: return 7;
    }
}

int32_t QuartaVoceAccordo(int32_t Tipo)
{
    switch (Tipo) {
    case 2: case 4: case 6: return 10;
    case 3: return 11;
    case 9: case 10: return 9;
    default: return -1;
    }
}

int32_t ProgrammaBasso(TStileRiarrangiamento Style)
{
    using enum TStileRiarrangiamento;
    switch (Style) {
    case Funk: return 36;                 // slap bass
    case Jazz: case Country: return 32;   // acoustic bass
    case Elettronica: case HipHop: return 38;  // synth bass
    case BossaNova: return 35;            // fretless
    default: return 33;                   // finger electric bass
    }
}

int32_t ProgrammaAccompagnamento(TStileRiarrangiamento Style)
{
    using enum TStileRiarrangiamento;
    switch (Style) {
    case Disco: case HipHop: case RnB: return 4;  // electric piano
    case Rock: return 18;                         // rock organ
    case Funk: return 7;                          // clavinet
    case Elettronica: return 62;                  // synth brass
    case Country: return 3;                       // honky-tonk
    case Reggae: return 16;                       // drawbar organ
    default: return 0;                            // grand piano
    }
}

int32_t NotaBasso(const TAccordoV2& Chord, int32_t Degree)
{
    if (Degree == 0 && Chord.Rivolto) return Chord.Basso + 36;
    int32_t Offset = 0;
    switch (Degree) {
    case 1: Offset = TerzaAccordo(Chord.Tipo); break;
    case 2: Offset = QuintaAccordo(Chord.Tipo); break;
    case 3: Offset = 9; break;
    case 4: Offset = 12; break;
    default: break;
    }
    int32_t Key = Chord.Radice + 36 + Offset;
    // Root 11 with the fifth gives 11 + 36 + 7 = 54, above 52, so the key drops to 42. Degree 4 is
    // exempt, since folding would turn the octave back into the root.
    if (Degree != 4 && Key > 52) Key -= 12;
    return Key;
}

// The list stays in chord order, not pitch order: C major gives 60, 64, 55. C major seventh first
// gives 60, 64, 55, 59; the 59 rubs against 60 and becomes 47.
void VoicingAccordo(std::vector<int32_t>& Notes, const TAccordoV2& Chord)
{
    Notes.clear();
    const int32_t Quarta = QuartaVoceAccordo(Chord.Tipo);
    for (int32_t Intervallo : {0, TerzaAccordo(Chord.Tipo), QuintaAccordo(Chord.Tipo), Quarta}) {
        // The missing fourth voice is the last entry, so stopping here loses no other tone.
        if (Intervallo < 0) break;
        int32_t Key = (Chord.Radice + Intervallo) % 12 + 48;
        if (Key < 55) Key += 12;
        Notes.push_back(Key);
    }
    // Close tones a semitone apart rub: the lower one moves an octave down.
    for (size_t I = 0; I < Notes.size(); ++I)
        for (size_t J = 0; J < Notes.size(); ++J)
            if (Notes[I] - Notes[J] == 1) Notes[J] -= 12;
}

} // namespace kiv
