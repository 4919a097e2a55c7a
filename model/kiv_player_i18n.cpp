#include "model/kiv_player_i18n.h"

#include "model/kiv_player_traduzioni.h"
#include "platform/kiv_player_ini.h"
#include "platform/kiv_player_sistema.h"

#include <system_error>
#include <unordered_map>

namespace kiv {

namespace {

int32_t Lingua = 0;

struct TTabelle {
    bool Create = false;
    std::unordered_map<std::string, std::string> ItalianoInglese;
    std::unordered_map<std::string, std::string> IngleseItaliano;
};

// Function-local so that a call during static initialisation finds it built.
TTabelle& Tabelle()
{
    static TTabelle T;
    return T;
}

// Looks S up in Mappa after making sure the table is loaded; S when absent.
std::string Cerca(const std::unordered_map<std::string, std::string>& Mappa, const std::string& S)
{
    if (S.empty()) return S;
    CreaTabelleTraduzione();
    auto It = Mappa.find(S);
    return It != Mappa.end() ? It->second : S;
}

bool DaTogliere(unsigned char C) { return C <= 0x20 || C == 0x7F; }

std::string PulisciImpostazione(const std::string& Valore)
{
    size_t Inizio = 0, Fine = Valore.size();
    while (Inizio < Fine && DaTogliere(static_cast<unsigned char>(Valore[Inizio]))) ++Inizio;
    while (Fine > Inizio && DaTogliere(static_cast<unsigned char>(Valore[Fine - 1]))) --Fine;
    std::string R = Valore.substr(Inizio, Fine - Inizio);
    for (char& C : R)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return R;
}

const char* const Sezione = "General";
const char* const Chiave = "Language";

} // namespace

int32_t LinguaCorrente() { return Lingua; }

void ImpostaLingua(int32_t NuovaLingua) { Lingua = NuovaLingua != 0 ? 1 : 0; }

int32_t SistemaNonItaliano() { return LinguaSistemaItaliana() ? 0 : 1; }

void InizializzaLingua()
{
    const std::string Valore = LeggiImpostazioneLingua();
    if (Valore == "it")
        ImpostaLingua(0);
    else if (Valore == "en")
        ImpostaLingua(1);
    else
        ImpostaLingua(SistemaNonItaliano());
}

std::string Traduci(const std::string& S)
{
    if (Lingua == 0) return S;
    return Cerca(Tabelle().ItalianoInglese, S);
}

std::string TraduciErrore(const EKivPiattaforma& E)
{
    return RiempiModello(Traduci(E.Modello), E.Argomenti);
}

std::string TraduciTesto(const std::string& S)
{
    if (Lingua == 1) return Cerca(Tabelle().ItalianoInglese, S);
    return Cerca(Tabelle().IngleseItaliano, S);
}

void CreaTabelleTraduzione()
{
    TTabelle& T = Tabelle();
    if (T.Create) return;
    // Set first: AggiungiCoppia calls back here.
    T.Create = true;
    T.ItalianoInglese.reserve(512);
    T.IngleseItaliano.reserve(512);
    RegistraTraduzioni(AggiungiCoppia);
    RegistraTraduzioniAggiuntive(AggiungiCoppia);
}

void AggiungiCoppia(const std::string& Italiano, const std::string& Inglese)
{
    if (Italiano.empty() || Inglese.empty()) return;
    // A pair added before the first lookup must not keep the table out.
    CreaTabelleTraduzione();
    TTabelle& T = Tabelle();
    if (!T.ItalianoInglese.emplace(Italiano, Inglese).second) return;
    T.IngleseItaliano.emplace(Inglese, Italiano);  // keeps an existing entry
}

std::filesystem::path FileIniLingua() { return CartellaConfigurazione() / "kiv-player.ini"; }

std::string LeggiImpostazioneLingua()
{
    try {
        const std::filesystem::path Percorso = FileIniLingua();
        std::error_code Errore;
        if (!std::filesystem::exists(Percorso, Errore)) return "auto";
        const TIniFile Ini(Percorso);
        const std::string Valore = PulisciImpostazione(Ini.LeggiStringa(Sezione, Chiave, "auto"));
        if (Valore == "it" || Valore == "en") return Valore;
    } catch (...) {
    }
    return "auto";
}

void SalvaImpostazioneLingua(const std::string& Valore)
{
    try {
        const std::filesystem::path Percorso = FileIniLingua();
        std::error_code Errore;
        std::filesystem::create_directories(Percorso.parent_path(), Errore);
        // An unreadable file throws here and is left as it is.
        TIniFile Ini(Percorso);
        Ini.ScriviStringa(Sezione, Chiave, Valore);
        // The same file holds every other setting: never leave it half written.
        Ini.SalvaSostituendo();
    } catch (...) {
    }
}

std::string NomeFileLocalizzato(const std::string& FileName)
{
    if (Lingua != 1) return FileName;
    const size_t Barra = FileName.find_last_of('/');
    const size_t InizioNome = Barra == std::string::npos ? 0 : Barra + 1;
    const size_t Punto = FileName.find_last_of('.');
    // A dot that starts the name (".config") or lies in a folder name is no
    // extension.
    if (Punto == std::string::npos || Punto <= InizioNome) return FileName + "_EN";
    return FileName.substr(0, Punto) + "_EN" + FileName.substr(Punto);
}

} // namespace kiv
