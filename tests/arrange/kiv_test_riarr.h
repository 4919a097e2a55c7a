// A re-arrangement run's state built in code (bars, chords, a melody grid)
// and the notes a run wrote, for the tests of the note emitters and the bar
// renderers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "arrange/kiv_player_battuta_ritmica.h"
#include "arrange/kiv_player_statoriarr.h"

namespace kiv::test {

// One note of the new track.
struct NotaR {
    int Ch = 0, Key = 0, Vel = 0;
    int64_t Start = 0, End = 0;
    bool operator==(const NotaR&) const = default;
};
inline std::ostream& operator<<(std::ostream& Os, const NotaR& N)
{
    return Os << "{ch " << N.Ch << " key " << N.Key << " vel " << N.Vel << " " << N.Start << ".." << N.End << "}";
}

// The notes of the new track in the order they were written (a note-on is
// always followed by its note-off).
inline std::vector<NotaR> NoteNuove(const TStatoRiarrangiamento& S)
{
    std::vector<NotaR> Out;
    for (int32_t I = 0; I + 1 < S.NewTrack.Conteggio; ++I) {
        const TEvR& On = S.NewTrack.Eventi[size_t(I)];
        if (On.Dati.size() != 3 || (On.Dati[0] & 0xF0) != 0x90) continue;
        const TEvR& Off = S.NewTrack.Eventi[size_t(I) + 1];
        Out.push_back({On.Dati[0] & 0x0F, On.Dati[1], On.Dati[2], On.Tick, Off.Tick});
        ++I;
    }
    return Out;
}

// The notes of one channel.
inline std::vector<NotaR> NoteDelCanale(const TStatoRiarrangiamento& S, int Ch)
{
    std::vector<NotaR> Out;
    for (const NotaR& N : NoteNuove(S))
        if (N.Ch == Ch) Out.push_back(N);
    return Out;
}

inline std::vector<int> Tasti(const std::vector<NotaR>& Notes)
{
    std::vector<int> Out;
    for (const NotaR& N : Notes) Out.push_back(N.Key);
    return Out;
}

// The velocity offsets the run's sequence gives from State on, draw by draw.
inline std::vector<int> Scarti(int64_t State, int Count)
{
    std::vector<int> Out;
    for (int I = 0; I < Count; ++I) {
        State = (State * 1103515245 + 12345) % (int64_t(1) << 31);
        Out.push_back(int((State >> 8) % 7) - 3);
    }
    return Out;
}

// Bars of the given meters (numerator, denominator exponent), one after the
// other from tick 0, every bar active.
inline void BattuteDiProva(TStatoRiarrangiamento& S, const std::vector<std::pair<int, int>>& Meters,
                           uint16_t Division = 480)
{
    S.Division = Division;
    S.Bars = {};
    S.Bars.Ppq = Division;
    int64_t At = 0;
    for (auto [Num, Den] : Meters) {
        const int64_t Len = TickPerBattuta(Division, Num, Den);
        S.Bars.Inizi.push_back(At);
        S.Bars.Lunghezze.push_back(Len);
        S.Bars.Numeratori.push_back(Num);
        S.Bars.EspDenominatori.push_back(Den);
        At += Len;
    }
    S.BarCount = int32_t(Meters.size());
    S.Classificazione.BattuteAttive.assign(Meters.size(), true);
}

inline TAccordoV2 Accordo(int64_t Start, int64_t End, int Root, int Type = 0, double Confidence = 1.0)
{
    TAccordoV2 C;
    C.Inizio = Start;
    C.Fine = End;
    C.Radice = static_cast<decltype(C.Radice)>(Root);
    C.Tipo = Type;
    C.Basso = static_cast<uint8_t>(Root);
    C.Confidenza = Confidence;
    return C;
}

// A valid melody grid of sixteenth cells over Length ticks, sung where the
// given notes (start, end, key) sound; the top line is the highest of them.
struct NotaMelodia {
    int64_t Start, End;
    int Key;
};
inline void GrigliaDiProva(TStatoRiarrangiamento& S, int64_t Length, const std::vector<NotaMelodia>& Notes)
{
    S.Cell = std::max<int64_t>(1, S.Division / 4);
    const size_t N = size_t(Length / S.Cell + 8);
    S.Sung.assign(N, 0);
    S.TopLine.assign(N, -1);
    for (const NotaMelodia& M : Notes)
        for (int64_t C = M.Start / S.Cell; C <= (M.End - 1) / S.Cell && C < int64_t(N); ++C) {
            S.Sung[size_t(C)] = 1;
            S.TopLine[size_t(C)] = std::max(S.TopLine[size_t(C)], M.Key);
        }
    S.GridValid = true;
}

// The channels the bar tests give the new parts.
constexpr int Bass = 1, Piano = 2, Drums = 9;
using Meters = std::vector<std::pair<int, int>>;

// A song of the given bars with one chord per bar (Roots, repeated when
// shorter); nothing sung.
inline TStatoRiarrangiamento Canzone(TStileRiarrangiamento Style, const Meters& M, const std::vector<int>& Roots = {0})
{
    TStatoRiarrangiamento S;
    S.Style = Style;
    BattuteDiProva(S, M);
    for (size_t B = 0; B < M.size(); ++B)
        S.Chords.push_back(Accordo(S.Bars.Inizi[B], S.Bars.Inizi[B] + S.Bars.Lunghezze[B], Roots[B % Roots.size()]));
    S.BassChannel = Bass;
    S.PianoChannel = Piano;
    S.LoudSection.assign(size_t(M.size() + 7) / 8, 0);
    return S;
}

inline TStatoRiarrangiamento Canzone44(TStileRiarrangiamento Style, int Bars, const std::vector<int>& Roots = {0})
{
    return Canzone(Style, Meters(size_t(Bars), {4, 2}), Roots);
}

inline void Rendi(TStatoRiarrangiamento& S)
{
    for (int32_t B = 0; B < S.BarCount; ++B) RiarrangiaBattuta(S, B);
}

// The notes of one channel starting in bar Bar.
inline std::vector<NotaR> InBattuta(const TStatoRiarrangiamento& S, int Ch, int Bar)
{
    std::vector<NotaR> Out;
    const int64_t A = S.Bars.Inizi[size_t(Bar)], B = A + S.Bars.Lunghezze[size_t(Bar)];
    for (const NotaR& N : NoteDelCanale(S, Ch))
        if (N.Start >= A && N.Start < B) Out.push_back(N);
    return Out;
}

// Step of a note in its bar (4/4 bars at 480: 40 ticks a step).
inline int Passo(const TStatoRiarrangiamento& S, const NotaR& N, int Bar)
{
    return int((N.Start - S.Bars.Inizi[size_t(Bar)]) * 12 / S.Division);
}

inline std::optional<NotaR> Trova(const TStatoRiarrangiamento& S, int Ch, int Bar, int Key, int Step)
{
    for (const NotaR& N : InBattuta(S, Ch, Bar))
        if (N.Key == Key && Passo(S, N, Bar) == Step) return N;
    return std::nullopt;
}

// The velocity written was Expected moved by the jitter.
inline bool Vicino(int Got, int Expected) { return std::abs(Got - Expected) <= 3; }

// N was written with velocity Expected and exactly its own jitter, for a
// track written from the seed where every draw went to a note.
inline bool VelEsatta(const TStatoRiarrangiamento& S, const NotaR& N, int Expected)
{
    const auto All = NoteNuove(S);
    for (size_t I = 0; I < All.size(); ++I)
        if (All[I] == N) {
            const int Off = Scarti(SemeRiarrangiamento, int(I) + 1)[I];
            return N.Vel == std::clamp(Expected + Off, 1, 127);
        }
    return false;
}

// The drums and bass of one bar alone, on the state as it stands.
inline TBattutaRiarr RitmicaSola(TStatoRiarrangiamento& S, int Bar)
{
    S.BarStart = S.Bars.Inizi[size_t(Bar)];
    TBattutaRiarr B;
    B.Indice = Bar;
    B.L = LunghezzaBattuta(S.Bars.Numeratori[size_t(Bar)], S.Bars.EspDenominatori[size_t(Bar)]);
    PreparaBattuta(S, B);
    BatteriaBattuta(S, B);
    BassoBattuta(S, B);
    return B;
}

} // namespace kiv::test
