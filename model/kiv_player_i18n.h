// The interface language: Italian texts of the code turned into English, the
// language setting, and the names of English help pages.
//
// Every user-visible text is written in Italian and passed through Traduci.
// Main thread only: the lookup maps are built on first use without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kiv {

struct EKivPiattaforma;

// 0 = Italian, 1 = English. Italian until InizializzaLingua or ImpostaLingua.
int32_t LinguaCorrente();
// Sets the language (0 Italian, any other value English); translates nothing.
void ImpostaLingua(int32_t Lingua);
// Sets the language from the setting: "it" 0, "en" 1, "auto" SistemaNonItaliano.
void InizializzaLingua();
// 0 when the user's system language is Italian, else 1.
int32_t SistemaNonItaliano();

// The English text of S in English when the table holds S; S otherwise.
// Costs no lookup while the language is Italian.
std::string Traduci(const std::string& S);
// The user's text of a platform error: its template translated, then filled.
std::string TraduciErrore(const EKivPiattaforma& E);
// Re-translation of a text already shown: in English, Italian to English;
// in Italian, English back to Italian; S itself when the table lacks it.
std::string TraduciTesto(const std::string& S);

// The setting "Language" of section "General": "auto", "it" or "en".
// A missing or unreadable file, or any other value, reads as "auto".
std::string LeggiImpostazioneLingua();
// Writes the setting, creating the folder when missing and keeping the other
// sections and keys of the file. Errors are ignored.
void SalvaImpostazioneLingua(const std::string& Valore);
// The settings file: the per-user configuration folder + "kiv-player.ini".
std::filesystem::path FileIniLingua();

// In English, FileName with "_EN" before its extension ("opzioni.html" ->
// "opzioni_EN.html", "leggimi" -> "leggimi_EN"); unchanged in Italian.
std::string NomeFileLocalizzato(const std::string& FileName);

// Adds one pair to the lookup maps: pairs with an empty side are ignored and
// the first pair for an Italian text wins in both directions.
void AggiungiCoppia(const std::string& Italiano, const std::string& Inglese);
// Builds the maps from the table; nothing when they exist already.
void CreaTabelleTraduzione();

} // namespace kiv
