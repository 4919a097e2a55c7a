// The background preparation of the songs the user is expected to play next:
// the main window hands them to the engine's balance queue, so that their
// channel balance is measured before their Play.
#include "app/kiv_player_main.h"

#include <algorithm>

#include "engine/kiv_player_fluidsynth.h"
#include "prepare/kiv_player_midifix.h"

namespace kiv {

namespace {
constexpr int KMaxPrefetchRows = 500;  // songs queued per call at most
}

void TFMain::PrefetchTrack(const std::string& Path, const TTrackProfile& Profile, bool Append) {
    // No balance runs with an external MIDI port.
    if (!Engine || Path.empty() || IsMediaFile(Path) || !Profile.Options.MidiOutDevice.empty()) return;
    try {
        const std::string& Sf = Profile.SoundFont.empty() ? SoundFontPath : Profile.SoundFont;
        Engine->EnqueueBalanceJob(
            Path, Sf, Profile.Options.DrumKit,
            OpzioniMidiFix(Profile.Options, Profile.MuteGuideChannel, Profile.MuteAccompanimentChannel), Append);
    } catch (...) {
        // A failed request only means that Play measures the balance itself.
    }
}

void TFMain::PrefetchFollowing(int Index) {
    const int Count = static_cast<int>(PlaylistPaths.size());
    const int First = std::max(Index + 1, 0);
    const int End = std::min(Count, First + KMaxPrefetchRows);
    for (int Row = First; Row < End; ++Row) {
        const std::string Path = PlaylistPaths[static_cast<size_t>(Row)];
        if (IsMediaFile(Path)) continue;  // never queued: spare reading its profile
        try {
            PrefetchTrack(Path, LoadTrackProfile(Path, GlobalSettings), true);
        } catch (...) {
        }
    }
}

void TFMain::ForgetRemovedPrefetch() {
    if (Engine) Engine->KeepBalanceJobs(PlaylistPaths);
}

} // namespace kiv
