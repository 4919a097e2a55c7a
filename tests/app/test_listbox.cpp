// The playlist list control: geometry and hit testing, selection by mouse,
// keys and wheel, the play button, painting of plain text; and the shared
// colour and anchoring helpers of the widget layer.
#include <gtest/gtest.h>

#include <ostream>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "app/kiv_player_listbox.h"
#include "platform/kiv_player_widgets.h"
#include "tests/app/kiv_test_qt.h"

namespace kiv {

// Readable rectangles in failure messages.
inline void PrintTo(const TRett& R, std::ostream* O) {
    *O << "{" << R.Left << ", " << R.Top << ", " << R.Right << ", " << R.Bottom << "}";
}

namespace {

using test::AssicuraApp;

// Fills in the scrollbar flag from the row count by the rule that ExpectInvarianti checks on the
// real control. The geometry functions take the flag as given, so it has to agree with H, N and
// IH: 100 pixels show 4 rows of 22, hence 10 rows need the bar and 3 do not.
TGeometriaLista Geo(int W, int H, int N, int Top = 0, int IH = 22) {
    TGeometriaLista G;
    G.W = W;
    G.H = H;
    G.N = N;
    G.TopIndex = Top;
    G.ItemHeight = IH;
    G.ScrollBarVisible = VisibleCountLista(H, IH) < N;
    return G;
}

TEST(WidgetColours, WindowsByteOrderBecomesRedGreenBlue) {
    // The lowest byte is red: 0x30 = 48, 0x60 = 96 for green and 0xA0 = 160 for blue. ColoreRGB
    // goes the opposite way and leaves the top byte zero.
    const QColor C = ColoreQt(0x00A06030);
    EXPECT_EQ(C.red(), 48);
    EXPECT_EQ(C.green(), 96);
    EXPECT_EQ(C.blue(), 160);
    EXPECT_EQ(C.alpha(), 255);
    EXPECT_EQ(ColoreQt(0xFF3C231B), ColoreQt(0x003C231B));  // the top byte is not alpha
    EXPECT_EQ(ColoreRGB(48, 96, 160), 0x00A06030u);
    EXPECT_EQ(ColoreQt(ColoreRGB(255, 215, 0)), QColor(255, 215, 0));
}

TEST(WidgetAnchors, ControlKeepsItsDistanceToTheAnchoredEdges) {
    const TRett R{16, 100, 564, 460};
    struct Caso { unsigned A; TRett Atteso; };
    // The parent grows by 100 and 50. An edge anchored on one side follows that side, both
    // opposite anchors stretch the control, and no anchors at all act like left and top.
    const Caso Casi[] = {
        {akLeft | akTop, R},
        {akLeft | akTop | akRight | akBottom, TRett{16, 100, 664, 510}},
        {akRight | akBottom, TRett{116, 150, 664, 510}},
        {akLeft | akBottom, TRett{16, 150, 564, 510}},
        {0, R},
    };
    for (const Caso& C : Casi) EXPECT_EQ(RettangoloAncorato(R, C.A, 600, 500, 700, 550), C.Atteso) << C.A;
    // Shrunk past its size a stretched control becomes empty, not negative.
    const TRett Piccolo = RettangoloAncorato(R, akLeft | akRight | akTop | akBottom, 600, 500, 10, 10);
    // The right edge would land at 564 - 590 = -26, left of the fixed left edge at 16, so the
    // width is held at 0; the height likewise.
    EXPECT_EQ(Piccolo.Width(), 0);
    EXPECT_EQ(Piccolo.Height(), 0);

    AssicuraApp();
    QWidget Padre;
    Padre.resize(600, 500);
    // Declared after its parent so that it is destroyed first and detaches itself. In the opposite
    // order the parent would try to delete an object that lives on the stack.
    QWidget Figlio(&Padre);
    Figlio.setGeometry(500, 450, 84, 30);
    // Called once the geometry is set, because the distances come from the current place: 600 -
    // 584 = 16 to the right and 500 - 480 = 20 to the bottom.
    AncoraWidget(&Figlio, akRight | akBottom);
    Padre.show();
    Padre.resize(700, 550);
    QCoreApplication::processEvents();
    // The size stays and the distances hold: 700 - 16 - 84 = 600 and 550 - 20 - 30 = 500.
    EXPECT_EQ(Figlio.geometry(), QRect(600, 500, 84, 30));

    // Moved and narrowed by the program, it keeps the distances of its new place.
    Figlio.setGeometry(560, 480, 22, 30);
    // The new right distance is 700 - 582 = 118, so X becomes 800 - 118 - 22 = 660. With the
    // distances of the first placement it would jump to 762. The height of the parent does not
    // change, and neither does Y.
    Padre.resize(800, 550);
    QCoreApplication::processEvents();
    EXPECT_EQ(Figlio.geometry(), QRect(660, 480, 22, 30));
}

TEST(ListGeometry, VisibleRowsAndThumb) {
    // Only whole rows count, 100 / 22 = 4, with a minimum of one so that paging still moves in a
    // control lower than a row. A row height of 0 also gives 1 instead of a division by zero.
    EXPECT_EQ(VisibleCountLista(100, 22), 4);
    EXPECT_EQ(VisibleCountLista(10, 22), 1);
    EXPECT_EQ(VisibleCountLista(100, 0), 1);
    EXPECT_EQ(VisibleCountLista(220, 22), 10);

    struct Caso { int N, Top; TRett Atteso; };
    // The thumb travels over what its height leaves free. With 10 rows it is 40 high and has 60
    // pixels for 6 positions, so top row 3 puts it at 30. With 1000 rows the minimum of 36 leaves
    // 64, and the last position, 996, still ends exactly at the bottom.
    const Caso Casi[] = {
        {10, 0, TRett{174, 0, 200, 40}},     // 100 x 4 div 10
        {10, 6, TRett{174, 60, 200, 100}},   // last page: at the bottom
        {10, 3, TRett{174, 30, 200, 70}},
        {1000, 0, TRett{174, 0, 200, 36}},   // never smaller than 36
        {1000, 996, TRett{174, 64, 200, 100}},
    };
    for (const Caso& C : Casi) EXPECT_EQ(ThumbRectLista(Geo(200, 100, C.N, C.Top)), C.Atteso) << C.N << " " << C.Top;
    // Taller than the control it is capped at the control's height.
    EXPECT_EQ(ThumbRectLista(Geo(200, 20, 2, 0, 8)).Height(), 20);
}

TEST(ListGeometry, PlayButtonSitsAtTheRightOfTheRowLeftOfTheScrollbar) {
    // The button is an 18 pixel square, 2 below the top of its row and 4 from the right. Right and
    // Bottom are the first pixels outside it.
    EXPECT_EQ(PlayButtonRectLista(Geo(200, 200, 3), 0), (TRett{178, 2, 196, 20}));
    EXPECT_EQ(PlayButtonRectLista(Geo(200, 200, 3), 2), (TRett{178, 46, 196, 64}));
    // With the scrollbar and a scrolled view.
    EXPECT_EQ(PlayButtonRectLista(Geo(200, 100, 10, 6), 7), (TRett{152, 24, 170, 42}));
    // Row 7 is the second one shown when the view starts at 6, hence Top 22. The 26 pixels of the
    // scrollbar are taken off the row, which moves the button left by the same amount.
    EXPECT_EQ(RigaRect(Geo(200, 100, 10, 6), 7), (TRett{0, 22, 174, 44}));
}

TEST(ListGeometry, RowUnderThePointer) {
    const TGeometriaLista G = Geo(200, 100, 10, 6);
    struct Caso { int Y; bool Existing; int Atteso; };
    // Rows 6 to 9 cover Y from 0 to 87. Below them the flag decides: asking for existing rows
    // gives -1, otherwise the count simply goes on, 500 / 22 + 6 = 28, and the caller has to check
    // the result.
    const Caso Casi[] = {
        {-1, true, -1}, {0, true, 6}, {21, true, 6}, {22, true, 7}, {87, true, 9},
        {88, true, -1}, {88, false, 10}, {500, false, 28},
    };
    for (const Caso& C : Casi) EXPECT_EQ(ItemAtPosLista(G, C.Y, C.Existing), C.Atteso) << C.Y;
    // A row height of 0 gives no row instead of dividing by it.
    EXPECT_EQ(ItemAtPosLista(Geo(200, 100, 10, 0, 0), 5, false), -1);
}

TEST(ListGeometry, ThumbDragMapsTrackToRowsRoundingHalvesToEven) {
    const TGeometriaLista G = Geo(200, 100, 10);  // range 6 over 60 pixels
    struct Caso { int Y, Offset, Atteso; };
    // One row is 10 pixels of track. Y 15 is 1.5 rows and rounds to 2, while 25 is 2.5 and also
    // rounds to 2, where rounding halves up would give 3. The offset is where the thumb was
    // grabbed and is subtracted first: 60 - 20 = 40 gives 4.
    const Caso Casi[] = {{0, 0, 0}, {5, 0, 0}, {15, 0, 2}, {25, 0, 2}, {30, 0, 3}, {60, 20, 4}, {-50, 0, 0}};
    for (const Caso& C : Casi) EXPECT_EQ(TopIndexDaTrascinamento(G, C.Y, C.Offset), C.Atteso) << C.Y;
    // The upper end is not clamped by this function; the result may exceed the last position, and
    // limiting it is left to the code that applies it.
    EXPECT_GE(TopIndexDaTrascinamento(G, 100000, 0), 6);
    EXPECT_EQ(TopIndexDaTrascinamento(Geo(200, 100, 3), 50, 0), -1);  // nothing to scroll
}

TEST(ListGeometry, NavigationKeyTargets) {
    // The arguments after the key are the current row, the visible rows and the row count. A page
    // is the number of visible rows, 5 - 4 = 1 and 5 + 4 = 9, and results are raw targets that may
    // lie outside the list.
    EXPECT_EQ(BersaglioTasto(TTastoLista::PaginaSu, 5, 4, 10), 1);
    EXPECT_EQ(BersaglioTasto(TTastoLista::PaginaGiu, 5, 4, 10), 9);
    EXPECT_EQ(BersaglioTasto(TTastoLista::Fine, 5, 4, 10), 9);
    EXPECT_EQ(BersaglioTasto(TTastoLista::Inizio, 5, 4, 10), 0);
    EXPECT_EQ(BersaglioTasto(TTastoLista::Su, -1, 4, 10), -2);  // clamped to the first row later
    EXPECT_EQ(BersaglioTasto(TTastoLista::Giu, -1, 4, 10), 0);
}

class ListBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        AssicuraApp();
        // Built here and not as a plain member, because a widget needs the application object to
        // exist first. The handlers are connected before the rows are filled, so a click raised by
        // SetItems would be counted as well.
        L = std::make_unique<TKivListBox>();
        L->resize(200, 100);
        L->show();
        L->OnClick = [this] { ++Click; };
        L->OnDblClick = [this] { ++Dbl; };
        L->OnPlayClick = [this] { ++Play; };
        Righe(10);
    }
    void Righe(int N) {
        std::vector<std::string> R;
        for (int i = 0; i < N; ++i) R.push_back("Brano " + std::to_string(i));
        L->SetItems(R);
    }
    // Sends the event straight to the control, which has handled it when the call returns. A
    // released button no longer belongs to the held ones, as Qt reports it. For a move, B stands
    // for the button held during the drag, and Qt::NoButton for plain hovering.
    void Mouse(QEvent::Type T, Qt::MouseButton B, int X, int Y) {
        const Qt::MouseButtons Premuti = T == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(B);
        QMouseEvent E(T, QPointF(X, Y), L->mapToGlobal(QPointF(X, Y)), B, Premuti, Qt::NoModifier);
        QApplication::sendEvent(L.get(), &E);
    }
    void Clic(int X, int Y, Qt::MouseButton B = Qt::LeftButton) {
        Mouse(QEvent::MouseButtonPress, B, X, Y);
        Mouse(QEvent::MouseButtonRelease, B, X, Y);
    }
    // Follows the order in which Qt delivers a double click: the second press arrives as
    // MouseButtonDblClick and not as another press, so the control must treat that event as a
    // press too.
    void DoppioClic(int X, int Y) {
        Clic(X, Y);
        Mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, X, Y);
        Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, X, Y);
    }
    void Tasto(int Key, Qt::KeyboardModifiers M = Qt::NoModifier) {
        QKeyEvent E(QEvent::KeyPress, Key, M);
        QApplication::sendEvent(L.get(), &E);
    }
    // Delta is Qt's angle delta: 120 is one notch of a common wheel, and a negative value scrolls
    // towards the end of the list.
    void Rotella(int Delta) {
        QWheelEvent E(QPointF(10, 10), L->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, Delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(L.get(), &E);
    }
    // The rules that must hold after any change of rows, size or selection: the selection is -1 or
    // an existing row, the view never leaves empty space below the last row while rows are hidden
    // above, and the bar shows exactly when rows do not fit.
    void ExpectInvarianti() {
        EXPECT_GE(L->ItemIndex(), -1);
        EXPECT_LE(L->ItemIndex(), L->Count() - 1);
        EXPECT_GE(L->TopIndex(), 0);
        EXPECT_LE(L->TopIndex(), std::max(0, L->Count() - L->VisibleCount()));
        EXPECT_EQ(L->ScrollBarVisible(), L->VisibleCount() < L->Count());
    }

    std::unique_ptr<TKivListBox> L;
    int Click = 0, Dbl = 0, Play = 0;
};

