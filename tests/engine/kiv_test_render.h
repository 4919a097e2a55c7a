// The check of a song played offline to its end: music every second up to
// the song-end fade, nothing sounding after the end (every note closed), and
// no broken sample.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "engine/kiv_player_fluidsynth.h"
#include "tests/engine/kiv_offline_driver.h"

namespace kiv::test {

inline void VerificaFinoAllaFine(TFluidSynthEngine& E, TOfflineDriver& Out, double MaxSecondi)
{
    ASSERT_TRUE(E.Finale.Attivo);
    const double End = E.Finale.FineBrano;
    Out.RenderFinoAllaFine(MaxSecondi, 1.0);
    EXPECT_FALSE(E.IsPlaying()) << "the player reached the end of the song";
    const auto& L = Out.Left();
    const auto& R = Out.Right();
    auto At = [](double S) { return static_cast<int64_t>(S * 44100.0); };
    for (double S = 0.5; S + 1.0 < E.Finale.InizioFade; S += 1.0)
        EXPECT_GT(Rms(L, R, At(S), At(S + 1.0)), 0.005) << "silence at " << S << " s";
    EXPECT_EQ(Picco(L, R, At(End) + 2 * 512, Out.Frames()), 0.0);
    for (float X : L) ASSERT_TRUE(std::isfinite(X));
}

} // namespace kiv::test
