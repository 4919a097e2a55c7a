// Media player: from Open of an MP3 to its first sound (the position
// leaving zero while playing), and Open alone (the preroll). Needs a sound
// server; the MP3 is made with gst-launch-1.0 in a temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/kiv_player_gst.h"

namespace {

std::string Mp3()
{
    static std::string Path;
    if (Path.empty()) {
        const auto Dir = std::filesystem::temp_directory_path() / ("kiv-bench-gst-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        Path = (Dir / "tono.mp3").string();
        const std::string Cmd = "gst-launch-1.0 -q audiotestsrc num-buffers=50 samplesperbuffer=4410 ! "
                                "audioconvert ! lamemp3enc ! xingmux ! id3v2mux ! filesink location='" +
                                Path + "' >/dev/null 2>&1";
        if (std::system(Cmd.c_str()) != 0) Path.clear();
    }
    return Path;
}

void BM_GstOpen(benchmark::State& State)
{
    const std::string File = Mp3();
    if (File.empty()) return State.SkipWithError("gst-launch-1.0 missing");
    kiv::TGstPlayer P;
    for (auto _ : State) {
        if (!P.Open(File)) return State.SkipWithError(P.LastError.c_str());
        P.Close();
    }
}
BENCHMARK(BM_GstOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GstOpenToFirstSound(benchmark::State& State)
{
    const std::string File = Mp3();
    if (File.empty()) return State.SkipWithError("gst-launch-1.0 missing");
    kiv::TGstPlayer P;
    for (auto _ : State) {
        if (!P.Open(File) || !P.Play()) return State.SkipWithError(P.LastError.c_str());
        const auto Start = std::chrono::steady_clock::now();
        while (P.PositionSeconds() <= 0 && std::chrono::steady_clock::now() - Start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        P.Close();
    }
}
BENCHMARK(BM_GstOpenToFirstSound)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
