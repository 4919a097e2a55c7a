// Fuzz target of the lyrics road of a MIDI song: any file either gives
// lyrics or none, never more text than a few times its size, and line
// building and every view of every playing position stay inside the texts
// they highlight. The M-Live decoder is also run on every file, lyric
// events or not: its syllables come in time order, none empty, and their
// text stays within a few times the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/kiv_player_lyriclines.h"
#include "app/kiv_player_lyricsload.h"
#include "app/kiv_player_lyricsmlive.h"
#include "app/kiv_player_lyricsview.h"

namespace {

const std::string& FileDiLavoro()
{
    static const std::string Nome = [] {
        const char* T = std::getenv("TMPDIR");
        return std::string(T && *T ? T : "/tmp") + "/kiv_fuzz_lyrics_" + std::to_string(getpid()) + ".kar";
    }();
    return Nome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    FILE* F = std::fopen(FileDiLavoro().c_str(), "wb");
    if (!F) return 0;
    if (Size > 0 && std::fwrite(Data, 1, Size, F) != Size) std::abort();
    std::fclose(F);

    kiv::TSillabeMLive Sillabe;
    uint16_t DivMLive = 0;
    if (kiv::CaricaSillabeMLiveMemoria(Data, Size, Sillabe, DivMLive)) {
        size_t Testo = 0;
        for (size_t I = 0; I < Sillabe.size(); ++I) {
            if (Sillabe[I].Testo.empty() || (I > 0 && Sillabe[I].Tick < Sillabe[I - 1].Tick)) std::abort();
            Testo += Sillabe[I].Testo.size();
        }
        if (Sillabe.size() < 2 || Testo > 8 * Size || DivMLive == 0) std::abort();
    }

    kiv::TMidiLyricsLetti L;
    if (!kiv::LeggiTestiMidi(FileDiLavoro(), L)) return 0;
    // However the file is made, its lyrics take a few times its size at most.
    size_t Testo = 0;
    for (const kiv::TLyricEvent& E : L.Events) Testo += E.Text.size();
    if (Testo > 4 * Size) std::abort();
    const int32_t Div = kiv::DivisioneTesti(L.Division, 0, false);
    if (!L.FromMLive) kiv::BuildLyricLines(L.Events, L.NoteTicks, Div);
    kiv::SplitLongLines(L.Events);
    std::string Fit;
    const kiv::TSrtLines Righe = kiv::BuildSrtLines(L.Events, Div, Fit);

    // Every mode at positions around every piece, forwards and backwards.
    for (int32_t Modo = 0; Modo < 3; ++Modo) {
        int32_t Indice = -1;
        for (int Giro = 0; Giro < 2; ++Giro)
            for (size_t I = 0; I < L.Events.size() && I < 64; ++I) {
                const size_t K = Giro == 0 ? I : L.Events.size() - 1 - I;
                for (int32_t Scarto : {-1000, 0, 700}) {
                    const int64_t Tick = int64_t(L.Events[K].Tick) + Scarto;
                    const kiv::TVistaTesti V = kiv::DecidiVistaTesti(
                        L.Events, Righe, Indice, static_cast<int32_t>(Tick < 0 ? 0 : Tick > INT32_MAX ? INT32_MAX : Tick),
                        Giro == 0 ? 960 : 0, Modo, true, L.NoteTicks);
                    if (Indice < -1 || Indice >= static_cast<int32_t>(L.Events.size())) std::abort();
                    if (V.Length > 0 &&
                        (V.Start < 0 || static_cast<size_t>(V.Start) + static_cast<size_t>(V.Length) > V.Text.size()))
                        std::abort();
                }
            }
    }
    return 0;
}