TEST_F(ListBoxTest, TenRowsInAHundredPixels) {
    EXPECT_EQ(L->VisibleCount(), 4);
    EXPECT_TRUE(L->ScrollBarVisible());
    EXPECT_EQ(L->ThumbRect().Height(), 40);
    L->SetTopIndex(100);
    EXPECT_EQ(L->TopIndex(), 6);
    L->SetTopIndex(-3);
    EXPECT_EQ(L->TopIndex(), 0);
    // Growing the control hides the scrollbar and resets the view.
    L->SetTopIndex(6);
    // 300 pixels hold 13 rows, more than the 10 present, so the highest allowed top row drops to 0
    // and the earlier 6 has to go back.
    L->resize(200, 300);
    QCoreApplication::processEvents();
    EXPECT_FALSE(L->ScrollBarVisible());
    EXPECT_EQ(L->TopIndex(), 0);
    ExpectInvarianti();
}

TEST_F(ListBoxTest, ProgramSelectionClampsScrollsIntoViewAndRaisesNothing) {
    L->SetItemIndex(8);
    EXPECT_EQ(L->ItemIndex(), 8);
    // Scrolls no further than needed: row 8 becomes the last visible one, 8 - 4 + 1 = 5. Going
    // back up to row 1 makes it the first.
    EXPECT_EQ(L->TopIndex(), 5);
    L->SetItemIndex(50);
    EXPECT_EQ(L->ItemIndex(), 9);
    L->SetItemIndex(1);
    EXPECT_EQ(L->TopIndex(), 1);
    L->SetItemIndex(-7);
    EXPECT_EQ(L->ItemIndex(), -1);
    EXPECT_EQ(Click, 0);
    L->SetItemHeight(5);
    // Row heights below 8 are raised to 8, which shows 100 / 8 = 12 rows and makes the bar
    // disappear.
    EXPECT_EQ(L->ItemHeight(), 8);
    EXPECT_EQ(L->VisibleCount(), 12);
    EXPECT_FALSE(L->ScrollBarVisible());
    ExpectInvarianti();
}

