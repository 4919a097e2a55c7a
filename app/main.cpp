#include <QApplication>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_main.h"
#include "engine/kiv_player_diagnostica.h"

#ifndef KIV_VERSION
#define KIV_VERSION "0.1.0"  // keep in step with the project version
#endif

int main(int argc, char* argv[])
{
    QApplication App(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(KIV_VERSION));
    kiv::ApriDebugLog();
    kiv::CaricaFontIncluso();
    kiv::TFMain FMain;
    FMain.show();
    return QApplication::exec();
}
