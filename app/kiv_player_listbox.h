// The playlist's list control: rows of plain text drawn by the control
// itself, a slim scrollbar of its own, and a small play button on the
// selected row. It knows nothing of songs: it shows strings.
//
// The geometry (rows, play button, thumb, hit testing, scrolling, key
// targets) is a set of free routines over TGeometriaLista, usable without a
// display; the widget keeps the state and paints.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kiv_player_widgets.h"

namespace kiv {

// What the geometry depends on (W, H: client size; N: row count).
struct TGeometriaLista {
    int W = 0;
    int H = 0;
    int ItemHeight = 22;
    int N = 0;
    int TopIndex = 0;
    int ScrollBarWidth = 26;
    bool ScrollBarVisible = false;
};

// Whole rows that fit, at least 1.
int VisibleCountLista(int H, int ItemHeight);
// The largest first visible row: max(0, N - VisibleCount).
int TopIndexMassimo(int N, int VisibleCount);
// The right edge of the row area (left of the scrollbar when shown).
int BordoDestroRighe(const TGeometriaLista& G);
// Row i, which must be at or below TopIndex.
TRett RigaRect(const TGeometriaLista& G, int i);
// The play button of row i: a square of side ItemHeight - 4 at the row's right.
TRett PlayButtonRectLista(const TGeometriaLista& G, int i);
// The scrollbar thumb: at least 36 pixels high, at most H.
TRett ThumbRectLista(const TGeometriaLista& G);
// The row under y, -1 above the control; with Existing, -1 below the last row.
int ItemAtPosLista(const TGeometriaLista& G, int Y, bool Existing);
// The first visible row that dragging the thumb to Y gives (DragOffset:
// pointer minus thumb top at the press); -1 when the thumb cannot move.
int TopIndexDaTrascinamento(const TGeometriaLista& G, int Y, int DragOffset);

enum class TTastoLista { PaginaSu, PaginaGiu, Fine, Inizio, Su, Giu };
// The row a navigation key aims at, before clamping to the rows.
int BersaglioTasto(TTastoLista Tasto, int ItemIndex, int VisibleCount, int N);

class TKivListBox : public QWidget {
public:
    explicit TKivListBox(QWidget* Owner = nullptr);

    // Rows. Every change goes through ItemsChange, which keeps the selection
    // and the first visible row inside the list.
    const std::vector<std::string>& Items() const { return FItems; }
    int Count() const { return static_cast<int>(FItems.size()); }
    void SetItems(std::vector<std::string> Righe);
    void AddItem(const std::string& Testo);
    void InsertItem(int Index, const std::string& Testo);
    void DeleteItem(int Index);  // nothing for an index outside the rows
    void Clear();

    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int Value);  // raises no event
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int Value);  // at least 8
    int TopIndex() const { return FTopIndex; }
    void SetTopIndex(int Value);
    void MakeVisible(int Index);
    int VisibleCount() const;
    int ItemAtPos(QPoint Pos, bool Existing) const;
    bool ScrollBarVisible() const { return FScrollBarVisible; }
    TRett ThumbRect() const;
    TRett PlayButtonRect(int Index) const;

    // Colours in the 0x00BBGGRR order.
    void SetColor(uint32_t Colore);
    void SetFontColor(uint32_t Colore);
    void SetSelectionColor(uint32_t Colore);
    uint32_t SelectionColor() const { return FSelectionColor; }
    int ScrollBarWidth() const { return FScrollBarWidth; }

    // The state of the most recent press.
    bool ThumbDragging() const { return FThumbDragging; }
    bool PressInScrollBar() const { return FPressInScrollBar; }
    bool PressOnPlayButton() const { return FPressOnPlayButton; }

    // A left release inside the control, or a keyboard move of the selection.
    std::function<void()> OnClick;
    // A double click on a row (not in the scrollbar, not on the play button).
    std::function<void()> OnDblClick;
    // A left press on the selected row's play button.
    std::function<void()> OnPlayClick;
    // Runs before the control's own key handling; setting Key to 0 consumes it.
    std::function<void(int& Key, Qt::KeyboardModifiers Shift)> OnKeyDown;

protected:
    void resizeEvent(QResizeEvent* E) override;
    void mousePressEvent(QMouseEvent* E) override;
    void mouseMoveEvent(QMouseEvent* E) override;
    void mouseReleaseEvent(QMouseEvent* E) override;
    void mouseDoubleClickEvent(QMouseEvent* E) override;
    void wheelEvent(QWheelEvent* E) override;
    void keyPressEvent(QKeyEvent* E) override;
    void paintEvent(QPaintEvent* E) override;

private:
    TGeometriaLista Geometria() const;
    void ItemsChange();
    void UpdateScrollState();
    void DragThumbTo(int Y);
    void SelectAndClick(int Index);
    void Premi(Qt::MouseButton Pulsante, QPoint Pos);

    std::vector<std::string> FItems;
    int FItemIndex = -1;
    int FItemHeight = 22;
    int FTopIndex = 0;
    uint32_t FColor;
    uint32_t FFontColor;
    uint32_t FSelectionColor = ColoreRGB(48, 96, 160);
    int FScrollBarWidth = 26;
    bool FScrollBarVisible = false;
    bool FThumbDragging = false;
    bool FPressInScrollBar = false;
    bool FPressOnPlayButton = false;
    int FDragOffset = 0;
};

} // namespace kiv
