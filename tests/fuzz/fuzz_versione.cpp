// Fuzz target of the version file the version check downloads: any text
// gives one trimmed line or nothing, and the comparison of two versions
// read from it is a comparison (equal to itself, reversed when swapped).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/kiv_player_update.h"

namespace {

int Segno(int32_t V) { return (V > 0) - (V < 0); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string Testo(reinterpret_cast<const char*>(Data), Size);
    const std::string V = kiv::EstraiVersione(Testo);
    if (V.find_first_of("\r\n") != std::string::npos) std::abort();
    if (!V.empty() && (V.front() == ' ' || V.front() == '\t' || V.back() == ' ' || V.back() == '\t')) std::abort();
    // The two halves of the input as two versions.
    const std::string A = Testo.substr(0, Size / 2), B = Testo.substr(Size / 2);
    if (kiv::ConfrontaVersioni(A, A) != 0 || kiv::ConfrontaVersioni(V, V) != 0) std::abort();
    if (Segno(kiv::ConfrontaVersioni(A, B)) != -Segno(kiv::ConfrontaVersioni(B, A))) std::abort();
    return 0;
}
