/*
 * Calls the engine's AudioCallback on the caller's own thread, block by block, and appends the two
 * scratch buffers to the kept samples. Apri has to succeed first: it sizes those buffers and sets
 * the engine pointer that Render tests. Frames_ advances even when samples are not kept, so it can
 * exceed the length of L_ and R_. The measuring functions at the end take plain channel vectors
 * and clamp their range to the shorter one.
 */
#include "tests/engine/kiv_offline_driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

namespace kiv::test {

bool TOfflineDriver::Apri(TFluidSynthEngine& Engine)
{
    // Runs before Fail_ is read, so the hook may call FallisciApertura and settle this very
    // opening.
    if (OnApri) OnApri(Engine);
    if (Fail_) return false;
    Engine_ = &Engine;
    BlockL_.assign(static_cast<size_t>(Block_), 0.0f);
    BlockR_.assign(static_cast<size_t>(Block_), 0.0f);
    return true;
}

void TOfflineDriver::Chiudi() { Engine_ = nullptr; }

void TOfflineDriver::Svuota()
{
    L_.clear();
    R_.clear();
    Frames_ = 0;
    Times_.clear();
}

// Rounds up to whole blocks: 1000 frames at a block of 512 give two blocks, 1024 frames.
bool TOfflineDriver::Render(int64_t Frames)
{
    if (!Engine_) return false;
    int64_t Done = 0;
    while (Done < Frames) {
        float* Out[2] = {BlockL_.data(), BlockR_.data()};
        // Drivers hand the audio function zeroed buffers.
        std::fill(BlockL_.begin(), BlockL_.end(), 0.0f);
        std::fill(BlockR_.begin(), BlockR_.end(), 0.0f);
        const auto T0 = std::chrono::steady_clock::now();
        if (AttornoAlBlocco) AttornoAlBlocco(true);
        LastResult_ = AudioCallback(Engine_, Block_, 0, nullptr, 2, Out);
        if (AttornoAlBlocco) AttornoAlBlocco(false);
        const auto T1 = std::chrono::steady_clock::now();
        Times_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(T1 - T0).count());
        if (LastResult_ != 0) return false;
        if (Keep_) {
            L_.insert(L_.end(), BlockL_.begin(), BlockL_.end());
            R_.insert(R_.end(), BlockR_.begin(), BlockR_.end());
        }
        Done += Block_;
        Frames_ += Block_;
    }
    return true;
}

double TOfflineDriver::RenderFinoAllaFine(double MaxSeconds, double TailSeconds)
{
    const int64_t Start = Frames_;
    // The limit is tested between blocks and counts from Start: one second at a block of 512 ends
    // after 87 blocks, 44544 frames. The tail comes on top.
    const int64_t Max = static_cast<int64_t>(MaxSeconds * 44100.0);
    while (Engine_ && Frames_ - Start < Max && Engine_->IsPlaying())
        if (!Render(Block_)) break;
    if (TailSeconds > 0) RenderSecondi(TailSeconds);
    return static_cast<double>(Frames_ - Start) / 44100.0;
}

bool TOfflineDriver::ScriviWav(const std::string& Path) const
{
    std::ofstream F(Path, std::ios::binary | std::ios::trunc);
    if (!F) return false;
    const uint32_t N = static_cast<uint32_t>(L_.size());
    const uint32_t DataBytes = N * 2 * 4;
    auto U32 = [&](uint32_t V) { F.write(reinterpret_cast<const char*>(&V), 4); };
    auto U16 = [&](uint16_t V) { F.write(reinterpret_cast<const char*>(&V), 2); };
    F.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36.
    U32(36 + DataBytes);
    F.write("WAVEfmt ", 8);
    U32(16);
    U16(3);  // IEEE float
    U16(2);
    U32(44100);
    U32(44100 * 8);
    U16(8);
    U16(32);
    F.write("data", 4);
    U32(DataBytes);
    for (uint32_t I = 0; I < N; ++I) {
        F.write(reinterpret_cast<const char*>(&L_[I]), 4);
        F.write(reinterpret_cast<const char*>(&R_[I]), 4);
    }
    return static_cast<bool>(F);
}

double Rms(const std::vector<float>& L, const std::vector<float>& R, int64_t From, int64_t To)
{
    const int64_t N = static_cast<int64_t>(std::min(L.size(), R.size()));
    From = std::clamp<int64_t>(From, 0, N);
    // Bounded below by the clamped From, so a reversed range becomes empty and gives 0.
    To = std::clamp<int64_t>(To, From, N);
    if (To == From) return 0.0;
    double Sum = 0.0;
    for (int64_t I = From; I < To; ++I) Sum += double(L[I]) * L[I] + double(R[I]) * R[I];
    // Averages over both channels: a steady 0.5 on the left and silence on the right give
    // sqrt(0.25 / 2), about 0.354.
    return std::sqrt(Sum / (2.0 * static_cast<double>(To - From)));
}

double Picco(const std::vector<float>& L, const std::vector<float>& R, int64_t From, int64_t To)
{
    const int64_t N = static_cast<int64_t>(std::min(L.size(), R.size()));
    From = std::clamp<int64_t>(From, 0, N);
    To = std::clamp<int64_t>(To, From, N);
    double P = 0.0;
    // P comes first in the list, so a NaN sample never replaces it; finiteness needs its own
    // check.
    for (int64_t I = From; I < To; ++I) P = std::max({P, double(std::fabs(L[I])), double(std::fabs(R[I]))});
    return P;
}

int64_t SilenzioPiuLungo(const std::vector<float>& L, const std::vector<float>& R, int64_t From, int64_t To,
                         double Threshold)
{
    const int64_t N = static_cast<int64_t>(std::min(L.size(), R.size()));
    From = std::clamp<int64_t>(From, 0, N);
    To = std::clamp<int64_t>(To, From, N);
    int64_t Longest = 0, Run = 0;
    for (int64_t I = From; I < To; ++I) {
        // Frames that are quiet, quiet, loud, quiet take Run through 1, 2, 0, 1 and leave Longest
        // at 2.
        Run = (std::fabs(L[I]) <= Threshold && std::fabs(R[I]) <= Threshold) ? Run + 1 : 0;
        Longest = std::max(Longest, Run);
    }
    return Longest;
}

} // namespace kiv::test
