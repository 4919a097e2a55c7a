// The lyrics road of a long karaoke song: reading the lyrics and note ticks,
// line building, and the view decision the 25 ms tick makes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/kiv_player_lyriclines.h"
#include "app/kiv_player_lyricsload.h"
#include "app/kiv_player_lyricsview.h"
#include "model/kiv_player_midifile.h"

namespace {

using namespace kiv;
namespace fs = std::filesystem;

// Five minutes at 120 bpm (division 480): a lyric track of syllables with
// "/" line starts, a melody under it and 14 accompaniment tracks.
const std::string& CanzoneKar()
{
    // The static is filled by this lambda on the first call alone, so both benchmarks read the
    // same generated file.
    static const std::string Path = [] {
        // A fixed seed gives the same syllables and notes in every run, which keeps timings
        // comparable.
        std::mt19937 Rng(7);
        // The header announces format 1, 16 tracks and division 0x01E0 = 480. No tempo event is
        // written, so the MIDI default of 120 bpm holds.
        std::vector<uint8_t> F = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 16, 0x01, 0xE0};
        const char* Sillabe[] = {"can", "ta ", "a", "mo", "re ", "not", "te ", "lu", "na ", "cie", "lo "};
        for (int T = 0; T < 16; ++T) {
            std::vector<uint8_t> B;
            int64_t Tick = 0;
            int Parola = 0;
            // 480 * 600 = 288000 ticks are 600 quarters, or 300 s. Track 0 moves 240 ticks at a
            // time and so carries 1200 syllables.
            while (Tick < 480LL * 600) {
                const uint32_t D = T == 0 ? 240 : 60 + Rng() % 120;
                Tick += D;
                ScriviVLQ(B, D);
                if (T == 0) {
                    std::string S = Sillabe[Rng() % 11];
                    // The 9th, 18th and so on syllables open a line, so 1200 syllables give 133
                    // line starts.
                    if (++Parola % 9 == 0) S.insert(S.begin(), '/');
                    // One byte is enough for the length: a variable-length quantity needs a second
                    // byte only from 128 up, and the longest text here has four characters.
                    B.insert(B.end(), {0xFF, 0x05, uint8_t(S.size())});
                    B.insert(B.end(), S.begin(), S.end());
                } else {
                    const int Ch = T == 15 ? 9 : T - 1;
                    const int Key = 48 + Rng() % 36;
                    B.insert(B.end(), {uint8_t(0x90 | Ch), uint8_t(Key), 90});
                    ScriviVLQ(B, 30);
                    B.insert(B.end(), {uint8_t(0x80 | Ch), uint8_t(Key), 0});
                    // The note-off's delta counts towards the track's time too; without it the
                    // tracks would run past the five minutes.
                    Tick += 30;
                }
            }
            B.insert(B.end(), {0x00, 0xFF, 0x2F, 0x00});
            // The chunk length is big-endian and counts the body alone, so the body has to be
            // complete before this header is written.
            F.insert(F.end(), {'M', 'T', 'r', 'k', uint8_t(B.size() >> 24), uint8_t(B.size() >> 16),
                               uint8_t(B.size() >> 8), uint8_t(B.size())});
            F.insert(F.end(), B.begin(), B.end());
        }
        const std::string P = (fs::temp_directory_path() / "kiv_bench_lyrics.kar").string();
        if (FILE* Out = std::fopen(P.c_str(), "wb")) {
            std::fwrite(F.data(), 1, F.size(), Out);
            std::fclose(Out);
        }
        return P;
    }();
    return Path;
}

void LyricsLoadAndLines(benchmark::State& State)
{
    for (auto _ : State) {
        // A fresh structure for each iteration, because the line steps below rework L.Events in
        // place.
        TMidiLyricsLetti L;
        LeggiTestiMidi(CanzoneKar(), L);
        const int32_t Div = DivisioneTesti(L.Division, 0, false);
        if (!L.FromMLive) BuildLyricLines(L.Events, L.NoteTicks, Div);
        SplitLongLines(L.Events);
        std::string Fit;
        benchmark::DoNotOptimize(BuildSrtLines(L.Events, Div, Fit));
        State.counters["events"] = static_cast<double>(L.Events.size());
    }
}
BENCHMARK(LyricsLoadAndLines)->Unit(benchmark::kMillisecond);

// One view decision per 25 ms tick through the whole song, in each mode.
void LyricsViewPerTick(benchmark::State& State)
{
    // Loading and line building stay outside the timed loop, so only the view decisions are
    // measured.
    TMidiLyricsLetti L;
    LeggiTestiMidi(CanzoneKar(), L);
    BuildLyricLines(L.Events, L.NoteTicks, 480);
    SplitLongLines(L.Events);
    std::string Fit;
    const TSrtLines Righe = BuildSrtLines(L.Events, 480, Fit);
    const int32_t Modo = static_cast<int32_t>(State.range(0));
    int64_t Viste = 0;
    for (auto _ : State) {
        int32_t Indice = -1;
        // At 120 bpm and division 480, 24 ticks last 25 ms, so one pass makes 288000 / 24 = 12000
        // decisions.
        for (int32_t Tick = 0; Tick < 480 * 600; Tick += 24) {
            benchmark::DoNotOptimize(DecidiVistaTesti(L.Events, Righe, Indice, Tick, 960, Modo, true));
            ++Viste;
        }
    }
    State.SetItemsProcessed(Viste);
}
BENCHMARK(LyricsViewPerTick)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
