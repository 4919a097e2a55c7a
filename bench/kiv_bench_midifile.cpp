// Reading, sorting and writing songs, and the preparation pipeline.
//
// Two 5-minute songs are generated (a dense one of 16 random tracks and a
// band song); every .mid/.kar file found under the folder in
// KIV_BENCH_MIDI_DIR is measured as well.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/kiv_bench_passi.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"
#include "model/kiv_player_tempfile.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "platform/kiv_player_memoria.h"
#include "tests/fixtures/kiv_test_songs.h"

namespace {

using namespace kiv;
namespace fs = std::filesystem;

std::string Scrivi(const std::vector<uint8_t>& B)
{
    const std::string P = NomeFileTemp("kiv_bench_", ".mid");
    std::ofstream(P, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
    return P;
}

void BM_CaricaMidi(benchmark::State& S, std::string Path)
{
    uint16_t Div;
    TArrayEventi E;
    CaricaMidi(Path, Div, E);
    const auto Bytes = fs::file_size(Path);
    const auto Events = E.size();
    for (auto _ : S) {
        CaricaMidi(Path, Div, E);
        benchmark::DoNotOptimize(E.data());
    }
    S.SetBytesProcessed(int64_t(S.iterations() * Bytes));
    S.SetItemsProcessed(int64_t(S.iterations() * Events));
}

void BM_OrdinaEventi(benchmark::State& S, std::string Path)
{
    uint16_t Div;
    TArrayEventi Song;
    CaricaMidi(Path, Div, Song);
    TArrayEventi E;
    for (auto _ : S) {
        S.PauseTiming();
        E = Song;
        S.ResumeTiming();
        OrdinaEventi(E);
        benchmark::DoNotOptimize(E.data());
    }
    S.SetItemsProcessed(int64_t(S.iterations() * Song.size()));
}

void BM_ScriviTraccia(benchmark::State& S, std::string Path)
{
    uint16_t Div;
    TArrayEventi Song;
    CaricaMidi(Path, Div, Song);
    OrdinaEventi(Song);
    std::vector<uint8_t> Out;
    ScriviTraccia(Out, Song);
    const size_t Bytes = Out.size();
    for (auto _ : S) {
        Out.clear();
        // Already sorted: this measures the writer (and the sort's pass over
        // sorted data, which every write does).
        ScriviTraccia(Out, Song);
        benchmark::DoNotOptimize(Out.data());
    }
    S.SetBytesProcessed(int64_t(S.iterations() * Bytes));
    S.SetItemsProcessed(int64_t(S.iterations() * Song.size()));
}

// The whole preparation with every step that stands switched on.
void BM_Pipeline(benchmark::State& S, std::string Path)
{
    TPlayerOptions P = DefaultPlayerOptions();
    TOpzioniMidiFix O = OpzioniMidiFix(P, 0, 0);
    for (auto _ : S) {
        std::string Out;
        if (EseguiMidiFix(Path, Path, O, Out)) fs::remove(Out);
    }
}

struct Files {
    std::vector<std::pair<std::string, std::string>> List;  // label, path
    std::vector<std::string> Temp;
    ~Files()
    {
        for (const auto& T : Temp) fs::remove(T);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The program's own memory setting, so that the preparation is timed as it runs there.
    kiv::ImpostaMemoriaProcesso();
    Files F;
    const std::string Big = Scrivi(test::DenseSong());
    F.Temp.push_back(Big);
    F.List.push_back({"generated", Big});
    const std::string Band = Scrivi(test::BandSong(150));  // 150 bars of 2 s
    F.Temp.push_back(Band);
    F.List.push_back({"band", Band});
    if (const char* Dir = std::getenv("KIV_BENCH_MIDI_DIR")) {
        std::error_code Ec;
        for (const auto& E : fs::recursive_directory_iterator(Dir, Ec)) {
            std::string Ext = E.path().extension().string();
            for (char& C : Ext) C = char(std::tolower(static_cast<unsigned char>(C)));
            if (E.is_regular_file() && (Ext == ".mid" || Ext == ".kar" || Ext == ".midi"))
                F.List.push_back({E.path().filename().string(), E.path().string()});
        }
    }
    for (const auto& [Label, Path] : F.List) {
        benchmark::RegisterBenchmark(("CaricaMidi/" + Label).c_str(), BM_CaricaMidi, Path);
        benchmark::RegisterBenchmark(("OrdinaEventi/" + Label).c_str(), BM_OrdinaEventi, Path);
        benchmark::RegisterBenchmark(("ScriviTraccia/" + Label).c_str(), BM_ScriviTraccia, Path);
        benchmark::RegisterBenchmark(("Pipeline/" + Label).c_str(), BM_Pipeline, Path)->Unit(benchmark::kMillisecond);
        kiv::bench::RegistraPipelinePassi(Label, Path);
        kiv::bench::RegistraPassi(Label, Path);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
