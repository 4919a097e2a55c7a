// The steps a preparation ran, read from its debug log lines.
#pragma once

#include <string>
#include <vector>

namespace kiv::test {

// "5:styled_" for an adopted step (its file's prefix), "6:-" for one that
// changed nothing, "8a" for an action (left out without Azioni).
inline std::vector<std::string> PassiDalLog(const std::vector<std::string>& Righe, bool Azioni = true)
{
    std::vector<std::string> R;
    const std::string Testa = "EseguiMidiFix: step ";
    for (const std::string& L : Righe) {
        if (L.rfind(Testa, 0) != 0) continue;
        const std::string S = L.substr(Testa.size());
        const auto Freccia = S.find(" -> ");
        if (Freccia == std::string::npos) {
            if (Azioni) R.push_back(S);
            continue;
        }
        const std::string File = S.substr(Freccia + 4);
        R.push_back(S.substr(0, Freccia) + ":" + File.substr(0, File.find_first_of("0123456789")));
    }
    return R;
}

} // namespace kiv::test
