/*
 * Places and runs the lyrics window, which swaps a karaoke display with a video picture and can
 * float frameless or sit inside another widget. Free functions compute rectangles, edge codes and
 * font sizes from plain numbers, and TTextDisplayForm applies them to real screens and widgets.
 * ConfiguraFinestra has to run before text or video can appear, as it creates both displays. Mouse
 * events from the form and its displays meet in eventFilter, which turns them into form and screen
 * coordinates for dragging, resizing and full screen. DragMode, FullScreen and the docked state
 * together decide which of those are allowed.
 */
#include "app/kiv_player_textdisplay.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_karaoke.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

namespace {

// Width in pixels of the grip along each edge: in a window 960 wide, X from 0 to 8 is the left
// edge and X from 951 the right one.
constexpr int KBordoPresa = 9;
// Lower limits for a resize by mouse; a larger minimum passed by the caller wins over them.
constexpr int KMinimoTrascinaW = 260;
constexpr int KMinimoTrascinaH = 130;

const QColor KColoreForm(0x10, 0x15, 0x2C);
const QColor KColoreDisplay(0xF5, 0xF4, 0xE5);

// Both conversions go through width and height, because QRect::right() is left + width - 1 and
// copying edges would lose a pixel.
TRett RettDi(const QRect& R) { return RettDaDimensioni(R.x(), R.y(), R.width(), R.height()); }

QRect QRectDi(const TRett& R) { return QRect(R.Left, R.Top, R.Width(), R.Height()); }

// Keeps the order of QGuiApplication::screens(), so an index into this list can be handed to
// Colloca as a screen index.
std::vector<TRett> AreeLavoro() {
    std::vector<TRett> Aree;
    for (const QScreen* S : QGuiApplication::screens()) Aree.push_back(RettDi(S->availableGeometry()));
    return Aree;
}

} // namespace

// The edges are bits that add up, so a corner is the sum of two: in a 960 x 540 window the point
// (955, 3) gives bdDestro + bdAlto. Zero means the inside of the window, where a press moves it
// instead of resizing it.
int CodiceBordo(int X, int Y, int ClientWidth, int ClientHeight) {
    int Codice = 0;
    if (X < KBordoPresa) Codice += bdSinistro;
    if (X >= ClientWidth - KBordoPresa) Codice += bdDestro;
    if (Y < KBordoPresa) Codice += bdAlto;
    if (Y >= ClientHeight - KBordoPresa) Codice += bdBasso;
    return Codice;
}

// Works from the rectangle at the start of the drag and the total mouse travel, not from the last
// step. A pointer that overshoots the minimum size therefore picks the edge up again at the same
// place when it comes back.
TRett RettangoloTrascinato(int DragMode, const TRett& Inizio, int DX, int DY, int MinWidth,
                           int MinHeight) {
    TRett R = Inizio;
    if (DragMode == KDragSposta) {
        R.Left += DX;
        R.Right += DX;
        R.Top += DY;
        R.Bottom += DY;
        return R;
    }
    // Modes below KDragRidimensiona carry no edge code, so the rectangle stays as it was.
    if (DragMode < KDragRidimensiona) return R;
    const int Codice = DragMode - KDragRidimensiona;
    const int MinW = std::max(MinWidth, KMinimoTrascinaW);
    const int MinH = std::max(MinHeight, KMinimoTrascinaH);
    // The edge being dragged stops at the minimum size while the opposite one stays put. With Left
    // 100, Right 500 and a minimum of 260, DX = 200 asks for 300 but Left stops at 240.
    if (Codice & bdSinistro) R.Left = std::min(R.Left + DX, R.Right - MinW);
    if (Codice & bdDestro) R.Right = std::max(R.Right + DX, R.Left + MinW);
    if (Codice & bdAlto) R.Top = std::min(R.Top + DY, R.Bottom - MinH);
    if (Codice & bdBasso) R.Bottom = std::max(R.Bottom + DY, R.Top + MinH);
    return R;
}

