// Fuzz target of the MP3 lyrics reader: any bytes read as the head of a
// file (ID3v2), as its tail (Lyrics3) and as LRC text give trimmed,
// non-empty lines at times of 0 or more, and no more text than a few times
// the input (the LRC cap aside).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/kiv_player_id3lyrics.h"

namespace {

void Controlla(const kiv::TId3LyricLines& L, size_t Limite)
{
    size_t Testo = 0;
    for (const kiv::TId3LyricLine& X : L) {
        if (X.TempoMs < 0 || X.Testo.empty()) std::abort();
        if (uint8_t(X.Testo.front()) <= 0x20 || uint8_t(X.Testo.back()) <= 0x20) std::abort();
        Testo += X.Testo.size();
    }
    if (Testo > Limite) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // A byte becomes at most three of UTF-8 (Windows-1252 or UTF-16).
    Controlla(kiv::LeggiId3v2SyltDati(Data, Size), 3 * Size);
    Controlla(kiv::LeggiLyrics3Dati(Data, Size), kiv::KMaxTestoLrc);
    kiv::TId3LyricLines L;
    kiv::LeggiTestoLrc(std::string(reinterpret_cast<const char*>(Data), Size), L, 4096);
    Controlla(L, 4096);
    for (size_t I = 1; I < L.size(); ++I)
        if (L[I - 1].TempoMs > L[I].TempoMs) std::abort();
    return 0;
}
