// Every text the program can show has an English row: the sources are read
// for the string literals given to Traduci and to the paths that carry a text
// to the user (the project's exceptions, LastError, the status line), and
// each one is looked up in the translation tables. A literal that reaches the
// user without Traduci fails too. Texts with placeholders count by their
// template, as the code looks them up before filling them; debug-log texts
// are not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/kiv_player_traduzioni.h"

#ifndef KIV_SOURCE_DIR
#error "KIV_SOURCE_DIR names the source folder"
#endif

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Calls whose literal argument is translated (by Traduci, by the file's own
// thin wrappers of it, or, for platform errors, by the layer that shows them).
const std::set<std::string> KTradotte = {"Traduci", "TraduciTesto", "T", "Errore", "EKivPiattaforma"};
// Calls and fields that show their text as it is.
const std::set<std::string> KGrezze = {"EKivErrore", "Solleva", "SetStatus", "LastError"};
// Texts that read the same in English (no row: Traduci leaves them as they are).
const std::set<std::string> KUguali = {"No", "GStreamer: "};

struct TTestoNelCodice {
    std::string File;
    int Riga = 0;
    std::string Chiamata;
    std::string Testo;
};

struct TToken {
    enum TTipo { Nome, Testo, Segno } Tipo;
    std::string Valore;
    int Riga;
};

// The value of the escape sequence at S[I] (just after the backslash);
// moves I past it.
std::string Escape(const std::string& S, size_t& I) {
    const char C = S[I++];
    switch (C) {
    case 'n': return "\n";
    case 'r': return "\r";
    case 't': return "\t";
    case '0': return std::string(1, '\0');
    case 'x': {
        int V = 0;
        while (I < S.size() && std::isxdigit(static_cast<unsigned char>(S[I])))
            V = V * 16 + std::stoi(std::string(1, S[I++]), nullptr, 16);
        return std::string(1, static_cast<char>(V));
    }
    default: return std::string(1, C);  // \" \' \\ \?
    }
}

// Names, string literals (adjacent ones joined, as the compiler does) and
// punctuation; comments, character literals and preprocessor lines dropped.
std::vector<TToken> Tokens(const std::string& S) {
    std::vector<TToken> R;
    int Riga = 1;
    bool InizioRiga = true;
    size_t I = 0;
    while (I < S.size()) {
        const char C = S[I];
        if (C == '\n') {
            ++Riga;
            InizioRiga = true;
            ++I;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(C))) {
            ++I;
            continue;
        }
        if (C == '#' && InizioRiga) {  // to the end of the line, continuations included
            while (I < S.size() && S[I] != '\n') {
                if (S[I] == '\\' && I + 1 < S.size() && S[I + 1] == '\n') ++Riga, ++I;
                ++I;
            }
            continue;
        }
        InizioRiga = false;
        if (S.compare(I, 2, "//") == 0) {
            while (I < S.size() && S[I] != '\n') ++I;
            continue;
        }
        if (S.compare(I, 2, "/*") == 0) {
            const size_t F = S.find("*/", I + 2);
            const size_t Fine = F == std::string::npos ? S.size() : F + 2;
            Riga += static_cast<int>(std::count(S.begin() + static_cast<long>(I), S.begin() + static_cast<long>(Fine), '\n'));
            I = Fine;
            continue;
        }
        if (C == '"') {
            std::string V;
            const int Inizio = Riga;
            for (++I; I < S.size() && S[I] != '"' && S[I] != '\n';) {
                if (S[I] == '\\' && I + 1 < S.size()) {
                    ++I;
                    V += Escape(S, I);
                } else {
                    V += S[I++];
                }
            }
            ++I;
            if (!R.empty() && R.back().Tipo == TToken::Testo)
                R.back().Valore += V;
            else
                R.push_back({TToken::Testo, V, Inizio});
            continue;
        }
        if (C == '\'') {
            for (++I; I < S.size() && S[I] != '\'' && S[I] != '\n'; ++I)
                if (S[I] == '\\') ++I;
            ++I;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(C)) || C == '_') {
            // Numbers keep their digit separators (1'000) and suffixes.
            const bool Numero = std::isdigit(static_cast<unsigned char>(C));
            size_t F = I;
            while (F < S.size() && (std::isalnum(static_cast<unsigned char>(S[F])) || S[F] == '_' ||
                                    (Numero && (S[F] == '\'' || S[F] == '.'))))
                ++F;
            R.push_back({TToken::Nome, S.substr(I, F - I), Riga});
            I = F;
            continue;
        }
        // Two-character operators, so that "==" is never taken for "=".
        static const char* Doppi[] = {"==", "!=", "<=", ">=", "+=", "::", "->", "&&", "||"};
        std::string V(1, C);
        for (const char* D : Doppi)
            if (S.compare(I, 2, D) == 0) V = D;
        I += V.size();
        R.push_back({TToken::Segno, V, Riga});
    }
    return R;
}

