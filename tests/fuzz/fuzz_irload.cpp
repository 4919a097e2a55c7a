// Fuzz target of the impulse-response loader: any bytes are either refused
// with a text or give a response of one or two channels within the length
// cap, every sample finite and the energy normalised.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/kiv_player_irload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // The first byte picks the playback rate, so that resampling both ways runs.
    static const int32_t Rates[] = {44100, 48000, 22050, 96000, 8000, 7999};
    const int32_t Rate = Size > 0 ? Rates[Data[0] % 6] : 44100;
    kiv::TRispostaIr R;
    std::string Error;
    if (!kiv::DecodificaRispostaIr(Data, Size, Rate, R, Error)) {
        if (Error.empty() || R.Length != 0 || !R.Left.empty() || !R.Right.empty()) std::abort();
        return 0;
    }
    const int32_t Target = Rate == 7999 ? 44100 : Rate;  // out of range: the default
    if (!Error.empty() || R.Channels < 1 || R.Channels > 2) std::abort();
    if (R.Length < 16 || R.Length > std::lround(Target * 1.2)) std::abort();
    if (R.Left.size() != size_t(R.Length)) std::abort();
    if (R.Right.size() != (R.Channels == 2 ? size_t(R.Length) : 0)) std::abort();
    double E = 0;
    for (const kiv::TSArr* C : {&R.Left, &R.Right})
        for (float S : *C) {
            if (!std::isfinite(S)) std::abort();
            E += double(S) * S;
        }
    if (std::fabs(E / R.Channels - 1.0) > 1e-3) std::abort();
    return 0;
}
