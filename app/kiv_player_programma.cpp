#include "app/kiv_player_programma.h"

#include <QApplication>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_main.h"
#include "engine/kiv_player_diagnostica.h"
#include "platform/kiv_player_memoria.h"

namespace kiv {

int EseguiProgramma(int Argc, char** Argv, const std::function<void(TFMain&)>& Avviato)
{
    ImpostaMemoriaProcesso();
    // No command-line argument is read; Qt takes its own options only.
    QApplication App(Argc, Argv);
    QApplication::setApplicationVersion(QStringLiteral(KIV_VERSION));
    ApriDebugLog();
    CaricaFontIncluso();
    TFMain FMain;
    FMain.show();
    if (Avviato) Avviato(FMain);
    return QApplication::exec();
}

} // namespace kiv
