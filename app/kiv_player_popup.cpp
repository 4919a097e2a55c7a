/*
 * Builds, places and runs the program's dialogs. CreaPopup assembles a window from a title, a text
 * and a button set, using pure geometry functions for its position and its button strip.
 * MostraPopup and ChiediTesto then show it: either modeless, where closing is all a button does,
 * or through exec(), where the chosen result travels back as the integer given to done(). The
 * owner and the current modeless dialog are shared through two guarded pointers, so
 * ImpostaPopupOwner has to run before a dialog is created for it to be parented and placed beside
 * that window.
 */
#include "app/kiv_player_popup.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include "model/kiv_player_i18n.h"

namespace kiv {

std::string TestoPulsante(TPulsante P) {
    switch (P) {
        case TPulsante::Yes: return Traduci("Sì");
        case TPulsante::No: return Traduci("No");
        case TPulsante::Cancel: return Traduci("Annulla");
        // OK shares the final return, which also answers a value outside the enumeration.
        case TPulsante::OK: break;
    }
    return "OK";
}

TRisultatoModale RisultatoPulsante(TPulsante P) {
    switch (P) {
        case TPulsante::Yes: return TRisultatoModale::Yes;
        case TPulsante::No: return TRisultatoModale::No;
        case TPulsante::Cancel: return TRisultatoModale::Cancel;
        case TPulsante::OK: break;
    }
    return TRisultatoModale::OK;
}

TRisultatoModale EscResult(TPulsanti Pulsanti) {
    if (Pulsanti.Contiene(TPulsante::Cancel)) return TRisultatoModale::Cancel;
    if (Pulsanti.Contiene(TPulsante::No)) return TRisultatoModale::No;
    return TRisultatoModale::OK;
}

bool PulsanteDefault(TPulsante P) { return P == TPulsante::OK || P == TPulsante::Yes; }

// Works leftwards from the right margin. For a strip 380 wide, Top is 52 - 12 - 30 = 10 and the
// first button spans 280 to 364; the next one ends at 272. All four together reach down to Left =
// 4, so a narrower strip or a fifth button would run past the left edge.
std::vector<TPosizionePulsante> PosizioniPulsanti(TPulsanti Pulsanti, int LarghezzaStriscia) {
    std::vector<TPosizionePulsante> Esito;
    int Destra = LarghezzaStriscia - 16;
    const int Top = AltezzaStrisciaPopup - 12 - AltezzaPulsantePopup;
    for (TPulsante P : {TPulsante::OK, TPulsante::Cancel, TPulsante::No, TPulsante::Yes}) {
        // A missing button leaves no gap, because Destra moves only after a placement.
        if (!Pulsanti.Contiene(P)) continue;
        Esito.push_back({P, TRett{Destra - LarghezzaPulsantePopup, Top, Destra, Top + AltezzaPulsantePopup}});
        Destra -= LarghezzaPulsantePopup + 8;
    }
    return Esito;
}

TRett PosizionePopup(bool OwnerVisibile, const TRett& OwnerBounds, const TRett& AreaOwner,
                     const TRett& AreaPrimaria) {
    if (OwnerVisibile) {
        const TRett& W = AreaOwner;
        // The work area has the last word over the 280 minimum: an owner 200 high gives 280, but
        // only 250 in an area 250 high.
        const int H = std::min(std::max(OwnerBounds.Height(), 280), W.Height());
        int Top = OwnerBounds.Top;
        if (Top > W.Bottom - H) Top = W.Bottom - H;
        // H never exceeds the area, so this catches an owner whose top lies above the work area.
        if (Top < W.Top) Top = W.Top;
        int Left = OwnerBounds.Right + 8;
        // In an area from 0 to 1920, an owner from 1500 to 1900 would put the dialog at 1908,
        // ending at 2288, so it goes left to 1500 - 380 - 8 = 1112.
        if (Left + LarghezzaPopup > W.Right) Left = OwnerBounds.Left - LarghezzaPopup - 8;
        // Neither side has room, so the dialog overlaps the owner at the right end of the area;
        // the max keeps its left edge visible when the area is narrower than the dialog.
        if (Left < W.Left) Left = std::max(W.Left, W.Right - LarghezzaPopup);
        return RettDaDimensioni(Left, Top, LarghezzaPopup, H);
    }
    const TRett& W = AreaPrimaria;
    const int H = std::min(W.Height(), 520);
    // An area of 1920 by 1040 at the origin gives H = 520, Left = 770 and Top = 260.
    return RettDaDimensioni(W.Left + (W.Width() - LarghezzaPopup) / 2, W.Top + (W.Height() - H) / 2,
                            LarghezzaPopup, H);
}

// With monitors spanning 0 to 1920 and 1920 to 3840, a window from 1800 to 2200 shares a width of
// 120 with the first and 280 with the second, so index 1 wins. Ties keep the earlier monitor.
int MonitorPiuVicino(const std::vector<TRett>& Monitor, const TRett& R) {
    int Migliore = -1;
    int64_t MiglioreArea = 0;
    int64_t MiglioreDistanza = 0;
    for (size_t i = 0; i < Monitor.size(); ++i) {
        const TRett& M = Monitor[i];
        // Held in 64 bits so that the products below are not computed in int.
        const int64_t LX = std::max(0, std::min(M.Right, R.Right) - std::max(M.Left, R.Left));
        const int64_t LY = std::max(0, std::min(M.Bottom, R.Bottom) - std::max(M.Top, R.Top));
        const int64_t Area = LX * LY;
        // Distance between the rectangles along each axis, 0 where they overlap.
        const int64_t DX = std::max({0, M.Left - R.Right, R.Left - M.Right});
        const int64_t DY = std::max({0, M.Top - R.Bottom, R.Top - M.Bottom});
        // The squared distance orders monitors just as the real one would, without a root.
        const int64_t Distanza = DX * DX + DY * DY;
        // The first monitor is taken unconditionally. Distance counts only while neither the best
        // so far nor this one overlaps R.
        if (Migliore < 0 || Area > MiglioreArea || (Area == 0 && MiglioreArea == 0 && Distanza < MiglioreDistanza)) {
            Migliore = static_cast<int>(i);
            MiglioreArea = Area;
            MiglioreDistanza = Distanza;
        }
    }
    return Migliore;
}

namespace {

// QPointer turns null when its widget is destroyed, so neither pointer dangles, and neither owns
// its widget.
QPointer<QWidget> GPopupOwner;
QPointer<QDialog> GModelessPopup;

constexpr uint32_t ColoreSfondo = ColoreRGB(27, 35, 60);
constexpr uint32_t ColoreTesto = ColoreRGB(240, 242, 249);
constexpr uint32_t ColoreTitolo = ColoreRGB(255, 215, 0);

QString Q(const std::string& S) { return QString::fromStdString(S); }

// Built from width and height because QRect::right() is x + width - 1, one less than the right
// edge used in the arithmetic here.
TRett RettDaQRect(const QRect& R) { return RettDaDimensioni(R.x(), R.y(), R.width(), R.height()); }

// The dialog window: keeps its Esc answer and routes keys, button clicks and
// closing through the shared handlers.
class TFormPopup : public QDialog {
public:
    // Owner becomes the Qt parent and deletes the dialog with itself, which is why the callers
    // hold it through a QPointer.
    TFormPopup(QWidget* Owner, TRisultatoModale Esc) : QDialog(Owner), EscRisultato(Esc) {}

