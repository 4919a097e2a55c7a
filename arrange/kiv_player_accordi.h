// Key and chord recognition: the chord track and the key of a song.
#pragma once

#include <cstdint>
#include <vector>

namespace kiv {

// One recognised chord over the half-open tick range [Inizio, Fine).
struct TAccordoV2 {
    int64_t Inizio = 0;
    int64_t Fine = 0;
    int32_t Battuta = 0;      // bar index
    int32_t Parte = 0;        // part of the bar
    int32_t Radice = 0;       // root pitch class 0..11, 0 = C
    int32_t Tipo = 0;         // 0 maj, 1 min, 2 dom7, 3 maj7, 4 min7, 5 dim, 6 half-dim,
                              // 7 sus4, 8 sus2, 9 sixth, 10 minor sixth, 11 aug
    uint8_t Basso = 0;        // bass pitch class 0..11
    bool Rivolto = false;     // the bass is not the root
    double Confidenza = 0.0;  // score of the recognition
};

// The chord track, sorted by Inizio (looked up by halving).
using TAccordiV2 = std::vector<TAccordoV2>;

// The recognised key.
struct TTonalita {
    uint8_t Tonica = 0;       // pitch class 0..11
    bool Minore = false;
    double Correlazione = 0.0;
    bool Trovata = false;
};

} // namespace kiv
