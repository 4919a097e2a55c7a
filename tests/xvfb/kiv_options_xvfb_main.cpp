// The options dialog on a real X display (the test runner's Xvfb server):
// opened from the main window's Options button in Italian and in English,
// each time photographed into the artefacts folder and checked for captions
// that run out of their group box or out of the screen.
//
// Exit codes: 0 passed, 1 failed, 77 skipped (no test display).

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/kiv_player_main.h"
#include "app/kiv_player_options.h"
#include "app/kiv_player_programma.h"
#include "tests/xvfb/kiv_xvfb_comune.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace fs = std::filesystem;
using namespace kiv;
using test::xvfb::Schermata;
using test::xvfb::Verifica;

namespace {

// The visible labels of the dialog that do not fit inside their parent.
std::string FuoriPosto(const TFOptionsForm& D) {
    std::string R;
    for (const QLabel* L : D.findChildren<QLabel*>()) {
        if (!L->isVisible() || !L->parentWidget()) continue;
        const int Serve = L->wordWrap() ? L->width() : L->fontMetrics().horizontalAdvance(L->text());
        if (L->x() + Serve > L->parentWidget()->width() - 4) R += " \"" + L->text().toStdString() + "\"";
    }
    return R;
}

// Opens the dialog from the button, photographs it to File and cancels it.
void FotografaOpzioni(TFMain& W, const fs::path& File, const std::string& Lingua, std::function<void()> Poi) {
    auto* T = new QTimer(&W);
    T->setInterval(100);
    auto Attese = std::make_shared<int>(0);
    QObject::connect(T, &QTimer::timeout, &W, [T, Attese, File, Lingua, Poi] {
        auto* D = dynamic_cast<TFOptionsForm*>(QApplication::activeModalWidget());
        // A few ticks on screen first, so the window manager-less server has painted it.
        if ((!D || ++*Attese < 8) && *Attese < 100) return;
        T->stop();
        T->deleteLater();
        Verifica(D != nullptr, "the Options button opens the dialog (" + Lingua + ")");
        if (!D) return;
        const QRect Area = D->screen()->availableGeometry();
        Verifica(Area.contains(D->frameGeometry()), "the dialog lies inside the work area (" + Lingua + ")");
        Verifica(FuoriPosto(*D).empty(), "every caption fits its box (" + Lingua + "):" + FuoriPosto(*D));
        Verifica(Schermata(File), "screenshot " + File.filename().string());
        D->btnCancel->click();
        QTimer::singleShot(200, Poi);
    });
    T->start();
    W.btnOptions->click();
}

} // namespace

int main(int argc, char** argv) {
    if (!test::xvfb::UsaDisplayDiProva()) return 77;
    const fs::path Artefatti = test::xvfb::CartellaArtefatti(argc, argv);
    test::TempDir Casa;
    test::xvfb::UsaCasa(Casa, std::string("[General]\nLanguage=it\n"));

    const int Codice = EseguiProgramma(argc, argv, [&](TFMain& W) {
        QTimer::singleShot(500, &W, [&W, &Artefatti] {
            FotografaOpzioni(W, Artefatti / "options_dialog_it.png", "Italian", [&W, &Artefatti] {
                W.cbLanguage->setCurrentIndex(2);
                QApplication::processEvents();
                FotografaOpzioni(W, Artefatti / "options_dialog_en.png", "English", [&W] { W.close(); });
            });
        });
    });
    Verifica(Codice == 0, "the program ends normally");
    return test::xvfb::Falliti == 0 ? 0 : 1;
}
