#include "model/kiv_player_tracce.h"

#include <algorithm>
#include <vector>

namespace kiv {

bool CaricaTracce(const std::string& Path, TTracceMidi& Tracks, int32_t& Division)
{
    Tracks.clear();
    Division = 480;
    if (Path.empty()) return false;
    try {
        std::vector<uint8_t> Dati;
        if (!LeggiFileBinario(Path, Dati)) return false;
        const size_t Size = Dati.size();
        if (Size < 14 || !std::equal(Dati.begin(), Dati.begin() + 4, "MThd")) return false;
        const uint32_t LenHeader = LeggiBE32(&Dati[4]);
        if (LenHeader < 6) return false;
        const uint16_t Div = LeggiBE16(&Dati[12]);
        if (Div & 0x8000) return false;
        Division = Div;
        if (Div == 0) return false;

        Tracks.resize(LeggiBE16(&Dati[10]));
        // A longer header is skipped as it declares itself.
        size_t Pos = 8 + size_t(LenHeader);
        for (size_t T = 0; T < Tracks.size();) {
            if (Pos > Size || Size - Pos < 8) return false;
            const bool IsTrack = std::equal(&Dati[Pos], &Dati[Pos] + 4, "MTrk");
            size_t Len = LeggiBE32(&Dati[Pos + 4]);
            Pos += 8;
            Len = std::min(Len, Size - Pos);
            if (IsTrack) LeggiTraccia(Dati.data() + Pos, Len, Tracks[T++]);
            Pos += Len;
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace kiv
