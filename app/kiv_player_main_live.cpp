// The transposition and mute captions of the main window. Changing them
// while a song plays (the new preparation) comes with the live changes.
#include "app/kiv_player_main.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <cstdlib>

#include "app/kiv_player_main_internal.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

using namespace interno;

int TransposeLimit(const std::string& Path) { return IsMediaFile(Path) ? 3 : 12; }

std::string SignedSemitones(int N) { return (N > 0 ? "+" : "") + std::to_string(N); }

std::string MuteCaption(const std::string& Prefix, int Channel) {
    if (Channel < 1) return Prefix + Traduci(": nessuno");
    return Prefix + Traduci(": canale ") + std::to_string(Channel);
}

void TFMain::UpdateTransposeCaption(int32_t Value) {
    const int L = TransposeLimit(ActiveSongPath);
    Transpose = std::clamp(Value, -L, L);
    btnTransposeDown->setEnabled(Transpose > -L);
    btnTransposeUp->setEnabled(Transpose < L);
    btnTransposeReset->setEnabled(Transpose != 0);
    if (Transpose == 0)
        lblTransposeValue->setText(Q(Traduci("Originale")));
    else
        lblTransposeValue->setText(
            Q(SignedSemitones(Transpose) + Traduci(std::abs(Transpose) == 1 ? " semitono" : " semitoni")));
    if (ApplyingProfile) return;
    ProfileDirty = true;
    if (!ActiveSongPath.empty()) {
        SaveActiveTrackProfile();
    } else {
        GlobalSettings.Transpose = Transpose;
        SaveSettings(GlobalSettings);
    }
}

void TFMain::tbMuteChange(QObject* Sender) {
    lblMuteGuide->setText(Q(MuteCaption(Traduci("Muta guida"), tbMuteGuide->value())));
    lblMuteAccompaniment->setText(Q(MuteCaption(Traduci("Muta accomp."), tbMuteAccompaniment->value())));
    // A move of a bar by the user is applied 450 ms after its last step once
    // the live changes exist; with no sender only the captions follow.
    (void)Sender;
}

} // namespace kiv
