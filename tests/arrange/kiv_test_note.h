// Songs written note by note at absolute ticks, for the harmony tests.
#pragma once

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "tests/fixtures/kiv_test_smf.h"

namespace kiv::test {

struct NotaAss {
    int64_t Inizio = 0;
    int64_t Durata = 480;
    int Canale = 0;
    int Nota = 60;
    int Velocita = 90;
};

// One track of the notes (in any order); note-offs go before note-ons of the
// same tick.
inline TrackBuilder TracciaNote(const std::vector<NotaAss>& Note, int64_t Coda = 0)
{
    std::vector<std::tuple<int64_t, int, int, int, int>> Ev;  // tick, on, channel, key, velocity
    for (const NotaAss& N : Note) {
        Ev.emplace_back(N.Inizio, 1, N.Canale, N.Nota, N.Velocita);
        Ev.emplace_back(N.Inizio + N.Durata, 0, N.Canale, N.Nota, 0);
    }
    std::stable_sort(Ev.begin(), Ev.end(), [](const auto& A, const auto& B) {
        return std::get<0>(A) != std::get<0>(B) ? std::get<0>(A) < std::get<0>(B) : std::get<1>(A) < std::get<1>(B);
    });
    TrackBuilder T;
    int64_t Pos = 0;
    for (const auto& [Tick, On, Ch, Key, Vel] : Ev) {
        const uint32_t D = uint32_t(Tick - Pos);
        if (On) T.NoteOn(D, Ch, Key, Vel);
        else T.NoteOff(D, Ch, Key);
        Pos = Tick;
    }
    return T.End(uint32_t(Coda));
}

// A chord as the keys of its close voicing plus the bass key.
struct AccordoProva {
    std::vector<int> Tasti;
    int Basso;
};

// Major, minor and dominant-seventh chords on a root (pitch class), each
// tone between the G under middle C and the F sharp above it; the bass is the
// root in the octave from C2.
inline AccordoProva Triade(int Radice, int Tipo)
{
    static const std::vector<std::vector<int>> Intervalli = {{0, 4, 7}, {0, 3, 7}, {0, 4, 7, 10}};
    AccordoProva A;
    for (int I : Intervalli[size_t(Tipo)]) A.Tasti.push_back(55 + (Radice + I + 5) % 12);
    A.Basso = 36 + Radice % 12;
    return A;
}

// A piano (channel 0) holding one chord per bar and a bass (channel 1) on
// the root every beat, at division 480, with a time signature.
inline std::string ScriviProgressione(const TempDir& Dir, const std::string& Nome,
                                      const std::vector<AccordoProva>& Accordi, int Num = 4, int EspDen = 2,
                                      int64_t Battuta = 1920, int64_t Battito = 480)
{
    std::vector<NotaAss> Piano, Basso;
    for (size_t B = 0; B < Accordi.size(); ++B) {
        const int64_t T = int64_t(B) * Battuta;
        for (int K : Accordi[B].Tasti) Piano.push_back({T, Battuta - 20, 0, K, 80});
        for (int64_t Q = 0; Q + Battito <= Battuta; Q += Battito)
            Basso.push_back({T + Q, Battito - 20, 1, Accordi[B].Basso, 90});
    }
    return SmfBuilder()
        .Track(TrackBuilder().Tempo(0, 500000).TimeSig(0, Num, EspDen).End(0))
        .Track(TracciaNote(Piano))
        .Track(TracciaNote(Basso))
        .Write(Dir.Path() / Nome);
}

} // namespace kiv::test
