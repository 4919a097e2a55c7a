// Small text helpers shared by the file formats.
#pragma once

#include <string>

namespace kiv {

inline char MinuscolaAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

// Equal without regard to ASCII letter case (other bytes compared as they are).
inline bool UgualeAscii(const std::string& A, const std::string& B)
{
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I)
        if (MinuscolaAscii(A[I]) != MinuscolaAscii(B[I])) return false;
    return true;
}

} // namespace kiv
