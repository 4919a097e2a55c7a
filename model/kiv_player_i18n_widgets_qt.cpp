/*
 * Re-translates components already on screen. TraduciAlbero hands TraduciComponente to
 * PercorriComponenti, and the kind of each component decides which of its texts are read, passed
 * through TraduciTesto and written back. The new language must be set before the walk, since
 * TraduciTesto takes its direction from it.
 */
#include "model/kiv_player_i18n_widgets.h"

#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_componenti.h"

namespace kiv {

namespace {

void RitraduciDidascalia(QObject* C)
{
    const std::string Testo = DidascaliaComponente(C);
    if (Testo.empty()) return;
    const std::string Nuovo = TraduciTesto(Testo);
    // A text the table lacks comes back unchanged, and then the setter is not called.
    if (Nuovo != Testo) ImpostaDidascaliaComponente(C, Nuovo);
}

void RitraduciSuggerimento(QObject* C)
{
    const std::string Testo = SuggerimentoComponente(C);
    if (Testo.empty()) return;
    const std::string Nuovo = TraduciTesto(Testo);
    if (Nuovo != Testo) ImpostaSuggerimentoComponente(C, Nuovo);
}

void RitraduciVociCombo(QObject* C)
{
    // Taken before any item text changes, so that the selection can be compared afterwards and put
    // back only if it moved.
    const int Selezionato = IndiceSelezionatoCombo(C);
    const int Voci = NumeroVociCombo(C);
    for (int I = 0; I < Voci; ++I) {
        const std::string Testo = VoceCombo(C, I);
        const std::string Nuovo = TraduciTesto(Testo);
        if (Nuovo != Testo) ImpostaVoceCombo(C, I, Nuovo);
    }
    if (IndiceSelezionatoCombo(C) != Selezionato) SelezionaIndiceCombo(C, Selezionato);
}

} // namespace

void TraduciComponente(QObject* C)
{
    switch (GenereComponente(C)) {
    case TGenereComponente::Controllo:
        RitraduciDidascalia(C);
        RitraduciSuggerimento(C);
        break;
    case TGenereComponente::VoceMenu:
        RitraduciDidascalia(C);
        break;
    case TGenereComponente::Combo:
        RitraduciVociCombo(C);
        break;
    case TGenereComponente::CampoTesto:
    case TGenereComponente::Altro:
        break;
    }
}

void TraduciAlbero(QObject* Root) { PercorriComponenti(Root, TraduciComponente); }

} // namespace kiv
