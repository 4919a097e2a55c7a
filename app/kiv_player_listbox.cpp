/*
 * Shows a scrollable list of text rows with one selected row, a play button on it and a scroll bar
 * drawn by the widget itself. The free functions do the geometry on a TGeometriaLista snapshot,
 * and painting and mouse handling share their rectangles, so what is drawn is also what is hit.
 * Mouse, wheel and keyboard events become changes of FItemIndex and FTopIndex through the setters,
 * which clamp and ask for a repaint. Whatever changes the row count, row height or widget height
 * must be followed by UpdateScrollState, which keeps scroll bar and top row consistent.
 */
#include "app/kiv_player_listbox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QWheelEvent>

#include <algorithm>

#include "model/kiv_player_comune.h"

namespace kiv {

// Counts whole rows only: 200 pixels with rows of 30 give 6. It never returns less than 1, so
// paging always moves.
int VisibleCountLista(int H, int ItemHeight) {
    if (ItemHeight < 1) return 1;
    return std::max(1, H / ItemHeight);
}

int TopIndexMassimo(int N, int VisibleCount) { return std::max(0, N - VisibleCount); }

int BordoDestroRighe(const TGeometriaLista& G) {
    return G.ScrollBarVisible ? G.W - G.ScrollBarWidth : G.W;
}

TRett RigaRect(const TGeometriaLista& G, int i) {
    const int Top = (i - G.TopIndex) * G.ItemHeight;
    return TRett{0, Top, BordoDestroRighe(G), Top + G.ItemHeight};
}

TRett PlayButtonRectLista(const TGeometriaLista& G, int i) {
    const int R = BordoDestroRighe(G);
    // The button is a square with 2 pixels free above and below and 4 at the right: for rows of 30
    // and a right edge of 200, the top row has it from 170 to 196 and from 2 to 28.
    const int Top = (i - G.TopIndex) * G.ItemHeight + 2;
    return TRett{R - G.ItemHeight, Top, R - 4, Top + G.ItemHeight - 4};
}

// The thumb's share of the track is that of the visible rows, but at least 36 pixels. With H 200,
// rows of 20 and N 100 the share would be 20, so it becomes 36; TopIndex 45 of 90 then puts it at
// 164 * 45 / 90 = 82.
TRett ThumbRectLista(const TGeometriaLista& G) {
    const int VC = VisibleCountLista(G.H, G.ItemHeight);
    int T = G.H * VC / std::max(1, G.N);
    // The track height is applied last, so in a very low widget it wins over the 36 pixels.
    T = std::min(std::max(T, 36), G.H);
    const int Range = G.N - VC;
    const int Top = Range > 0 ? (G.H - T) * G.TopIndex / Range : 0;
    return TRett{G.W - G.ScrollBarWidth, Top, G.W, Top + T};
}

int ItemAtPosLista(const TGeometriaLista& G, int Y, bool Existing) {
    // Without the test a slightly negative Y would hit the top row, since integer division rounds
    // towards zero.
    if (Y < 0 || G.ItemHeight <= 0) return -1;
    const int R = Y / G.ItemHeight + G.TopIndex;
    // With Existing false the result can lie past the last row; such an index must not be used on
    // the items.
    if (Existing && R >= G.N) return -1;
    return R;
}

// The inverse of ThumbRectLista: the thumb's new upper edge, Y - DragOffset, is turned into a top
// row. With the same numbers, 82 * 90 / 164 gives 45 again. The result is -1 when there is nothing
// to scroll.
int TopIndexDaTrascinamento(const TGeometriaLista& G, int Y, int DragOffset) {
    const int Range = G.N - VisibleCountLista(G.H, G.ItemHeight);
    const int T = ThumbRectLista(G).Height();
    // Also keeps the division below from having a zero divisor when the thumb fills the track.
    if (Range <= 0 || T >= G.H) return -1;
    double V = static_cast<double>(Y - DragOffset) * Range / (G.H - T);
    // Far outside the track the answer is clamped anyway; keep it in range.
    V = std::clamp(V, -1.0, static_cast<double>(Range) + 1.0);
    return static_cast<int>(std::max<int64_t>(0, Arrotonda(V)));
}

// The result is not limited to the list: with no selection (-1), Su gives -2. SelectAndClick does
// the clamping.
int BersaglioTasto(TTastoLista Tasto, int ItemIndex, int VisibleCount, int N) {
    switch (Tasto) {
        case TTastoLista::PaginaSu: return ItemIndex - VisibleCount;
        case TTastoLista::PaginaGiu: return ItemIndex + VisibleCount;
        case TTastoLista::Fine: return N - 1;
        case TTastoLista::Inizio: return 0;
        case TTastoLista::Su: return ItemIndex - 1;
        case TTastoLista::Giu: return ItemIndex + 1;
    }
    return ItemIndex;
}

TKivListBox::TKivListBox(QWidget* Owner)
    : QWidget(Owner), FColor(ColoreRGB(255, 255, 255)), FFontColor(ColoreRGB(0, 0, 0)) {
    // Tells Qt not to clear the background, so paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    resize(200, 200);
}

TGeometriaLista TKivListBox::Geometria() const {
    return TGeometriaLista{width(), height(), FItemHeight, Count(), FTopIndex, FScrollBarWidth,
                           FScrollBarVisible};
}

void TKivListBox::SetItems(std::vector<std::string> Righe) {
    FItems = std::move(Righe);
    ItemsChange();
}

void TKivListBox::AddItem(const std::string& Testo) {
    FItems.push_back(Testo);
    ItemsChange();
}

void TKivListBox::InsertItem(int Index, const std::string& Testo) {
    // Count() is a valid position and appends: with 3 rows, index 9 becomes 3.
    Index = std::clamp(Index, 0, Count());
    FItems.insert(FItems.begin() + Index, Testo);
    ItemsChange();
}

void TKivListBox::DeleteItem(int Index) {
    if (Index < 0 || Index >= Count()) return;
    FItems.erase(FItems.begin() + Index);
    ItemsChange();
}

void TKivListBox::Clear() {
    FItems.clear();
    FItemIndex = -1;
    FTopIndex = 0;
    UpdateScrollState();
    update();
}

void TKivListBox::ItemsChange() {
    // Directly, without scrolling: UpdateScrollState pulls the view back.
    if (FItemIndex >= Count()) FItemIndex = Count() - 1;
    UpdateScrollState();
    update();
}

void TKivListBox::SetItemIndex(int Value) {
    // The lower limit is applied last, so an empty list gives -1. OnClick is not called from here;
    // only user actions do that.
    Value = std::max(std::min(Value, Count() - 1), -1);
    if (Value == FItemIndex) return;
    FItemIndex = Value;
    MakeVisible(Value);
    update();
}

void TKivListBox::SetItemHeight(int Value) {
    // A height of at least 8 keeps the divisions by the row height valid.
    Value = std::max(Value, 8);
    if (Value == FItemHeight) return;
    FItemHeight = Value;
    UpdateScrollState();
    update();
}

int TKivListBox::VisibleCount() const { return VisibleCountLista(height(), FItemHeight); }

int TKivListBox::ItemAtPos(QPoint Pos, bool Existing) const {
    return ItemAtPosLista(Geometria(), Pos.y(), Existing);
}

TRett TKivListBox::ThumbRect() const { return ThumbRectLista(Geometria()); }
TRett TKivListBox::PlayButtonRect(int Index) const { return PlayButtonRectLista(Geometria(), Index); }

void TKivListBox::UpdateScrollState() {
    const int VC = VisibleCount();
    FScrollBarVisible = VC < Count();
    // Pulls the view back when rows have gone or the widget has grown: with 10 rows, 6 of them
    // visible, a top row of 5 becomes 4. No repaint is asked for here; the callers do that.
    if (FScrollBarVisible && Count() - VC < FTopIndex) FTopIndex = Count() - VC;
    if (!FScrollBarVisible || FTopIndex < 0) FTopIndex = 0;
}

void TKivListBox::SetTopIndex(int Value) {
    Value = std::clamp(Value, 0, TopIndexMassimo(Count(), VisibleCount()));
    if (Value == FTopIndex) return;
    FTopIndex = Value;
    UpdateScrollState();
    update();
}

// Scrolls by the least needed: with 6 visible rows from row 3, asking for row 12 sets the top to
// 7, and row 12 becomes the last one shown.
void TKivListBox::MakeVisible(int Index) {
    if (Index < 0) return;
    if (Index < FTopIndex)
        SetTopIndex(Index);
    else if (Index >= FTopIndex + VisibleCount())
        SetTopIndex(Index - VisibleCount() + 1);
}

void TKivListBox::SetColor(uint32_t Colore) {
    FColor = Colore;
    update();
}

void TKivListBox::SetFontColor(uint32_t Colore) {
    FFontColor = Colore;
    update();
}

void TKivListBox::SetSelectionColor(uint32_t Colore) {
    FSelectionColor = Colore;
    update();
}

void TKivListBox::resizeEvent(QResizeEvent* E) {
    QWidget::resizeEvent(E);
    UpdateScrollState();
    update();
}

void TKivListBox::DragThumbTo(int Y) {
    const int T = TopIndexDaTrascinamento(Geometria(), Y, FDragOffset);
    // -1 means that nothing can be scrolled. The upper limit is left to SetTopIndex.
    if (T >= 0) SetTopIndex(T);
}

void TKivListBox::SelectAndClick(int Index) {
    if (FItems.empty()) return;
    Index = std::clamp(Index, 0, Count() - 1);
    // At either end of the list a key changes nothing, and OnClick stays silent.
    if (Index == FItemIndex) return;
    SetItemIndex(Index);
    if (OnClick) OnClick();
}

// Handles single and double presses alike. It records in FPressInScrollBar and FPressOnPlayButton
// what was hit, which mouseDoubleClickEvent reads afterwards.
void TKivListBox::Premi(Qt::MouseButton Pulsante, QPoint Pos) {
    if (focusPolicy() != Qt::NoFocus && isEnabled()) setFocus(Qt::MouseFocusReason);
    const int X = Pos.x();
    const int Y = Pos.y();
    FPressInScrollBar = FScrollBarVisible && X >= width() - FScrollBarWidth;
    FPressOnPlayButton = false;
    if (FPressInScrollBar) {
        if (Pulsante != Qt::LeftButton) return;
        const TRett Thumb = ThumbRect();
        if (Y >= Thumb.Top && Y < Thumb.Bottom) {
            FDragOffset = Y - Thumb.Top;
        } else {
            // A press on the track centres the thumb on the pointer at once.
            FDragOffset = Thumb.Height() / 2;
            DragThumbTo(Y);
        }
        FThumbDragging = true;
        return;
    }
    if (Pulsante != Qt::LeftButton && Pulsante != Qt::RightButton) return;
    const int i = ItemAtPos(Pos, true);
    // The button exists only on the row that was already selected, so the first press on a row
    // selects it and a further one on the button plays.
    if (Pulsante == Qt::LeftButton && i >= 0 && i == FItemIndex && PlayButtonRect(i).Contiene(X, Y)) {
        FPressOnPlayButton = true;
        if (OnPlayClick) OnPlayClick();
        return;
    }
    // A right press selects the row before the context menu opens.
    if (i >= 0) SetItemIndex(i);
}

void TKivListBox::mousePressEvent(QMouseEvent* E) {
    QWidget::mousePressEvent(E);
    Premi(E->button(), E->position().toPoint());
    // Has to follow the base call, because QWidget marks mouse events as ignored and would pass
    // them to the parent.
    E->accept();
}

void TKivListBox::mouseDoubleClickEvent(QMouseEvent* E) {
    // The second press of a double click is a press like the first.
    Premi(E->button(), E->position().toPoint());
    E->accept();
    // The second press of a double click can land on the button of the row the first one selected;
    // it has then called OnPlayClick, and OnDblClick is left out.
    if (E->button() == Qt::LeftButton && !FPressInScrollBar && !FPressOnPlayButton && OnDblClick)
        OnDblClick();
}

void TKivListBox::mouseMoveEvent(QMouseEvent* E) {
    QWidget::mouseMoveEvent(E);
    if (FThumbDragging) DragThumbTo(E->position().toPoint().y());
}

void TKivListBox::mouseReleaseEvent(QMouseEvent* E) {
    QWidget::mouseReleaseEvent(E);
    E->accept();
    // Premi has set the selection on the press, so the handler already finds the new row.
    if (E->button() == Qt::LeftButton && rect().contains(E->position().toPoint()) && OnClick) OnClick();
    FThumbDragging = false;
}

void TKivListBox::wheelEvent(QWheelEvent* E) {
    // Only the sign counts: each event moves three rows, and a purely horizontal one has 0 here
    // and moves nothing.
    const int Delta = E->angleDelta().y();
    if (Delta > 0)
        SetTopIndex(FTopIndex - 3);
    else if (Delta < 0)
        SetTopIndex(FTopIndex + 3);
    E->accept();
}

void TKivListBox::keyPressEvent(QKeyEvent* E) {
    int Key = E->key();
    const Qt::KeyboardModifiers Shift = E->modifiers();
    if (OnKeyDown) {
        OnKeyDown(Key, Shift);
        // A Key of 0 after the handler means it has used the key up, and the list does not act on
        // it.
        if (Key == 0) {
            E->accept();
            return;
        }
    }
    // Keys with Alt, Control or Meta go to the base class; Shift alone does not stop the
    // navigation.
    if (Shift & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(E);
        return;
    }
    TTastoLista Tasto;
    switch (Key) {
        case Qt::Key_PageUp: Tasto = TTastoLista::PaginaSu; break;
        case Qt::Key_PageDown: Tasto = TTastoLista::PaginaGiu; break;
        case Qt::Key_End: Tasto = TTastoLista::Fine; break;
        case Qt::Key_Home: Tasto = TTastoLista::Inizio; break;
        case Qt::Key_Up: Tasto = TTastoLista::Su; break;
        case Qt::Key_Down: Tasto = TTastoLista::Giu; break;
        default: QWidget::keyPressEvent(E); return;
    }
    SelectAndClick(BersaglioTasto(Tasto, FItemIndex, VisibleCount(), Count()));
    E->accept();
}

void TKivListBox::paintEvent(QPaintEvent*) {
    QPainter P(this);
    const TGeometriaLista G = Geometria();
    const QColor Sfondo = ColoreQt(FColor);
    const QColor Selezione = ColoreQt(FSelectionColor);
    P.fillRect(rect(), Sfondo);
    P.setFont(font());
    const QFontMetrics FM(font());
    const int AltezzaTesto = FM.height();

    for (int i = FTopIndex; i < Count(); ++i) {
        const TRett Riga = RigaRect(G, i);
        // Ends at the first row below the widget, so a last row that is only partly visible is
        // still drawn.
        if (Riga.Top >= G.H) break;
        const bool Selezionata = i == FItemIndex;
        P.fillRect(QRect(Riga.Left, Riga.Top, Riga.Width(), Riga.Height()), Selezionata ? Selezione : Sfondo);
        TRett Testo = Riga;
        const TRett Play = PlayButtonRect(i);
        if (Selezionata) Testo.Right = Play.Left - 4;
        // drawText never reads markup: a file name is shown as it is.
        P.save();
        // The clip keeps long texts off the play button and the scroll bar; save and restore limit
        // it to this one text.
        P.setClipRect(QRect(Testo.Left, Testo.Top, std::max(0, Testo.Width()), Testo.Height()));
        P.setPen(Selezionata ? QColor(Qt::white) : ColoreQt(FFontColor));
        // Centres the text height in the row, then adds the ascent because drawText expects the
        // baseline: a row of 30 and a text of 16 leave 7 pixels above.
        P.drawText(Testo.Left + 6, Riga.Top + (G.ItemHeight - AltezzaTesto) / 2 + FM.ascent(),
                   QString::fromStdString(FItems[static_cast<size_t>(i)]));
        P.restore();
        if (Selezionata) {
            P.setPen(Qt::NoPen);
            P.setBrush(Qt::white);
            P.drawRoundedRect(QRect(Play.Left, Play.Top, Play.Width(), Play.Height()), 3, 3);
            P.setBrush(Selezione);
            const int CX = (Play.Left + Play.Right) / 2;
            const int CY = (Play.Top + Play.Bottom) / 2;
            // Sizes the triangle from the button: a height of 26 gives Q 6, so it runs from CX - 5
            // to CX + 8 and from CY - 7 to CY + 7, pointing right. It is filled with the selection
            // colour, as if cut out of the white square.
            const int Q = Play.Height() / 4;
            const QPoint Punte[3] = {QPoint(CX - Q + 1, CY - Q - 1), QPoint(CX - Q + 1, CY + Q + 1),
                                     QPoint(CX + Q + 2, CY)};
            P.drawPolygon(Punte, 3);
            P.setBrush(Qt::NoBrush);
        }
    }

    if (FScrollBarVisible) {
        P.fillRect(QRect(G.W - FScrollBarWidth, 0, FScrollBarWidth, G.H), ColoreQt(ColoreRGB(32, 40, 48)));
        const TRett T = ThumbRect();
        P.setPen(Qt::NoPen);
        P.setBrush(ColoreQt(ColoreRGB(152, 168, 184)));
        // The thumb is drawn smaller than the area that reacts to the mouse: of 36 pixels in
        // height, 32 are painted.
        P.drawRoundedRect(QRect(T.Left + 3, T.Top + 2, T.Width() - 6, T.Height() - 4), 4, 4);
    }
}

} // namespace kiv
