// Failure injection into the safe save, for the tests only. The program never
// sets the hook.
#pragma once

namespace kiv {

enum class TPassoSalvataggio {
    CreaCartella,    // making the folder of the file
    Leggi,           // reading the current file
    ScriviTemp,      // writing the ".tmp" (fails with half the bytes written)
    SincronizzaTemp, // flushing the ".tmp" to disk
    Rinomina,        // renaming the ".tmp" over the file
};

// Returns true to make that step fail as the system call would.
using THookSalvataggio = bool (*)(TPassoSalvataggio Passo);
void ImpostaHookSalvataggio(THookSalvataggio Hook);

} // namespace kiv
