// Fuzz target of the whole re-arrangement: any bytes as the song, in a style
// and with a melody mask taken from the input's length. A refusal leaves the
// work file as it was; a success leaves a Standard MIDI File holding the
// song's tracks and one more.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "arrange/kiv_player_riarrangia.h"
#include "arrange/kiv_player_tracciar.h"

namespace {

void Verifica(bool Ok)
{
    if (!Ok) std::abort();
}

void Scrivi(const std::string& Path, const uint8_t* Data, size_t Size)
{
    std::FILE* F = std::fopen(Path.c_str(), "wb");
    Verifica(F != nullptr);
    if (Size > 0) Verifica(std::fwrite(Data, 1, Size, F) == Size);
    std::fclose(F);
}

std::vector<uint8_t> Leggi(const std::string& Path)
{
    std::vector<uint8_t> B;
    std::FILE* F = std::fopen(Path.c_str(), "rb");
    Verifica(F != nullptr);
    uint8_t Buf[4096];
    for (size_t N; (N = std::fread(Buf, 1, sizeof Buf, F)) > 0;) B.insert(B.end(), Buf, Buf + N);
    std::fclose(F);
    return B;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static const std::filesystem::path Dir = [] {
        const auto D = std::filesystem::temp_directory_path() / ("kiv_fuzz_riarr_" + std::to_string(getpid()));
        std::filesystem::create_directories(D);
        return D;
    }();
    const std::string Orig = (Dir / "orig.mid").string(), Work = (Dir / "work.mid").string();
    Scrivi(Orig, Data, Size);
    Scrivi(Work, Data, Size);

    const auto Style = static_cast<kiv::TStileRiarrangiamento>(Size % 15);
    const uint16_t Mask = Size % 3 == 0 ? 0 : uint16_t(1u << (Size % 16));
    int32_t Bass = -1, Piano = -1;
    std::string Report;
    const bool Ok = kiv::Riarrangia(Orig, Work, Style, Mask, Bass, Piano, Report);
    Verifica(!Report.empty());
    const std::vector<uint8_t> Dopo = Leggi(Work);
    if (!Ok) {
        Verifica(Dopo == std::vector<uint8_t>(Data, Data + Size));
        return 0;
    }
    Verifica(Bass >= 0 && Bass <= 15 && Piano >= 0 && Piano <= 15 && Bass != Piano && Bass != 9 && Piano != 9);
    uint16_t F1, D1, F2, D2;
    kiv::TTracceR Prima, Scritto;
    Verifica(kiv::LeggiSmfMemoria(Data, Size, F1, D1, Prima));
    Verifica(kiv::LeggiSmfMemoria(Dopo.data(), Dopo.size(), F2, D2, Scritto));
    Verifica(D2 == D1 && Scritto.size() == Prima.size() + 1);
    return 0;
}
