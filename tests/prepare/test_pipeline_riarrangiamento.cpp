// The re-arrangement inside the preparation: when it runs, what it leaves
// for the window, and the files it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_midifix.h"
#include "tests/arrange/kiv_test_note.h"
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

TOpzioniMidiFix Stile(int32_t MidiStyle)
{
    TOpzioniMidiFix O = TuttoSpento();
    O.MidiStyle = MidiStyle;
    O.MidiRearrange = true;
    return O;
}

class PreparedRearrangement : public ::testing::Test {
protected:
    void SetUp() override
    {
        Righe.clear();
        ImpostaDebugLogSink(&Raccogli);
    }
    void TearDown() override
    {
        ImpostaDebugLogSink(nullptr);
        ImpostaLingua(0);
    }

    // Prepares Song; the prepared bytes (empty when nothing was adopted).
    Bytes Prepara(const Bytes& Song, const TOpzioniMidiFix& O)
    {
        const std::string In = D.File("song.mid");
        WriteFile(In, Song);
        Righe.clear();
        std::string Out;
        Bytes B;
        if (EseguiMidiFix(In, In, O, Out)) {
            B = ReadFile(Out);
            fs::remove(Out);
        }
        EXPECT_EQ(ReadFile(In), Song) << "the song itself is never changed";
        EXPECT_TRUE(TempFilesWithPrefix("kiv_rearr_" + std::to_string(IdProcesso()) + "_").empty())
            << "the work copy is adopted or deleted";
        return B;
    }

    TempDir D;
};

} // namespace

TEST_F(PreparedRearrangement, AStyleFromTheListRearrangesTheSongTheSameEveryTime)
{
    const Bytes Song = BandSong(12);
    const TOpzioniMidiFix O = Stile(1);  // "Rock"
    const Bytes A = Prepara(Song, O);
    const std::vector<std::string> P = PassiDalLog(Righe, false);
    ASSERT_EQ(P.size(), 3u);
    EXPECT_EQ(P[0], "5:styled_");
    EXPECT_EQ(P[1], "13:kiv_rearr_");
    EXPECT_TRUE(UltimoErroreRiarrangiamento().empty());
    EXPECT_EQ(DecodeSmf(A).Tracks, DecodeSmf(Song).Tracks + 1) << "one new track";
    // Rock's own extra part, the overdriven guitar, is set up on the new track.
    bool Chitarra = false;
    const DecodedFile D = DecodeSmf(A);
    for (const Decoded& E : D.Events)
        Chitarra = Chitarra || (E.Track == D.Tracks - 1 && (E.Status & 0xF0) == 0xC0 && E.Data[0] == 29);
    EXPECT_TRUE(Chitarra);
    EXPECT_EQ(Prepara(Song, O), A) << "two preparations of one song give the same bytes";

    // Keeping the instruments, or a style the list does not have, leaves the
    // arrangement as it is.
    TOpzioniMidiFix Tieni = O;
    Tieni.MidiKeepInstr = true;
    const Bytes T = Prepara(Song, Tieni);
    EXPECT_EQ(DecodeSmf(T).Tracks, DecodeSmf(Song).Tracks);
    for (const std::string& S : PassiDalLog(Righe)) EXPECT_NE(S.substr(0, 3), "13:");
    for (int32_t Fuori : {15, 40}) {
        Prepara(Song, Stile(Fuori));
        for (const std::string& S : PassiDalLog(Righe)) EXPECT_NE(S.substr(0, 3), "13:") << Fuori;
    }
}

TEST_F(PreparedRearrangement, AFailureLeavesItsReasonForTheWindowAndNoFile)
{
    // Every channel keeps its notes: no room for the new bass and piano.
    std::vector<NotaAss> N;
    for (int Ch = 0; Ch < 16; ++Ch)
        for (int B = 0; B < 16; ++B)
            N.push_back({B * 1920 + Ch * 10, 900, Ch, 60 + std::vector<int>{0, 4, 7}[size_t(Ch % 3)] + 12 * (Ch / 8), 70});
    const Bytes Pieno = SmfBuilder().Track(TracciaNote(N)).Build();
    TOpzioniMidiFix O = Stile(2);
    O.MuteMask = 1;  // the guide on channel 1
    for (int Lingua : {0, 1}) {
        ImpostaLingua(Lingua);
        Prepara(Pieno, O);
        EXPECT_EQ(UltimoErroreRiarrangiamento(),
                  Traduci("Servono due canali MIDI liberi per basso e pianoforte: il brano li usa tutti."));
        const auto P = PassiDalLog(Righe);
        EXPECT_NE(std::find(P.begin(), P.end(), "13:-"), P.end());
    }

    // The next run that re-arranges clears it.
    Prepara(BandSong(8), Stile(2));
    EXPECT_TRUE(UltimoErroreRiarrangiamento().empty());
}

TEST_F(PreparedRearrangement, TheSongAsHandedInGuidesItNotTheMutedCopy)
{
    // Four bars of introduction before the singer (channel 1, the guide,
    // muted by the preparation first): the new drums play them softly,
    // without their snare.
    std::vector<NotaAss> N;
    for (int B = 0; B < 16; ++B) {
        const int Root = std::vector<int>{0, 9, 5, 7}[size_t(B % 4)];
        for (int K = 0; K < 4; ++K) {
            N.push_back({B * 1920 + K * 480, 100, 9, K % 2 ? 38 : 36, 100});
            if (B >= 4) N.push_back({B * 1920 + K * 480, 460, 0, 72 + (K + B) % 5, 90});
            for (int I : {0, 4, 7}) N.push_back({B * 1920 + K * 480, 460, 1, 55 + (Root + I + 5) % 12, 70});
        }
        N.push_back({B * 1920, 1900, 2, 36 + Root, 90});
    }
    TOpzioniMidiFix O = Stile(2);  // "Funk"
    O.MuteMask = 1;
    const Bytes P = Prepara(SmfBuilder().Track(TracciaNote(N)).Build(), O);
    ASSERT_TRUE(UltimoErroreRiarrangiamento().empty()) << UltimoErroreRiarrangiamento();
    std::vector<int> Rullante(16, 0);
    for (const Decoded& E : DecodeSmf(P).Events)
        if (E.Status == 0x99 && E.Data[0] == 38 && E.Data[1] > 0) ++Rullante[size_t(E.Tick / 1920)];
    for (int B = 0; B < 16; ++B) EXPECT_EQ(Rullante[size_t(B)] > 0, B >= 4) << "bar " << B;
}