TEST_F(ListBoxTest, RemovingRowsPullsSelectionAndViewBack) {
    L->SetItemIndex(9);
    EXPECT_EQ(L->TopIndex(), 6);
    L->DeleteItem(9);
    EXPECT_EQ(L->ItemIndex(), 8);
    Righe(5);
    // Replacing the rows keeps the selection as near as it can: row 8 becomes the last of five,
    // and the view moves back to 5 - 4 = 1.
    EXPECT_EQ(L->ItemIndex(), 4);
    EXPECT_EQ(L->TopIndex(), 1);
    ExpectInvarianti();
    L->DeleteItem(17);  // outside the rows: nothing
    EXPECT_EQ(L->Count(), 5);
    Righe(0);
    EXPECT_EQ(L->ItemIndex(), -1);
    EXPECT_EQ(L->TopIndex(), 0);
    Righe(10);
    // The selection was lost when the list became empty, so one is made again to give Clear
    // something to reset.
    L->SetItemIndex(3);
    L->Clear();
    EXPECT_EQ(L->Count(), 0);
    EXPECT_EQ(L->ItemIndex(), -1);
    ExpectInvarianti();
    EXPECT_EQ(Click, 0);
}

TEST_F(ListBoxTest, PressSelectsReleaseClicksAndThePlayButtonOnlyPlaysTheSelectedRow) {
    // With ten rows the scrollbar is visible, so the rectangle is asked of the control rather than
    // written out: it lies further left than in a list that fits.
    const TRett PB = L->PlayButtonRect(1);
    // First press on an unselected row's play-button area only selects.
    Clic(PB.Left + 2, PB.Top + 2);
    EXPECT_EQ(L->ItemIndex(), 1);
    EXPECT_EQ(Play, 0);
    EXPECT_EQ(Click, 1);
    // Now it is selected: the press plays, the selection stays.
    Clic(PB.Left + 2, PB.Top + 2);
    EXPECT_EQ(Play, 1);
    // The flag survives the release, so code running after the click can still tell where the
    // press began.
    EXPECT_TRUE(L->PressOnPlayButton());
    EXPECT_EQ(L->ItemIndex(), 1);
    // Right and bottom edges of the button are outside it.
    Clic(PB.Right, PB.Top + 2);
    EXPECT_EQ(Play, 1);
    // A right press selects the row under the pointer (for the context menu).
    Mouse(QEvent::MouseButtonPress, Qt::RightButton, 10, 70);
    // Y 70 is row 70 / 22 = 3. The press alone is enough, without a release.
    EXPECT_EQ(L->ItemIndex(), 3);
    EXPECT_EQ(Dbl, 0);
    // Below the last row nothing changes.
    Righe(2);
    Clic(10, 90);
    // Shrinking the list to two rows pulled the selection from 3 to 1. Y 90 lies under both rows,
    // and a press there does not clear it.
    EXPECT_EQ(L->ItemIndex(), 1);
}

