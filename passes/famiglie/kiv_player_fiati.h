// Wind corrections of the family pass: bends a wind part cannot play, and
// the census of channels whose velocities are all nearly the same.
#pragma once

#include <array>
#include <cstdint>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_profilofamiglia.h"

namespace kiv {

// Centres every wide bend (more than 250 from the centre) of a brass channel
// (BrassMask), and on the other channels of WindMask a wide bend heard while
// two sounding notes started within 30 ms of each other (a chord). Sorts the
// track first. Count grows by one per centred bend.
void CorreggiFiati(TArrayEventi& Track, const TMascheraCanali& WindMask, const TMascheraCanali& BrassMask,
                   const TContestoTempo& Tempo, int32_t& Count);

// Flat[c]: channel c (never index 9) has at least 20 note-ons over all tracks,
// all within 3 of each other, averaging 95 or more: a step-entered part
// that says nothing about the song's dynamics.
void CanaliVelocityPiatta(const TTracceMidi& Tracks, std::array<bool, 16>& Flat);

// The note-on velocities of each channel over the whole song, which the
// census above judges; the dynamics corrections read the counts as well.
struct TCensimentoVelocita {
    std::array<int64_t, 16> Conta{};
    std::array<int64_t, 16> Somma{};
    std::array<int32_t, 16> Minima{};
    std::array<int32_t, 16> Massima{};
    double Media(int C) const { return double(Somma[C]) / double(Conta[C]); }
};
void CensisciVelocita(const TTracceMidi& Tracks, TCensimentoVelocita& Census);
void CanaliVelocityPiatta(const TCensimentoVelocita& Census, std::array<bool, 16>& Flat);

} // namespace kiv
