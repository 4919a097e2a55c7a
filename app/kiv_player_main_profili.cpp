// Song profiles in the main window: the active song's settings move between
// its profile file and the window's controls.
#include "app/kiv_player_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_main_internal.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

using namespace interno;

// The counterpart of ApplyProfileToUi: what one sets, the other reads back. A setting added to
// only one of them is lost at the next save or load.
TTrackProfile TFMain::ProfileFromUi() const {
    TTrackProfile P;
    P.SoundFont = SoundFontPath;
    P.Transpose = Transpose;
    P.MuteGuideChannel = tbMuteGuide->value();
    P.MuteAccompanimentChannel = tbMuteAccompaniment->value();
    P.LyricsMode = LyricsMode;
    P.Countdown = chkLyricsCountdown->isChecked();
    P.Options = Options;
    return P;
}

void TFMain::MostraNomeSoundFont() {
    if (SoundFontPath.empty())
        lblSoundFontName->setText(Q(Traduci("Nessun file selezionato")));
    else if (FileEsistente(SoundFontPath))
        lblSoundFontName->setText(Q(NomeFile(SoundFontPath)));
    else
        lblSoundFontName->setText(Q(NomeFile(SoundFontPath) + Traduci(" (non trovato)")));
}

void TFMain::ApplyProfileToUi(const TTrackProfile& Profile) {
    // Setting the controls can run their change handlers. While this flag is up, SetLyricsMode and
    // LyricsCountdownClick do not save, so loading a profile does not write it back.
    const TBandieraAttiva Guardia(ApplyingProfile);
    Options = Profile.Options;
    // An empty list gives the range 0 to 0 rather than 0 to -1, which std::clamp does not allow.
    cbMainStyle->setCurrentIndex(std::clamp(Options.MidiStyle, 0, std::max(0, cbMainStyle->count() - 1)));
    AggiornaKeepAbilitato();
    chkMainRearrange->setChecked(Options.MidiRearrange);
    chkMainKeep->setChecked(Options.MidiKeepInstr);
    chkMainRitocco->setChecked(Options.MidiRitocco);
    ReverbIrToUi();
    DrumKitToUi();
    SoundFontPath = Profile.SoundFont;
    // A profile without a SoundFont takes the one from the application folder if it is there.
    // ProfileFromUi then reads that path as the song's own.
    if (SoundFontPath.empty()) {
        const std::string Riserva = CercaCartellaApp("FluidR3 GM.sf2");
        if (FileEsistente(Riserva)) SoundFontPath = Riserva;
    }
    MostraNomeSoundFont();
    AggiornaLampeggioSf();
    tbMuteGuide->setValue(Profile.MuteGuideChannel);
    tbMuteAccompaniment->setValue(Profile.MuteAccompanimentChannel);
    tbMuteChange(nullptr);
    chkLyricsCountdown->setChecked(Profile.Countdown);
    SetLyricsMode(std::clamp(Profile.LyricsMode, 0, 2));
    UpdateTransposeCaption(Profile.Transpose);
    // Cleared after the controls are set, because what they now show is what the profile holds.
    ProfileDirty = false;
}

// Writes only when a song is active and something changed. After a failed write the flag stays up,
// so the next call tries again.
void TFMain::SaveActiveTrackProfile() {
    if (ActiveSongPath.empty() || !ProfileDirty) return;
    if (SaveTrackProfile(ActiveSongPath, ProfileFromUi()))
        ProfileDirty = false;
    else
        SetStatus(Traduci("Impossibile salvare il profilo del brano"));
}

} // namespace kiv
