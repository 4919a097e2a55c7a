// Every song of a folder re-arranged in every style of the main window's
// list: what the re-arrangement wrote (its new parts, their instruments and
// notes per bar), and the song prepared at the player's defaults with that
// style and rendered offline through the whole engine to its end: the
// longest stretch of silence before the fade (a problem when it lasts 2 s
// and a second longer than the song's own), any sound after the end, any
// note the re-arrangement leaves without its note-off (against the same
// preparation without it), and a player still playing 15 s after the end.
//
// Usage: kiv_riarrangia_brani [--no-render] [FOLDER [SoundFont]]
//        (FOLDER defaults to /usr/share/planetblupi/music)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "arrange/kiv_player_midianalysis.h"
#include "arrange/kiv_player_stili.h"
#include "arrange/kiv_player_tracciar.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_midifile.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/engine/kiv_note_aperte.h"

namespace {

using namespace kiv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::NoteAperte;

const char* const NomiLista[15] = {"Originale", "Rock",          "Funk",   "Pop",           "Jazz",
                                   "Ballad",    "Elettronica",   "Blues",  "Disco / Dance", "Latin / Bossa",
                                   "Country / Folk", "Reggae / Ska", "House", "Hip Hop",    "R&B"};

// The new parts of a re-arranged file (its last track): per channel the
// set-up program and the notes written.
struct TParti {
    std::map<int, int> Programma;
    std::map<int, int> Note;
    int Battute = 0;
};

bool Parti(const std::string& Path, TParti& P)
{
    uint16_t F = 1, D = 480;
    TTracceR T;
    if (!LeggiSmf(Path, F, D, T) || T.empty()) return false;
    const TTracciaR& N = T.back();
    int64_t Fine = 0;
    for (int32_t I = 0; I < N.Conteggio; ++I) {
        const TEvR& E = N.Eventi[size_t(I)];
        const int Ch = E.Dati.empty() ? -1 : E.Dati[0] & 0x0F;
        if (E.Dati.size() == 2 && (E.Dati[0] & 0xF0) == 0xC0 && E.Tick == 0 && !P.Programma.count(Ch))
            P.Programma[Ch] = E.Dati[1];
        if (E.Tipo == 1) ++P.Note[Ch];
        Fine = std::max(Fine, E.Tick);
    }
    P.Battute = int(Fine / (4 * int64_t(D)) + 1);
    return true;
}

// For a song whose melody the re-arranger cannot tell: the channel a user
// would mark, the highest of those with 32 notes or more (0 for none, else
// the guide bar's 1..16).
int32_t GuidaProbabile(const std::string& Path)
{
    TNoteMidiIntArray Note;
    uint16_t D = 480;
    if (!LeggiNote(Path, Note, D)) return 0;
    int64_t Somma[16] = {}, Conta[16] = {};
    for (const TNotaMidiInt& N : Note) {
        Somma[N.Canale] += N.Nota;
        ++Conta[N.Canale];
    }
    int32_t Migliore = -1;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (Ch == 9 || Conta[Ch] < 32) continue;
        if (Migliore < 0 || Somma[Ch] * Conta[Migliore] > Somma[Migliore] * Conta[Ch]) Migliore = Ch;
    }
    return Migliore + 1;
}

struct TAscolto {
    bool Ok = false;
    std::string Errore;
    double Durata = 0, SilenzioMax = 0, SilenzioA = 0, PiccoDopo = 0;
    int Aperte = 0;       // notes without a note-off the re-arrangement added
    bool Finito = false;  // the player reached the end
};

TAscolto Ascolta(const std::string& Song, const std::string& SoundFont, int32_t Style, int32_t Guida)
{
    TAscolto A;
    test::TOfflineDriver Out;
    TFluidSynthEngine E;
    E.UscitaEsterna = &Out;
    TPlayerOptions Options = DefaultPlayerOptions();
    Options.MidiStyle = Style;
    E.MidiFixOptions = OpzioniMidiFix(Options, Guida, 0);
    E.SetDspParams(DspOptionsFromSettings(Options));
    if (!E.Play(Song, SoundFont, 0, true, true)) {
        A.Errore = E.LastError;
        return A;
    }
    A.Errore = UltimoErroreRiarrangiamento();
    // Notes left open by the re-arrangement itself: the same preparation
    // without it is the reference.
    for (bool Riarrangiato : {false, true}) {
        TOpzioniMidiFix O = E.MidiFixOptions;
        O.MidiRearrange = Riarrangiato;
        std::string Out;
        if (!EseguiMidiFix(Song, Song, O, Out)) continue;
        A.Aperte += (Riarrangiato ? 1 : -1) * NoteAperte(Out);
        std::error_code Ec;
        fs::remove(Out, Ec);
    }
    const double End = E.Finale.Attivo ? E.Finale.FineBrano : 3600.0;
    const double Fade = E.Finale.Attivo ? E.Finale.InizioFade : End;
    Out.RenderFinoAllaFine(End + 15.0, 1.0);
    A.Finito = !E.IsPlaying();
    const auto& L = Out.Left();
    const auto& R = Out.Right();
    const auto At = [](double S) { return int64_t(S * 44100.0); };
    double Muto = 0;
    for (double S = 0.5; S + 1.0 < Fade; S += 0.25) {
        Muto = test::Rms(L, R, At(S), At(S + 0.25)) < 0.001 ? Muto + 0.25 : 0;
        if (Muto > A.SilenzioMax) {
            A.SilenzioMax = Muto;
            A.SilenzioA = S + 0.25 - Muto;
        }
    }
    A.PiccoDopo = test::Picco(L, R, At(End) + 2 * 512, Out.Frames());
    A.Durata = End;
    A.Ok = true;
    E.Stop();
    return A;
}

} // namespace

