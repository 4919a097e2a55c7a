// The options button of the main window: the dialog's options become the
// window's, the sound chain follows them at once, and they are stored.
#include "app/kiv_player_main.h"

#include "app/kiv_player_options.h"
#include "engine/kiv_player_dsp.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

void TFMain::btnOptionsClick() {
    TPlayerOptions Nuove;
    bool Predefinite = false;
    if (!ModificaOpzioni(this, Options, Nuove, Predefinite)) return;
    Options = Nuove;
    if (Engine) Engine->SetDspParams(DspOptionsFromSettings(Options));
    ProfileDirty = true;
    bool Salvate = true;
    if (Predefinite || ActiveSongPath.empty()) {
        GlobalSettings.Options = Options;
        Salvate = SaveSettings(GlobalSettings);
    }
    if (!ActiveSongPath.empty()) {
        SaveActiveTrackProfile();
        Salvate = Salvate && !ProfileDirty;
    }
    // A save that failed is told: the options hold only until the program ends.
    if (!Salvate)
        SetStatus(Traduci("Opzioni applicate, ma non è stato possibile salvarle"));
    else if (Predefinite || ActiveSongPath.empty())
        SetStatus(Traduci("Opzioni salvate come predefinite"));
    else
        SetStatus(Traduci("Opzioni MIDI/KAR salvate per il brano"));
}

} // namespace kiv