TEST_F(ListBoxTest, DoubleClickOpensARowButNotThePlayButtonOrTheScrollbar) {
    DoppioClic(10, 30);
    EXPECT_EQ(L->ItemIndex(), 1);
    EXPECT_EQ(Dbl, 1);
    EXPECT_EQ(Play, 0);
    const TRett PB = L->PlayButtonRect(1);
    DoppioClic(PB.Left + 3, PB.Top + 3);
    EXPECT_EQ(Play, 2);  // once for each press
    EXPECT_EQ(Dbl, 1);
    // X 190 is inside the bar, which begins at 174. Y 10 is level with row 0, so a selection
    // leaking through would show up as 0 instead of 1.
    DoppioClic(190, 10);
    EXPECT_EQ(Dbl, 1);
    EXPECT_TRUE(L->PressInScrollBar());
    EXPECT_EQ(L->ItemIndex(), 1);
}

TEST_F(ListBoxTest, ScrollbarTrackAndThumbDrag) {
    // A press on the track centres the thumb on the pointer.
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, 190, 70);
    EXPECT_TRUE(L->ThumbDragging());
    EXPECT_EQ(L->TopIndex(), 5);  // (70 - 20) x 6 / 60 = 5
    Mouse(QEvent::MouseMove, Qt::LeftButton, 190, 20);
    EXPECT_EQ(L->TopIndex(), 0);
    Mouse(QEvent::MouseMove, Qt::LeftButton, 190, 500);
    EXPECT_EQ(L->TopIndex(), 6);
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 190, 500);
    EXPECT_FALSE(L->ThumbDragging());
    // A move without a held button after the release must not scroll, or the view would follow the
    // pointer for good.
    Mouse(QEvent::MouseMove, Qt::NoButton, 190, 0);
    EXPECT_EQ(L->TopIndex(), 6);
    // Grabbing the thumb keeps the grab offset.
    const TRett T = L->ThumbRect();
    Mouse(QEvent::MouseButtonPress, Qt::LeftButton, 190, T.Top + 5);
    EXPECT_EQ(L->TopIndex(), 6);
    // The thumb was grabbed 5 below its top and moves up 30 pixels from 60, so 30 x 6 / 60 = 3.
    // Centring it on the pointer here would make the view jump at the press.
    Mouse(QEvent::MouseMove, Qt::LeftButton, 190, T.Top + 5 - 30);
    EXPECT_EQ(L->TopIndex(), 3);
    Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 190, 0);
    EXPECT_EQ(L->ItemIndex(), -1);  // the scrollbar never selects
}