int main(int Argc, char** Argv)
{
    bool Render = true;
    std::vector<std::string> Args;
    for (int I = 1; I < Argc; ++I) {
        if (std::strcmp(Argv[I], "--no-render") == 0)
            Render = false;
        else
            Args.push_back(Argv[I]);
    }
    const fs::path Cartella = Args.size() > 0 ? fs::path(Args[0]) : fs::path("/usr/share/planetblupi/music");
    const std::string SoundFont = Args.size() > 1 ? Args[1] : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    std::vector<fs::path> Brani;
    std::error_code Ec;
    for (const auto& F : fs::directory_iterator(Cartella, Ec)) {
        std::string Ext = F.path().extension().string();
        std::transform(Ext.begin(), Ext.end(), Ext.begin(), ::tolower);
        if (Ext == ".mid" || Ext == ".kar" || Ext == ".midi") Brani.push_back(F.path());
    }
    std::sort(Brani.begin(), Brani.end());
    if (Brani.empty()) {
        std::fprintf(stderr, "no songs in %s\n", Cartella.c_str());
        return 1;
    }

    int Problemi = 0;
    for (const fs::path& B : Brani) {
        std::printf("%s\n", B.filename().c_str());
        int32_t Guida = 0;
        // The song's own arrangement, for comparison: a silence of its own
        // is no fault of a style.
        double SilenzioProprio = 0;
        if (Render) {
            const TAscolto A = Ascolta(B.string(), SoundFont, 0, 0);
            SilenzioProprio = A.SilenzioMax;
            std::printf("  %-15s %.0f s, longest silence %.2f s at %.2f s, after the end %.4f\n", NomiLista[0], A.Durata,
                        A.SilenzioMax, A.SilenzioA, A.PiccoDopo);
        }
        for (int32_t Stile = 1; Stile <= 14; ++Stile) {
            // The re-arrangement alone, to see what it wrote.
            TOpzioniMidiFix O;
            O.MidiStyle = Stile;
            O.MidiRearrange = true;
            O.MuteMask = Guida > 0 ? uint16_t(1u << (Guida - 1)) : 0;
            std::string Out;
            const auto T0 = Clock::now();
            const bool Fatto = EseguiMidiFix(B.string(), B.string(), O, Out);
            const double Ms = std::chrono::duration<double, std::milli>(Clock::now() - T0).count();
            std::printf("  %-15s %6.1f ms ", NomiLista[Stile], Ms);
            TParti P;
            if (Stile == 1 && Guida == 0 && UltimoErroreRiarrangiamento().rfind("Non riesco a capire", 0) == 0 &&
                (Guida = GuidaProbabile(B.string())) > 0) {
                // As a user would: the melody's channel marked on the guide bar.
                std::printf("melody not found: guide channel %d\n", Guida);
                if (Fatto) fs::remove(Out, Ec);
                --Stile;
                continue;
            }
            if (!UltimoErroreRiarrangiamento().empty() || !Fatto) {
                std::printf("not re-arranged: %s\n", UltimoErroreRiarrangiamento().c_str());
            } else if (Parti(Out, P)) {
                for (auto [Ch, N] : P.Note)
                    std::printf(" ch%d p%d %.1f/bar", Ch + 1, P.Programma.count(Ch) ? P.Programma[Ch] : -1,
                                double(N) / P.Battute);
                std::printf("\n");
            }
            if (Fatto) fs::remove(Out, Ec);
            if (!Render) continue;
            const auto R0 = Clock::now();
            const TAscolto A = Ascolta(B.string(), SoundFont, Stile, Guida);
            const double Sec = std::chrono::duration<double>(Clock::now() - R0).count();
            if (!A.Ok) {
                std::printf("    play failed: %s\n", A.Errore.c_str());
                ++Problemi;
                continue;
            }
            const bool Male =
                A.SilenzioMax >= std::max(2.0, SilenzioProprio + 1.0) || A.PiccoDopo > 0.0 || A.Aperte > 0 || !A.Finito;
            Problemi += Male;
            std::printf("    %s %.0f s (rendered in %.0f s), longest silence %.2f s at %.2f s, after the end %.4f, "
                        "notes left open %d%s\n",
                        Male ? "PROBLEM" : "ok", A.Durata, Sec, A.SilenzioMax, A.SilenzioA, A.PiccoDopo, A.Aperte,
                        A.Finito ? "" : ", still playing");
        }
    }
    std::printf("%d problem(s)\n", Problemi);
    return Problemi == 0 ? 0 : 2;
}
