// Text encodings of outside data: the UTF-8 test and the Windows-1252
// conversion that old karaoke files and tags need.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// True when S is well-formed UTF-8: no stray continuation byte, no overlong
// form (C0/C1 leads included), no encoded surrogate, nothing above U+10FFFF,
// no truncated sequence and no byte F5..FF. The empty text is valid.
bool Utf8Valido(std::string_view S);

// Reads S as Windows-1252 and writes it as UTF-8. The five bytes the code
// page leaves undefined (81, 8D, 8F, 90, 9D) become U+0081 and so on, as
// Windows converts them.
std::string Cp1252InUtf8(std::string_view S);

// S itself when it is valid UTF-8, otherwise S read as Windows-1252: a text
// of an old file shows its accents and quotes instead of replacement marks.
std::string RiparaTesto(std::string_view S);

} // namespace kiv
