// What the song-wide corrections of the family pass leave of a track's order,
// so that one which finds none of its channels in a track is not run for its
// sort alone.
#pragma once

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Whether a correction renumbers the track (Ordine = 4 x index) after its sort.
enum class TRinumera { No, Si };

// Each of these corrections sorts the track first, some renumber it, and one
// whose channels (cut to the track) are all missing does nothing more. The
// sort leaves strictly rising keys as they are, while equal keys it may move.
// So as long as a track is known to rise strictly, a correction without
// channels in it has nothing to do but a renumbering the track may already
// carry. One state per track, asked before each correction in turn.
class TStatoOrdine {
public:
    // True when the correction need not run: Mask is empty and the track's
    // keys rise strictly; the renumbering it would do is done here. False
    // otherwise, the state then taken as the correction will leave it.
    bool Salta(TArrayEventi& Track, const TMascheraCanali& Mask, TRinumera Rinumera);

private:
    enum class TNoto { Ignoto, Si, No };
    TNoto Stretto_ = TNoto::Ignoto;  // keys strictly rising
    bool PerQuattro_ = false;        // Ordine = 4 x index throughout
};

} // namespace kiv
