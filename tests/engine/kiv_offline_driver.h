// Test and benchmark output of the playback engine: calls the engine's audio
// function in fixed blocks on the calling thread and keeps the result in
// memory (and writes it as a WAV file on request). As fast as the machine
// renders, and deterministic, because FluidSynth's player advances inside
// the render.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/kiv_player_fluidsynth.h"

namespace kiv::test {

class TOfflineDriver : public TUscitaAudioEsterna {
public:
    explicit TOfflineDriver(int BlockFrames = 512) : Block_(BlockFrames) {}

    bool Apri(TFluidSynthEngine& Engine) override;
    void Chiudi() override;
    bool Aperto() const { return Engine_ != nullptr; }

    // Makes the next Apri fail, as an audio device that cannot be opened.
    void FallisciApertura(bool Fail) { Fail_ = Fail; }
    // Called inside Apri with the engine, before it answers (tests look at
    // the engine's state at the moment the output opens).
    std::function<void(TFluidSynthEngine&)> OnApri;

    // Called with true right before and false right after each call of the
    // audio function (tests watching what happens inside it).
    std::function<void(bool Inside)> AttornoAlBlocco;

    // Keep the samples (default) or only measure (long benchmark renders).
    void ConservaCampioni(bool Keep) { Keep_ = Keep; }

    // Renders whole blocks until at least Frames more frames are out; false
    // when no output is open or a block failed.
    bool Render(int64_t Frames);
    bool RenderSecondi(double Seconds) { return Render(static_cast<int64_t>(Seconds * 44100.0 + 0.5)); }
    // Renders until the engine's player stops playing (plus TailSeconds), at
    // most MaxSeconds; the seconds rendered.
    double RenderFinoAllaFine(double MaxSeconds, double TailSeconds = 0.0);

    const std::vector<float>& Left() const { return L_; }
    const std::vector<float>& Right() const { return R_; }
    int64_t Frames() const { return Frames_; }
    void Svuota();

    // Wall time of every block's audio function, in microseconds.
    const std::vector<int64_t>& TempiBlocchi() const { return Times_; }
    int BlockFrames() const { return Block_; }
    int UltimoRisultato() const { return LastResult_; }

    // 32-bit float stereo WAV at 44100 Hz of what was kept.
    bool ScriviWav(const std::string& Path) const;

private:
    TFluidSynthEngine* Engine_ = nullptr;
    int Block_;
    bool Fail_ = false;
    bool Keep_ = true;
    int LastResult_ = 0;
    int64_t Frames_ = 0;
    std::vector<float> L_, R_;
    std::vector<float> BlockL_, BlockR_;
    std::vector<int64_t> Times_;
};

// Root mean square of both channels over frames [From, To) (clamped).
double Rms(const std::vector<float>& L, const std::vector<float>& R, int64_t From, int64_t To);
double Picco(const std::vector<float>& L, const std::vector<float>& R, int64_t From, int64_t To);
// Frames of the longest run in [From, To) (clamped) in which both channels
// stay at or below Threshold.
int64_t SilenzioPiuLungo(const std::vector<float>& L, const std::vector<float>& R, int64_t From, int64_t To,
                         double Threshold);

} // namespace kiv::test
