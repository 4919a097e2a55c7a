// Fuzz target of the MIDI file reader: any bytes either load or fail
// cleanly, and whatever the program writes from them reads back the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace {

bool Uguali(const kiv::TArrayEventi& A, const kiv::TArrayEventi& B)
{
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I) {
        const auto& X = A[I];
        const auto& Y = B[I];
        if (X.Tick != Y.Tick || X.Stato != Y.Stato || X.Canale != Y.Canale || X.Dato1 != Y.Dato1 ||
            X.Dato2 != Y.Dato2 || X.TipoMeta != Y.TipoMeta || X.Dati != Y.Dati)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    uint16_t Division = 0;
    kiv::TArrayEventi Song;
    if (kiv::CaricaMidiMemoria(Data, Size, Division, Song)) kiv::OrdinaEventi(Song);

    const std::vector<uint8_t> Input(Data, Data + Size);
    std::vector<uint8_t> Written;
    try {
        kiv::TFileMidi File = kiv::LeggiFileMidiMemoria(Input, false);
        Written = kiv::ComponiFileMidi(File);
    } catch (const kiv::EKivErrore&) {
        return 0;  // a clear refusal is fine
    }

    // A file the program wrote must read back into the same events and
    // write out byte for byte the same again.
    kiv::TFileMidi Again = kiv::LeggiFileMidiMemoria(Written, true);
    std::vector<kiv::TArrayEventi> First;
    for (auto* T : Again.Tracce()) First.push_back(*T);
    const std::vector<uint8_t> Twice = kiv::ComponiFileMidi(Again);
    if (Twice != Written) std::abort();
    kiv::TFileMidi Third = kiv::LeggiFileMidiMemoria(Twice, true);
    auto Tracce = Third.Tracce();
    if (Tracce.size() != First.size()) std::abort();
    for (size_t I = 0; I < Tracce.size(); ++I) {
        kiv::OrdinaEventi(First[I]);
        kiv::OrdinaEventi(*Tracce[I]);
        if (!Uguali(First[I], *Tracce[I])) std::abort();
    }
    return 0;
}
