#include "passes/famiglie/kiv_player_distorsionebassa.h"

#include <algorithm>
#include <array>

namespace kiv {

void DistorsioneBassa(TTracceMidi& Tracks, const TMascheraCanali& Mask, int32_t& Count)
{
    std::array<int32_t, 16> Totale{}, Basse{};
    for (const TArrayEventi& T : Tracks)
        for (const TEventoMidi& E : T)
            if (E.Stato == 0x90 && E.Dato2 > 0) {
                ++Totale[E.Canale & 0x0F];
                if (E.Dato1 <= 45) ++Basse[E.Canale & 0x0F];
            }

    // Only a masked channel with mostly low notes can be switched; without
    // one neither walk below changes anything.
    const auto Bassa = [&](int C) {
        return C != 9 && Mask[C] && Totale[C] >= 20 && int64_t(Basse[C]) * 100 >= int64_t(Totale[C]) * 90;
    };
    bool Candidati = false;
    for (int C = 0; C < 16; ++C) Candidati = Candidati || Bassa(C);
    if (!Candidati) return;

    std::array<bool, 16> Cambiato{};
    for (TArrayEventi& T : Tracks)
        for (TEventoMidi& E : T) {
            const int C = E.Canale & 0x0F;
            if (E.Stato != 0xC0 || (E.Dato1 != 29 && E.Dato1 != 30)) continue;
            if (Bassa(C)) {
                E.Dato1 = 27;
                Cambiato[C] = true;
            }
        }

    if (std::find(Cambiato.begin(), Cambiato.end(), true) == Cambiato.end()) return;
    // Once switched, the whole channel is the clean guitar's, also after a
    // later program change.
    for (TArrayEventi& T : Tracks)
        for (TEventoMidi& E : T) {
            if (!Cambiato[E.Canale & 0x0F]) continue;
            if (E.Stato == 0x90 && E.Dato2 > 0)
                E.Dato2 = uint8_t(std::max(1, E.Dato2 / 2));
            else if (E.Stato == 0xB0 && E.Dato1 == 91)
                E.Dato2 = std::max<uint8_t>(E.Dato2, 100);
        }
    Count += int32_t(std::count(Cambiato.begin(), Cambiato.end(), true));
}

} // namespace kiv
