/*
 * Removes the notes of the channels chosen in a bit mask, while their other events stay; without a
 * matching note it reports no change.
 */
#include "prepare/kiv_player_silenzia.h"

#include <algorithm>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace kiv {

bool SilenziaCanali(const std::string& InPath, uint16_t MuteMask, std::string& OutPath)
{
    TPasso Passo{"kiv_mute_"};
    Passo.SoloSeCambia = true;
    return EseguiPasso(Passo, InPath, OutPath, [MuteMask](TFileMidi& File) {
        // Bit n is zero-based channel n: mask 0x0200 silences channel 9. Note-offs go too, so none
        // is left without its note-on.
        const auto Muta = [MuteMask](const TEventoMidi& E) {
            return (E.Stato == 0x80 || E.Stato == 0x90) && E.Canale <= 15 && ((MuteMask >> E.Canale) & 1u) != 0;
        };
        bool Tolte = false;
        for (TArrayEventi* T : File.Tracce()) {
            const auto Via = std::remove_if(T->begin(), T->end(), Muta);
            Tolte = Tolte || Via != T->end();
            T->erase(Via, T->end());
        }
        return Tolte;
    });
}

} // namespace kiv