// The choice between the system's Impact and the included font is made once, at the first call,
// and kept for the whole run. An installed Impact wins: the empty TFontRegistrato then stands for
// "use the system font".
QFont FontDisplay(int Punti) {
    static const TFontRegistrato Privato = [] {
        const TFontRegistrato F = FontIncluso();
        const bool ImpactDiSistema = QFontDatabase::families().contains(QStringLiteral("Impact"), Qt::CaseInsensitive);
        return ImpactDiSistema ? TFontRegistrato{} : F;
    }();
    QFont F;
    if (Privato.Vuoto()) {
        F.setFamily(QStringLiteral("Impact"));
        F.setBold(false);
    } else {
        // Asked for by the file's own face: the family alone would give the
        // regular face of the same family.
        F.setFamily(QString::fromStdString(Privato.Famiglia));
        if (!Privato.Stile.empty()) F.setStyleName(QString::fromStdString(Privato.Stile));
        F.setWeight(static_cast<QFont::Weight>(Privato.Peso));
    }
    F.setItalic(false);
    // Qt accepts only point sizes above zero.
    F.setPointSize(std::max(1, Punti));
    return F;
}

// One ninth of the height, within limits: 540 gives 60 points, while 1080 gives 120 and is cut to
// 64, or to 38 in the mirror.
int DimensioneFontDisplay(int ClientHeight, bool Mirror) {
    const int Punti = static_cast<int>(Arrotonda(ClientHeight / 9.0));
    return Mirror ? std::clamp(Punti, 13, 38) : std::clamp(Punti, 14, 64);
}

// Largest centred rectangle with the picture's proportions. It fits the width first and falls back
// to the height if that is too tall: 640 x 480 in 960 x 540 would need a height of 720, so it
// becomes 720 x 540 with 120 pixels free on each side. A picture without size gives an empty
// rectangle.
TRett RettangoloLetterbox(int ClientWidth, int ClientHeight, int BitmapWidth, int BitmapHeight) {
    if (BitmapWidth <= 0 || BitmapHeight <= 0) return TRett{};
    int64_t W = ClientWidth;
    // Multiplied in 64 bits, as the product of two int sizes may not fit in an int.
    int64_t H = static_cast<int64_t>(ClientWidth) * BitmapHeight / BitmapWidth;
    if (H > ClientHeight) {
        H = ClientHeight;
        W = static_cast<int64_t>(ClientHeight) * BitmapWidth / BitmapHeight;
    }
    const int Wi = static_cast<int>(W);
    const int Hi = static_cast<int>(H);
    return RettDaDimensioni((ClientWidth - Wi) / 2, (ClientHeight - Hi) / 2, Wi, Hi);
}

// Compares right edges; on a tie the earlier screen stays, and an empty list gives -1.
int MonitorPiuADestra(const std::vector<TRett>& Aree) {
    int Migliore = -1;
    for (size_t I = 0; I < Aree.size(); ++I)
        if (Migliore < 0 || Aree[I].Right > Aree[static_cast<size_t>(Migliore)].Right)
            Migliore = static_cast<int>(I);
    return Migliore;
}

// Top right corner, 24 pixels in from both edges: a 1920 x 1040 area at the origin gives Left
// 1521, Top 24 and a size of 375 x 286.
TRett RettangoloAngolo(const TRett& A) {
    const int W = std::min(375, A.Width());
    const int H = std::min(286, A.Height());
    return RettDaDimensioni(A.Right - W - 24, A.Top + 24, W, H);
}

// Outside mirror mode the window is centred and never larger than the area: 1920 x 1040 gives Left
// 585 and Top 233.
TRett RettangoloSuMonitor(const TRett& A, bool Mirror) {
    if (Mirror) return RettangoloAngolo(A);
    const int W = std::min(750, A.Width());
    const int H = std::min(573, A.Height());
    return RettDaDimensioni(A.Left + (A.Width() - W) / 2, A.Top + (A.Height() - H) / 2, W, H);
}

// An index out of range falls back to the first screen. With Count 0 the result is still 0, so the
// caller must rule out an empty list first.
int IndiceMonitorValido(int Index, int Count) { return (Index < 0 || Index >= Count) ? 0 : Index; }