TEST_F(ListBoxTest, WheelScrollsThreeRowsWithinTheListAndKeepsTheSelection) {
    L->SetItemIndex(0);
    Rotella(-120);
    EXPECT_EQ(L->TopIndex(), 3);
    Rotella(-120);
    Rotella(-120);
    EXPECT_EQ(L->TopIndex(), 6);
    Rotella(120);
    EXPECT_EQ(L->TopIndex(), 3);
    Rotella(120);
    Rotella(120);
    EXPECT_EQ(L->TopIndex(), 0);
    // A delta of zero has no direction and must not be taken for one step either way.
    Rotella(0);
    EXPECT_EQ(L->TopIndex(), 0);
    EXPECT_EQ(L->ItemIndex(), 0);
    EXPECT_EQ(Click, 0);
}

TEST_F(ListBoxTest, KeysMoveTheSelectionAndClickOnlyOnChange) {
    // With nothing selected the raw target is -2, which is clamped to the first row. That is a
    // change from -1, so it counts as a click.
    Tasto(Qt::Key_Up);
    EXPECT_EQ(L->ItemIndex(), 0);
    EXPECT_EQ(Click, 1);
    Tasto(Qt::Key_PageDown);
    EXPECT_EQ(L->ItemIndex(), 4);
    // Row 4 is one past the four visible rows, so the view moves by just one.
    EXPECT_EQ(L->TopIndex(), 1);
    Tasto(Qt::Key_End);
    EXPECT_EQ(L->ItemIndex(), 9);
    EXPECT_EQ(L->TopIndex(), 6);
    EXPECT_EQ(Click, 3);
    Tasto(Qt::Key_Down);  // already last
    Tasto(Qt::Key_PageDown);
    EXPECT_EQ(Click, 3);
    Tasto(Qt::Key_Home, Qt::ControlModifier);  // modifiers: nothing
    EXPECT_EQ(L->ItemIndex(), 9);
    Tasto(Qt::Key_Home);
    EXPECT_EQ(L->ItemIndex(), 0);
    EXPECT_EQ(L->TopIndex(), 0);
    // The owner's handler runs first and may take the key.
    L->OnKeyDown = [](int& Key, Qt::KeyboardModifiers) {
        if (Key == Qt::Key_Down) Key = 0;
    };
    Tasto(Qt::Key_Down);
    EXPECT_EQ(L->ItemIndex(), 0);
    Tasto(Qt::Key_End);
    EXPECT_EQ(L->ItemIndex(), 9);
    // No rows: no selection, no click.
    L->Clear();
    const int Prima = Click;
    Tasto(Qt::Key_End);
    EXPECT_EQ(L->ItemIndex(), -1);
    EXPECT_EQ(Click, Prima);
}

