// What the re-arranger reads of a song before it writes a note: the bar map,
// the song scans and the key and chord recognition, on the generated dense
// five-minute song (16 tracks of random notes).
#include <benchmark/benchmark.h>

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

// Written once into the temporary folder, removed at exit.
const std::string& BranoDenso()
{
    struct TFile {
        std::string Path = NomeFileTemp("kiv_bench_armonia_", ".mid");
        TFile()
        {
            const auto B = test::DenseSong();
            std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
        }
        ~TFile()
        {
            std::error_code Ec;
            std::filesystem::remove(Path, Ec);
        }
    };
    static const TFile F;
    return F.Path;
}

// Every channel but the drums, as the re-arranger's accompaniment.
const std::vector<int32_t> Accompagnamento = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};

void BM_MappaBattute(benchmark::State& S)
{
    const std::string& Path = BranoDenso();
    for (auto _ : S) {
        TMappaBattute M;
        benchmark::DoNotOptimize(CostruisciMappaBattute(Path, M, 0));
    }
}

// The track image the driver works on.
void BM_LeggiSmf(benchmark::State& S)
{
    const std::string& Path = BranoDenso();
    for (auto _ : S) {
        uint16_t Formato, Division;
        TTracceR T;
        benchmark::DoNotOptimize(LeggiSmf(Path, Formato, Division, T));
    }
}

// The driver's looks at the song and its three style edits, on a fresh copy
// of the track image each time.
void BM_Scansioni(benchmark::State& S)
{
    const std::string& Path = BranoDenso();
    uint16_t Formato, Division;
    TTracceR Brano;
    LeggiSmf(Path, Formato, Division, Brano);
    TMappaBattute M;
    CostruisciMappaBattute(Path, M, 0);
    for (auto _ : S) {
        S.PauseTiming();
        TTracceR T = Brano;
        S.ResumeTiming();
        benchmark::DoNotOptimize(CanaleMelodiaRiserva(T, Division));
        const uint16_t Riff = MascheraRiff(T, Division);
        benchmark::DoNotOptimize(PrimoTempoBpm(T));
        auto P = PrimiProgrammi(T);
        for (auto& V : P) ++V;
        IstogrammaAttacchi(T, M, int32_t(M.Inizi.size()), Division);
        SilenziaChitarreRitmiche(T, Division, P, Riff);
        LegaRibattutePiano(T, Division, P, 0);
        benchmark::DoNotOptimize(T.data());
        S.PauseTiming();
        T.clear();
        S.ResumeTiming();
    }
}

void BM_Accordi(benchmark::State& S)
{
    const std::string& Path = BranoDenso();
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

// All of it, as one re-arrangement reads the song: bar map, track image,
// scans and edits, key and chords.
void BM_Insieme(benchmark::State& S)
{
    const std::string& Path = BranoDenso();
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

BENCHMARK(BM_MappaBattute)->Name("Riarrangia/MappaBattute/dense")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeggiSmf)->Name("Riarrangia/LeggiSmf/dense")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scansioni)->Name("Riarrangia/Scansioni/dense")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Accordi)->Name("Riarrangia/RiconosciAccordi/dense")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insieme)->Name("Riarrangia/Insieme/dense")->Unit(benchmark::kMillisecond);
