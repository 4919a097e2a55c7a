// Failure injection into the safe save, for the tests only. The program never
// sets the hook.
#pragma once

namespace kiv {

enum class TPassoSalvataggio {
    CreaCartella,    // making the folder of the file
    Leggi,           // reading the current file
    ScriviTemp,      // writing the temporary file (fails with half the bytes written)
    SincronizzaTemp, // flushing the temporary file to disk
    Rinomina,        // renaming the temporary file over the file
};

// Returns true to make that step fail as the system call would.
using THookSalvataggio = bool (*)(TPassoSalvataggio Passo);
void ImpostaHookSalvataggio(THookSalvataggio Hook);

} // namespace kiv
