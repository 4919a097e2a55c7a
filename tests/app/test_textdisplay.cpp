// The lyrics and video window: border and drag arithmetic, placement on a
// work area, the display font size, the letterboxed picture, and the window
// itself on Qt's offscreen platform (mouse routing, docking, full screen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>

#include <filesystem>
#include <ostream>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_karaoke.h"
#include "app/kiv_player_textdisplay.h"
#include "platform/kiv_player_sistema.h"
#include "tests/app/kiv_test_qt.h"

namespace kiv {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not search unnamed namespaces,
// so it stands in kiv, outside the block below. Failed comparisons then print the four edges
// instead of raw bytes.
inline void PrintTo(const TRett& R, std::ostream* O) {
    *O << "{" << R.Left << ", " << R.Top << ", " << R.Right << ", " << R.Bottom << "}";
}

namespace {

// Relative to the screen for a window and to the parent for a docked form or a child. x() and y()
// would count a native frame, but these windows have none, so they match the client area.
TRett Geo(const QWidget& W) { return RettDaDimensioni(W.x(), W.y(), W.width(), W.height()); }

TEST(TextDisplayGeometry, EdgesWithinNinePixelsGiveBorderCodes) {
    struct Caso {
        int X, Y, Codice;
    };
    // The border is 9 pixels deep on each side of the 400 by 200 window: x = 8 is still left and 9
    // is not, x = 391 (400 - 9) is right and 390 is not. A corner carries both codes, combined bit
    // by bit.
    const Caso Casi[] = {
        {0, 0, bdSinistro | bdAlto}, {8, 8, bdSinistro | bdAlto}, {9, 9, 0},     {200, 100, 0},
        {391, 191, bdDestro | bdBasso}, {390, 190, 0}, {391, 50, bdDestro},      {399, 0, bdDestro | bdAlto},
        {0, 199, bdSinistro | bdBasso}, {100, 191, bdBasso},
    };
    for (const Caso& K : Casi) EXPECT_EQ(CodiceBordo(K.X, K.Y, 400, 200), K.Codice) << K.X << "," << K.Y;
}

TEST(TextDisplayGeometry, DraggingMovesOrResizesKeepingTheMinimum) {
    // 400 wide and 300 high. Right and Bottom are exclusive, so Right - Left is the width.
    const TRett Inizio{100, 100, 500, 400};
    struct Caso {
        int Modo, DX, DY;
        TRett Esito;
    };
    // A resize mode is KDragRidimensiona plus the border bits. Only the edges named by those bits
    // follow the pointer, and the delta on the other axis is ignored: the left edge with DY = 70
    // leaves Top and Bottom alone.
    const Caso Casi[] = {
        {KDragSposta, 30, -40, {130, 60, 530, 360}},
        {KDragRidimensiona + bdSinistro, 1000, 0, {240, 100, 500, 400}},   // stops at 260 wide
        {KDragRidimensiona + bdSinistro, -50, 70, {50, 100, 500, 400}},
        {KDragRidimensiona + bdDestro, -1000, 0, {100, 100, 360, 400}},
        {KDragRidimensiona + bdAlto, 0, 1000, {100, 270, 500, 400}},       // 130 high
        {KDragRidimensiona + bdBasso, 0, 25, {100, 100, 500, 425}},
        {KDragRidimensiona + (bdSinistro | bdAlto), 20, 30, {120, 130, 500, 400}},
        {KDragNessuno, 20, 30, Inizio},
    };
    // The two zeros are the caller's minimum size. The built-in floor of 260 by 130 still holds
    // with them: a left edge pushed by 1000 stops at 500 - 260 = 240.
    for (const Caso& K : Casi)
        EXPECT_EQ(RettangoloTrascinato(K.Modo, Inizio, K.DX, K.DY, 0, 0), K.Esito) << K.Modo;
    // The window's own minimum applies on top, still from the opposite edge.
    EXPECT_EQ(RettangoloTrascinato(KDragRidimensiona + bdSinistro, Inizio, 1000, 0, 360, 180),
              (TRett{140, 100, 500, 400}));
    // 400 - 180 = 220. With no minimum from the caller the same drag runs on to 270.
    EXPECT_EQ(RettangoloTrascinato(KDragRidimensiona + bdAlto, Inizio, 0, 1000, 360, 180),
              (TRett{100, 220, 500, 400}));
}

TEST(TextDisplayGeometry, DisplayFontFollowsTheHeightWithinEachWindowsRange) {
    struct Caso {
        int Altezza;
        bool Mirror;
        int Punti;
    };
    // Between its limits the size is roughly a ninth of the height: 180 gives 20, 256 gives 28. At
    // 500 the main window reaches 56 while the mirror is already capped at 38. At 90 both rest on
    // their floors, 14 and 13.
    const Caso Casi[] = {{500, false, 56}, {500, true, 38}, {90, false, 14}, {90, true, 13},
                         {1000, false, 64}, {180, true, 20}, {256, true, 28}};
    for (const Caso& K : Casi) EXPECT_EQ(DimensioneFontDisplay(K.Altezza, K.Mirror), K.Punti) << K.Altezza;
}

// Arguments are the area's width and height, then the picture's. A 1600 by 900 picture in a 400
// square becomes 400 * 900 / 1600 = 225 high, and the offset (400 - 225) / 2 = 87.5 is cut to 87.
// One zero dimension is enough for an empty result. In the last case 40000 * 60000 no longer fits
// a signed 32-bit integer.
TEST(TextDisplayGeometry, PicturesAreLetterboxedOrPillarboxedAndEmptyOnesDrawNothing) {
    EXPECT_EQ(RettangoloLetterbox(400, 400, 1600, 900), RettDaDimensioni(0, 87, 400, 225));
    EXPECT_EQ(RettangoloLetterbox(400, 400, 900, 1600), RettDaDimensioni(87, 0, 225, 400));
    EXPECT_EQ(RettangoloLetterbox(320, 240, 640, 480), RettDaDimensioni(0, 0, 320, 240));
    EXPECT_EQ(RettangoloLetterbox(400, 400, 0, 0), TRett{});
    EXPECT_EQ(RettangoloLetterbox(400, 400, 10, 0), TRett{});
    // Large pictures do not overflow the arithmetic.
    EXPECT_EQ(RettangoloLetterbox(40000, 40000, 80000, 60000), RettDaDimensioni(0, 5000, 40000, 30000));
}

TEST(TextDisplayGeometry, PlacementOnTheWorkAreas) {
    const TRett A{0, 0, 800, 570};
    const TRett B{800, 0, 1824, 738};
    // The right edge decides, not the order in the list: 1824 beats 800 wherever B stands. An
    // empty list gives -1, which callers must not use as an index.
    EXPECT_EQ(MonitorPiuADestra({A, B}), 1);
    EXPECT_EQ(MonitorPiuADestra({B, A}), 0);
    EXPECT_EQ(MonitorPiuADestra({A, TRett{-1024, 0, 800, 700}}), 0);  // equal right edges: the first
    EXPECT_EQ(MonitorPiuADestra({}), -1);

    // The corner window is 375 by 286 and keeps 24 pixels from the top and right edges: 1824 - 24
    // - 375 = 1425.
    EXPECT_EQ(RettangoloAngolo(B), RettDaDimensioni(1425, 24, 375, 286));
    // The size shrinks to a small work area but the right margin stays, so the left edge lands at
    // 300 - 24 - 300 = -24.
    EXPECT_EQ(RettangoloAngolo(TRett{0, 0, 300, 200}), RettDaDimensioni(-24, 24, 300, 200));
    // The main window is centred at 750 by 573, with the height cut to the 570 available here. On
    // B the left edge is 800 + (1024 - 750) / 2 = 937.
    EXPECT_EQ(RettangoloSuMonitor(A, false), RettDaDimensioni(25, 0, 750, 570));
    EXPECT_EQ(RettangoloSuMonitor(B, false), RettDaDimensioni(937, 82, 750, 573));
    EXPECT_EQ(RettangoloSuMonitor(B, true), RettangoloAngolo(B));

    // An index outside 0 to count - 1 falls back to the first monitor, so a stored choice still
    // works after a screen is unplugged.
    EXPECT_EQ(IndiceMonitorValido(5, 2), 0);
    EXPECT_EQ(IndiceMonitorValido(-1, 2), 0);
    EXPECT_EQ(IndiceMonitorValido(1, 2), 1);
}

// Sends one synthetic event straight to the widget, bypassing the window system. sendEvent is
// synchronous, so the effects can be checked on the next line.
void Mouse(QWidget* W, QEvent::Type Tipo, QPoint Locale, Qt::MouseButton Tasto = Qt::LeftButton) {
    // The global point is taken from where the widget stands now. A drag moves the window, so a
    // second move in the same drag would be mapped from the new position.
    const QPoint Globale = W->mapToGlobal(Locale);
    // A move reports no button held. A drag therefore has to continue from the mode the form
    // stored at the press, not from the button state of the move.
    const Qt::MouseButtons Premuti = Tipo == QEvent::MouseButtonRelease || Tipo == QEvent::MouseMove
                                         ? Qt::MouseButtons() : Qt::MouseButtons(Tasto);
    QMouseEvent E(Tipo, QPointF(Locale), QPointF(Globale), Tipo == QEvent::MouseMove ? Qt::NoButton : Tasto,
                  Premuti, Qt::NoModifier);
    QApplication::sendEvent(W, &E);
}

class TextDisplayWindow : public ::testing::Test {
protected:
    // Widgets can be built only once a QApplication exists, so this runs before the test bodies
    // create their forms.
    void SetUp() override { test::AssicuraApp(); }
    // A floating window shown at a known place.
    void Apri(TTextDisplayForm& F, bool Mirror) {
        F.ConfiguraFinestra(Mirror, "Testo");
        // The mouse tests compute their points and expected rectangles from this place and size:
        // right edge at 500, bottom at 400.
        F.setGeometry(100, 100, 400, 300);
        F.show();
        // Delivers the pending show and layout events, so that a test starts from a settled
        // window.
        QApplication::processEvents();
    }
};

TEST_F(TextDisplayWindow, SetUpMakesABorderlessWindowWithItsTwoControls) {
    TTextDisplayForm F;
    // Text before the set-up goes nowhere.
    F.ShowText("ab");
    F.ShowVideo(nullptr);
    F.ConfiguraFinestra(true, "kiv-player · Mirror");
    EXPECT_TRUE(F.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(F.isWindow());
    EXPECT_EQ(F.windowTitle(), QString::fromUtf8("kiv-player · Mirror"));
    EXPECT_EQ(F.minimumWidth(), 260);
    EXPECT_EQ(F.minimumHeight(), 180);
    ASSERT_NE(F.KaraokeDisplay, nullptr);
    ASSERT_NE(F.VideoDisplay, nullptr);
    EXPECT_TRUE(F.lblText->isHidden());
    EXPECT_TRUE(F.VideoDisplay->isHidden());
    // The lyrics keep a margin of 16 pixels on each side, wider than the 9-pixel border, so the
    // resize zone of the window stays uncovered.
    EXPECT_EQ(Geo(*F.KaraokeDisplay), RettDaDimensioni(16, 16, F.width() - 32, F.height() - 32));
    // The button is made by docking, so a floating window has none and code must check the
    // pointer.
    EXPECT_EQ(F.CloseButton, nullptr);

    // A second set-up must reuse the control. Replacing it would leave pointers like K dangling
    // and lose the text on show.
    TKaraokeDisplay* K = F.KaraokeDisplay;
    F.ConfiguraFinestra(true, "Altro");
    EXPECT_EQ(F.KaraokeDisplay, K);

    F.ShowKaraoke("a\nb\nc", 2, 1, true);
    EXPECT_EQ(K->GetText(), "a\nb\nc");
    EXPECT_TRUE(K->IsRoll());
    // The label stays hidden but receives the same text as the control.
    EXPECT_EQ(F.lblText->text(), QStringLiteral("a\nb\nc"));
    // Plain text has to clear what the karaoke call left behind: rolling goes off and the
    // highlight start returns to -1, meaning no highlight.
    F.ShowText("xy");
    EXPECT_FALSE(K->IsRoll());
    EXPECT_EQ(K->GetHighlightStart(), -1);
    F.ShowFourLines("1\n2");
    EXPECT_TRUE(K->IsFourLines());
    F.SetDimmed(true);
    EXPECT_TRUE(K->IsDimmed());
    F.SetFitText("abc");
    EXPECT_EQ(K->GetFitText(), "abc");
    F.SetAnimation(false);
    EXPECT_FALSE(K->IsAnimationAllowed());
}

TEST_F(TextDisplayWindow, FontFollowsTheClientHeightOnEveryResize) {
    TTextDisplayForm Main, Mirror;
    Main.ConfiguraFinestra(false, "Testo");
    Mirror.ConfiguraFinestra(true, "Mirror");
    Main.show();
    Mirror.show();
    // The same height for both, so that the different sizes come only from the mirror's lower cap.
    Main.resize(800, 500);
    Mirror.resize(800, 500);
    QApplication::processEvents();
    EXPECT_EQ(Main.KaraokeDisplay->font().pointSize(), 56);
    EXPECT_EQ(Mirror.KaraokeDisplay->font().pointSize(), 38);
    EXPECT_EQ(Main.lblText->font().pointSize(), 56);
    EXPECT_EQ(Main.KaraokeDisplay->palette().color(QPalette::Window), QColor(0x10, 0x15, 0x2C));
    EXPECT_EQ(Main.KaraokeDisplay->palette().color(QPalette::WindowText), QColor(0xF5, 0xF4, 0xE5));
    // Impact when the system has it, else the font shipped beside the program.
    const std::string Privata = CaricaFontIncluso();
    // Asked after the shipped font is loaded, so the list already includes it. That does not
    // disturb the check, which looks for Impact alone.
    const bool Impact = QFontDatabase::families().contains(QStringLiteral("Impact"));
    // With neither Impact nor a loadable shipped font, the control still asks for Impact by name
    // and Qt substitutes what it has.
    EXPECT_EQ(Main.KaraokeDisplay->font().family(),
              Impact || Privata.empty() ? QStringLiteral("Impact") : QString::fromStdString(Privata));
    if (Impact) {
        // Impact must not be made bold on top of its own weight. The shipped face is the opposite
        // case and must resolve to bold.
        EXPECT_FALSE(Main.lblText->font().bold());
    }

    // The size is worked out again from the current height, so shrinking brings it down as well:
    // 200 pixels give 22 points.
    Main.resize(800, 200);
    QApplication::processEvents();
    EXPECT_EQ(Main.KaraokeDisplay->font().pointSize(), 22);
}

// The face a font really resolves to, against the face of a font file.
::testing::AssertionResult FacciaDelFile(const QFont& F, const std::filesystem::path& File) {
    // A QFont holds only what was asked for. QRawFont gives the physical face that Qt matched,
    // which is what reaches the screen.
    const QRawFont Usato = QRawFont::fromFont(F);
    // Loaded at the same pixel size, since the glyph advances compared below scale with it.
    const QRawFont Atteso(QString::fromStdString(File.string()), Usato.pixelSize());
    if (!Usato.isValid() || !Atteso.isValid()) return ::testing::AssertionFailure() << "no face";
    const QString Prova = QStringLiteral("Canta con noi stasera");
    const auto Avanzamenti = [&](const QRawFont& R) {
        return R.advancesForGlyphIndexes(R.glyphIndexesForString(Prova));
    };
    // Names alone could agree while another width or a synthetic bold is drawn. Comparing the
    // advances of a sample sentence catches that.
    if (Usato.familyName() != Atteso.familyName() || Usato.styleName() != Atteso.styleName() ||
        Usato.weight() != Atteso.weight() || Avanzamenti(Usato) != Avanzamenti(Atteso))
        return ::testing::AssertionFailure() << "resolves to " << Usato.familyName().toStdString() << " "
                                             << Usato.styleName().toStdString() << ", the file is "
                                             << Atteso.familyName().toStdString() << " "
                                             << Atteso.styleName().toStdString();
    return ::testing::AssertionSuccess();
}

TEST_F(TextDisplayWindow, LyricsShowTheShippedBoldCondensedFace) {
    // An installed Impact takes precedence over the shipped font, so there would be nothing to
    // compare with the file.
    if (QFontDatabase::families().contains(QStringLiteral("Impact"))) GTEST_SKIP() << "the system has Impact";
    const std::filesystem::path Font = CartellaProgramma() / NomeFontIncluso;
    ASSERT_TRUE(std::filesystem::is_regular_file(Font));
    // Checks the reference itself first: if the file held another style, the comparisons below
    // could pass on the wrong face. The 20 is only a pixel size to load it at.
    ASSERT_EQ(QRawFont(QString::fromStdString(Font.string()), 20).styleName(), QStringLiteral("Condensed Bold"));
    for (const bool Mirror : {false, true}) {
        TTextDisplayForm F;
        F.ConfiguraFinestra(Mirror, "Testo");
        F.resize(700, 400);
        QApplication::processEvents();
        // The control paints at sizes of its own, from a copy of its font.
        QFont Dipinto = F.KaraokeDisplay->font();
        // A changed size makes Qt match the font again, and the request must still lead to the
        // condensed bold face.
        Dipinto.setPointSize(F.KaraokeDisplay->font().pointSize() + 7);
        EXPECT_TRUE(FacciaDelFile(F.KaraokeDisplay->font(), Font)) << Mirror;
        EXPECT_TRUE(FacciaDelFile(Dipinto, Font)) << Mirror;
        EXPECT_TRUE(FacciaDelFile(F.lblText->font(), Font)) << Mirror;
        // QFontInfo reports the matched font, so this fails if bold was requested but not
        // obtained.
        EXPECT_TRUE(QFontInfo(F.KaraokeDisplay->font()).bold()) << Mirror;
    }
}

TEST_F(TextDisplayWindow, DraggingTheWindowOrAChildMovesIt) {
    TTextDisplayForm F;
    Apri(F, true);
    Mouse(&F, QEvent::MouseButtonPress, QPoint(200, 150));
    EXPECT_EQ(F.GetDragMode(), KDragSposta);
    // From (200, 150) to (230, 130) is +30 and -20, so the window goes from (100, 100) to (130,
    // 80) with its size unchanged.
    Mouse(&F, QEvent::MouseMove, QPoint(230, 130));
    EXPECT_EQ(Geo(F), RettDaDimensioni(130, 80, 400, 300));
    Mouse(&F, QEvent::MouseButtonRelease, QPoint(230, 130));
    EXPECT_EQ(F.GetDragMode(), KDragNessuno);

    // A press on the karaoke control counts at the window's coordinates:
    // its own top-left corner is inside the window, not on its border.
    Mouse(F.KaraokeDisplay, QEvent::MouseButtonPress, QPoint(0, 0));
    // The control starts at (16, 16) in the window, past the 9-pixel border. Read in its own
    // coordinates, (0, 0) would wrongly start a corner resize.
    EXPECT_EQ(F.GetDragMode(), KDragSposta);
    Mouse(F.KaraokeDisplay, QEvent::MouseButtonRelease, QPoint(0, 0));
}

TEST_F(TextDisplayWindow, ResizingAtTheBordersStopsAtTheMinimumWidth) {
    TTextDisplayForm F;
    Apri(F, true);
    // Within 9 pixels of the top-left corner: both edges.
    Mouse(&F, QEvent::MouseButtonPress, QPoint(4, 4));
    EXPECT_EQ(F.GetDragMode(), KDragRidimensiona + (bdSinistro | bdAlto));
    // The delta is +10 and +20. Left and top follow it to 110 and 120 while right and bottom stay
    // at 500 and 400, leaving 390 by 280.
    Mouse(&F, QEvent::MouseMove, QPoint(14, 24));
    EXPECT_EQ(Geo(F), RettDaDimensioni(110, 120, 390, 280));
    Mouse(&F, QEvent::MouseButtonRelease, QPoint(14, 24));

    // The left edge dragged far right: 260 wide, the right edge stays.
    Mouse(&F, QEvent::MouseButtonPress, QPoint(2, 100));
    // Starts from the rectangle the first drag left. The right edge is still 500, so the left one
    // stops at 500 - 260 = 240.
    Mouse(&F, QEvent::MouseMove, QPoint(1000, 100));
    EXPECT_EQ(Geo(F), RettDaDimensioni(240, 120, 260, 280));
    Mouse(&F, QEvent::MouseButtonRelease, QPoint(1000, 100));
}

TEST_F(TextDisplayWindow, ThePointerShowsTheBorderUnderIt) {
    TTextDisplayForm F;
    Apri(F, true);
    struct Caso {
        QPoint P;
        Qt::CursorShape Forma;
    };
    // On a 400 by 300 window the far borders begin at x = 391 and y = 291. Opposite corners share
    // a diagonal: top-left with bottom-right, top-right with bottom-left.
    const Caso Casi[] = {{{2, 100}, Qt::SizeHorCursor},   {{396, 100}, Qt::SizeHorCursor},
                         {{200, 3}, Qt::SizeVerCursor},   {{200, 296}, Qt::SizeVerCursor},
                         {{3, 3}, Qt::SizeFDiagCursor},   {{396, 296}, Qt::SizeFDiagCursor},
                         {{396, 3}, Qt::SizeBDiagCursor}, {{3, 296}, Qt::SizeBDiagCursor},
                         {{200, 150}, Qt::ArrowCursor}};
    for (const Caso& K : Casi) {
        // No press comes first, so these moves only hover and the geometry stays as it was.
        Mouse(&F, QEvent::MouseMove, K.P);
        EXPECT_EQ(F.cursor().shape(), K.Forma) << K.P.x() << "," << K.P.y();
        // The children cover most of the window, so they have to show the same shape or the
        // pointer would be wrong over them.
        EXPECT_EQ(F.KaraokeDisplay->cursor().shape(), K.Forma);
        EXPECT_EQ(F.VideoDisplay->cursor().shape(), K.Forma);
    }
    // The picture covers the borders: a press on it resizes as well.
    QImage Img(16, 9, QImage::Format_RGB32);
    F.ShowVideo(&Img);
    Mouse(F.VideoDisplay, QEvent::MouseButtonPress, QPoint(2, 100));
    EXPECT_EQ(F.GetDragMode(), KDragRidimensiona + bdSinistro);
    Mouse(F.VideoDisplay, QEvent::MouseButtonRelease, QPoint(2, 100));

    // A full-screen window cannot be resized, so even a point on its left edge shows the plain
    // arrow.
    F.SchermoInteroDblClick();
    Mouse(&F, QEvent::MouseMove, QPoint(2, 100));
    EXPECT_EQ(F.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(TextDisplayWindow, RightButtonFullScreenAndDockedPressesStartNoDrag) {
    QWidget Pannello;  // before the window: it deletes the window docked in it
    TTextDisplayForm F;
    Apri(F, true);
    Mouse(&F, QEvent::MouseButtonPress, QPoint(200, 150), Qt::RightButton);
    EXPECT_EQ(F.GetDragMode(), KDragNessuno);

    F.SchermoInteroDblClick();
    ASSERT_TRUE(F.IsFullScreen());
    Mouse(&F, QEvent::MouseButtonPress, QPoint(200, 150));
    EXPECT_EQ(F.GetDragMode(), KDragNessuno);
    Mouse(&F, QEvent::MouseButtonRelease, QPoint(200, 150));

    Pannello.resize(600, 400);
    // Docked directly from full screen, without restoring the window first.
    F.IncorporaIn(&Pannello);
    Pannello.show();
    // Docking leaves the form hidden, so it must be shown again before it is pressed.
    F.show();
    QApplication::processEvents();
    Mouse(&F, QEvent::MouseButtonPress, QPoint(200, 150));
    EXPECT_EQ(F.GetDragMode(), KDragNessuno);
}

TEST_F(TextDisplayWindow, DoubleClickTogglesFullScreenAndRestoresTheBounds) {
    TTextDisplayForm F;
    Apri(F, false);
    const TRett Prima = Geo(F);
    // Goes through the child on the way in and the window itself on the way out, so both routes
    // are covered.
    Mouse(F.KaraokeDisplay, QEvent::MouseButtonDblClick, QPoint(50, 50));
    QApplication::processEvents();
    // The form's own flag and Qt's window state are separate and must agree after each toggle.
    EXPECT_TRUE(F.IsFullScreen());
    EXPECT_TRUE(F.isFullScreen());
    EXPECT_EQ(F.GetSavedBounds(), Prima);
    // The whole screen, not the available area, so a taskbar or panel is covered too.
    EXPECT_EQ(F.geometry(), F.screen()->geometry());
    Mouse(&F, QEvent::MouseButtonDblClick, QPoint(50, 50));
    QApplication::processEvents();
    EXPECT_FALSE(F.IsFullScreen());
    EXPECT_FALSE(F.isFullScreen());
    EXPECT_EQ(Geo(F), Prima);
}

TEST_F(TextDisplayWindow, DockingFillsTheParentWithACloseButtonAndStaysHidden) {
    QWidget Pannello;
    TTextDisplayForm F;
    Apri(F, true);
    Pannello.resize(600, 400);
    Pannello.show();
    F.IncorporaIn(&Pannello);
    EXPECT_TRUE(F.IsIncorporata());
    EXPECT_FALSE(F.isWindow());
    EXPECT_TRUE(F.isHidden());
    EXPECT_EQ(Geo(F), RettDaDimensioni(0, 0, 600, 400));
    ASSERT_NE(F.CloseButton, nullptr);
    // 8 pixels from the top and right edges of the form: 600 - 8 - 32 = 560.
    EXPECT_EQ(Geo(*F.CloseButton), RettDaDimensioni(560, 8, 32, 28));
    EXPECT_EQ(F.CloseButton->text(), QStringLiteral("X"));
    EXPECT_EQ(F.CloseButton->toolTip(), QStringLiteral("Chiudi il Mirror"));

    // The form is still hidden here and must follow its parent all the same, button included: 700
    // - 8 - 32 = 660.
    Pannello.resize(700, 300);
    EXPECT_EQ(Geo(F), RettDaDimensioni(0, 0, 700, 300));
    EXPECT_EQ(Geo(*F.CloseButton), RettDaDimensioni(660, 8, 32, 28));

    QPushButton* Pulsante = F.CloseButton;
    // Docking again in the same parent must not stack a second button over the first.
    F.IncorporaIn(&Pannello);
    EXPECT_EQ(F.CloseButton, Pulsante);

    F.show();
    const TRett Docked = Geo(F);
    // Full screen belongs to the floating window. While docked the call does nothing, so the form
    // never breaks out of its parent.
    F.SchermoInteroDblClick();
    EXPECT_FALSE(F.IsFullScreen());
    EXPECT_EQ(Geo(F), Docked);

    // Closing hides the form but leaves it docked, so a later show() brings it back in the same
    // place.
    Pulsante->click();
    EXPECT_TRUE(F.isHidden());
    EXPECT_TRUE(F.IsIncorporata());
}

TEST_F(TextDisplayWindow, VideoOnADockedMirrorKeepsTheCloseButtonOnTop) {
    QWidget Pannello;
    TTextDisplayForm F;
    F.ConfiguraFinestra(true, "Mirror");
    Pannello.resize(600, 400);
    F.IncorporaIn(&Pannello);
    Pannello.show();
    F.show();
    QApplication::processEvents();

    // The display keeps this pointer rather than a copy, so the image must live for as long as it
    // is being shown.
    QImage Img(64, 36, QImage::Format_RGB32);
    Img.fill(Qt::red);
    F.ShowVideo(&Img);
    EXPECT_TRUE(F.KaraokeDisplay->isHidden());
    EXPECT_TRUE(F.VideoDisplay->isVisible());
    EXPECT_EQ(F.VideoDisplay->GetBitmap(), &Img);
    // childAt returns the topmost visible child. If showing the picture raised it above the
    // button, the user could no longer close the mirror.
    EXPECT_EQ(F.childAt(F.CloseButton->geometry().center()), F.CloseButton);
    EXPECT_EQ(F.childAt(300, 200), F.VideoDisplay);

    // Also drops the image pointer, after which the caller may free the picture.
    F.HideVideo();
    EXPECT_TRUE(F.VideoDisplay->isHidden());
    EXPECT_EQ(F.VideoDisplay->GetBitmap(), nullptr);
    EXPECT_FALSE(F.KaraokeDisplay->isHidden());
}

TEST_F(TextDisplayWindow, VideoIsDrawnLetterboxedOnBlack) {
    TVideoDisplay V;
    V.resize(100, 100);
    QImage Vuota;
    // An image without pixels is a valid pointer but draws nothing, leaving the black background.
    // grab() paints the widget without showing it.
    V.SetBitmap(&Vuota);
    QImage Shot = V.grab().toImage();
    EXPECT_EQ(Shot.pixelColor(50, 50), QColor(Qt::black));

    // Twice as wide as high, so in the 100 by 100 control it fills 100 by 50, from y = 25 to 75.
    // The samples at 10 and 90 fall in the black bands, the one at 50 in the picture.
    QImage Img(200, 100, QImage::Format_RGB32);
    Img.fill(Qt::red);
    V.SetBitmap(&Img);
    Shot = V.grab().toImage();
    EXPECT_EQ(Shot.pixelColor(50, 10), QColor(Qt::black));
    EXPECT_EQ(Shot.pixelColor(50, 50), QColor(Qt::red));
    EXPECT_EQ(Shot.pixelColor(50, 90), QColor(Qt::black));
}

TEST_F(TextDisplayWindow, ClosingOnlyHides) {
    auto* F = new TTextDisplayForm;
    // Becomes null if closing destroys the form. The ASSERT below then stops the test before F is
    // used.
    QPointer<TTextDisplayForm> Guardia(F);
    Apri(*F, false);
    F->close();
    QApplication::processEvents();
    ASSERT_FALSE(Guardia.isNull());
    EXPECT_TRUE(F->isHidden());
    delete F;
}

TEST_F(TextDisplayWindow, PlacementOnAMonitorBeyondTheCountUsesTheFirst) {
    TTextDisplayForm Main, Mirror;
    Main.ConfiguraFinestra(false, "Testo");
    Mirror.ConfiguraFinestra(true, "Mirror");
    // The available area leaves out taskbars and panels, and is the work area that placement has
    // to use.
    const QRect A = QGuiApplication::screens().at(0)->availableGeometry();
    const TRett Area = RettDaDimensioni(A.x(), A.y(), A.width(), A.height());
    // Both a number past the last screen and a negative one land on the first. The main window is
    // centred there and the mirror goes to the corner.
    Main.PosizionaSuMonitor(5);
    EXPECT_EQ(Geo(Main), RettangoloSuMonitor(Area, false));
    Mirror.PosizionaSuMonitor(-1);
    EXPECT_EQ(Geo(Mirror), RettangoloAngolo(Area));
}

} // namespace
} // namespace kiv
