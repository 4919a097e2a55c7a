// The lyrics windows with two monitors: placement on the chosen monitor and
// full screen on the monitor the window is on. Qt's offscreen platform gets
// a screen file with monitor A (800 x 600) left of monitor B (1024 x 768).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "app/kiv_player_textdisplay.h"

namespace kiv {

// gtest finds this overload through the namespace of its argument, so it stays outside the unnamed
// one. Failed comparisons then show the four edges.
inline void PrintTo(const TRett& R, std::ostream* O) {
    *O << "{" << R.Left << ", " << R.Top << ", " << R.Right << ", " << R.Bottom << "}";
}

namespace {

TRett Geo(const QWidget& W) { return RettDaDimensioni(W.x(), W.y(), W.width(), W.height()); }

TRett Area(int Indice) {
    const QRect R = QGuiApplication::screens().at(Indice)->availableGeometry();
    return RettDaDimensioni(R.x(), R.y(), R.width(), R.height());
}

// The event is delivered directly and handled before sendEvent returns. processEvents then lets
// the change of window state take effect.
void DoppioClic(QWidget* W) {
    const QPoint P(50, 50);
    QMouseEvent E(QEvent::MouseButtonDblClick, QPointF(P), QPointF(W->mapToGlobal(P)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(W, &E);
    QApplication::processEvents();
}

TEST(TwoScreens, TheScreenFileGivesTwoMonitors) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    EXPECT_EQ(QGuiApplication::screens().at(1)->geometry(), QRect(800, 0, 1024, 768));
}

TEST(TwoScreens, WindowsGoOnTheChosenMonitorAndTheCornerOfTheRightmostOne) {
    TTextDisplayForm Main, Mirror;
    Main.ConfiguraFinestra(false, "Testo");
    Mirror.ConfiguraFinestra(true, "Mirror");
    Main.PosizionaSuMonitor(1);
    EXPECT_EQ(Geo(Main), RettangoloSuMonitor(Area(1), false));
    EXPECT_EQ(Main.screen(), QGuiApplication::screens().at(1));
    // There is no monitor 5, so the window falls back to the first one.
    Main.PosizionaSuMonitor(5);
    EXPECT_EQ(Geo(Main), RettangoloSuMonitor(Area(0), false));
    EXPECT_EQ(Main.screen(), QGuiApplication::screens().at(0));

    Mirror.PosizionaSuMonitor(1);
    // A window configured as mirror goes to the corner of the chosen monitor, not to the rectangle
    // used for the main one.
    EXPECT_EQ(Geo(Mirror), RettangoloAngolo(Area(1)));
    Mirror.PosizionaSuMonitor(0);
    Mirror.PosizionaAngolo();
    // PosizionaAngolo ignores the earlier choice of monitor 0 and takes the rightmost. B ends at
    // 800 + 1024 = 1824, so the left edge is 1824 - 375 - 24 = 1425.
    EXPECT_EQ(Geo(Mirror), RettDaDimensioni(1824 - 375 - 24, 24, 375, 286));
    EXPECT_EQ(Mirror.screen(), QGuiApplication::screens().at(1));
}

TEST(TwoScreens, FullScreenOnTheSecondMonitorTakesThatMonitor) {
    TTextDisplayForm F;
    F.ConfiguraFinestra(false, "Testo");
    F.PosizionaSuMonitor(1);
    F.show();
    QApplication::processEvents();
    // Read only after the window is shown and events have run, so that it is the settled placement
    // the second double click must bring back.
    const TRett Prima = Geo(F);
    DoppioClic(&F);
    EXPECT_TRUE(F.isFullScreen());
    EXPECT_EQ(F.geometry(), QRect(800, 0, 1024, 768));
    DoppioClic(&F);
    EXPECT_FALSE(F.isFullScreen());
    EXPECT_EQ(Geo(F), Prima);
}

TEST(TwoScreens, AWindowMovedOntoTheSecondMonitorGoesFullScreenThere) {
    TTextDisplayForm F;
    F.ConfiguraFinestra(true, "Mirror");
    F.PosizionaSuMonitor(0);
    F.show();
    QApplication::processEvents();
    // Dragged by the mouse from monitor A to monitor B.
    const QPoint Da = F.mapToGlobal(QPoint(100, 100));
    QMouseEvent Press(QEvent::MouseButtonPress, QPointF(100, 100), QPointF(Da), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&F, &Press);
    // The local point stays at (100, 100) because the window follows the pointer. Only the global
    // point moves, 700 to the right and 100 down.
    QMouseEvent Move(QEvent::MouseMove, QPointF(100, 100), QPointF(Da + QPoint(700, 100)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&F, &Move);
    QMouseEvent Release(QEvent::MouseButtonRelease, QPointF(100, 100), QPointF(Da + QPoint(700, 100)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&F, &Release);
    QApplication::processEvents();
    // B starts at x = 800. Unless the centre lies beyond it, the full screen check below would not
    // be testing a moved window.
    ASSERT_GT(F.geometry().center().x(), 800);
    DoppioClic(&F);
    EXPECT_EQ(F.geometry(), QRect(800, 0, 1024, 768));
    EXPECT_EQ(F.screen(), QGuiApplication::screens().at(1));
}

} // namespace
} // namespace kiv

int main(int argc, char** argv) {
    // The screen file must be in place before the application starts.
    namespace fs = std::filesystem;
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // holds the real folder name.
    std::string Modello = (fs::temp_directory_path() / "kiv_two_screens_XXXXXX").string();
    if (!mkdtemp(Modello.data())) return 2;
    const fs::path File = fs::path(Modello) / "screens.json";
    {
        // The inner block closes the stream, so the whole file is on disk before Qt reads it.
        std::ofstream O(File);
        O << R"({"screens": [)"
             R"({"name": "A", "x": 0, "y": 0, "width": 800, "height": 600, "physicalWidth": 200, "physicalHeight": 150},)"
             R"({"name": "B", "x": 800, "y": 0, "width": 1024, "height": 768, "physicalWidth": 260, "physicalHeight": 195})"
             R"(]})";
    }
    const std::string Piattaforma = "offscreen:configfile=" + File.string();
    // The last argument overwrites a platform already set in the environment, which could lack the
    // two monitors.
    setenv("QT_QPA_PLATFORM", Piattaforma.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int Esito = 0;
    {
        // The application is destroyed at the end of this block, before its screen file is
        // removed.
        QApplication App(argc, argv);
        Esito = RUN_ALL_TESTS();
    }
    std::error_code Ec;
    // With an error code this call does not throw on a failed removal, and the test result is
    // returned unchanged.
    fs::remove_all(Modello, Ec);
    return Esito;
}
