// Tracks built in memory for the corrections that work on event arrays, and
// what a test reads back from them: notes and bends as a listener hears them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv::test {

// Events in the order they are added (Ordine = that order); Ordinata() sorts
// them as the family pass hands tracks to its corrections.
class Traccia {
public:
    Traccia& Evento(int64_t Tick, uint8_t Stato, int Ch, int D1, int D2)
    {
        TEventoMidi E;
        E.Tick = Tick;
        E.Stato = Stato;
        E.Canale = uint8_t(Ch);
        E.Dato1 = uint8_t(D1);
        E.Dato2 = uint8_t(D2);
        E.Ordine = int32_t(Eventi.size());
        Eventi.push_back(E);
        return *this;
    }
    Traccia& On(int64_t Tick, int Ch, int Key, int Vel = 100) { return Evento(Tick, 0x90, Ch, Key, Vel); }
    Traccia& Off(int64_t Tick, int Ch, int Key) { return Evento(Tick, 0x80, Ch, Key, 0); }
    Traccia& Nota(int64_t Tick, int Ch, int Key, int64_t Len, int Vel = 100)
    {
        return On(Tick, Ch, Key, Vel).Off(Tick + Len, Ch, Key);
    }
    Traccia& Bend(int64_t Tick, int Ch, int Value14)
    {
        return Evento(Tick, 0xE0, Ch, Value14 & 0x7F, (Value14 >> 7) & 0x7F);
    }
    Traccia& Cc(int64_t Tick, int Ch, int Controller, int Value) { return Evento(Tick, 0xB0, Ch, Controller, Value); }
    Traccia& Programma(int64_t Tick, int Ch, int Program) { return Evento(Tick, 0xC0, Ch, Program, 0); }
    // RPN 0 set to Semitones at Tick.
    Traccia& Range(int64_t Tick, int Ch, int Semitones)
    {
        return Cc(Tick, Ch, 101, 0).Cc(Tick, Ch, 100, 0).Cc(Tick, Ch, 6, Semitones);
    }
    Traccia& Tempo(int64_t Tick, uint32_t Micros)
    {
        TEventoMidi E;
        E.Tick = Tick;
        E.Stato = 0xFF;
        E.TipoMeta = 0x51;
        E.Dati = {uint8_t(Micros >> 16), uint8_t(Micros >> 8), uint8_t(Micros)};
        E.Ordine = int32_t(Eventi.size());
        Eventi.push_back(E);
        return *this;
    }

    TArrayEventi Ordinata() const
    {
        TArrayEventi R = Eventi;
        OrdinaEventi(R);
        return R;
    }

    TArrayEventi Eventi;
};

inline TMascheraCanali Maschera(std::initializer_list<int> Channels)
{
    TMascheraCanali M{};
    for (int C : Channels) M[size_t(C)] = true;
    return M;
}

// 120 bpm (no tempo event) at Division.
inline TContestoTempo Tempo120(int64_t Division = 480) { return TContestoTempo{Division, {}, {}}; }

struct NotaLetta {
    int Ch, Key;
    int64_t Start, End;
    int Vel;
    bool operator==(const NotaLetta&) const = default;
};
inline std::ostream& operator<<(std::ostream& Os, const NotaLetta& N)
{
    return Os << "ch" << N.Ch << " key " << N.Key << " " << N.Start << ".." << N.End << " v" << N.Vel;
}

// The notes of a sorted track (a note-off closes the oldest open note of its
// key), in the order they start; an unclosed note ends at -1.
inline std::vector<NotaLetta> Note(const TArrayEventi& T, int Ch = -1)
{
    TArrayEventi S = T;
    OrdinaEventi(S);
    std::vector<NotaLetta> R;
    for (size_t I = 0; I < S.size(); ++I) {
        const TEventoMidi& E = S[I];
        if (E.Stato != 0x90 || E.Dato2 == 0 || (Ch >= 0 && E.Canale != Ch)) continue;
        NotaLetta N{E.Canale, E.Dato1, E.Tick, -1, E.Dato2};
        for (size_t J = I + 1; J < S.size(); ++J) {
            const TEventoMidi& F = S[J];
            if (F.Canale == E.Canale && F.Dato1 == E.Dato1 && (F.Stato == 0x80 || (F.Stato == 0x90 && F.Dato2 == 0))) {
                N.End = F.Tick;
                // Taken: the next note of this key looks for a later one.
                S[J].Stato = 0;
                break;
            }
        }
        R.push_back(N);
    }
    return R;
}

struct BendLetto {
    int64_t Tick;
    int Value;
    bool operator==(const BendLetto&) const = default;
};
inline std::ostream& operator<<(std::ostream& Os, const BendLetto& B) { return Os << B.Value << "@" << B.Tick; }

// The pitch bends of one channel in array order.
inline std::vector<BendLetto> Bends(const TArrayEventi& T, int Ch)
{
    std::vector<BendLetto> R;
    for (const TEventoMidi& E : T)
        if (E.Stato == 0xE0 && E.Canale == Ch) R.push_back({E.Tick, (E.Dato2 << 7) | E.Dato1});
    return R;
}

// Tick and Ordine ascending, as a sorted track must be.
inline bool InOrdine(const TArrayEventi& T)
{
    return std::is_sorted(T.begin(), T.end(),
                          [](const TEventoMidi& A, const TEventoMidi& B) { return ConfrontaEventi(A, B) < 0; });
}

} // namespace kiv::test
