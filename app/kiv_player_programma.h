// The program's main block: the application object, the debug log, the
// private font and the main window, then the message loop.
#pragma once

#include <functional>

namespace kiv {

class TFMain;

// Runs the program and returns its exit code. Avviato, when given, is called
// once the main window is shown and before the message loop starts.
int EseguiProgramma(int Argc, char** Argv, const std::function<void(TFMain&)>& Avviato = {});

} // namespace kiv
