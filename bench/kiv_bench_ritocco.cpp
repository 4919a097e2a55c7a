// The touch-up of a dense five-minute song, file to file: the generated
// dense song (lyrics everywhere, no section to touch up: the reading and
// the scans alone), and a dense karaoke song of verses and pauses where all
// four figures are added and the song is written again. Its share of the
// 150 ms of re-arrangement plus touch-up.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "arrange/kiv_player_ritocco.h"
#include "model/kiv_player_tempfile.h"
#include "tests/fixtures/kiv_test_karaoke.h"
#include "tests/fixtures/kiv_test_songs.h"

namespace {

using namespace kiv;
namespace fs = std::filesystem;

struct Brano {
    std::string Path, Out;
    explicit Brano(const test::Bytes& B)
    {
        Path = NomeFileTemp("kiv_bench_ritocco_", ".mid");
        Out = NomeFileTemp("kiv_bench_ritocco_out_", ".mid");
        std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
    }
    ~Brano()
    {
        std::error_code Ec;
        fs::remove(Path, Ec);
        fs::remove(Out, Ec);
    }
};

// 150 bars of 4/4 at 120 bpm: five minutes, twelve busy channels beside the
// melody, bass and drums.
test::Bytes KaraokeDenso()
{
    test::KaraokeSong K;
    K.Bars = 150;
    K.Fillers = 12;
    return K.Build();
}

void Esegui(benchmark::State& S, const Brano& B)
{
    std::string Rapporto;
    bool Ok = false;
    for (auto _ : S) {
        Ok = Ritocco(B.Path, B.Out, false, false, 0x0001, Rapporto);
        benchmark::DoNotOptimize(Ok);
    }
    S.SetLabel(Rapporto);
}

void TouchUpDenseSong(benchmark::State& S)
{
    static const Brano B(test::DenseSong());
    Esegui(S, B);
}
BENCHMARK(TouchUpDenseSong)->Unit(benchmark::kMillisecond);

void TouchUpDenseKaraokeSong(benchmark::State& S)
{
    static const Brano B(KaraokeDenso());
    Esegui(S, B);
}
BENCHMARK(TouchUpDenseKaraokeSong)->Unit(benchmark::kMillisecond);

} // namespace
