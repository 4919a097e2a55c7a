#include "passes/famiglie/kiv_player_ordinetraccia.h"

#include "passes/famiglie/kiv_player_notecanale.h"

namespace kiv {

namespace {

// Each event before the next by tick, then order key (ConfrontaEventi < 0).
bool ChiaviCrescenti(const TArrayEventi& Track)
{
    for (size_t I = 1; I < Track.size(); ++I) {
        const TEventoMidi &A = Track[I - 1], &B = Track[I];
        if (A.Tick > B.Tick || (A.Tick == B.Tick && A.Ordine >= B.Ordine)) return false;
    }
    return true;
}

} // namespace

bool TStatoOrdine::Salta(TArrayEventi& Track, const TMascheraCanali& Mask, TRinumera Rinumera)
{
    if (!MascheraVuota(Mask)) {
        Stretto_ = TNoto::Ignoto;
        PerQuattro_ = false;
        return false;
    }
    if (Stretto_ == TNoto::Ignoto) Stretto_ = ChiaviCrescenti(Track) ? TNoto::Si : TNoto::No;
    if (Rinumera == TRinumera::Si) {
        if (Stretto_ == TNoto::No) {
            // Sorted and renumbered by the correction, the keys rise strictly.
            Stretto_ = TNoto::Si;
            PerQuattro_ = true;
            return false;
        }
        if (!PerQuattro_) RinumeraPerQuattro(Track);
        PerQuattro_ = true;
    }
    // Sorting equal keys keeps them equal: No stays No.
    return Stretto_ == TNoto::Si;
}

} // namespace kiv
