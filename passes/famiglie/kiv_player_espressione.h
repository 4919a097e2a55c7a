// Expression (CC 11) of the sustained families in the family pass: long
// string fades kept and filled in, short dips removed, falls limited, the
// value mapped above a floor, and on strings turned into brightness (CC 13).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Per channel: the last expression value accepted and its tick. Reset at
// the start of every track.
struct TStatoEspressione {
    int32_t Prev = 127;
    int64_t PrevTick = 0;
};
using TStatiEspressione = std::array<TStatoEspressione, 16>;

// Shapes the expression events of the sorted track on the melodic channels
// whose profile has Espressione. Strings (BaseEspressione 100 or more): a run
// of 8 or more never-rising events that falls by 40 or more, to below 40 %,
// over two quarter notes or more stays a fade, filled in to one step per
// value in EspressioniAggiunte, with 127 again a tick before the channel's
// next note. Every other event: a dip of more than 40 that recovers within
// 60 ticks is dropped (Cancella), a fall is held to 25 values an eighth,
// then strings (first program 40..44, 48..51) become CC 13, the rest is
// mapped to BaseEspressione..127.
void ModellaEspressione(TArrayEventi& Track, const std::array<int32_t, 16>& PrimiProgrammi,
                        const std::array<TProfiloFamiglia, 16>& Profili, const TContestoTempo& Tempo,
                        TStatiEspressione& Stati, std::vector<uint8_t>& Cancella, TArrayEventi& EspressioniAggiunte);

} // namespace kiv
