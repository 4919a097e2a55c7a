// The re-arranger's reading of a dense five-minute song: its track image, its
// bar map, both together, and the channel roles on them. The bar map shares
// a 20 ms budget with the song scans and the chord recognition. Then the
// song-wide context and the bar-by-bar rendering of the new parts on it.
// Then the whole re-arrangement of a dense five-minute band song in every
// style (150 ms in the costliest), and its whole preparation with every
// switch on and a style re-arranged (250 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "arrange/kiv_player_accordi.h"
#include "arrange/kiv_player_battuta_ritmica.h"
#include "arrange/kiv_player_battute.h"
#include "arrange/kiv_player_melodia_grid.h"
#include "arrange/kiv_player_riarrangia.h"
#include "arrange/kiv_player_ritocco.h"
#include "arrange/kiv_player_statoriarr.h"
#include "arrange/kiv_player_stili.h"
#include "arrange/kiv_player_tracciar.h"
#include "model/kiv_player_tempfile.h"
#include "prepare/kiv_player_midifix.h"
#include "tests/fixtures/kiv_test_songs.h"
#include "tests/prepare/kiv_test_opzioni.h"

namespace {

using namespace kiv;
namespace fs = std::filesystem;

struct Brano {
    std::string Path;
    explicit Brano(const test::Bytes& B = test::DenseSong())
    {
        Path = NomeFileTemp("kiv_bench_riarr_", ".mid");
        std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
    }
    ~Brano()
    {
        std::error_code Ec;
        fs::remove(Path, Ec);
    }
};

const std::string& Denso()
{
    static const Brano B;
    return B.Path;
}

// A band song with seven busy parts of its own beside it, five minutes long.
const std::string& BandaDensa()
{
    static const Brano B(test::DenseBandSong(150));
    return B.Path;
}

int64_t Eventi(const TTracceR& T)
{
    int64_t N = 0;
    for (const TTracciaR& X : T) N += X.Conteggio;
    return N;
}

void RearrangeLeggiSmf(benchmark::State& S)
{
    uint16_t F, D;
    TTracceR T;
    for (auto _ : S) {
        LeggiSmf(Denso(), F, D, T);
        benchmark::DoNotOptimize(T.data());
    }
    S.SetItemsProcessed(S.iterations() * Eventi(T));
}
BENCHMARK(RearrangeLeggiSmf)->Unit(benchmark::kMillisecond);

void RearrangeBarMap(benchmark::State& S)
{
    TMappaBattute M;
    for (auto _ : S) {
        CostruisciMappaBattute(Denso(), M, 0);
        benchmark::DoNotOptimize(M.Inizi.data());
    }
    S.counters["bars"] = double(M.Inizi.size());
}
BENCHMARK(RearrangeBarMap)->Unit(benchmark::kMillisecond);

void RearrangeReadAndBars(benchmark::State& S)
{
    uint16_t F, D;
    TTracceR T;
    TMappaBattute M;
    for (auto _ : S) {
        LeggiSmf(Denso(), F, D, T);
        CostruisciMappaBattute(Denso(), M, 0);
        benchmark::DoNotOptimize(T.data());
        benchmark::DoNotOptimize(M.Inizi.data());
    }
}
BENCHMARK(RearrangeReadAndBars)->Unit(benchmark::kMillisecond);

void RearrangeChannelRoles(benchmark::State& S)
{
    uint16_t F, D;
    TTracceR T;
    TMappaBattute M;
    LeggiSmf(Denso(), F, D, T);
    CostruisciMappaBattute(Denso(), M, 0);
    TClassificazione R;
    for (auto _ : S) {
        // The song as read again (the roles only set these flags).
        for (TTracciaR& X : T)
            for (TEvR& E : X.Eventi) E.Cancellato = false;
        ClassificaCanali(T, M, M.Ppq, 0x0001, TStileRiarrangiamento::Ballad, R);
        benchmark::DoNotOptimize(R.Sostituite);
    }
}
BENCHMARK(RearrangeChannelRoles)->Unit(benchmark::kMillisecond);

// The dense song's run state up to its bars: channel 1 sings, the rest
// accompanies; the new parts on three free channels.
TStatoRiarrangiamento StatoDenso(TStileRiarrangiamento Style)
{
    TStatoRiarrangiamento S;
    S.Style = Style;
    S.MelodyMask = 0x0001;
    uint16_t F;
    LeggiSmf(Denso(), F, S.Division, S.Tracks);
    CostruisciMappaBattute(Denso(), S.Bars, 0);
    S.BarCount = int32_t(S.Bars.Inizi.size());
    std::vector<int32_t> Accompagnamento;
    for (int32_t C = 1; C < 16; ++C)
        if (C != 9) Accompagnamento.push_back(C);
    RiconosciAccordiBattute(Denso(), Accompagnamento, S.Chords, S.Key, S.RefinedBars);
    ClassificaCanali(S.Tracks, S.Bars, S.Division, S.MelodyMask, Style, S.Classificazione);
    S.BassChannel = 13;
    S.PianoChannel = 14;
    S.GuitarChannel = 15;
    S.StringsChannel = 12;
    return S;
}

void RearrangeContextAndBars(benchmark::State& St)
{
    const auto Style = static_cast<TStileRiarrangiamento>(St.range(0));
    const TStatoRiarrangiamento Base = StatoDenso(Style);
    int32_t Notes = 0;
    for (auto _ : St) {
        St.PauseTiming();
        TStatoRiarrangiamento S = Base;
        St.ResumeTiming();
        CostruisciGrigliaMelodia(S, Denso());
        PianoAltoNellaLinea(S);
        FrasiRisposta(S);
        EnergieBattute(S);
        SezioniForti(S);
        PrimaBattutaCantata(S);
        MotivoIntroduzione(S);
        for (int32_t B = 0; B < S.BarCount; ++B) RiarrangiaBattuta(S, B);
        OrdinaTraccia(S.NewTrack.Eventi, S.NewTrack.Conteggio);
        Notes = S.NotesAdded;
        benchmark::DoNotOptimize(S.NewTrack.Eventi.data());
    }
    St.counters["bars"] = double(Base.BarCount);
    St.counters["notes"] = double(Notes);
}
BENCHMARK(RearrangeContextAndBars)
    ->Arg(int(TStileRiarrangiamento::PopVeloce))
    ->Arg(int(TStileRiarrangiamento::Disco))
    ->Arg(int(TStileRiarrangiamento::BossaNova))
    ->Unit(benchmark::kMillisecond);

// The whole re-arrangement, work copy included, in one style; with TouchUp
// the touch-up pass follows on its output, as in the preparation.
void RearrangeStyle(benchmark::State& S, TStileRiarrangiamento Style, bool TouchUp)
{
    const std::string Work = NomeFileTemp("kiv_bench_riarr_work_", ".mid");
    const std::string Touched = NomeFileTemp("kiv_bench_riarr_tup_", ".mid");
    std::string Report;
    for (auto _ : S) {
        fs::copy_file(BandaDensa(), Work, fs::copy_options::overwrite_existing);
        int32_t Bass = -1, Piano = -1;
        if (!Riarrangia(BandaDensa(), Work, Style, 0, Bass, Piano, Report)) {
            S.SkipWithError(Report.c_str());
            break;
        }
        if (TouchUp) {
            std::string R;
            std::error_code Ec;
            fs::remove(Touched, Ec);
            Ritocco(Work, Touched, Style == TStileRiarrangiamento::BluesShuffle, Style == TStileRiarrangiamento::Latin,
                    0, R);
        }
    }
    if (Report.find(" battute, ") != std::string::npos)
        S.counters["notes"] = double(std::stoll(Report.substr(Report.find(" battute, ") + 10)));
    std::error_code Ec;
    fs::remove(Work, Ec);
    fs::remove(Touched, Ec);
}

void RegistraStili()
{
    for (bool TouchUp : {false, true})
        for (int32_t I = 0; I <= 14; ++I) {
            TStileRiarrangiamento Style = TStileRiarrangiamento::BossaNova;
            if (I < 14) StileDaCombo(I, Style);
            const std::string Nome = (TouchUp ? "RearrangeAndTouchUp/" : "RearrangeStyle/") + NomeStile(Style);
            benchmark::RegisterBenchmark(Nome.c_str(), RearrangeStyle, Style, TouchUp)->Unit(benchmark::kMillisecond);
        }
}
const bool Registrati = (RegistraStili(), true);

// The whole preparation of the band song with every switch on and the
// song re-arranged in a style of the list (MidiStyle, the list position).
void PrepareRearranged(benchmark::State& S)
{
    TOpzioniMidiFix O = test::TuttoAcceso();
    O.MidiKeepInstr = false;
    O.MidiRearrange = true;
    O.MidiStyle = int32_t(S.range(0));
    O.MuteMask = 0;
    O.GuideChannel = -1;
    for (auto _ : S) {
        std::string Out;
        if (!EseguiMidiFix(BandaDensa(), BandaDensa(), O, Out)) {
            S.SkipWithError("nothing prepared");
            break;
        }
        if (!UltimoErroreRiarrangiamento().empty()) {
            S.SkipWithError(UltimoErroreRiarrangiamento().c_str());
            break;
        }
        std::error_code Ec;
        fs::remove(Out, Ec);
    }
}
BENCHMARK(PrepareRearranged)->Arg(8)->Arg(9)->Unit(benchmark::kMillisecond);

} // namespace