// The literals given first to a call of Nomi (Nome("...") or Nome = "...").
std::vector<TTestoNelCodice> TestiDi(const std::string& Sorgente, const std::string& File,
                                     const std::set<std::string>& Nomi) {
    std::vector<TTestoNelCodice> R;
    const std::vector<TToken> T = Tokens(Sorgente);
    for (size_t I = 0; I + 2 < T.size(); ++I) {
        if (T[I].Tipo != TToken::Nome || !Nomi.count(T[I].Valore)) continue;
        const bool Chiamata = T[I + 1].Valore == "(" || (T[I].Valore == "LastError" && T[I + 1].Valore == "=");
        if (Chiamata && T[I + 2].Tipo == TToken::Testo) R.push_back({File, T[I + 2].Riga, T[I].Valore, T[I + 2].Valore});
    }
    return R;
}

std::set<std::string> ChiaviItaliane() {
    std::set<std::string> K;
    const auto Aggiungi = [&](const std::string& I, const std::string&) { K.insert(I); };
    RegistraTraduzioni(Aggiungi);
    RegistraTraduzioniAggiuntive(Aggiungi);
    return K;
}

// Every source file of the program (not the table itself).
std::vector<TTestoNelCodice> TestiDelProgramma(const std::set<std::string>& Nomi) {
    std::vector<TTestoNelCodice> R;
    const fs::path Radice = KIV_SOURCE_DIR;
    for (const char* Cartella : {"app", "engine", "model", "prepare", "platform", "passes", "arrange"}) {
        if (!fs::is_directory(Radice / Cartella)) continue;
        for (const auto& E : fs::recursive_directory_iterator(Radice / Cartella)) {
            const fs::path& P = E.path();
            if (!E.is_regular_file() || (P.extension() != ".cpp" && P.extension() != ".h")) continue;
            if (P.filename() == "kiv_player_traduzioni.cpp") continue;
            std::ifstream F(P, std::ios::binary);
            std::stringstream B;
            B << F.rdbuf();
            const std::vector<TTestoNelCodice> T = TestiDi(B.str(), fs::relative(P, Radice).string(), Nomi);
            R.insert(R.end(), T.begin(), T.end());
        }
    }
    return R;
}

TEST(SourceTexts, TheScanReadsCallsAsTheCompilerDoes) {
    const std::string Sorgente =
        "#include \"non/un/testo.h\"\n"
        "// Traduci(\"in un commento\")\n"
        "/* SetStatus(\"nemmeno qui\") */\n"
        "void F() {\n"
        "    SetStatus(Traduci(\"Riproduzione \" \"terminata\"));\n"
        "    const int N = 1'000; char C = '\"';\n"
        "    if (LastError == \"confronto\") LastError = \"grezzo\\r\\n\";\n"
        "    Engine->LastError = \"campo\"; throw EKivErrore(Traduci(Modello));\n"
        "    Errore(\"Impossibile %s\", P); T(\"Voce\");\n"
        "}\n";
    const auto Trovati = TestiDi(Sorgente, "f.cpp", {"Traduci", "SetStatus", "LastError", "Errore", "T"});
    std::vector<std::string> Visti;
    for (const auto& T : Trovati) Visti.push_back(T.Chiamata + "|" + T.Testo + "|" + std::to_string(T.Riga));
    const std::vector<std::string> Attesi = {"Traduci|Riproduzione terminata|5", "LastError|grezzo\r\n|7",
                                             "LastError|campo|8", "Errore|Impossibile %s|9", "T|Voce|9"};
    EXPECT_EQ(Visti, Attesi);
}

TEST(SourceTexts, EveryTextForTheUserHasAnEnglishRow) {
    const std::set<std::string> Chiavi = ChiaviItaliane();
    const std::vector<TTestoNelCodice> Testi = TestiDelProgramma(KTradotte);
    // The scan reads the real sources: a text the code is known to translate is among them.
    EXPECT_TRUE(std::any_of(Testi.begin(), Testi.end(), [](const TTestoNelCodice& T) {
        return T.Testo == "Riproduzione terminata";
    }));
    for (const TTestoNelCodice& T : Testi) {
        if (T.Testo.empty() || KUguali.count(T.Testo)) continue;
        EXPECT_TRUE(Chiavi.count(T.Testo)) << T.File << ":" << T.Riga << " " << T.Chiamata << "(\"" << T.Testo
                                           << "\") has no English row";
    }
}

TEST(SourceTexts, NoLiteralReachesTheUserWithoutTraduci) {
    for (const TTestoNelCodice& T : TestiDelProgramma(KGrezze))
        ADD_FAILURE() << T.File << ":" << T.Riga << " " << T.Chiamata << " gets \"" << T.Testo
                      << "\" untranslated: pass it through Traduci";
}

} // namespace
} // namespace kiv
