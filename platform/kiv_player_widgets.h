// Small helpers every window shares: rectangles as the windows lay them out,
// colours written in the 0x00BBGGRR order, and anchoring of a control to the
// edges of its parent.
//
// The rectangle and the anchoring arithmetic need no display; only
// ColoreQt, ColoraWidget, AdattaAlTesto and AncoraWidget touch Qt.
#pragma once

#include <QPalette>

#include <cstdint>

class QColor;
class QLabel;
class QWidget;

namespace kiv {

// Left and top inclusive, right and bottom exclusive.
struct TRett {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Contiene(int X, int Y) const { return X >= Left && X < Right && Y >= Top && Y < Bottom; }
    bool operator==(const TRett&) const = default;
};

inline TRett RettDaDimensioni(int Left, int Top, int Width, int Height) {
    return TRett{Left, Top, Left + Width, Top + Height};
}

// A colour from red, green and blue in the 0x00BBGGRR order.
constexpr uint32_t ColoreRGB(int R, int G, int B) {
    return (static_cast<uint32_t>(B & 0xFF) << 16) | (static_cast<uint32_t>(G & 0xFF) << 8) |
           static_cast<uint32_t>(R & 0xFF);
}

// The one conversion of a 0x00BBGGRR colour to Qt's; the top byte is ignored.
QColor ColoreQt(uint32_t Colore);

// Sets one colour of W's palette (its background, its text...).
void ColoraWidget(QWidget* W, QPalette::ColorRole Ruolo, const QColor& Colore);

// Edges of the parent a control keeps its distance to.
enum TAncora : unsigned {
    akLeft = 1,
    akTop = 2,
    akRight = 4,
    akBottom = 8,
};

// Where a control placed at R inside a parent of the old size goes when the
// parent takes the new size. Anchored to both opposite edges it stretches;
// to one of them it keeps that distance; to neither it keeps its left/top.
TRett RettangoloAncorato(const TRett& R, unsigned Ancore, int VecchiaLarghezza,
                         int VecchiaAltezza, int NuovaLarghezza, int NuovaAltezza);

// Keeps L as large as its text from now on, like an auto-sized label: when
// its text or its font changes it takes the size of its text again. Its left
// edge stays put, or its right edge with TieniDestra (a right-aligned caption
// grows to the left). Text changes are followed once the event loop runs.
void AdattaAlTesto(QLabel* L, bool TieniDestra = false);

// Keeps W anchored to the given edges of its parent from now on, taking its
// present geometry and the parent's present size as the reference. Place the
// control before anchoring it. Nothing when W has no parent.
void AncoraWidget(QWidget* W, unsigned Ancore);

} // namespace kiv
