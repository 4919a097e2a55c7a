/*
 * Checks how text of unknown encoding is turned into UTF-8. Utf8Valido decides whether the bytes
 * are already well formed, Cp1252InUtf8 converts Windows-1252 bytes, and RiparaTesto is expected
 * to leave valid text alone and convert the rest. The conversion test feeds its results back to
 * the validity test, so the two are checked against each other.
 */
#include "platform/kiv_player_codifica.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

struct CasoUtf8 {
    const char* Nome;
    std::string Bytes;
    bool Valido;
};

// Many cases come in pairs on either side of a limit. E0 A0 80 is U+0800, while E0 9F BF would be
// U+07FF, which fits in two bytes. ED 9F BF is U+D7FF, just before the surrogates.
TEST(Codifica, StrictUtf8TestAcceptsOnlyWellFormedText)
{
    // Some literals are split because a hex escape takes every hex digit after it: the a of amore
    // would become part of \x92.
    const CasoUtf8 Casi[] = {
        {"empty", "", true},
        {"ascii with NUL", std::string("a\0b", 3), true},
        {"two-byte letter", "perch\xC3\xA9", true},
        {"smallest three-byte", "\xE0\xA0\x80", true},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"euro sign", "\xE2\x82\xAC", true},
        {"smallest four-byte", "\xF0\x90\x80\x80", true},
        {"largest code point", "\xF4\x8F\xBF\xBF", true},
        {"stray continuation (Windows quote)", "l\x92" "amore", false},
        {"lone continuation at the end", "abc\xBF", false},
        {"overlong C0", "\xC0\x80", false},
        {"overlong C1", "\xC1\xBF", false},
        {"overlong three-byte", "\xE0\x9F\xBF", false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"lead F8", "\xF8\x88\x80\x80\x80", false},
        {"byte FF", "\xFF", false},
        {"truncated two-byte", "caff\xC3", false},
        {"truncated three-byte", "\xE2\x82", false},
        {"truncated four-byte", "\xF0\x90\x80", false},
        {"ASCII where a continuation is due", "\xC3" "A", false},
        {"Windows-1252 e acute", "caff\xE9", false},
    };
    for (const CasoUtf8& C : Casi) EXPECT_EQ(Utf8Valido(C.Bytes), C.Valido) << C.Nome;
}

TEST(Codifica, Windows1252BecomesUtf8WithTheWindowsTable)
{
    const std::pair<std::string, std::string> Casi[] = {
        {"caff\xE9", "caff\xC3\xA9"},
        {"\x80", "\xE2\x82\xAC"},                 // euro
        {"l\x92" "amore", "l\xE2\x80\x99" "amore"},  // right single quote
        {"\x93" "ciao\x94", "\xE2\x80\x9C" "ciao\xE2\x80\x9D"},
        {"\x85", "\xE2\x80\xA6"},                 // ellipsis
        {"\x8A\x9A\x9F", "\xC5\xA0\xC5\xA1\xC5\xB8"},
        // The bytes the code page leaves undefined keep their value.
        {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [In, Out] : Casi) EXPECT_EQ(Cp1252InUtf8(In), Out);

    // Every byte gives exactly one valid character.
    for (int B = 0; B < 256; ++B) {
        const std::string U = Cp1252InUtf8(std::string(1, static_cast<char>(B)));
        EXPECT_TRUE(Utf8Valido(U)) << B;
        // Bytes 0x80 to 0x9F get no length check because they differ: 0x80 becomes three bytes and
        // 0x8A two.
        if (B < 0x80) {
            EXPECT_EQ(U, std::string(1, static_cast<char>(B)));
        } else if (B >= 0xA0) {
            EXPECT_EQ(U.size(), 2u) << B;  // the Latin-1 half: U+00A0..U+00FF
        }
    }
}

// Valid text must not be converted again: C3 A9 read as Windows-1252 would become two characters.
// A final E9 announces two more bytes that never come, so that text is converted.
TEST(Codifica, RepairKeepsUtf8AndConvertsOldText)
{
    EXPECT_EQ(RiparaTesto("perch\xC3\xA9 \xE2\x80\x99"), "perch\xC3\xA9 \xE2\x80\x99");
    EXPECT_EQ(RiparaTesto("perch\xE9"), "perch\xC3\xA9");
    EXPECT_EQ(RiparaTesto("l\x92" "amore"), "l\xE2\x80\x99" "amore");
    EXPECT_EQ(RiparaTesto(""), "");
}

} // namespace
} // namespace kiv
