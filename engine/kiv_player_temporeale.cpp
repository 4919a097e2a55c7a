#include "engine/kiv_player_temporeale.h"

namespace kiv {

namespace {
// A plain byte with constant initialisation: reading it never allocates,
// also on a thread's first call.
constinit thread_local TZonaTempoReale GZona = TZonaTempoReale::Fuori;
} // namespace

TZonaTempoReale ZonaTempoReale() noexcept { return GZona; }

bool ZoneTempoRealeMarcate() noexcept
{
#ifdef KIV_VERIFICA_TEMPO_REALE
    return true;
#else
    return false;
#endif
}

TZonaScope::TZonaScope(TModo Modo) noexcept : Prima_(GZona)
{
    switch (Modo) {
    case Entra: GZona = TZonaTempoReale::Nostra; break;
    case Rientra:
        if (GZona == TZonaTempoReale::FluidSynth) GZona = TZonaTempoReale::Nostra;
        break;
    case Esce:
        if (GZona == TZonaTempoReale::Nostra) GZona = TZonaTempoReale::FluidSynth;
        break;
    }
}

TZonaScope::~TZonaScope() { GZona = Prima_; }

} // namespace kiv
