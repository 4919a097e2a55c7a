// The lyrics and video window: a borderless window holding the karaoke text
// control and the video picture, moved and resized with the mouse at its
// edges, full screen by double click, placed on a monitor or docked inside a
// panel of the main window.
//
// The placement and drag arithmetic are plain functions, tested without a
// display.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kiv_player_widgets.h"

class QImage;
class QLabel;
class QPushButton;

namespace kiv {

class TKaraokeDisplay;

// Border codes of the window's edges; corners combine two of them.
enum TBordo : int {
    bdSinistro = 1,
    bdDestro = 2,
    bdAlto = 4,
    bdBasso = 8,
};

// DragMode: none, moving, or KDragRidimensiona + border code while resizing.
inline constexpr int KDragNessuno = 0;
inline constexpr int KDragSposta = 1;
inline constexpr int KDragRidimensiona = 16;

// The border code of a point of a client area: within 9 pixels of an edge.
int CodiceBordo(int X, int Y, int ClientWidth, int ClientHeight);

// The window's bounds while dragging in DragMode, DX/DY pixels away from the
// start: moved, or the edges of the border code shifted while the window
// keeps at least MinWidth x MinHeight (the opposite edge stays put).
TRett RettangoloTrascinato(int DragMode, const TRett& Inizio, int DX, int DY, int MinWidth,
                           int MinHeight);

// The display font at Punti points: Impact when the system has it, else the
// private font (a user's impact.ttf beside the program, else the shipped bold
// condensed face), registered on the first call.
QFont FontDisplay(int Punti);

// The display font's points for a client height: height / 9 to nearest,
// 13..38 for the mirror, 14..64 for the main-monitor window.
int DimensioneFontDisplay(int ClientHeight, bool Mirror);

// Where a picture goes in a client area, centred with its proportions kept;
// an empty rectangle when the picture has no pixels.
TRett RettangoloLetterbox(int ClientWidth, int ClientHeight, int BitmapWidth, int BitmapHeight);

// The monitor whose work area reaches furthest to the right (the first of
// equals); -1 for none.
int MonitorPiuADestra(const std::vector<TRett>& AreeLavoro);
// The corner place on a work area: at most 375 x 286, 24 pixels from its
// right and top edges.
TRett RettangoloAngolo(const TRett& AreaLavoro);
// The place on a monitor's work area: the mirror's corner place, or at most
// 750 x 573 centred for the main-monitor window.
TRett RettangoloSuMonitor(const TRett& AreaLavoro, bool Mirror);
// A monitor index outside 0..Count-1 counts as 0.
int IndiceMonitorValido(int Index, int Count);

// Paints a picture it does not own, letterboxed on black.
class TVideoDisplay : public QWidget {
public:
    explicit TVideoDisplay(QWidget* Parent = nullptr);
    void SetBitmap(const QImage* B) { Bitmap = B; }
    const QImage* GetBitmap() const { return Bitmap; }

protected:
    void paintEvent(QPaintEvent* E) override;

private:
    const QImage* Bitmap = nullptr;
};

class TTextDisplayForm : public QWidget {
public:
    // A top-level window; Owner (may be null) keeps it above itself.
    explicit TTextDisplayForm(QWidget* Owner = nullptr);

    void ConfiguraFinestra(bool Mirror, const std::string& Caption);

    // Text, forwarded to the karaoke control once it exists.
    void ShowText(const std::string& Text);
    void ShowKaraoke(const std::string& Text, int32_t Start, int32_t Len, bool Roll);
    void ShowFourLines(const std::string& Text);
    void SetAnimation(bool Value);
    void SetDimmed(bool Value);
    void SetFitText(const std::string& Text);

    // Video: Bitmap stays the caller's and must live while it is shown.
    void ShowVideo(const QImage* Bitmap);
    void HideVideo();
    void RepaintVideo();

    // Placement on the monitors (QGuiApplication::screens() in order).
    void PosizionaAngolo();
    void PosizionaSuMonitor(int Index);
    // Docks the window inside Parent, filling it; it stays hidden.
    void IncorporaIn(QWidget* Parent);
    bool IsIncorporata() const;

    void ApplicaFont();
    int BordoHitTest(int X, int Y) const;
    void BordoCursore(int Code);

    // Mouse handlers of the window and of both its controls; Client in the
    // window's client coordinates, Schermo on the screen.
    void TrascinaMouseDown(Qt::MouseButton Button, QPoint Client, QPoint Schermo);
    void TrascinaMouseMove(QPoint Client, QPoint Schermo);
    void TrascinaMouseUp();
    void SchermoInteroDblClick();

    void FormClose();
    void FormResize();
    void ChiudiIncorporataClick();

    bool IsMirror() const { return Mirror; }
    bool IsFullScreen() const { return FullScreen; }
    int GetDragMode() const { return DragMode; }
    TRett GetSavedBounds() const { return SavedBounds; }

    QLabel* lblText = nullptr;
    TKaraokeDisplay* KaraokeDisplay = nullptr;
    TVideoDisplay* VideoDisplay = nullptr;
    QPushButton* CloseButton = nullptr;

protected:
    bool eventFilter(QObject* O, QEvent* E) override;
    void closeEvent(QCloseEvent* E) override;
    void resizeEvent(QResizeEvent* E) override;

private:
    bool PuoTrascinare() const;
    void Colloca(int IndiceSchermo, const TRett& R);
    void PosizionaPulsante();

    bool Mirror = false;
    int DragMode = KDragNessuno;
    QPoint DragStartMouse;
    TRett DragStartBounds;
    bool FullScreen = false;
    TRett SavedBounds;
};

} // namespace kiv
