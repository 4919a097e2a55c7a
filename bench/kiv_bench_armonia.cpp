// What the re-arranger reads of a song before it writes a note: the bar map,
// the song scans and the key and chord recognition, on the generated dense
// five-minute song (16 tracks of random notes) and on any .mid/.kar found
// under KIV_BENCH_MIDI_DIR.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arrange/kiv_player_accordi.h"
#include "arrange/kiv_player_battute.h"
#include "arrange/kiv_player_scansioni.h"
#include "arrange/kiv_player_tracciar.h"
#include "model/kiv_player_tempfile.h"
#include "tests/fixtures/kiv_test_songs.h"

namespace {

using namespace kiv;
namespace fs = std::filesystem;

// Every channel but the drums, as the re-arranger's accompaniment.
const std::vector<int32_t> Accompagnamento = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};

void BM_MappaBattute(benchmark::State& S, std::string Path)
{
    for (auto _ : S) {
        TMappaBattute M;
        benchmark::DoNotOptimize(CostruisciMappaBattute(Path, M, 0));
    }
}

// The reads and looks of the driver: the track image, the melody and riff
// finders, the tempo, and the three style edits on a copy.
void BM_Scansioni(benchmark::State& S, std::string Path)
{
    for (auto _ : S) {
        uint16_t Formato, Division;
        TTracceR T;
        LeggiSmf(Path, Formato, Division, T);
        TMappaBattute M;
        CostruisciMappaBattute(Path, M, 0);
        benchmark::DoNotOptimize(CanaleMelodiaRiserva(T, Division));
        const uint16_t Riff = MascheraRiff(T, Division);
        benchmark::DoNotOptimize(PrimoTempoBpm(T));
        auto P = PrimiProgrammi(T);
        for (auto& V : P) ++V;
        IstogrammaAttacchi(T, M, int32_t(M.Inizi.size()), Division);
        SilenziaChitarreRitmiche(T, Division, P, Riff);
        LegaRibattutePiano(T, Division, P, 0);
        benchmark::DoNotOptimize(T.data());
    }
}

void BM_Accordi(benchmark::State& S, std::string Path)
{
    size_t Accordi = 0;
    int32_t Raffinate = 0;
    for (auto _ : S) {
        TAccordiV2 A;
        TTonalita K;
        RiconosciAccordiBattute(Path, Accompagnamento, A, K, Raffinate);
        Accordi = A.size();
        benchmark::DoNotOptimize(A.data());
    }
    S.counters["chords"] = double(Accordi);
    S.counters["refined_bars"] = double(Raffinate);
}

// All three, as one re-arrangement reads them.
void BM_Insieme(benchmark::State& S, std::string Path)
{
    for (auto _ : S) {
        TMappaBattute M;
        CostruisciMappaBattute(Path, M, 0);
        uint16_t Formato, Division;
        TTracceR T;
        LeggiSmf(Path, Formato, Division, T);
        benchmark::DoNotOptimize(CanaleMelodiaRiserva(T, Division));
        const uint16_t Riff = MascheraRiff(T, Division);
        benchmark::DoNotOptimize(PrimoTempoBpm(T));
        auto P = PrimiProgrammi(T);
        for (auto& V : P) ++V;
        IstogrammaAttacchi(T, M, int32_t(M.Inizi.size()), Division);
        SilenziaChitarreRitmiche(T, Division, P, Riff);
        LegaRibattutePiano(T, Division, P, 0);
        TAccordiV2 A;
        TTonalita K;
        int32_t Raffinate;
        RiconosciAccordiBattute(Path, Accompagnamento, A, K, Raffinate);
        benchmark::DoNotOptimize(A.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> Brani;
    const std::string Denso = NomeFileTemp("kiv_bench_armonia_", ".mid");
    {
        const auto B = test::DenseSong();
        std::ofstream(Denso, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
    }
    Brani.push_back({"dense", Denso});
    if (const char* Dir = std::getenv("KIV_BENCH_MIDI_DIR")) {
        std::error_code Ec;
        for (const auto& E : fs::recursive_directory_iterator(Dir, Ec)) {
            std::string Ext = E.path().extension().string();
            for (char& C : Ext) C = char(std::tolower(static_cast<unsigned char>(C)));
            if (E.is_regular_file() && (Ext == ".mid" || Ext == ".kar" || Ext == ".midi"))
                Brani.push_back({E.path().filename().string(), E.path().string()});
        }
    }
    for (const auto& [Nome, Path] : Brani) {
        benchmark::RegisterBenchmark(("MappaBattute/" + Nome).c_str(), BM_MappaBattute, Path)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Scansioni/" + Nome).c_str(), BM_Scansioni, Path)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RiconosciAccordi/" + Nome).c_str(), BM_Accordi, Path)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Insieme/" + Nome).c_str(), BM_Insieme, Path)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code Ec;
    fs::remove(Denso, Ec);
    return 0;
}