    TRisultatoModale EscRisultato;
    bool ChiudeDaSola = false;  // non-blocking: freed after closing

protected:
    void keyPressEvent(QKeyEvent* E) override;
    void closeEvent(QCloseEvent* E) override;
    // The close box of a modal dialog answers Cancel, as in every other dialog.
    void reject() override { done(static_cast<int>(TRisultatoModale::Cancel)); }
};

// The handlers every dialog shares.
struct TPopupHandlers {
    static void ButtonClick(QPushButton* Pulsante, TRisultatoModale Risultato) {
        auto* Form = dynamic_cast<TFormPopup*>(Pulsante->window());
        if (!Form) return;
        // exec() makes the dialog modal, while show() in MostraPopup leaves it modeless; there
        // Risultato is dropped, since the caller already has its answer.
        if (Form->isModal())
            Form->done(static_cast<int>(Risultato));
        else
            Form->close();
    }

    // Only Esc is handled, and consumed.
    static bool FormKeyDown(TFormPopup* Form, QKeyEvent* E) {
        if (E->key() != Qt::Key_Escape) return false;
        E->accept();
        if (Form->isModal())
            Form->done(static_cast<int>(Form->EscRisultato));
        else
            Form->close();
        return true;
    }

    static void FormClose(TFormPopup* Form) {
        // The comparison keeps a closing form from clearing the pointer to another one.
        if (GModelessPopup == Form) GModelessPopup = nullptr;
    }
};

void TFormPopup::keyPressEvent(QKeyEvent* E) {
    // Other keys need the base class, which lets Enter press the default button.
    if (!TPopupHandlers::FormKeyDown(this, E)) QDialog::keyPressEvent(E);
}

void TFormPopup::closeEvent(QCloseEvent* E) {
    if (ChiudeDaSola) {
        // Qt deletes the window later, from the event loop, so the pointer is cleared now and
        // ModelessPopup() stops returning a closed dialog at once.
        TPopupHandlers::FormClose(this);
        QWidget::closeEvent(E);  // accepted: Qt frees the window after closing
        return;
    }
    // Ends in reject(), so the close box of a Yes/No dialog answers Cancel, whereas Esc answers
    // No.
    QDialog::closeEvent(E);
}

void ImpostaColori(QWidget* W, uint32_t Sfondo, uint32_t Testo) {
    QPalette P = W->palette();
    P.setColor(QPalette::Window, ColoreQt(Sfondo));
    P.setColor(QPalette::Base, ColoreQt(Sfondo));
    P.setColor(QPalette::WindowText, ColoreQt(Testo));
    P.setColor(QPalette::Text, ColoreQt(Testo));
    W->setPalette(P);
}

// Child widgets inherit the dialog's palette, so without this the field and buttons would get its
// light text.
void TestoNero(QWidget* W) {
    QPalette P = W->palette();
    P.setColor(QPalette::ButtonText, Qt::black);
    P.setColor(QPalette::Text, Qt::black);
    P.setColor(QPalette::Base, Qt::white);
    P.setColor(QPalette::Window, QGuiApplication::palette().color(QPalette::Window));
    W->setPalette(P);
}

} // namespace

QWidget* PopupOwner() { return GPopupOwner.data(); }
void ImpostaPopupOwner(QWidget* Owner) { GPopupOwner = Owner; }
QDialog* ModelessPopup() { return GModelessPopup.data(); }

void PosizionaPopup(QDialog* Dialog) {
    if (!Dialog) return;
    const QScreen* Primario = QGuiApplication::primaryScreen();
    const TRett AreaPrimaria = Primario ? RettDaQRect(Primario->availableGeometry())
                                        : RettDaDimensioni(0, 0, 1024, 768);
    QWidget* Owner = GPopupOwner.data();
    const bool Visibile = Owner && Owner->isVisible();
    TRett OwnerBounds;
    TRett AreaOwner = AreaPrimaria;
    if (Visibile) {
        OwnerBounds = RettDaQRect(Owner->frameGeometry());
        const QList<QScreen*> Schermi = QGuiApplication::screens();
        std::vector<TRett> Monitor;
        // The monitor is picked by its full rectangle, but the dialog is then kept inside the work
        // area. Monitor follows the order of Schermi, so the index fits both.
        for (const QScreen* S : Schermi) Monitor.push_back(RettDaQRect(S->geometry()));
        const int i = MonitorPiuVicino(Monitor, OwnerBounds);
        if (i >= 0) AreaOwner = RettDaQRect(Schermi[i]->availableGeometry());
    }
    const TRett R = PosizionePopup(Visibile, OwnerBounds, AreaOwner, AreaPrimaria);
    Dialog->move(R.Left, R.Top);
    Dialog->setFixedSize(R.Width(), R.Height());
}

QDialog* CreaPopup(const std::string& Titolo, const std::string& Testo, TPulsanti Pulsanti,
                   bool ConCampo, const std::string& Valore, QLineEdit*& Campo) {
    Campo = nullptr;
    auto* Form = new TFormPopup(GPopupOwner.data(), EscResult(Pulsanti));
    Form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    Form->setWindowTitle(Q(Titolo));
    Form->setAutoFillBackground(true);
    ImpostaColori(Form, ColoreSfondo, ColoreTesto);
    // Must precede the button strip, which takes its width from the form's fixed size.
    PosizionaPopup(Form);

    auto* Layout = new QVBoxLayout(Form);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    auto* Corpo = new QVBoxLayout;
    Corpo->setContentsMargins(12, 12, 12, 12);
    Corpo->setSpacing(24);  // 12 below one control and 12 above the next
    Layout->addLayout(Corpo, 1);

    // Titles and messages often hold file names: never read as markup.
    auto* Intestazione = new QLabel(Form);
    Intestazione->setTextFormat(Qt::PlainText);
    Intestazione->setWordWrap(true);
    Intestazione->setText(Q(Titolo));
    QFont F = Intestazione->font();
    F.setBold(true);
    // pointSizeF() is -1 for a font sized in pixels; the max then yields 12.
    F.setPointSizeF(std::max(12.0, Form->font().pointSizeF()));
    Intestazione->setFont(F);
    {
        QPalette P = Intestazione->palette();
        P.setColor(QPalette::WindowText, ColoreQt(ColoreTitolo));
        Intestazione->setPalette(P);
    }
    Intestazione->setObjectName("Intestazione");
    Corpo->addWidget(Intestazione);

    auto* Messaggio = new QPlainTextEdit(Form);
    Messaggio->setObjectName("Messaggio");
    Messaggio->setFrameShape(QFrame::NoFrame);
    Messaggio->setReadOnly(true);
    // Keeps keyboard focus off the message, so keys go to the field, the buttons or the dialog.
    Messaggio->setFocusPolicy(Qt::NoFocus);
    Messaggio->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Messaggio->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Messaggio->setVerticalScrollBarPolicy(ConCampo ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    ImpostaColori(Messaggio, ColoreSfondo, ColoreTesto);
    Messaggio->viewport()->setAutoFillBackground(true);
    Messaggio->setPlainText(Q(Testo));
    if (ConCampo) {
        Messaggio->setFixedHeight(80);
        Corpo->addWidget(Messaggio);
        Campo = new QLineEdit(Form);
        Campo->setObjectName("Campo");
        TestoNero(Campo);
        Campo->setText(Q(Valore));
        Corpo->addWidget(Campo);
        Corpo->addStretch(1);
    } else {
        Corpo->addWidget(Messaggio, 1);
    }

    auto* Striscia = new QWidget(Form);
    Striscia->setObjectName("Pulsanti");
    Striscia->setAutoFillBackground(true);
    ImpostaColori(Striscia, ColoreSfondo, ColoreTesto);
    Striscia->setFixedHeight(AltezzaStrisciaPopup);
    // The layout has not run yet, so the width is set by hand for PosizioniPulsanti to measure
    // from.
    Striscia->resize(Form->width(), AltezzaStrisciaPopup);
    Layout->addWidget(Striscia);

    for (const TPosizionePulsante& PP : PosizioniPulsanti(Pulsanti, Striscia->width())) {
        auto* B = new QPushButton(Q(TestoPulsante(PP.Pulsante)), Striscia);
        TestoNero(B);
        B->setGeometry(PP.Rett.Left, PP.Rett.Top, PP.Rett.Width(), PP.Rett.Height());
        AncoraWidget(B, akRight | akBottom);
        B->raise();
        const bool Default = PulsanteDefault(PP.Pulsante);
        // Buttons in a QDialog are auto-default unless told otherwise; turning it off keeps No and
        // Cancel from becoming the default when focused.
        B->setAutoDefault(Default);
        B->setDefault(Default);
        const TRisultatoModale R = RisultatoPulsante(PP.Pulsante);
        QObject::connect(B, &QPushButton::clicked, B, [B, R] { TPopupHandlers::ButtonClick(B, R); });
    }
    return Form;
}

TRisultatoModale MostraPopup(const std::string& Titolo, const std::string& Testo, TTipoDialogo,
                             TPulsanti Pulsanti) {
    if (Pulsanti.Vuoto()) Pulsanti = {TPulsante::OK};
    QLineEdit* Campo = nullptr;
    QPointer<QDialog> Dialog = CreaPopup(Titolo, Testo, Pulsanti, false, "", Campo);
    if (Pulsanti == TPulsanti{TPulsante::OK}) {
        // The old dialog closes before the new one is recorded, because its close handler clears
        // the shared pointer.
        if (GModelessPopup) GModelessPopup->close();
        GModelessPopup = Dialog.data();
        // Set before the dialog is shown, so that any close takes the self-freeing branch of
        // closeEvent. The cast holds because CreaPopup builds a TFormPopup.
        static_cast<TFormPopup*>(Dialog.data())->ChiudeDaSola = true;
        Dialog->setAttribute(Qt::WA_DeleteOnClose);
        Dialog->show();
        return TRisultatoModale::OK;
    }
    // Runs a nested event loop, during which the owner, and the dialog with it, may be destroyed.
    const int Esito = Dialog->exec();
    delete Dialog.data();  // null when the owner went away meanwhile
    switch (Esito) {
        case static_cast<int>(TRisultatoModale::OK): return TRisultatoModale::OK;
        case static_cast<int>(TRisultatoModale::Yes): return TRisultatoModale::Yes;
        case static_cast<int>(TRisultatoModale::No): return TRisultatoModale::No;
        // Any other number, such as the 0 exec() gives when the dialog was destroyed, counts as
        // Cancel.
        default: return TRisultatoModale::Cancel;
    }
}

TRisultatoModale MostraMessaggio(const std::string& Testo) {
    return MostraPopup("kiv-player", Testo, TTipoDialogo::Informazione, {TPulsante::OK});
}

bool ChiediTesto(const std::string& Titolo, const std::string& Richiesta, std::string& Valore) {
    QLineEdit* Campo = nullptr;
    QPointer<QDialog> Dialog =
        CreaPopup("kiv-player", Richiesta, {TPulsante::OK, TPulsante::Cancel}, true, Valore, Campo);
    Dialog->setWindowTitle(Q(Titolo));
    Campo->setFocus();
    const int Esito = Dialog->exec();
    bool Ok = false;
    // Campo is a child of the dialog and dies with it, so Dialog is tested before the field is
    // read.
    if (Dialog && Esito == static_cast<int>(TRisultatoModale::OK)) {
        Valore = Campo->text().toStdString();
        Ok = true;
    }
    delete Dialog.data();
    return Ok;
}

} // namespace kiv
