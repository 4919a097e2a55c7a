/*
 * Measures the preparation of a song in two ways: each pass alone on the source file, and the
 * whole step table with a timer around every row. Two small adapters, one for passes that name
 * their output and one for passes that are given a name, run a pass in the benchmark loop and
 * delete what it wrote. The table is timed by wrapping each row's function in a closure that adds
 * to a shared map, which becomes counters when the loop ends. Both public functions only register
 * work, so they have to be called before the benchmarks are run.
 */
#include "bench/kiv_bench_passi.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "passes/kiv_player_batteria.h"
#include "passes/famiglie/kiv_player_famiglie.h"
#include "passes/kiv_player_groove.h"
#include "passes/kiv_player_limitapunte.h"
#include "passes/kiv_player_midicorrector.h"
#include "passes/kiv_player_pulizia.h"
#include "model/kiv_player_random.h"
#include "passes/kiv_player_rumoretasti.h"
#include "passes/kiv_player_smussa.h"
#include "passes/kiv_player_stile.h"
#include "model/kiv_player_tempfile.h"
#include "arrange/kiv_player_midianalysis.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_midifix_passi.h"
#include "prepare/kiv_player_playeroptions.h"

namespace kiv::bench {

namespace {

namespace fs = std::filesystem;

// A pass that names its own output.
using TPassoProprio = std::function<bool(const std::string& In, std::string& Out)>;
// A pass whose output the caller names.
using TPassoSuUscita = std::function<bool(const std::string& In, const std::string& Out)>;

// Out starts empty in each iteration, and the file it names is deleted only when the pass reports
// success. The clock is stopped meanwhile, so the deletion isn't charged to the pass.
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

// Making the temporary name falls inside the timed part. The deletion doesn't, and it takes an
// error code so that a pass that wrote nothing can't end the run with an exception.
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

// The two overloads differ only in the function type. A lambda whose second parameter is a const
// reference fits both types, so callers name the type explicitly to avoid an ambiguous call.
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

// The zero in front of one-digit numbers makes the text order of the map follow the step order: 4
// becomes "s04" and sorts before "s15". A row with number 15 and letter 'b' becomes "s15b".
std::string NomeRiga(const TPassoMidiFix& P)
{
    std::string N = (P.Numero < 10 ? "s0" : "s") + std::to_string(P.Numero);
    if (P.Sotto != 0) N += P.Sotto;
    return N;
}

// The real table with every row's work timed into Tempi (ns, summed).
std::vector<TPassoMidiFix> TabellaCronometrata(std::shared_ptr<std::map<std::string, int64_t>> Tempi)
{
    // This is a copy, so wrapping its rows leaves the program's own table as it was.
    std::vector<TPassoMidiFix> T = PassiMidiFix();
    for (TPassoMidiFix& P : T) {
        // The capture takes the row's original function before the assignment replaces it, so the
        // wrapper calls the real step and not itself. Holding Tempi by shared pointer keeps the
        // map alive as long as the table.
        P.Esegui = [Esegui = P.Esegui, Nome = NomeRiga(P), Tempi](TContestoMidiFix& C, std::string& Uscita) {
            // Steps that throw are timed too: the runner catches beyond us.
            struct Cronometro {
                // A reference into a std::map stays valid when other rows add their keys later.
                // The first use of a name creates its sum at zero.
                int64_t& Somma;
                const std::chrono::steady_clock::time_point Da = std::chrono::steady_clock::now();
                ~Cronometro()
                {
                    const auto D = std::chrono::steady_clock::now() - Da;
                    Somma += std::chrono::duration_cast<std::chrono::nanoseconds>(D).count();
                }
            } Misura{(*Tempi)[Nome]};
            // Misura is destroyed after this call has returned or thrown, so its destructor sees
            // the step's whole duration.
            return Esegui(C, Uscita);
        };
    }
    return T;
}

void PipelinePassi(benchmark::State& S, std::string Path)
{
    const TOpzioniMidiFix O = OpzioniMidiFix(DefaultPlayerOptions(), 0, 0);
    // A new map for each call keeps the library's trial runs out of the final sums.
    auto Tempi = std::make_shared<std::map<std::string, int64_t>>();
    const std::vector<TPassoMidiFix> Tabella = TabellaCronometrata(Tempi);
    for (auto _ : S) {
        std::string Out;
        // Deleting the output counts in the benchmark's total time but in no row's counter, so the
        // counters add up to less than the total.
        if (EseguiPassiMidiFix(Tabella, Path, Path, O, Out)) fs::remove(Out);
    }
    // Sums become milliseconds and the library divides them by the iterations: 50000000 ns over 10
    // iterations shows as 5. A row that never ran has no key and therefore no counter.
    for (const auto& [Nome, Ns] : *Tempi)
        S.counters[Nome] = benchmark::Counter(double(Ns) / 1e6, benchmark::Counter::kAvgIterations);
}

} // namespace

void RegistraPipelinePassi(const std::string& Label, const std::string& Path)
{
    benchmark::RegisterBenchmark(("PipelineSteps/" + Label).c_str(), PipelinePassi, Path)
        ->Unit(benchmark::kMillisecond);
}

// Every pass reads the source file and not the output of the pass before it, so one step's figure
// doesn't depend on another's result.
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
                 // Seeding again in each iteration makes the pass draw the same random numbers
                 // every time, so iterations do equal work.
                 ImpostaSemeRandom(99);
                 return ApplicaGroove(In, Out);
             }));
    Registra("09 CorreggiFamiglie", Label, Path, TPassoProprio(&CorreggiFamiglie));
    Registra("15a TogliRumoreTasti", Label, Path, TPassoSuUscita([](const std::string& In, const std::string& Out) {
                 int32_t N = 0;
                 return TogliRumoreTasti(In, Out, N);
             }));
    Registra("15b AggiungiRumoreTasti", Label, Path,
             TPassoSuUscita([](const std::string& In, const std::string& Out) {
                 int32_t Ch = -1, N = 0;
                 std::string St;
                 // The pass returns a number and only 1 counts as success. The adapter deletes the
                 // output whatever the result.
                 return AggiungiRumoreTasti(In, Out, Ch, N, St, 0) == 1;
             }));
    // This step returns a value and writes no file, so neither adapter fits and it is registered
    // directly.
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
