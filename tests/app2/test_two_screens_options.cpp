// The options dialog opens inside the work area of its owner's monitor, also
// on a monitor smaller than the dialog's design.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "app/kiv_player_options.h"

namespace kiv {
namespace {

TEST(TwoScreensOptions, TheDialogFitsTheWorkAreaOfItsOwnersMonitor) {
    for (int Indice : {0, 1}) {
        QScreen* Schermo = QGuiApplication::screens().at(Indice);
        const QRect Area = Schermo->availableGeometry();
        QWidget Owner;
        Owner.setGeometry(Area.left() + 50, Area.top() + 40, 300, 200);
        Owner.show();
        ASSERT_EQ(Owner.screen(), Schermo);
        TFOptionsForm D(&Owner);
        D.show();
        QGuiApplication::processEvents();
        SCOPED_TRACE(Indice);
        EXPECT_TRUE(Area.contains(D.frameGeometry())) << "the whole dialog is on screen";
        EXPECT_EQ(D.screen(), Schermo);
        // Both monitors are smaller than the design (1120 x 728): the dialog
        // takes the whole width, and the scroll area reaches the buttons.
        EXPECT_EQ(D.frameGeometry().width(), Area.width());
        EXPECT_LE(D.frameGeometry().height(), Area.height());
        D.reject();
    }
}

} // namespace
} // namespace kiv
