#include "bench/kiv_bench_passi.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>

#include "model/kiv_player_batteria.h"
#include "model/kiv_player_groove.h"
#include "model/kiv_player_limitapunte.h"
#include "model/kiv_player_midicorrector.h"
#include "model/kiv_player_pulizia.h"
#include "model/kiv_player_random.h"
#include "model/kiv_player_rumoretasti.h"
#include "model/kiv_player_smussa.h"
#include "model/kiv_player_stile.h"
#include "model/kiv_player_tempfile.h"
#include "prepare/kiv_player_midianalysis.h"

namespace kiv::bench {

namespace {

namespace fs = std::filesystem;

// A pass that names its own output.
using TPassoProprio = std::function<bool(const std::string& In, std::string& Out)>;
// A pass whose output the caller names.
using TPassoSuUscita = std::function<bool(const std::string& In, const std::string& Out)>;

void Proprio(benchmark::State& S, std::string Path, TPassoProprio Passo)
{
    for (auto _ : S) {
        std::string Out;
        const bool Ok = Passo(Path, Out);
        S.PauseTiming();
        if (Ok) fs::remove(Out);
        S.ResumeTiming();
    }
}

void SuUscita(benchmark::State& S, std::string Path, TPassoSuUscita Passo)
{
    for (auto _ : S) {
        const std::string Out = NomeFileTemp("kiv_bench_", ".mid");
        const bool Ok = Passo(Path, Out);
        S.PauseTiming();
        std::error_code Ec;
        fs::remove(Out, Ec);
        benchmark::DoNotOptimize(Ok);
        S.ResumeTiming();
    }
}

void Registra(const std::string& Nome, const std::string& Label, const std::string& Path, TPassoProprio P)
{
    benchmark::RegisterBenchmark(("Step/" + Nome + "/" + Label).c_str(), Proprio, Path, std::move(P))
        ->Unit(benchmark::kMillisecond);
}

void Registra(const std::string& Nome, const std::string& Label, const std::string& Path, TPassoSuUscita P)
{
    benchmark::RegisterBenchmark(("Step/" + Nome + "/" + Label).c_str(), SuUscita, Path, std::move(P))
        ->Unit(benchmark::kMillisecond);
}

} // namespace

void RegistraPassi(const std::string& Label, const std::string& Path)
{
    Registra("04 CorreggiMidi", Label, Path, TPassoProprio(&CorreggiMidi));
    Registra("05 StilizzaMidi", Label, Path, TPassoProprio([](const std::string& In, std::string& Out) {
                 return StilizzaMidi(In, IndiceStile(2), Out, false);
             }));
    Registra("06 PuliziaMidi", Label, Path, TPassoProprio([](const std::string& In, std::string& Out) {
                 std::string R;
                 return PuliziaMidi(In, Out, R);
             }));
    Registra("07 CorreggiBatteria", Label, Path, TPassoProprio(&CorreggiBatteria));
    Registra("08 ApplicaGroove", Label, Path, TPassoProprio([](const std::string& In, std::string& Out) {
                 ImpostaSemeRandom(99);
                 return ApplicaGroove(In, Out);
             }));
    Registra("15a TogliRumoreTasti", Label, Path, TPassoSuUscita([](const std::string& In, const std::string& Out) {
                 int32_t N = 0;
                 return TogliRumoreTasti(In, Out, N);
             }));
    Registra("15b AggiungiRumoreTasti", Label, Path,
             TPassoSuUscita([](const std::string& In, const std::string& Out) {
                 int32_t Ch = -1, N = 0;
                 std::string St;
                 return AggiungiRumoreTasti(In, Out, Ch, N, St, 0) == 1;
             }));
    benchmark::RegisterBenchmark(("Step/17a RilevaCanaleMelodia/" + Label).c_str(),
                                 [](benchmark::State& S, std::string P) {
                                     for (auto _ : S) benchmark::DoNotOptimize(RilevaCanaleMelodia(P));
                                 },
                                 Path)
        ->Unit(benchmark::kMillisecond);
    Registra("17b LimitaPunte", Label, Path, TPassoSuUscita([](const std::string& In, const std::string& Out) {
                 return LimitaPunte(In, Out, true, true);
             }));
    Registra("17c LivellaContesto", Label, Path, TPassoSuUscita([](const std::string& In, const std::string& Out) {
                 return LivellaContesto(In, Out, 3, 0);
             }));
    Registra("18 GuadagnoGlobale", Label, Path, TPassoSuUscita(&GuadagnoGlobale));
    Registra("20 SmussaControlli", Label, Path, TPassoProprio(&SmussaControlli));
}

} // namespace kiv::bench
