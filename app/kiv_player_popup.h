// The program's own message dialogs: every message, question and text request
// goes through them, never through a standard message box.
//
// A message with only an OK button does not block: it appears beside the
// owner window and a new one replaces it. Any other set of buttons, and the
// text request, are modal and return the user's answer.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/kiv_player_widgets.h"

class QDialog;
class QLineEdit;
class QWidget;

namespace kiv {

enum class TPulsante : uint8_t { Yes = 0, No = 1, OK = 2, Cancel = 3 };

// A set of dialog buttons.
class TPulsanti {
public:
    constexpr TPulsanti() = default;
    constexpr TPulsanti(std::initializer_list<TPulsante> L) {
        for (TPulsante P : L) Bits |= Bit(P);
    }
    constexpr bool Contiene(TPulsante P) const { return (Bits & Bit(P)) != 0; }
    constexpr bool Vuoto() const { return Bits == 0; }
    constexpr bool operator==(const TPulsanti&) const = default;

private:
    static constexpr uint8_t Bit(TPulsante P) { return static_cast<uint8_t>(1u << static_cast<unsigned>(P)); }
    uint8_t Bits = 0;
};

// The answer of a dialog; None only while it is open.
enum class TRisultatoModale : int { None = 0, OK = 1, Cancel = 2, Yes = 6, No = 7 };

// Accepted for the callers' sake; the dialogs show no icon and make no sound.
enum class TTipoDialogo { Informazione, Avviso, Errore, Conferma };

// "Sì", "No", "Annulla" translated; "OK" never.
std::string TestoPulsante(TPulsante P);
// Yes, No and Cancel give their own result; anything else OK.
TRisultatoModale RisultatoPulsante(TPulsante P);
// What Esc answers: Cancel when offered, else No when offered, else OK.
TRisultatoModale EscResult(TPulsanti Pulsanti);
// OK and Yes are pressed by Enter.
bool PulsanteDefault(TPulsante P);

// A button with its place in the button strip.
struct TPosizionePulsante {
    TPulsante Pulsante;
    TRett Rett;  // in the strip
};
// Width and height of the button strip and of its buttons.
constexpr int AltezzaStrisciaPopup = 52;
constexpr int LarghezzaPulsantePopup = 84;
constexpr int AltezzaPulsantePopup = 30;
// The buttons of the set in creation order (OK, Cancel, No, Yes: from left to
// right they read Yes, No, Cancel, OK), placed for a strip of the given width:
// the rightmost 16 pixels from the right edge, 8 between buttons, the bottom
// 12 pixels above the strip's bottom.
std::vector<TPosizionePulsante> PosizioniPulsanti(TPulsanti Pulsanti, int LarghezzaStriscia);

constexpr int LarghezzaPopup = 380;
// Where a dialog goes. Beside a visible owner (OwnerBounds, on the monitor
// whose work area is AreaOwner): right of it, else left of it, else pushed
// inside the work area, as high as the owner but at least 280 pixels and at
// most the work area. With no visible owner: centred in the primary monitor's
// work area, at most 520 pixels high.
TRett PosizionePopup(bool OwnerVisibile, const TRett& OwnerBounds, const TRett& AreaOwner,
                     const TRett& AreaPrimaria);
// The monitor whose rectangle shares the largest area with R, else the
// nearest one; -1 for an empty list.
int MonitorPiuVicino(const std::vector<TRett>& Monitor, const TRett& R);

// The window beside which dialogs are placed and of which they are popups.
QWidget* PopupOwner();
void ImpostaPopupOwner(QWidget* Owner);
// The non-blocking dialog on screen, or null.
QDialog* ModelessPopup();

// The built, not yet shown dialog; the caller owns it. With ConCampo, Campo
// is its input field holding Valore, else null.
QDialog* CreaPopup(const std::string& Titolo, const std::string& Testo, TPulsanti Pulsanti,
                   bool ConCampo, const std::string& Valore, QLineEdit*& Campo);
// Sets the dialog's position and size (see PosizionePopup).
void PosizionaPopup(QDialog* Dialog);

// An empty set counts as OK alone; OK alone returns OK at once without waiting.
TRisultatoModale MostraPopup(const std::string& Titolo, const std::string& Testo,
                             TTipoDialogo Tipo, TPulsanti Pulsanti);
// MostraPopup("kiv-player", Testo, information, OK): never blocks.
TRisultatoModale MostraMessaggio(const std::string& Testo);
// Modal text request with OK and Cancel. True with Valore replaced by the
// typed text on OK; false with Valore untouched otherwise.
bool ChiediTesto(const std::string& Titolo, const std::string& Richiesta, std::string& Valore);

} // namespace kiv