TVideoDisplay::TVideoDisplay(QWidget* Parent) : QWidget(Parent) {
    // Tells Qt not to clear the background before painting, so paintEvent must cover the whole
    // widget itself; its black fill does that and also forms the bars around the picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVideoDisplay::paintEvent(QPaintEvent*) {
    QPainter P(this);
    P.fillRect(rect(), Qt::black);
    if (!Bitmap || Bitmap->isNull()) return;
    const TRett R = RettangoloLetterbox(width(), height(), Bitmap->width(), Bitmap->height());
    if (R.Width() <= 0 || R.Height() <= 0) return;
    P.setRenderHint(QPainter::SmoothPixmapTransform);
    P.drawImage(QRectDi(R), *Bitmap);
}

// Qt::Window keeps the form a window of its own even with an Owner; only IncorporaIn turns it into
// a child. Until ConfiguraFinestra runs, the label is all it shows.
TTextDisplayForm::TTextDisplayForm(QWidget* Owner) : QWidget(Owner, Qt::Window) {
    setObjectName(QStringLiteral("TextDisplayForm"));
    setGeometry(240, 160, 960, 540);
    setWindowTitle(QString::fromUtf8("kiv-player · Testo"));
    setMinimumSize(360, 180);
    setAutoFillBackground(true);
    ColoraWidget(this, QPalette::Window, KColoreForm);
    ColoraWidget(this, QPalette::WindowText, QColor(0xF5, 0xF5, 0xF5));
    QFont F(QStringLiteral("Segoe UI"));
    F.setPixelSize(16);
    setFont(F);

    lblText = new QLabel(QString::fromStdString(
                             Traduci("Il testo sincronizzato apparirà qui durante la riproduzione")),
                         this);
    lblText->setObjectName(QStringLiteral("lblText"));
    // Lyrics containing characters such as "<" must appear as they are and not be read as rich
    // text.
    lblText->setTextFormat(Qt::PlainText);
    lblText->setAlignment(Qt::AlignCenter);
    lblText->setWordWrap(true);
    QFont FL(QStringLiteral("Segoe UI"));
    FL.setPixelSize(32);
    FL.setBold(true);
    lblText->setFont(FL);
    ColoraWidget(lblText, QPalette::WindowText, QColor(0xEE, 0xE3, 0xE6));
    lblText->setGeometry(32, 32, 896, 476);
    AncoraWidget(lblText, akLeft | akTop | akRight | akBottom);
}

// May be called again to change mode or title: the displays are created only once, and Qt does not
// install the same event filter twice on one object.
void TTextDisplayForm::ConfiguraFinestra(bool NewMirror, const std::string& Caption) {
    Mirror = NewMirror;
    // The drag code reads minimumWidth(), so without this the mirror could not be made narrower
    // than the 360 set in the constructor.
    if (Mirror) setMinimumWidth(260);
    setWindowTitle(QString::fromStdString(Caption));
    if (!IsIncorporata()) {
        // Changing the flags hides a shown window; show it again.
        const bool Visibile = isVisible();
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        if (Visibile) show();
    }
    // Without tracking, moves arrive only while a button is held, and the cursor would not change
    // over the edges. The displays cover the form, so they need it too.
    setMouseTracking(true);
    // The form filters its own events as well, so that its mouse input takes the same path as that
    // of the displays.
    installEventFilter(this);

    if (!KaraokeDisplay) {
        KaraokeDisplay = new TKaraokeDisplay(this);
        KaraokeDisplay->setObjectName(QStringLiteral("KaraokeDisplay"));
        KaraokeDisplay->setMouseTracking(true);
        KaraokeDisplay->installEventFilter(this);
        KaraokeDisplay->setGeometry(16, 16, width() - 32, height() - 32);
        AncoraWidget(KaraokeDisplay, akLeft | akTop | akRight | akBottom);
        KaraokeDisplay->show();
        lblText->hide();
    }
    if (!VideoDisplay) {
        VideoDisplay = new TVideoDisplay(this);
        VideoDisplay->setObjectName(QStringLiteral("VideoDisplay"));
        VideoDisplay->setGeometry(0, 0, width(), height());
        AncoraWidget(VideoDisplay, akLeft | akTop | akRight | akBottom);
        VideoDisplay->hide();
        VideoDisplay->setMouseTracking(true);
        VideoDisplay->installEventFilter(this);
    }
    // Comes last, since the displays just created need the font and colours, and Mirror changes
    // the size limits.
    ApplicaFont();
}

