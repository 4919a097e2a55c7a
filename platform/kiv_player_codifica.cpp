/*
 * Turns text of unknown encoding into UTF-8. Bytes that already form valid UTF-8 are kept as they
 * are; anything else is read as Windows-1252 and re-encoded, a step that cannot fail because each
 * byte has a code point.
 */
#include "platform/kiv_player_codifica.h"

#include <cstdint>

namespace kiv {

// Walks one sequence at a time; the lead byte sets the length and the allowed range of the second
// byte. E2 82 AC passes as three bytes. Empty text is valid.
bool Utf8Valido(std::string_view S)
{
    const size_t N = S.size();
    size_t I = 0;
    while (I < N) {
        const uint8_t B = static_cast<uint8_t>(S[I]);
        if (B < 0x80) {
            ++I;
            continue;
        }
        size_t Len;
        uint8_t Lo = 0x80, Hi = 0xBF;  // range of the second byte
        if (B >= 0xC2 && B <= 0xDF) {
            Len = 2;
        } else if (B >= 0xE0 && B <= 0xEF) {
            Len = 3;
            if (B == 0xE0) Lo = 0xA0;       // overlong below U+0800
            else if (B == 0xED) Hi = 0x9F;  // surrogates D800..DFFF
        } else if (B >= 0xF0 && B <= 0xF4) {
            Len = 4;
            if (B == 0xF0) Lo = 0x90;       // overlong below U+10000
            else if (B == 0xF4) Hi = 0x8F;  // above U+10FFFF
        } else {
            return false;  // continuation byte, C0/C1 or F5..FF
        }
        // Checked before the following bytes are read, so a sequence cut off at the end, such as
        // E2 82, is rejected without reading past the text.
        if (Len > N - I) return false;
        const uint8_t B1 = static_cast<uint8_t>(S[I + 1]);
        if (B1 < Lo || B1 > Hi) return false;
        for (size_t K = 2; K < Len; ++K) {
            const uint8_t C = static_cast<uint8_t>(S[I + K]);
            if (C < 0x80 || C > 0xBF) return false;
        }
        I += Len;
    }
    return true;
}

namespace {

// Code points of the bytes 80..9F; the undefined ones map to themselves.
constexpr uint16_t KCp1252Alti[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Three bytes are enough, as the callers pass nothing above FFFF: 20AC becomes E2 82 AC.
void AggiungiUtf8(std::string& Out, uint32_t Cp)
{
    if (Cp < 0x80) {
        Out += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        Out += static_cast<char>(0xC0 | (Cp >> 6));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        Out += static_cast<char>(0xE0 | (Cp >> 12));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    }
}

} // namespace

std::string Cp1252InUtf8(std::string_view S)
{
    std::string Out;
    Out.reserve(S.size() + S.size() / 2);
    for (const char Ch : S) {
        const uint8_t B = static_cast<uint8_t>(Ch);
        // Outside 80..9F the byte value is the code point itself, so E8 becomes C3 A8.
        if (B >= 0x80 && B <= 0x9F) AggiungiUtf8(Out, KCp1252Alti[B - 0x80]);
        else AggiungiUtf8(Out, B);
    }
    return Out;
}

std::string RiparaTesto(std::string_view S)
{
    // The test must come first: read as Windows-1252, a valid C3 A8 would turn into two
    // characters.
    if (Utf8Valido(S)) return std::string(S);
    return Cp1252InUtf8(S);
}

} // namespace kiv
