// Fuzz target of the song analyses that read a song file straight (a song
// that needs no repair reaches the preparation as the user's own file): any
// bytes give channel scans, balance factors, doubled-part answers, note
// lists and a melody channel within their documented ranges, or a clean
// refusal.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/kiv_player_tracce.h"
#include "prepare/kiv_player_analisicanali.h"
#include "arrange/kiv_player_midianalysis.h"

namespace {

const std::string& FileDiLavoro()
{
    static const std::string Nome = [] {
        const char* T = std::getenv("TMPDIR");
        return std::string(T && *T ? T : "/tmp") + "/kiv_fuzz_analisi_" + std::to_string(getpid()) + ".mid";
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
    const std::string& P = FileDiLavoro();

    kiv::TCensimentoCanali Censo;
    if (kiv::ScansioneCanali(P, Censo)) {
        for (const kiv::TInfoCanale& C : Censo)
            if (C.PrimoProgramma < -1 || C.PrimoProgramma > 255) std::abort();  // a data byte as read
        std::array<double, 16> Fattori;
        kiv::BilanciaVelocita(Fattori, P, Censo);
        for (int C = 0; C < 16; ++C) {
            const double Min = C == 9 ? 0.8 : 0.7, Max = C == 9 ? 1.3 : 1.5;
            if (!(Fattori[C] >= Min - 1e-9 && Fattori[C] <= Max + 1e-9)) std::abort();
        }
        std::array<int32_t, 16> Pan{}, Programmi{};
        std::array<double, 16> Guadagni{};
        if (kiv::AnalizzaRaddoppi(P, Censo, Pan, Guadagni, Programmi, 480))
            for (int C = 0; C < 16; ++C) {
                if (Pan[C] != kiv::PanInvariato && (Pan[C] < -85 || Pan[C] > 85)) std::abort();
                if (Programmi[C] != kiv::ProgrammaInvariato && (Programmi[C] < 0 || Programmi[C] > 127)) std::abort();
                if (!(Guadagni[C] > 0 && Guadagni[C] < 10)) std::abort();
            }
    }

    kiv::TNoteMidiIntArray Note;
    uint16_t Div = 0;
    if (kiv::LeggiNote(P, Note, Div)) {
        if (Div == 0 || (Div & 0x8000)) std::abort();
        for (const kiv::TNotaMidiInt& N : Note)
            if (N.Canale > 15 || N.Nota > 127 || (N.Fine != -1 && N.Fine < N.Inizio)) std::abort();
    }
    const int32_t Melodia = kiv::RilevaCanaleMelodia(P);
    if (Melodia < -1 || Melodia > 15) std::abort();

    kiv::TTracceMidi Tracce;
    int32_t Divisione = 0;
    if (kiv::CaricaTracce(P, Tracce, Divisione) && (Divisione <= 0 || Divisione > 0x7FFF)) std::abort();
    return 0;
}
