// The main window's look on Qt's offscreen platform: captions that fit their
// texts in both languages, the playlist header that clears its buttons, and
// a search placeholder that can be read on its field.
#include "app/kiv_player_main.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "model/kiv_player_i18n.h"
#include "tests/app/kiv_test_qt.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

// WCAG relative luminance and contrast ratio (1 to 21).
double Luminanza(const QColor& C) {
    // Undoes the display gamma for one channel in the range 0 to 1, with a straight line near
    // black and a power curve above it.
    const auto Lineare = [](double V) { return V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so white gives 1 and black gives 0.
    return 0.2126 * Lineare(C.redF()) + 0.7152 * Lineare(C.greenF()) + 0.0722 * Lineare(C.blueF());
}
double Contrasto(const QColor& A, const QColor& B) {
    const double La = Luminanza(A), Lb = Luminanza(B);
    // The lighter colour always goes on top, so the argument order does not matter. White against
    // black gives 1.05 / 0.05 = 21, and two equal colours give 1. Alpha is ignored, so translucent
    // colours go through Sopra first.
    return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
}
// A colour with alpha as it shows over an opaque background.
QColor Sopra(const QColor& C, const QColor& Sfondo) {
    // Mixes each channel by alpha: black at 0.5 over white gives 0.5, a mid grey. The result is
    // opaque because no alpha is passed on.
    const double A = C.alphaF();
    return QColor::fromRgbF(static_cast<float>(C.redF() * A + Sfondo.redF() * (1 - A)),
                            static_cast<float>(C.greenF() * A + Sfondo.greenF() * (1 - A)),
                            static_cast<float>(C.blueF() * A + Sfondo.blueF() * (1 - A)));
}

// The tests build their windows as locals, so each window is gone before TearDown resets the
// language and before the temporary config folder is removed.
struct MainLayout : ::testing::Test {
    test::TempDir Dir;
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};

    void SetUp() override {
        test::AssicuraApp();
        SalvaImpostazioneLingua("it");
    }
    void TearDown() override { ImpostaLingua(0); }
};

TEST_F(MainLayout, CaptionsFitTheirTextsAndThePlaylistHeaderClearsItsButtonsInBothLanguages) {
    TFMain W;
    W.show();
    QApplication::processEvents();
    // Measured once, after the window is shown and laid out, and used as the reference for both
    // languages: the caption may grow only to the left.
    const int DestraDurata = W.lblDuration->geometry().right();
    const QPushButton* Pulsanti[] = {W.btnNewPlaylist, W.btnOpenPlaylist, W.btnSavePlaylist,
                                     W.btnRemoveFromPlaylist, W.btnAddToPlaylist};

    for (const int Voce : {1, 2}) {  // Italiano, English
        W.cbLanguage->setCurrentIndex(Voce);
        QApplication::processEvents();
        const std::string Lingua = Voce == 1 ? "it" : "en";
        // Stops here if the switch failed; otherwise the measurements below would be made, and
        // reported, for the wrong language.
        ASSERT_EQ(LeggiImpostazioneLingua(), Lingua);

        // The captions the program writes while a song plays, the longest first.
        const std::string Durate[] = {Traduci("Durata ") + "123:45", Traduci("Durata ") + "00:07",
                                      Traduci("Durata --:--")};
        for (const std::string& D : Durate) {
            // The new text changes the label's size only when the layout runs, so events are
            // processed before anything is measured.
            W.lblDuration->setText(QString::fromStdString(D));
            QApplication::processEvents();
            EXPECT_GE(W.lblDuration->width(), W.lblDuration->fontMetrics().horizontalAdvance(W.lblDuration->text()))
                << Lingua << " " << D;
            EXPECT_EQ(W.lblDuration->geometry().right(), DestraDurata) << Lingua << " " << D;
        }

        for (const QLabel* L : W.findChildren<QLabel*>()) {
            // Hidden labels may have no real geometry, and a wrapped text may rightly be wider
            // than its label when measured as a single line.
            if (!L->isVisible() || L->wordWrap() || L->text().isEmpty()) continue;
            // contentsRect leaves out frame and margins, so this is the room the text really has.
            EXPECT_GE(L->contentsRect().width(), L->fontMetrics().horizontalAdvance(L->text()))
                << Lingua << " " << L->objectName().toStdString() << " \"" << L->text().toStdString() << "\"";
        }

        for (const std::string& Sottotitolo : {Traduci("Organizza i brani della tua sessione"),
                                               Traduci("Ascolto al volo · brani non salvati in playlist"),
                                               Traduci("Nuova playlist · modifiche non salvate")}) {
            // Each subtitle is tried in turn because their lengths differ, and a longer one could
            // reach the buttons where a shorter one stays clear.
            W.lblPlaylistSubtitle->setText(QString::fromStdString(Sottotitolo));
            QApplication::processEvents();
            for (const QPushButton* B : Pulsanti) {
                // geometry() is relative to the parent widget, so these comparisons mean something
                // only while the labels, buttons and search field share one parent.
                EXPECT_FALSE(W.lblPlaylistSubtitle->geometry().intersects(B->geometry()))
                    << Lingua << " \"" << Sottotitolo << "\" runs under " << B->objectName().toStdString();
                EXPECT_FALSE(W.lblPlaylistTitle->geometry().intersects(B->geometry()))
                    << Lingua << " " << B->objectName().toStdString();
            }
            EXPECT_LE(W.lblPlaylistSubtitle->geometry().bottom(), W.edSearchPl->geometry().top()) << Lingua;
        }
    }
}

TEST_F(MainLayout, SearchPlaceholderStandsOutFromItsField) {
    TFMain W;
    const QPalette P = W.edSearchPl->palette();
    const QColor Sfondo = P.color(QPalette::Base);
    // The placeholder colour may be translucent, so it is blended over the field first. Measuring
    // the raw colour would give a contrast the user never sees.
    const QColor Segnaposto = Sopra(P.color(QPalette::PlaceholderText), Sfondo);
    EXPECT_FALSE(W.edSearchPl->placeholderText().isEmpty());
    // 4.5 is the ratio asked of body text; the typed text stays brighter still.
    EXPECT_GE(Contrasto(Segnaposto, Sfondo), 4.5) << Segnaposto.name().toStdString();
    // Strictly greater, so a placeholder as strong as the typed text fails: the two must stay
    // distinguishable.
    EXPECT_GT(Contrasto(P.color(QPalette::Text), Sfondo), Contrasto(Segnaposto, Sfondo));
}

} // namespace
} // namespace kiv
