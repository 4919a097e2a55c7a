// Real-time zones: in checked builds (KIV_VERIFICA_TEMPO_REALE) the audio
// function, the playback callback it runs and the workers it waits on mark
// the calling thread as running our real-time code, and every call through
// the FluidSynth table marks it as running FluidSynth's. A test program that
// hooks the allocator, the locks and the writes of the process can then
// count what our render path does apart from what FluidSynth does inside it.
// Without the define every mark is empty and the zone is always Fuori.
#pragma once

#include <cstdint>

namespace kiv {

enum class TZonaTempoReale : uint8_t {
    Fuori = 0,       // not real-time code
    Nostra = 1,      // our render path
    FluidSynth = 2,  // FluidSynth's code called from our render path
};

// The calling thread's zone; safe inside an allocator hook (no allocation,
// no lock).
TZonaTempoReale ZonaTempoReale() noexcept;
// True when this build marks the zones.
bool ZoneTempoRealeMarcate() noexcept;

// Scoped marks; each puts the previous zone back when it ends.
class TZonaScope {
public:
    enum TModo {
        Entra,    // always Nostra: the top of a real-time entry point
        Rientra,  // Nostra only when called from FluidSynth's zone (its callbacks)
        Esce,     // FluidSynth only when called from our zone (calls into it)
    };
    explicit TZonaScope(TModo Modo) noexcept;
    ~TZonaScope();
    TZonaScope(const TZonaScope&) = delete;
    TZonaScope& operator=(const TZonaScope&) = delete;

private:
    TZonaTempoReale Prima_;
};

} // namespace kiv

#ifdef KIV_VERIFICA_TEMPO_REALE
#define KIV_ZONA_CONCAT2(A, B) A##B
#define KIV_ZONA_CONCAT(A, B) KIV_ZONA_CONCAT2(A, B)
#define KIV_ZONA_TEMPO_REALE(Modo) \
    const ::kiv::TZonaScope KIV_ZONA_CONCAT(KivZona_, __LINE__)(::kiv::TZonaScope::Modo)
#else
#define KIV_ZONA_TEMPO_REALE(Modo) static_cast<void>(0)
#endif