// Does nothing before ConfiguraFinestra. The hidden label receives the text as well, here and in
// the two methods below.
void TTextDisplayForm::ShowText(const std::string& Text) {
    if (!KaraokeDisplay) return;
    lblText->setText(QString::fromStdString(Text));
    KaraokeDisplay->SetKaraokeText(Text, -1, 0, false);
}

void TTextDisplayForm::ShowKaraoke(const std::string& Text, int32_t Start, int32_t Len, bool Roll) {
    if (!KaraokeDisplay) return;
    lblText->setText(QString::fromStdString(Text));
    KaraokeDisplay->SetKaraokeText(Text, Start, Len, Roll);
}

void TTextDisplayForm::ShowFourLines(const std::string& Text) {
    if (!KaraokeDisplay) return;
    lblText->setText(QString::fromStdString(Text));
    KaraokeDisplay->SetFourLines(Text);
}

void TTextDisplayForm::SetAnimation(bool Value) {
    if (KaraokeDisplay) KaraokeDisplay->SetAnimation(Value);
}

void TTextDisplayForm::SetDimmed(bool Value) {
    if (KaraokeDisplay) KaraokeDisplay->SetDimmed(Value);
}

void TTextDisplayForm::SetFitText(const std::string& Text) {
    if (KaraokeDisplay) KaraokeDisplay->SetFitText(Text);
}

void TTextDisplayForm::ShowVideo(const QImage* Bitmap) {
    if (!VideoDisplay) return;
    VideoDisplay->SetBitmap(Bitmap);
    if (KaraokeDisplay) KaraokeDisplay->hide();
    VideoDisplay->show();
    VideoDisplay->raise();
    // The docked mirror's close button stays reachable over the picture.
    if (CloseButton && !CloseButton->isHidden()) CloseButton->raise();
    // When the video is already visible, show() repaints nothing, so the new picture needs its own
    // request.
    VideoDisplay->update();
}

// The picture is detached and the lyrics return, even if no video was showing.
void TTextDisplayForm::HideVideo() {
    if (VideoDisplay) {
        VideoDisplay->hide();
        VideoDisplay->SetBitmap(nullptr);
    }
    if (KaraokeDisplay) KaraokeDisplay->show();
}

void TTextDisplayForm::RepaintVideo() {
    if (VideoDisplay && VideoDisplay->isVisible()) VideoDisplay->update();
}

// Puts the window on the given screen first, so that full screen later
// takes that screen and not the first one.
void TTextDisplayForm::Colloca(int IndiceSchermo, const TRett& R) {
    const auto Schermi = QGuiApplication::screens();
    if (IndiceSchermo >= 0 && IndiceSchermo < static_cast<int>(Schermi.size()) && !IsIncorporata()) {
        QScreen* S = Schermi[IndiceSchermo];
        setScreen(S);
        // The native window exists only once it has been created; before that, setScreen on the
        // widget alone has to do.
        if (windowHandle()) windowHandle()->setScreen(S);
    }
    setGeometry(QRectDi(R));
}

void TTextDisplayForm::PosizionaAngolo() {
    const auto Aree = AreeLavoro();
    const int I = MonitorPiuADestra(Aree);
    if (I < 0) return;
    Colloca(I, RettangoloAngolo(Aree[static_cast<size_t>(I)]));
}

void TTextDisplayForm::PosizionaSuMonitor(int Index) {
    const auto Aree = AreeLavoro();
    if (Aree.empty()) return;
    const int I = IndiceMonitorValido(Index, static_cast<int>(Aree.size()));
    Colloca(I, RettangoloSuMonitor(Aree[static_cast<size_t>(I)], Mirror));
}

