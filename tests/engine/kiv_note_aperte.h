// Note-ons of a MIDI file left without a note-off, over all its tracks in
// time order: the song-end fade would hide them in a render.
#pragma once

#include <cstdint>
#include <string>

#include "model/kiv_player_midifile.h"

namespace kiv::test {

inline int NoteAperte(const std::string& Path)
{
    uint16_t Division = 480;
    TArrayEventi E;
    if (!CaricaMidi(Path, Division, E)) return -1;
    OrdinaEventi(E);
    int Aperte[16][128] = {};
    for (const TEventoMidi& X : E) {
        if (X.Stato == 0x90 && X.Dato2 > 0) ++Aperte[X.Canale][X.Dato1];
        else if ((X.Stato == 0x80 || X.Stato == 0x90) && Aperte[X.Canale][X.Dato1] > 0) --Aperte[X.Canale][X.Dato1];
    }
    int N = 0;
    for (auto& C : Aperte)
        for (int K : C) N += K;
    return N;
}

} // namespace kiv::test
