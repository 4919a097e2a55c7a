// Tracks in memory for the family corrections: events written in time
// order as a file would hold them, and readers of notes and bends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv::test {

class Traccia {
public:
    Traccia& NoteOn(int64_t T, int Ch, int Key, int Vel = 100) { return Add(T, 0x90, Ch, Key, Vel); }
    Traccia& NoteOff(int64_t T, int Ch, int Key) { return Add(T, 0x80, Ch, Key, 0); }
    // Note-on at On, note-off at Off.
    Traccia& Nota(int Ch, int Key, int Vel, int64_t On, int64_t Off)
    {
        NoteOn(On, Ch, Key, Vel);
        return NoteOff(Off, Ch, Key);
    }
    // Note-on at T, note-off Len ticks later.
    Traccia& Suona(int64_t T, int Ch, int Key, int64_t Len, int Vel = 100)
    {
        NoteOn(T, Ch, Key, Vel);
        return NoteOff(T + Len, Ch, Key);
    }
    Traccia& Bend(int64_t T, int Ch, int Value)
    {
        return Add(T, 0xE0, Ch, Value & 0x7F, (Value >> 7) & 0x7F);
    }
    Traccia& Cc(int64_t T, int Ch, int Controller, int Value) { return Add(T, 0xB0, Ch, Controller, Value); }
    Traccia& Program(int64_t T, int Ch, int P) { return Add(T, 0xC0, Ch, P, 0); }
    Traccia& Lyric(int64_t T, const std::string& S)
    {
        TEventoMidi E;
        E.Tick = T;
        E.Stato = 0xFF;
        E.TipoMeta = 5;
        E.Dati.assign(S.begin(), S.end());
        Eventi_.push_back(E);
        return *this;
    }
    // Bend range of a channel through RPN 0.
    Traccia& Range(int64_t T, int Ch, int Semitones)
    {
        return Cc(T, Ch, 101, 0).Cc(T, Ch, 100, 0).Cc(T, Ch, 6, Semitones);
    }

    // The events in time order (ties in the order written), each with its
    // position as order key, as the file reader gives them.
    TArrayEventi Eventi() const
    {
        TArrayEventi R = Eventi_;
        std::stable_sort(R.begin(), R.end(), [](const TEventoMidi& A, const TEventoMidi& B) { return A.Tick < B.Tick; });
        for (size_t I = 0; I < R.size(); ++I) R[I].Ordine = int32_t(I);
        return R;
    }
    operator TArrayEventi() const { return Eventi(); }

private:
    Traccia& Add(int64_t T, uint8_t Stato, int Ch, int D1, int D2)
    {
        TEventoMidi E;
        E.Tick = T;
        E.Stato = Stato;
        E.Canale = uint8_t(Ch);
        E.Dato1 = uint8_t(D1);
        E.Dato2 = uint8_t(D2);
        Eventi_.push_back(E);
        return *this;
    }
    TArrayEventi Eventi_;
};

// A note as heard: key, velocity, start and end, in the order of the starts.
struct NotaLetta {
    int Key, Vel;
    int64_t On, Off;
    bool operator==(const NotaLetta&) const = default;
};
inline std::ostream& operator<<(std::ostream& Os, const NotaLetta& N)
{
    return Os << "key " << N.Key << " vel " << N.Vel << " " << N.On << ".." << N.Off;
}

// The notes of channel Ch after sorting the track: each note-off closes the
// earliest open note of its key.
inline std::vector<NotaLetta> NoteDi(TArrayEventi Track, int Ch)
{
    OrdinaEventi(Track);
    std::vector<NotaLetta> R;
    std::vector<std::vector<size_t>> Aperte(128);
    for (const TEventoMidi& E : Track) {
        if (E.Canale != Ch) continue;
        if (E.Stato == 0x90 && E.Dato2 > 0) {
            Aperte[E.Dato1].push_back(R.size());
            R.push_back({E.Dato1, E.Dato2, E.Tick, -1});
        } else if (E.Stato == 0x80 || (E.Stato == 0x90 && E.Dato2 == 0)) {
            auto& A = Aperte[E.Dato1];
            if (!A.empty()) {
                R[A.front()].Off = E.Tick;
                A.erase(A.begin());
            }
        }
    }
    return R;
}

// Pitch bends (tick, 14-bit value) of channel Ch in array order.
struct BendLetto {
    int64_t Tick;
    int Value;
    bool operator==(const BendLetto&) const = default;
};
inline std::ostream& operator<<(std::ostream& Os, const BendLetto& B) { return Os << B.Value << "@" << B.Tick; }
inline std::vector<BendLetto> BendDi(const TArrayEventi& Track, int Ch)
{
    std::vector<BendLetto> R;
    for (const TEventoMidi& E : Track)
        if (E.Stato == 0xE0 && E.Canale == Ch) R.push_back({E.Tick, (E.Dato2 << 7) | E.Dato1});
    return R;
}

// Velocities of the note-ons of channel Ch in array order.
inline std::vector<int> VelocitaDi(const TArrayEventi& Track, int Ch)
{
    std::vector<int> R;
    for (const TEventoMidi& E : Track)
        if (E.Stato == 0x90 && E.Dato2 > 0 && E.Canale == Ch) R.push_back(E.Dato2);
    return R;
}

inline TMascheraCanali Maschera(std::initializer_list<int> Channels)
{
    TMascheraCanali M{};
    for (int C : Channels) M[size_t(C)] = true;
    return M;
}

// 120 bpm (no tempo event) at Division.
inline TContestoTempo Tempo120(int64_t Division = 480) { return TContestoTempo{Division, {}, {}}; }

// A note of any channel as heard, in the order of the starts.
struct NotaSentita {
    int Ch, Key;
    int64_t Start, End;
    int Vel;
    bool operator==(const NotaSentita&) const = default;
};
inline std::ostream& operator<<(std::ostream& Os, const NotaSentita& N)
{
    return Os << "ch" << N.Ch << " key " << N.Key << " " << N.Start << ".." << N.End << " v" << N.Vel;
}

// The notes of channel Ch (every channel when Ch is -1) after sorting the
// track: each note-off closes the earliest open note of its key; an unclosed
// note ends at -1.
inline std::vector<NotaSentita> NoteSuonate(TArrayEventi Track, int Ch = -1)
{
    OrdinaEventi(Track);
    std::vector<NotaSentita> R;
    std::vector<std::vector<size_t>> Aperte(16 * 128);
    for (const TEventoMidi& E : Track) {
        if (Ch >= 0 && E.Canale != Ch) continue;
        const size_t K = size_t(E.Canale & 0x0F) * 128 + (E.Dato1 & 0x7F);
        if (E.Stato == 0x90 && E.Dato2 > 0) {
            Aperte[K].push_back(R.size());
            R.push_back({E.Canale, E.Dato1, E.Tick, -1, E.Dato2});
        } else if ((E.Stato == 0x80 || E.Stato == 0x90) && !Aperte[K].empty()) {
            R[Aperte[K].front()].End = E.Tick;
            Aperte[K].erase(Aperte[K].begin());
        }
    }
    return R;
}

// Tick and Ordine ascending, as a sorted track must be.
inline bool InOrdine(const TArrayEventi& T)
{
    return std::is_sorted(T.begin(), T.end(),
                          [](const TEventoMidi& A, const TEventoMidi& B) { return ConfrontaEventi(A, B) < 0; });
}

} // namespace kiv::test
