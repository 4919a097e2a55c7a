// Small text and file helpers shared by the main window's source files.
#pragma once

#include <QLabel>
#include <QString>

#include <filesystem>
#include <string>

namespace kiv::interno {

inline QString Q(const std::string& S) { return QString::fromStdString(S); }

// Sets a flag for the lifetime of a scope, cleared again on every exit.
class TBandieraAttiva {
public:
    explicit TBandieraAttiva(bool& Flag) : Flag_(Flag) { Flag_ = true; }
    ~TBandieraAttiva() { Flag_ = false; }
    TBandieraAttiva(const TBandieraAttiva&) = delete;
    TBandieraAttiva& operator=(const TBandieraAttiva&) = delete;

private:
    bool& Flag_;
};

// A label that takes the size of its text, as captions of one line do.
inline void TestoEtichetta(QLabel* L, const std::string& Testo) {
    L->setText(Q(Testo));
    L->adjustSize();
}

inline std::string MinuscoloAscii(std::string S) {
    for (char& C : S)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return S;
}

inline std::string MaiuscoloAscii(std::string S) {
    for (char& C : S)
        if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    return S;
}

inline std::string EstensioneMinuscola(const std::string& Path) {
    return MinuscoloAscii(std::filesystem::path(Path).extension().string());
}

inline std::string NomeFile(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

inline bool FileEsistente(const std::string& Path) {
    std::error_code Ec;
    return !Path.empty() && std::filesystem::is_regular_file(Path, Ec);
}

// Spaces and control characters off both ends.
inline std::string TagliaControlli(const std::string& S) {
    size_t A = 0, B = S.size();
    while (A < B && static_cast<unsigned char>(S[A]) <= 0x20) ++A;
    while (B > A && static_cast<unsigned char>(S[B - 1]) <= 0x20) --B;
    return S.substr(A, B - A);
}

// "%d" of a translated format replaced by N, "%%" by "%".
inline std::string FormatoPercento(const std::string& Formato, int N) {
    std::string R;
    for (size_t I = 0; I < Formato.size(); ++I) {
        if (Formato[I] == '%' && I + 1 < Formato.size()) {
            if (Formato[I + 1] == 'd') { R += std::to_string(N); ++I; continue; }
            if (Formato[I + 1] == '%') { R += '%'; ++I; continue; }
        }
        R += Formato[I];
    }
    return R;
}

} // namespace kiv::interno
