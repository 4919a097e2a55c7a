// The options button of the main window: what the dialog closes with goes to
// OptionsChanged, which stores it, hands the sound chain its switches and
// prepares a playing song again when its preparation reads a changed option.
#include "app/kiv_player_main.h"

#include "app/kiv_player_options.h"

namespace kiv {

void TFMain::btnOptionsClick() {
    TPlayerOptions Nuove;
    bool Predefinite = false;
    if (!ModificaOpzioni(this, Options, Nuove, Predefinite)) return;
    OptionsChanged(Nuove, Predefinite);
}

} // namespace kiv
