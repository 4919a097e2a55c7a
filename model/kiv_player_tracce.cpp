/*
 * Reads a whole MIDI file into memory, checks its header, then parses the track chunks into the
 * caller's lists, turning any exception into a false result.
 */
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
        TIntestazioneMidi H;
        if (!LeggiIntestazioneMidi(Dati.data(), Dati.size(), H)) return false;
        // Bit 15 set means SMPTE timing, where ticks divide frames instead of quarter notes.
        if (H.Division & 0x8000) return false;
        Division = H.Division;
        if (H.Division == 0) return false;

        Tracks.resize(H.NumTracce);
        // Moves on only for track chunks, so a foreign chunk leaves no empty list between two
        // tracks.
        size_t T = 0;
        // Every declared track must be there; foreign chunks are passed over.
        if (!PercorriChunk(Dati.data(), Dati.size(), H, H.NumTracce, [&](const TChunkLetto& C) {
                if (C.Traccia) LeggiTraccia(C.Corpo, C.Lunghezza, Tracks[T++]);
            }))
            return false;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace kiv
