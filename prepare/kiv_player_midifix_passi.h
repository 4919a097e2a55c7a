// Inside the preparation pipeline: the step table and the runner over it.
// Only the pipeline module, its tests and its benchmark include this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "prepare/kiv_player_midifix.h"

namespace kiv {

// What one run shares with its steps.
struct TContestoMidiFix {
    const std::string& InPath;       // the engine's copy; never deleted
    const std::string& SeedName;     // the song as the user chose it
    const TOpzioniMidiFix& Opzioni;
    std::string Corrente;            // the file the next step reads
    int32_t CanaleGuida = -1;        // decided by one step, used by a later one
    std::string& ErroreRiarrangiamento;
    std::string& RapportoRitocco;
};

enum class TTipoPasso {
    Azione,           // no file: seeds, decides something for later steps
    UscitaPropria,    // the step names its output and deletes it on failure
    UscitaPipeline,   // the pipeline names the output and passes it in
};

using TCondizionePasso = std::function<bool(const TOpzioniMidiFix& Opzioni)>;
// UscitaPropria: Uscita comes in empty and the step sets it.
// UscitaPipeline: Uscita holds the name the pipeline chose.
// Azione: Uscita is unused and the result is ignored.
using TEsecuzionePasso = std::function<bool(TContestoMidiFix& C, std::string& Uscita)>;

struct TPassoMidiFix {
    int Numero = 0;
    char Sotto = 0;             // 'a', 'b', ... for the parts of one step; 0 for none
    TTipoPasso Tipo = TTipoPasso::UscitaPropria;
    TCondizionePasso Condizione;
    TEsecuzionePasso Esegui;
    std::string Prefisso;       // UscitaPipeline: prefix of the output name
    bool SoloSeEsiste = false;  // UscitaPipeline: adopt only when the output then exists
};

// Condition on one switch of the options.
TCondizionePasso Opzione(bool TOpzioniMidiFix::*Campo);
// A pass that names its own output, called as Pass(current file, out output).
TEsecuzionePasso PassoFile(bool (*Pass)(const std::string& InPath, std::string& OutPath));

// The rows of the table, one call each.
TPassoMidiFix RigaAzione(int Numero, char Sotto, TCondizionePasso Condizione, TEsecuzionePasso Esegui);
TPassoMidiFix RigaUscitaPropria(int Numero, char Sotto, TCondizionePasso Condizione, TEsecuzionePasso Esegui);
TPassoMidiFix RigaUscitaPipeline(int Numero, char Sotto, TCondizionePasso Condizione, std::string Prefisso,
                                 TEsecuzionePasso Esegui, bool SoloSeEsiste = false);

// The pipeline's steps in their fixed order.
const std::vector<TPassoMidiFix>& PassiMidiFix();

// The pipeline over any table: clears both reports, refuses a missing input,
// runs the rows whose condition holds, adopts outputs, and applies the end
// rule. An exception escaping a row counts as that row's False.
bool EseguiPassiMidiFix(const std::vector<TPassoMidiFix>& Passi, const std::string& InPath,
                        const std::string& SeedName, const TOpzioniMidiFix& Options, std::string& OutPath);

} // namespace kiv