TEST_F(ListBoxTest, PaintsFileNamesAsPlainTextAndTheSelectedRowInItsColours) {
    L->SetColor(0x003C231B);
    L->SetFontColor(0x00F9F3F0);
    L->SetItems({"<b>A</b>", "A"});
    L->SetItemIndex(1);
    // Converting to a format without transparency lets pixels be compared directly with opaque
    // colours.
    const QImage Img = L->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor Sfondo = ColoreQt(0x003C231B);
    // Rightmost ink of each row's text.
    auto FineInchiostro = [&](int Top, const QColor& Fondo) {
        int Max = -1;
        for (int y = Top; y < Top + 22; ++y)
            for (int x = 0; x < 150; ++x)
                if (QColor(Img.pixel(x, y)) != Fondo) Max = std::max(Max, x);
        return Max;
    };
    const QFontMetrics FM(L->font());
    const int Letterale = 6 + FM.horizontalAdvance("<b>A</b>");
    const int Fine0 = FineInchiostro(0, Sfondo);
    // The text starts 6 pixels in. If the tags were obeyed, a lone bold A would end far short of
    // this width; the tolerance allows for the space around the glyphs.
    EXPECT_GT(Fine0, Letterale - 8);  // the tags are drawn, not obeyed
    EXPECT_LE(Fine0, Letterale + 2);
    EXPECT_LT(FineInchiostro(22, ColoreQt(L->SelectionColor())), 6 + FM.horizontalAdvance("A") + 3);
    // Selected row fill, white play button, and no scrollbar for two rows.
    EXPECT_EQ(QColor(Img.pixel(2, 24)), ColoreQt(0x00A06030));
    const TRett PB = L->PlayButtonRect(1);
    EXPECT_EQ(QColor(Img.pixel(PB.Left + 2, (PB.Top + PB.Bottom) / 2)), QColor(Qt::white));
    EXPECT_EQ(QColor(Img.pixel(195, 99)), Sfondo);
    // With the scrollbar: its track colour at the right edge.
    Righe(20);
    const QImage Img2 = L->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QColor(Img2.pixel(199, 99)), QColor(32, 40, 48));
    // The middle of the thumb: 20 rows give the minimum height of 36 from the top, so Y 18 and X
    // 187 are its centre.
    EXPECT_EQ(QColor(Img2.pixel(187, 18)), QColor(152, 168, 184));
}

} // namespace
} // namespace kiv