void TTextDisplayForm::IncorporaIn(QWidget* Parent) {
    // An owned floating window already has Parent as its parent, so the parent alone does not
    // prove that it is docked.
    if (!Parent || (IsIncorporata() && parentWidget() == Parent)) return;
    // A drag still open would go on moving the widget inside its new parent, since
    // TrascinaMouseMove looks only at DragMode.
    DragMode = KDragNessuno;
    FullScreen = false;
    hide();
    setWindowState(Qt::WindowNoState);
    if (parentWidget() && parentWidget() != Parent) parentWidget()->removeEventFilter(this);
    // Changing the parent hides the widget in Qt, so the caller has to show it afterwards.
    setParent(Parent, Qt::Widget);
    setGeometry(Parent->rect());
    // Keeps filling the parent as it resizes.
    Parent->installEventFilter(this);

    if (!CloseButton) {
        CloseButton = new QPushButton(QStringLiteral("X"), this);
        CloseButton->setObjectName(QStringLiteral("CloseButton"));
        CloseButton->resize(32, 28);
        CloseButton->setToolTip(QString::fromStdString(Traduci("Chiudi il Mirror")));
        QObject::connect(CloseButton, &QPushButton::clicked, this, [this] { ChiudiIncorporataClick(); });
    }
    PosizionaPulsante();
    CloseButton->show();
    CloseButton->raise();
}

// A floating window can have a parent too, its owner; isWindow() tells the two cases apart.
bool TTextDisplayForm::IsIncorporata() const { return parentWidget() != nullptr && !isWindow(); }

// Anchored to the top and right edges.
void TTextDisplayForm::PosizionaPulsante() {
    if (!CloseButton) return;
    CloseButton->move(std::max(0, width() - CloseButton->width() - 8), 8);
}

// Runs at each resize, because the font size follows the height. The karaoke display takes its
// background from the form and its text colour from KColoreDisplay.
void TTextDisplayForm::ApplicaFont() {
    if (!lblText) return;
    const int Punti = DimensioneFontDisplay(height(), Mirror);
    const QFont F = FontDisplay(Punti);
    lblText->setFont(F);
    ColoraWidget(lblText, QPalette::WindowText, KColoreDisplay);
    if (KaraokeDisplay) {
        QPalette P = KaraokeDisplay->palette();
        P.setColor(QPalette::Window, palette().color(QPalette::Window));
        P.setColor(QPalette::WindowText, KColoreDisplay);
        KaraokeDisplay->setPalette(P);
        KaraokeDisplay->setFont(F);
        KaraokeDisplay->update();
    }
}

int TTextDisplayForm::BordoHitTest(int X, int Y) const { return CodiceBordo(X, Y, width(), height()); }

// Opposite corners share a diagonal cursor. Code 0, or a sum that is neither an edge nor a corner,
// removes the cursor set earlier from the form and from both displays.
void TTextDisplayForm::BordoCursore(int Code) {
    Qt::CursorShape Forma = Qt::ArrowCursor;
    bool Predefinito = false;
    switch (Code) {
    case bdSinistro:
    case bdDestro: Forma = Qt::SizeHorCursor; break;
    case bdAlto:
    case bdBasso: Forma = Qt::SizeVerCursor; break;
    case bdSinistro | bdAlto:
    case bdDestro | bdBasso: Forma = Qt::SizeFDiagCursor; break;
    case bdDestro | bdAlto:
    case bdSinistro | bdBasso: Forma = Qt::SizeBDiagCursor; break;
    default: Predefinito = true; break;
    }
    for (QWidget* W : {static_cast<QWidget*>(this), static_cast<QWidget*>(KaraokeDisplay),
                       static_cast<QWidget*>(VideoDisplay)}) {
        if (!W) continue;
        if (Predefinito)
            W->unsetCursor();
        else
            W->setCursor(Forma);
    }
}

bool TTextDisplayForm::PuoTrascinare() const {
    // The window state is checked besides FullScreen, as the desktop can maximize the window or
    // make it full screen without passing through SchermoInteroDblClick.
    return !IsIncorporata() && !FullScreen && !isFullScreen() && !isMaximized();
}

