// The touch-up inside the preparation: it runs with its switch, after the
// style steps, takes its flavour from the chosen style, and always leaves a
// report for the window, also when it changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_midifix.h"
#include "tests/fixtures/kiv_test_karaoke.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_songs.h"
#include "tests/prepare/kiv_test_opzioni.h"
#include "tests/prepare/kiv_test_passi.h"

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Righe;
void Raccogli(const std::string& R) { Righe.push_back(R); }

std::vector<std::string> MieiTemp(const std::string& Prefix)
{
    return TempFilesWithPrefix(Prefix + std::to_string(IdProcesso()) + "_");
}

struct Preparato {
    bool Ok = false;
    std::vector<std::string> Passi;
    std::string Rapporto;
    DecodedFile File;
};

Preparato Prepara(const Bytes& Song, const TOpzioniMidiFix& O)
{
    TempDir D;
    const std::string In = D.File("Canzone.kar");
    WriteFile(In, Song);
    Righe.clear();
    ImpostaDebugLogSink(&Raccogli);
    std::string Out;
    Preparato P;
    P.Ok = EseguiMidiFix(In, In, O, Out);
    ImpostaDebugLogSink(nullptr);
    P.Passi = PassiDalLog(Righe, false);
    P.Rapporto = UltimoRapportoRitocco();
    if (P.Ok) {
        P.File = DecodeSmfFile(Out);
        fs::remove(Out);
    }
    EXPECT_TRUE(MieiTemp("kiv_ritocco_").empty()) << "a touch-up output was left behind";
    return P;
}

TOpzioniMidiFix ConRitocco(int Style = 0)
{
    TOpzioniMidiFix O = TuttoSpento();
    O.MidiRitocco = true;
    O.MidiStyle = Style;
    O.MuteMask = 0x0001;  // the melody channel, the guide
    O.LiveMute = true;    // heard anyway: only the touch-up reads the mask here
    return O;
}

// Events of the last track on Channel (0-based) with high nibble Kind.
std::vector<Decoded> Aggiunti(const DecodedFile& F, uint8_t Kind, int Channel)
{
    std::vector<Decoded> R;
    for (const Decoded& X : F.Events)
        if (X.Track == F.Tracks - 1 && X.Status == (Kind | Channel)) R.push_back(X);
    return R;
}

} // namespace

TEST(PipelineTouchUp, RunsWithItsSwitchAndLeavesItsReport)
{
    const Bytes Song = KaraokeSong().Build();
    const Preparato P = Prepara(Song, ConRitocco());
    ASSERT_TRUE(P.Ok);
    ASSERT_FALSE(P.Passi.empty());
    EXPECT_EQ(P.Passi.front(), "14:kiv_ritocco_");
    EXPECT_EQ(P.Rapporto,
              "Ritocco: 4 crash, 4 rullate, 45 note di passaggio del basso, 2 risposte al canto.");
    EXPECT_EQ(P.File.Tracks, DecodeSmf(Song).Tracks + 1);

    // Off: no touch-up and no report.
    TOpzioniMidiFix Off = ConRitocco();
    Off.MidiRitocco = false;
    const Preparato Q = Prepara(Song, Off);
    EXPECT_TRUE(std::none_of(Q.Passi.begin(), Q.Passi.end(), [](auto& S) { return S.rfind("14", 0) == 0; }));
    EXPECT_EQ(Q.Rapporto, "");
}

TEST(PipelineTouchUp, ASongItCannotTouchUpGoesOnUnchangedWithTheReason)
{
    KaraokeSong Muta;
    Muta.SungBars = 0;
    struct Caso {
        const char* What;
        Bytes Song;
        int Language;
        std::string Report;
    };
    const Caso Casi[] = {
        {"no lyrics", Muta.Build(), 0,
         "Ritocco: nessuna modifica da apportare a questo brano (nel brano non c'e' un testo sufficiente per "
         "capire le sezioni.)"},
        {"nothing to add", BandSong(12), 0,
         "Ritocco: nessuna modifica da apportare a questo brano (nessun punto adatto trovato in questo brano.)"},
        {"no lyrics, in English", Muta.Build(), 1,
         "Touch-up: nothing to change in this song (there is not enough text in the song to tell the sections.)"},
    };
    const int32_t Lingua = LinguaCorrente();
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.What);
        ImpostaLingua(C.Language);
        const Preparato P = Prepara(C.Song, ConRitocco());
        ImpostaLingua(Lingua);
        EXPECT_NE(std::find(P.Passi.begin(), P.Passi.end(), "14:-"), P.Passi.end());
        EXPECT_EQ(P.Rapporto, C.Report);
        // The pipeline went on: the later steps read the song as it was.
        if (P.Ok) { EXPECT_EQ(P.File.Tracks, DecodeSmf(C.Song).Tracks); }
    }
}

TEST(PipelineTouchUp, BluesSwingsThePassingNotesAndLatinSoftensTheAnswers)
{
    const Bytes Song = KaraokeSong().Build();
    constexpr int64_t Bar = 1920;
    struct Caso {
        int Style;
        int64_t Passing;  // start of the first passing note
        int Program, Volume;
    };
    // 7 "Blues", 9 "Latin / Bossa", 3 "Pop" in the window's list.
    for (const Caso& C : {Caso{7, 3 * Bar - 160, 27, 127}, Caso{9, 3 * Bar - 240, 0, 92}, Caso{3, 3 * Bar - 240, 0, 127}}) {
        SCOPED_TRACE(C.Style);
        const Preparato P = Prepara(Song, ConRitocco(C.Style));
        ASSERT_TRUE(P.Ok);
        ASSERT_NE(std::find(P.Passi.begin(), P.Passi.end(), "14:kiv_ritocco_"), P.Passi.end()) << P.Rapporto;
        const auto Bass = Aggiunti(P.File, 0x90, 1);
        ASSERT_FALSE(Bass.empty());
        EXPECT_EQ(Bass[0].Tick, C.Passing);
        const auto Prog = Aggiunti(P.File, 0xC0, 12);
        ASSERT_EQ(Prog.size(), 1u);
        EXPECT_EQ(Prog[0].Data, Bytes{uint8_t(C.Program)});
        const auto Cc = Aggiunti(P.File, 0xB0, 12);
        ASSERT_FALSE(Cc.empty());
        EXPECT_EQ(Cc[0].Data, (Bytes{7, uint8_t(C.Volume)}));
    }
}

TEST(PipelineTouchUp, EverySwitchOnPreparesTheSameBytesTwice)
{
    TempDir D;
    const std::string In = D.File("Canzone.kar");
    WriteFile(In, KaraokeSong().Build());
    const TOpzioniMidiFix O = TuttoAcceso();
    std::vector<Bytes> Out;
    for (int I = 0; I < 2; ++I) {
        std::string P;
        ASSERT_TRUE(EseguiMidiFix(In, In, O, P));
        EXPECT_EQ(UltimoRapportoRitocco().rfind("Ritocco: ", 0), 0u);
        EXPECT_EQ(UltimoRapportoRitocco().find("nessuna"), std::string::npos) << UltimoRapportoRitocco();
        Out.push_back(ReadFile(P));
        fs::remove(P);
    }
    EXPECT_EQ(Out[0], Out[1]);
}
