// Fuzz target of the INI reader: any text loads; a save and a reload give
// back every value as it was read; a value written reads back as written
// (line breaks as blanks, blanks around it dropped), before and after a
// reload, and leaves every other value alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/kiv_player_ini.h"

namespace {

// The sections and keys the program reads, and a few of their spellings.
const std::pair<const char*, const char*> Chiavi[] = {
    {"General", "Language"}, {"Profile", "Version"},       {"SoundFont", "linux"},
    {"SoundFont", "windows"}, {"Playback", "Transpose"},   {"Lyrics", "Mode"},
    {"MidiOptions", "ReverbIr"}, {"MidiOptions", "MidiStyle"}, {"midioptions", "reverbir"},
    {"", "Language"},       {" Playback ", "Transpose "}, {"Nuova", "Chiave"},
};
constexpr size_t NumChiavi = sizeof Chiavi / sizeof Chiavi[0];

std::vector<std::string> Valori(const kiv::TIniFile& Ini)
{
    std::vector<std::string> V;
    for (const auto& [S, K] : Chiavi) V.push_back(Ini.ChiaveEsiste(S, K) ? "=" + Ini.LeggiStringa(S, K, "") : "-");
    return V;
}

// A name as the file matches it: blanks around it dropped, ASCII case ignored.
std::string Nome(std::string N)
{
    while (!N.empty() && (N.back() == ' ' || N.back() == '\t')) N.pop_back();
    while (!N.empty() && (N.front() == ' ' || N.front() == '\t')) N.erase(N.begin());
    for (char& C : N)
        if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
    return N;
}

std::string Atteso(std::string V)
{
    for (char& C : V)
        if (C == '\r' || C == '\n') C = ' ';
    size_t A = 0, B = V.size();
    while (A < B && (V[A] == ' ' || V[A] == '\t')) ++A;
    while (B > A && (V[B - 1] == ' ' || V[B - 1] == '\t')) --B;
    return "=" + V.substr(A, B - A);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // The last bytes after a NUL are the value to write; the rest is the file.
    const std::string Tutto(reinterpret_cast<const char*>(Data), Size);
    const size_t Zero = Tutto.rfind('\0');
    const std::string Testo = Zero == std::string::npos ? Tutto : Tutto.substr(0, Zero);
    const std::string Nuovo = Zero == std::string::npos ? "valore" : Tutto.substr(Zero + 1);

    kiv::TIniFile Ini;
    Ini.CaricaTesto(Testo);
    const std::vector<std::string> Prima = Valori(Ini);
    for (const auto& [S, K] : Chiavi) {
        const int32_t N = Ini.LeggiIntero(S, K, -7);
        (void)N;
        (void)Ini.LeggiBooleano(S, K, false);
    }

    kiv::TIniFile Ricaricato;
    Ricaricato.CaricaTesto(Ini.Testo());
    if (Valori(Ricaricato) != Prima || Ricaricato.Testo() != Ini.Testo()) std::abort();

    const size_t Quale = Size > 0 ? Data[0] % NumChiavi : 0;
    Ini.ScriviStringa(Chiavi[Quale].first, Chiavi[Quale].second, Nuovo);
    // The key written, in every spelling of it, holds the new value; the
    // others keep theirs.
    std::vector<std::string> Dopo = Prima;
    for (size_t I = 0; I < NumChiavi; ++I)
        if (Nome(Chiavi[I].first) == Nome(Chiavi[Quale].first) && Nome(Chiavi[I].second) == Nome(Chiavi[Quale].second))
            Dopo[I] = Atteso(Nuovo);
    if (Valori(Ini) != Dopo) std::abort();
    Ricaricato.CaricaTesto(Ini.Testo());
    if (Valori(Ricaricato) != Valori(Ini)) std::abort();
    return 0;
}
