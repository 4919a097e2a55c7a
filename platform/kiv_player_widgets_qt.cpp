#include "platform/kiv_player_widgets.h"

#include <QColor>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace kiv {

QColor ColoreQt(uint32_t Colore) {
    return QColor(static_cast<int>(Colore & 0xFF), static_cast<int>((Colore >> 8) & 0xFF),
                  static_cast<int>((Colore >> 16) & 0xFF));
}

void ColoraWidget(QWidget* W, QPalette::ColorRole Ruolo, const QColor& Colore) {
    QPalette P = W->palette();
    P.setColor(Ruolo, Colore);
    W->setPalette(P);
}

TRett RettangoloAncorato(const TRett& R, unsigned Ancore, int VecchiaLarghezza,
                         int VecchiaAltezza, int NuovaLarghezza, int NuovaAltezza) {
    TRett Esito = R;
    const int DX = NuovaLarghezza - VecchiaLarghezza;
    const int DY = NuovaAltezza - VecchiaAltezza;
    if (Ancore & akRight) {
        Esito.Right += DX;
        if (!(Ancore & akLeft)) Esito.Left += DX;
    }
    if (Ancore & akBottom) {
        Esito.Bottom += DY;
        if (!(Ancore & akTop)) Esito.Top += DY;
    }
    // A control stretched below nothing keeps an empty size, never a negative one.
    if (Esito.Right < Esito.Left) Esito.Right = Esito.Left;
    if (Esito.Bottom < Esito.Top) Esito.Bottom = Esito.Top;
    return Esito;
}

namespace {

// Lives as a child of the anchored control and watches the parent's resizes.
// When the program moved or resized the control since the last resize, that
// place becomes the one whose distances the anchors keep.
class TAncoraggio : public QObject {
public:
    TAncoraggio(QWidget* W, unsigned Ancore) : QObject(W), Controllo(W), Ancore(Ancore) {
        Base = RettDaDimensioni(W->x(), W->y(), W->width(), W->height());
        Ultimo = W->geometry();
        BaseW = W->parentWidget()->width();
        BaseH = W->parentWidget()->height();
        UltimaW = BaseW;
        UltimaH = BaseH;
    }

    bool eventFilter(QObject* O, QEvent* E) override {
        if (E->type() == QEvent::Resize && Controllo && O == Controllo->parentWidget()) {
            const QWidget* P = Controllo->parentWidget();
            if (Controllo->geometry() != Ultimo) {
                Base = RettDaDimensioni(Controllo->x(), Controllo->y(), Controllo->width(), Controllo->height());
                BaseW = UltimaW;
                BaseH = UltimaH;
            }
            const TRett R = RettangoloAncorato(Base, Ancore, BaseW, BaseH, P->width(), P->height());
            Controllo->setGeometry(R.Left, R.Top, R.Width(), R.Height());
            Ultimo = Controllo->geometry();
            UltimaW = P->width();
            UltimaH = P->height();
        }
        return false;
    }

private:
    QPointer<QWidget> Controllo;
    unsigned Ancore;
    TRett Base;
    QRect Ultimo;
    int BaseW = 0;
    int BaseH = 0;
    int UltimaW = 0;
    int UltimaH = 0;
};

// Lives as a child of the label. A new text sends the label no event of its
// own, but its size hint changes and Qt posts a layout request to the parent;
// a font change and showing the label come to the label itself.
class TAdattaTesto : public QObject {
public:
    TAdattaTesto(QLabel* L, bool TieniDestra) : QObject(L), Etichetta(L), Destra(TieniDestra) {}

    void Adatta() {
        if (!Etichetta) return;
        const QRect Prima = Etichetta->geometry();
        const QSize Testo = Etichetta->sizeHint();
        if (!Testo.isValid() || Testo == Prima.size()) return;
        const int Left = Destra ? Prima.x() + Prima.width() - Testo.width() : Prima.x();
        Etichetta->setGeometry(Left, Prima.y(), Testo.width(), Testo.height());
    }

    bool eventFilter(QObject* O, QEvent* E) override {
        if (!Etichetta) return false;
        const QEvent::Type T = E->type();
        if (O == Etichetta && T == QEvent::ParentChange && Etichetta->parentWidget())
            Etichetta->parentWidget()->installEventFilter(this);
        if (O == Etichetta && (T == QEvent::FontChange || T == QEvent::Show || T == QEvent::ParentChange))
            Adatta();
        else if (O == Etichetta->parentWidget() && T == QEvent::LayoutRequest)
            Adatta();
        return false;
    }

private:
    QPointer<QLabel> Etichetta;
    bool Destra;
};

} // namespace

void AdattaAlTesto(QLabel* L, bool TieniDestra) {
    if (!L) return;
    auto* A = new TAdattaTesto(L, TieniDestra);
    L->installEventFilter(A);
    if (L->parentWidget()) L->parentWidget()->installEventFilter(A);
    A->Adatta();
}

void AncoraWidget(QWidget* W, unsigned Ancore) {
    if (!W || !W->parentWidget()) return;
    auto* A = new TAncoraggio(W, Ancore);
    W->parentWidget()->installEventFilter(A);
}

} // namespace kiv
