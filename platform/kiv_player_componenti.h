// Walking a window's components and reading or writing their texts, without
// the caller needing the widget toolkit's headers.
//
// A component is any object of the window's ownership tree. Its caption is the
// text it shows as its name: a button's, label's or group box's text, a menu
// item's text, a menu's title, a top-level window's title.
#pragma once

#include <functional>
#include <string>

class QObject;

namespace kiv {

// What a component is, as far as its texts go.
enum class TGenereComponente {
    Altro,        // not visual (layouts, timers, models...)
    Controllo,    // any visual control not listed below
    CampoTesto,   // a field the user types into: its text is data, not interface
    Combo,        // a combo box: its items are the texts
    VoceMenu,     // a menu item or a menu
};

TGenereComponente GenereComponente(const QObject* C);

// Calls Visita for Root and every component it owns, depth first: a component
// before the components it owns, these in creation order. Nothing for null.
void PercorriComponenti(QObject* Root, const std::function<void(QObject*)>& Visita);

// The caption; empty for components that have none.
std::string DidascaliaComponente(const QObject* C);
// Sets the caption; nothing for components that have none.
void ImpostaDidascaliaComponente(QObject* C, const std::string& Testo);

// The hint (tool tip) of a control or menu item; empty otherwise.
std::string SuggerimentoComponente(const QObject* C);
void ImpostaSuggerimentoComponente(QObject* C, const std::string& Testo);

// Items of a combo box; 0 items, empty texts and -1 for other components.
int NumeroVociCombo(const QObject* C);
std::string VoceCombo(const QObject* C, int Indice);
void ImpostaVoceCombo(QObject* C, int Indice, const std::string& Testo);
int IndiceSelezionatoCombo(const QObject* C);
void SelezionaIndiceCombo(QObject* C, int Indice);

} // namespace kiv
