/*
 * Reads and changes the texts of a Qt object tree for callers that see only QObject pointers and
 * UTF-8 strings. A walk hands each object to a callback, which can ask for its kind and then get
 * or set its caption, hint or combo items. The kind is found anew in each call by trying casts, so
 * no state is kept between calls. Objects of an unsuitable class give empty results or are left
 * unchanged.
 */
#include "platform/kiv_player_componenti.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace kiv {

namespace {

// Ill-formed UTF-8 does not fail here: Qt puts replacement characters in its place.
QString DaUtf8(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

std::string AUtf8(const QString& S)
{
    // The named array keeps the bytes alive while they are copied; passing the size keeps embedded
    // zero bytes.
    const QByteArray B = S.toUtf8();
    return std::string(B.constData(), static_cast<size_t>(B.size()));
}

// Children are listed after C's own visit, so those the visitor adds to C are walked too.
void Percorri(QObject* C, const std::function<void(QObject*)>& Visita)
{
    Visita(C);
    // A copy: the visitor may change the tree under us.
    const QObjectList Figli = C->children();
    for (QObject* Figlio : Figli) Percorri(Figlio, Visita);
}

} // namespace

TGenereComponente GenereComponente(const QObject* C)
{
    // isWidgetType below is a member call and needs a real object, unlike the casts, which accept
    // null.
    if (C == nullptr) return TGenereComponente::Altro;
    // Menus, combos and fields are widgets as well, so they must be tested before the general
    // widget case.
    if (qobject_cast<const QAction*>(C) || qobject_cast<const QMenu*>(C)) return TGenereComponente::VoceMenu;
    if (qobject_cast<const QComboBox*>(C)) return TGenereComponente::Combo;
    if (qobject_cast<const QLineEdit*>(C) || qobject_cast<const QTextEdit*>(C)
        || qobject_cast<const QPlainTextEdit*>(C) || qobject_cast<const QAbstractSpinBox*>(C))
        return TGenereComponente::CampoTesto;
    if (C->isWidgetType()) return TGenereComponente::Controllo;
    return TGenereComponente::Altro;
}

void PercorriComponenti(QObject* Root, const std::function<void(QObject*)>& Visita)
{
    if (Root != nullptr) Percorri(Root, Visita);
}

std::string DidascaliaComponente(const QObject* C)
{
    if (C == nullptr) return {};
    // The text comes with its "&" shortcut marks, so writing it back keeps them.
    if (auto* A = qobject_cast<const QAction*>(C)) return AUtf8(A->text());
    // A menu is a top-level window too: its title, not its window title.
    if (auto* M = qobject_cast<const QMenu*>(C)) return AUtf8(M->title());
    if (auto* B = qobject_cast<const QAbstractButton*>(C)) return AUtf8(B->text());
    if (auto* L = qobject_cast<const QLabel*>(C)) return AUtf8(L->text());
    if (auto* G = qobject_cast<const QGroupBox*>(C)) return AUtf8(G->title());
    // A widget inside another one is not a window and falls through to the empty text.
    if (auto* W = qobject_cast<const QWidget*>(C); W && W->isWindow()) return AUtf8(W->windowTitle());
    return {};
}

void ImpostaDidascaliaComponente(QObject* C, const std::string& Testo)
{
    if (C == nullptr) return;
    const QString T = DaUtf8(Testo);
    // Same order of tests as in DidascaliaComponente, so that a caption is written to the property
    // it was read from.
    if (auto* A = qobject_cast<QAction*>(C)) A->setText(T);
    else if (auto* M = qobject_cast<QMenu*>(C)) M->setTitle(T);
    else if (auto* B = qobject_cast<QAbstractButton*>(C)) B->setText(T);
    else if (auto* L = qobject_cast<QLabel*>(C)) L->setText(T);
    else if (auto* G = qobject_cast<QGroupBox*>(C)) G->setTitle(T);
    else if (auto* W = qobject_cast<QWidget*>(C); W && W->isWindow()) W->setWindowTitle(T);
}

std::string SuggerimentoComponente(const QObject* C)
{
    // An action without a hint of its own returns one Qt derives from its text.
    if (auto* A = qobject_cast<const QAction*>(C)) return AUtf8(A->toolTip());
    if (auto* W = qobject_cast<const QWidget*>(C)) return AUtf8(W->toolTip());
    return {};
}

void ImpostaSuggerimentoComponente(QObject* C, const std::string& Testo)
{
    if (auto* A = qobject_cast<QAction*>(C)) A->setToolTip(DaUtf8(Testo));
    else if (auto* W = qobject_cast<QWidget*>(C)) W->setToolTip(DaUtf8(Testo));
}

int NumeroVociCombo(const QObject* C)
{
    auto* Combo = qobject_cast<const QComboBox*>(C);
    return Combo ? Combo->count() : 0;
}

std::string VoceCombo(const QObject* C, int Indice)
{
    auto* Combo = qobject_cast<const QComboBox*>(C);
    // With 3 items, indices 0 to 2 pass; 3, or the -1 of an empty selection, gives an empty text.
    if (!Combo || Indice < 0 || Indice >= Combo->count()) return {};
    return AUtf8(Combo->itemText(Indice));
}

void ImpostaVoceCombo(QObject* C, int Indice, const std::string& Testo)
{
    auto* Combo = qobject_cast<QComboBox*>(C);
    if (!Combo || Indice < 0 || Indice >= Combo->count()) return;
    Combo->setItemText(Indice, DaUtf8(Testo));
}

int IndiceSelezionatoCombo(const QObject* C)
{
    auto* Combo = qobject_cast<const QComboBox*>(C);
    return Combo ? Combo->currentIndex() : -1;
}

void SelezionaIndiceCombo(QObject* C, int Indice)
{
    // An index of -1 clears the selection.
    if (auto* Combo = qobject_cast<QComboBox*>(C)) Combo->setCurrentIndex(Indice);
}

} // namespace kiv