// Stores the start in screen coordinates: the window moves under the pointer during the drag, so
// client coordinates would shift with it.
void TTextDisplayForm::TrascinaMouseDown(Qt::MouseButton Button, QPoint Client, QPoint Schermo) {
    if (Button != Qt::LeftButton || !PuoTrascinare()) return;
    const int Codice = BordoHitTest(Client.x(), Client.y());
    DragMode = Codice != 0 ? KDragRidimensiona + Codice : KDragSposta;
    DragStartMouse = Schermo;
    DragStartBounds = RettDi(geometry());
}

void TTextDisplayForm::TrascinaMouseMove(QPoint Client, QPoint Schermo) {
    if (DragMode == KDragNessuno) {
        BordoCursore(PuoTrascinare() ? BordoHitTest(Client.x(), Client.y()) : 0);
        return;
    }
    const QPoint D = Schermo - DragStartMouse;
    const TRett R = RettangoloTrascinato(DragMode, DragStartBounds, D.x(), D.y(), minimumWidth(),
                                         minimumHeight());
    setGeometry(QRectDi(R));
}

void TTextDisplayForm::TrascinaMouseUp() { DragMode = KDragNessuno; }

void TTextDisplayForm::SchermoInteroDblClick() {
    DragMode = KDragNessuno;
    if (IsIncorporata()) return;
    if (FullScreen) {
        FullScreen = false;
        // Both states must go before the saved rectangle is set, or the window would keep filling
        // the screen.
        setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized));
        setGeometry(QRectDi(SavedBounds));
        return;
    }
    // Taken before the geometry below is replaced by the screen's, so that the next double click
    // can bring the window back here.
    SavedBounds = RettDi(geometry());
    FullScreen = true;
    // Full screen on the monitor the window is on, never another one.
    QScreen* S = QGuiApplication::screenAt(geometry().center());
    // screenAt finds nothing when the window's centre lies outside all screens, for instance half
    // dragged off the desktop.
    if (!S) S = screen();
    if (S) {
        setScreen(S);
        if (windowHandle()) windowHandle()->setScreen(S);
        setGeometry(S->geometry());
    }
    setWindowState(windowState() | Qt::WindowFullScreen);
}

void TTextDisplayForm::FormClose() { hide(); }

void TTextDisplayForm::FormResize() {
    ApplicaFont();
    PosizionaPulsante();
}

void TTextDisplayForm::ChiudiIncorporataClick() { hide(); }

// Serves two kinds of object: the parent of a docked form, whose events are watched but always
// passed on, and the form with its displays, whose mouse events are consumed here.
bool TTextDisplayForm::eventFilter(QObject* O, QEvent* E) {
    if (O == parentWidget() && IsIncorporata()) {
        if (E->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            // A hidden window gets its own resize only when shown.
            PosizionaPulsante();
        }
        return false;
    }
    if (O != this && O != KaraokeDisplay && O != VideoDisplay) return false;
    switch (E->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: break;
    default: return false;
    }
    auto* M = static_cast<QMouseEvent*>(E);
    // Edge tests need form coordinates: with the karaoke display at (16, 16), its point (2, 5) is
    // (18, 21) in the form and so not on an edge.
    const QPoint Client = static_cast<QWidget*>(O)->mapTo(this, M->position().toPoint());
    const QPoint Schermo = M->globalPosition().toPoint();
    switch (E->type()) {
    case QEvent::MouseButtonPress: TrascinaMouseDown(M->button(), Client, Schermo); break;
    case QEvent::MouseMove: TrascinaMouseMove(Client, Schermo); break;
    case QEvent::MouseButtonRelease: TrascinaMouseUp(); break;
    default:
        if (M->button() == Qt::LeftButton) SchermoInteroDblClick();
        break;
    }
    // Handled once: a child's event must not reach the window a second time.
    return true;
}

// Closing only hides the form, which keeps its displays and text for the next time it is shown.
void TTextDisplayForm::closeEvent(QCloseEvent* E) {
    FormClose();
    E->accept();
}

void TTextDisplayForm::resizeEvent(QResizeEvent* E) {
    QWidget::resizeEvent(E);
    FormResize();
}

} // namespace kiv
