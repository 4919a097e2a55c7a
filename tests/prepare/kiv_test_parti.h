// Songs made of simple parts, one track each, for the channel analyses: a
// part is one channel playing a melody at an even pace from a start tick.
#pragma once

#include <string>
#include <vector>

#include "tests/fixtures/kiv_test_smf.h"

namespace kiv::test {

struct Parte {
    int Canale = 0;
    int Programma = -1;       // -1: no program change
    int64_t Inizio = 0;       // tick of the first note
    uint32_t Passo = 240;     // ticks from one note to the next
    int Note = 8;
    int Trasposizione = 0;    // semitones added to every key
    std::vector<int> Velocita = {100};  // used in turn
};

// A line whose keys differ from note to note, so copies are recognised by key.
inline int TastoParte(int I)
{
    static const int Tasti[] = {60, 62, 64, 65, 67, 69, 71, 72, 74, 72, 71, 69, 67, 65, 64, 62};
    return Tasti[I % 16];
}

inline TrackBuilder TracciaParte(const Parte& P)
{
    TrackBuilder T;
    uint32_t Delta = static_cast<uint32_t>(P.Inizio);
    if (P.Programma >= 0) T.Program(0, P.Canale, P.Programma);
    const uint32_t Durata = P.Passo / 2;
    for (int I = 0; I < P.Note; ++I) {
        const int Vel = P.Velocita[static_cast<size_t>(I) % P.Velocita.size()];
        T.Note(Delta, P.Canale, TastoParte(I) + P.Trasposizione, Vel, Durata);
        Delta = P.Passo - Durata;
    }
    return T.End(0);
}

// Format 1: a tempo track, then one track per part.
inline std::string ScriviParti(const TempDir& Dir, const std::string& Nome, const std::vector<Parte>& Parti,
                               uint16_t Division = 480)
{
    SmfBuilder B;
    B.Format(1).Division(Division).Track(TrackBuilder().Tempo(0, 500000).End(0));
    for (const Parte& P : Parti) B.Track(TracciaParte(P));
    return B.Write(Dir.Path() / Nome);
}

} // namespace kiv::test
