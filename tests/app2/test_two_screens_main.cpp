// The main window with two monitors: the second-monitor lyrics window opens
// there on Play, the main window moves to its own monitor's corner, and the
// button for the second monitor shows.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "app/kiv_player_main.h"
#include "app/kiv_player_textdisplay.h"
#include "model/kiv_player_i18n.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

struct TwoScreensMain : ::testing::Test {
    test::TempDir Dir;
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    void SetUp() override { SalvaImpostazioneLingua("it"); }
};

TEST_F(TwoScreensMain, PlayOpensTheLyricsWindowOnTheSecondMonitorAndMovesTheMainWindowToItsCorner) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    TFMain W;
    W.move(40, 30);
    W.show();
    EXPECT_TRUE(W.btnMirrorMain->isVisible());
    EXPECT_EQ(W.SecondMonitorIndex(), 1);
    ASSERT_TRUE(W.MirrorWindow->IsIncorporata());

    W.PlaceLyricsWindows();
    ASSERT_TRUE(W.LyricsWindow->isVisible());
    EXPECT_EQ(W.LyricsWindow->screen(), QGuiApplication::screens().at(1));
    EXPECT_FALSE(W.MirrorWindow->isVisible()) << "with a second monitor the mirror waits for its button";
    const QRect WA = QGuiApplication::screens().at(0)->availableGeometry();
    EXPECT_EQ(W.frameGeometry().top(), WA.top() + 8);
    EXPECT_EQ(W.frameGeometry().left(), std::max(WA.left(), WA.right() + 1 - W.frameGeometry().width() - 8));

    // A lyrics window the user placed stays where it is.
    W.LyricsWindow->move(W.LyricsWindow->x() + 30, W.LyricsWindow->y());
    const QPoint Posto = W.LyricsWindow->pos();
    W.PlaceLyricsWindows();
    EXPECT_EQ(W.LyricsWindow->pos(), Posto);

    // Its button hides and shows it again on the second monitor.
    W.btnMirrorMainClick();
    EXPECT_FALSE(W.LyricsWindow->isVisible());
    W.btnMirrorMainClick();
    EXPECT_TRUE(W.LyricsWindow->isVisible());
    EXPECT_EQ(W.LyricsWindow->screen(), QGuiApplication::screens().at(1));

    // The mirror button shows and hides the docked mirror.
    W.btnMirrorClick();
    EXPECT_TRUE(W.MirrorWindow->isVisible());
    W.btnMirrorClick();
    EXPECT_FALSE(W.MirrorWindow->isVisible());
}

TEST_F(TwoScreensMain, TheMainWindowOpensCentredOnItsMonitor) {
    QScreen* B = QGuiApplication::screens().at(1);
    TFMain W;
    W.move(B->geometry().left() + 100, 0);  // it opens on the second monitor
    W.show();
    ASSERT_EQ(W.screen(), B);
    const QRect Area = B->availableGeometry();
    const QRect F = W.frameGeometry();
    EXPECT_EQ(F.left() - Area.left(), (Area.width() - F.width()) / 2);
    EXPECT_EQ(F.top() - Area.top(), (Area.height() - F.height()) / 2);
}

TEST_F(TwoScreensMain, AMaximisedMainWindowIsNotMovedByPlay) {
    TFMain W;
    W.showMaximized();
    QGuiApplication::processEvents();
    ASSERT_TRUE(W.windowState() & Qt::WindowMaximized);
    const QRect Prima = W.frameGeometry();
    W.PlaceLyricsWindows();
    QGuiApplication::processEvents();
    EXPECT_EQ(W.frameGeometry(), Prima);
    EXPECT_TRUE(W.LyricsWindow->isVisible());
}

} // namespace
} // namespace kiv
