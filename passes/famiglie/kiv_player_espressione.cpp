/*
 * Reworks controller 11 on the channels whose profile asks for it. Long fades are found first, on
 * the values as they came, and kept; the remaining events lose brief dips, have sudden falls
 * slowed, and end as controller 13 on string programs or as controller 11 above a base level. Work
 * goes by track index, so removals are only flagged in Cancella and new events gathered in
 * EspressioniAggiunte, leaving both for the caller to apply. Stati holds the last value and tick
 * of each channel.
 */
#include "passes/famiglie/kiv_player_espressione.h"

#include <algorithm>

namespace kiv {

namespace {

bool Espressione(const TEventoMidi& E) { return E.Stato == 0xB0 && E.Dato1 == 11; }

// Programs 45 to 47 (pizzicato, harp, timpani) are left out, so they take the base level mapping.
bool Archi(int32_t Programma) { return (Programma >= 40 && Programma <= 44) || (Programma >= 48 && Programma <= 51); }

TEventoMidi CopiaCon(const TEventoMidi& E, int64_t Tick, int32_t Valore)
{
    TEventoMidi C = E;
    C.Tick = Tick;
    C.Dato2 = uint8_t(Valore);
    return C;
}

// Marks the fades among the channel's expression events L and writes their
// fill and the reset before the next note.
void ConservaSfumature(const TArrayEventi& Track, const std::vector<size_t>& L, const std::vector<size_t>& NoteOn,
                       int64_t Division, std::vector<uint8_t>& Membri, TArrayEventi& Aggiunte)
{
    size_t A = 0;
    while (A < L.size()) {
        size_t B = A;
        while (B + 1 < L.size() && Track[L[B + 1]].Dato2 <= Track[L[B]].Dato2) ++B;
        const TEventoMidi& Ea = Track[L[A]];
        const TEventoMidi& Eb = Track[L[B]];
        const int32_t Va = Ea.Dato2, Vb = Eb.Dato2;
        // A fade from 100 to 30 passes, given 8 events and two beats; one from 100 to 40 does not,
        // as 40 is not below 40 %.
        if (B - A + 1 >= 8 && Va - Vb >= 40 && Vb * 100 < Va * 40 && Eb.Tick - Ea.Tick >= 2 * Division) {
            for (size_t K = A; K <= B; ++K) Membri[L[K]] = 1;
            for (size_t K = A; K < B; ++K) {
                const TEventoMidi& Ek = Track[L[K]];
                const int32_t Vk = Ek.Dato2, Vk1 = Track[L[K + 1]].Dato2;
                const int64_t Tk = Ek.Tick, Tk1 = Track[L[K + 1]].Tick;
                if (Vk <= Vk1 + 1) continue;
                for (int32_t V = Vk - 1; V >= Vk1 + 1; --V) {
                    // Spreads the missing steps evenly: from 60 at tick 0 to 56 at tick 40, the
                    // values 59, 58 and 57 go to 10, 20 and 30. Steps that round onto either end
                    // are skipped.
                    const int64_t T = Tk + ((Tk1 - Tk) * (Vk - V)) / (Vk - Vk1);
                    if (Tk < T && T < Tk1) Aggiunte.push_back(CopiaCon(Ek, T, V));
                }
            }
            // Full again just before the next note, so it does not start faded.
            const auto Nota = std::upper_bound(NoteOn.begin(), NoteOn.end(), L[B]);
            if (Nota != NoteOn.end()) {
                int64_t T = Track[*Nota].Tick - 1;
                // Keeps the reset behind the last fade value, which would otherwise undo it.
                if (Eb.Tick >= T) T = Eb.Tick + 1;
                Aggiunte.push_back(CopiaCon(Eb, T, 127));
            }
        }
        A = B + 1;
    }
}

} // namespace

void ModellaEspressione(TArrayEventi& Track, const std::array<int32_t, 16>& PrimiProgrammi,
                        const std::array<TProfiloFamiglia, 16>& Profili, const TContestoTempo& Tempo,
                        TStatiEspressione& Stati, std::vector<uint8_t>& Cancella, TArrayEventi& EspressioniAggiunte)
{
    // Flags already set are kept, and the mapping below skips those events.
    Cancella.resize(Track.size(), 0);
    std::array<bool, 16> Attivo{};
    for (int C = 0; C < 16; ++C) Attivo[C] = C != 9 && Profili[C].Espressione;

    // Each channel's expression events and note-ons, in array order.
    std::array<std::vector<size_t>, 16> Espr, NoteOn;
    for (size_t I = 0; I < Track.size(); ++I) {
        const TEventoMidi& E = Track[I];
        const int C = E.Canale & 0x0F;
        if (!Attivo[C]) continue;
        if (Espressione(E))
            Espr[C].push_back(I);
        else if (E.Stato == 0x90 && E.Dato2 > 0)
            NoteOn[C].push_back(I);
    }

    std::vector<uint8_t> Membri(Track.size(), 0);
    const int64_t Division = DivisionFamiglie(Tempo.Division);
    // Has to run before the mapping, which overwrites the values the fades are judged by.
    for (int C = 0; C < 16; ++C)
        if (Attivo[C] && Profili[C].BaseEspressione >= 100)
            ConservaSfumature(Track, Espr[C], NoteOn[C], Division, Membri, EspressioniAggiunte);

    // Channels do not meet here, so each is mapped in one go.
    const int64_t S60 = ScalaTickFamiglie(Tempo, 60), S120 = ScalaTickFamiglie(Tempo, 120);
    for (int C = 0; C < 16; ++C) {
        if (!Attivo[C]) continue;
        TStatoEspressione& S = Stati[C];
        for (size_t P = 0; P < Espr[C].size(); ++P) {
            const size_t I = Espr[C][P];
            TEventoMidi& E = Track[I];
            int32_t V = E.Dato2;
            // The fade keeps its values, but the state follows it, so the next event is compared
            // with the fade's end.
            if (Membri[I]) {
                S.Prev = V;
                S.PrevTick = E.Tick;
                continue;
            }
            // A dip that recovers at once is a glitch, not a phrase.
            if (V < S.Prev - 40) {
                for (size_t Q = P + 1; Q < Espr[C].size() && Track[Espr[C][Q]].Tick <= E.Tick + S60; ++Q)
                    if (Track[Espr[C][Q]].Dato2 >= S.Prev - 10) {
                        // The state is not updated: after 100, a dip to 50 that is back at 95
                        // within S60 goes, and 95 is compared with 100.
                        Cancella[I] = 1;
                        break;
                    }
            }
            if (Cancella[I]) continue;
            if (V < S.Prev) {
                // Falls are held to 25 per S120 and at least 1; rises are free. With S120 as 120,
                // a drop from 100 to 60 after 48 ticks becomes 90.
                const int64_t MaxCalo = std::max<int64_t>(1, ((E.Tick - S.PrevTick) * 25) / S120);
                if (S.Prev - V > MaxCalo) V = int32_t(S.Prev - MaxCalo);
            }
            // Stores the value before mapping, so later events are compared on the same scale.
            S.Prev = V;
            S.PrevTick = E.Tick;
            if (Archi(PrimiProgrammi[C])) {
                E.Dato1 = 13;
                // Inverted: 127 gives 0, 100 gives 34, and 27 or less gives 127.
                E.Dato2 = uint8_t(V >= 127 ? 0 : std::min(127, ((127 - V) * 127) / 100));
            } else {
                const int32_t Base = Profili[C].BaseEspressione;
                // Squeezes 0..127 into Base..127: with Base 100, 0 becomes 100 and 64 becomes 113.
                E.Dato2 = uint8_t(std::clamp(Base + ((127 - Base) * V) / 127, 1, 127));
            }
        }
    }
}

} // namespace kiv
