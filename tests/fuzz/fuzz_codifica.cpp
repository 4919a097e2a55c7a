// Fuzz target of the text-encoding repair: any bytes come out as valid
// UTF-8, a valid text comes out as it went in, and the UTF-8 test agrees
// with a decoder written another way (code point by code point).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/kiv_player_codifica.h"

namespace {

// Decodes every sequence to its code point and refuses the overlong ones,
// surrogates and code points past U+10FFFF.
bool Valido(std::string_view S)
{
    for (size_t I = 0; I < S.size();) {
        const uint8_t B = uint8_t(S[I]);
        size_t Len = B < 0x80 ? 1 : (B & 0xE0) == 0xC0 ? 2 : (B & 0xF0) == 0xE0 ? 3 : (B & 0xF8) == 0xF0 ? 4 : 0;
        if (Len == 0 || I + Len > S.size()) return false;
        uint32_t Cp = Len == 1 ? B : Len == 2 ? B & 0x1F : Len == 3 ? B & 0x0F : B & 0x07;
        for (size_t K = 1; K < Len; ++K) {
            const uint8_t C = uint8_t(S[I + K]);
            if ((C & 0xC0) != 0x80) return false;
            Cp = Cp << 6 | (C & 0x3F);
        }
        static const uint32_t Minimo[] = {0, 0, 0x80, 0x800, 0x10000};
        if (Cp < Minimo[Len] || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp < 0xE000)) return false;
        I += Len;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string_view In(reinterpret_cast<const char*>(Data), Size);
    const bool Ok = Valido(In);
    if (kiv::Utf8Valido(In) != Ok) std::abort();
    const std::string Riparato = kiv::RiparaTesto(In);
    if (!Valido(Riparato) || (Ok && Riparato != In)) std::abort();
    const std::string Cp = kiv::Cp1252InUtf8(In);
    if (!Valido(Cp) || Cp.size() > 3 * Size) std::abort();
    // ASCII reads the same either way, and a byte of the code page becomes
    // one code point: as many as the bytes.
    size_t Punti = 0;
    for (char C : Cp) Punti += (uint8_t(C) & 0xC0) != 0x80;
    if (Punti != Size) std::abort();
    for (size_t I = 0, J = 0; I < Size; ++I) {
        if (Data[I] < 0x80 && Cp[J] != char(Data[I])) std::abort();
        ++J;
        while (J < Cp.size() && (uint8_t(Cp[J]) & 0xC0) == 0x80) ++J;
    }
    return 0;
}
