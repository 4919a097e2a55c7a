// Fuzz target of the song sanitiser that every MIDI song passes before it
// plays: any bytes are either refused whole (left as they were) or give a
// file with a plain header, whole tracks and a count the player can take,
// which the sanitiser leaves alone a second time and which reads back
// whole. A rebuilt copy always transposes (every event has its status) and
// keeps its shape; a file left as read may be refused with a clear text.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/kiv_player_preparemidi.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace {

// What a sane copy looks like from outside.
void Sano(const std::vector<uint8_t>& D)
{
    kiv::TIntestazioneMidi H;
    if (!kiv::LeggiIntestazioneMidi(D.data(), D.size(), H)) std::abort();
    if (H.Lunghezza != 6 || H.Formato > 1 || H.Division == 0 || (H.Division & 0x8000)) std::abort();
    if (H.NumTracce > kiv::MaxPlayerTracks) std::abort();
    size_t Tracce = 0;
    bool Corta = false;
    kiv::PercorriChunk(D.data(), D.size(), H, 0xFFFF, [&](const kiv::TChunkLetto& C) {
        if (!C.Traccia) return;
        ++Tracce;
        const size_t Dichiarata = kiv::LeggiBE32(C.Id + 4);
        if (Dichiarata != C.Lunghezza) Corta = true;
    });
    if (Tracce < H.NumTracce || Corta) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::vector<uint8_t> In(Data, Data + Size);
    std::vector<uint8_t> D = In;
    bool Cambiato;
    try {
        Cambiato = kiv::SanitizeMidi(D);
    } catch (const kiv::EKivErrore&) {
        if (D != In) std::abort();
        return 0;
    }
    if (!Cambiato) {
        if (D != In) std::abort();
        if (Size < 14 || D[0] != 'M' || D[1] != 'T' || D[2] != 'h' || D[3] != 'd') return 0;
    }
    Sano(D);
    std::vector<uint8_t> Ancora = D;
    if (kiv::SanitizeMidi(Ancora) || Ancora != D) std::abort();
    kiv::LeggiFileMidiMemoria(D, true);  // every declared track is there
    try {
        kiv::TransposeMidi(D, 5);
        kiv::TransposeMidi(D, -17);
    } catch (const kiv::EKivErrore&) {
        if (Cambiato) std::abort();
        return 0;
    }
    Sano(D);
    return 0;
}
