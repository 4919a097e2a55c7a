#include "app/kiv_player_lyricsmlive.h"
#include "tests/fixtures/kiv_test_smf.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace kiv;
using kiv::test::Bytes;
using kiv::test::SmfBuilder;
using kiv::test::TrackBuilder;

namespace {

// A track written with absolute ticks, in ascending order.
class AbsTrack {
public:
    AbsTrack& Testo(uint32_t Tick, int Slot, const std::string& S)
    {
        Bytes D = {0x00, 0x20, 0x24, 0x00, uint8_t(Slot)};
        D.insert(D.end(), S.begin(), S.end());
        D.push_back(0xF7);
        T_.SysEx(Delta(Tick), D);
        return *this;
    }
    // Line start (type 8) or reset (type 9); bytes after the type are not read.
    AbsTrack& Inizio(uint32_t Tick, int Type) { T_.SysEx(Delta(Tick), {0x00, 0x20, 0x24, 0x00, uint8_t(Type), 0x7F, 0xF7}); return *this; }
    AbsTrack& SysEx(uint32_t Tick, const Bytes& D) { T_.SysEx(Delta(Tick), D); return *this; }
    AbsTrack& Cc(uint32_t Tick, int Controller, int Value, int Ch = 0)
    {
        T_.Cc(Delta(Tick), Ch, Controller, Value);
        return *this;
    }
    // A line start SysEx with its CC98 companion at the same tick.
    AbsTrack& Riga(uint32_t Tick, int Type = 8) { return Inizio(Tick, Type).Cc(Tick, 98, Type); }
    const TrackBuilder& Fine() { T_.End(0); return T_; }

private:
    uint32_t Delta(uint32_t Tick)
    {
        const uint32_t D = Tick - Now_;
        Now_ = Tick;
        return D;
    }
    TrackBuilder T_;
    uint32_t Now_ = 0;
};

using Sillabe = std::vector<std::pair<int64_t, std::string>>;

Sillabe Come(const TSillabeMLive& S)
{
    Sillabe R;
    for (const TSillabaMLive& X : S) R.emplace_back(X.Tick, X.Testo);
    return R;
}

// Loads the tracks as the player does (merged, sorted) and decodes them.
Sillabe Decodifica(std::vector<AbsTrack> Tracce, bool* Ok = nullptr)
{
    SmfBuilder F;
    for (AbsTrack& T : Tracce) F.Track(T.Fine());
    const Bytes File = F.Build();
    uint16_t Division = 0;
    TArrayEventi Eventi;
    EXPECT_TRUE(CaricaMidiMemoria(File.data(), File.size(), Division, Eventi));
    OrdinaEventi(Eventi);
    TSillabeMLive S;
    const bool R = DecodificaSillabeMLive(Eventi, S);
    if (Ok) *Ok = R;
    if (!R) {
        EXPECT_TRUE(S.empty());
    }
    return Come(S);
}

AbsTrack CiaoBella()
{
    AbsTrack T;
    T.Testo(0, 4, "Ciao bella").Testo(0, 5, "come stai");
    return T;
}

} // namespace

TEST(MLiveSyllables, ProgressCountsCutTheLineIntoSyllablesWithTheirBlanks)
{
    AbsTrack T = CiaoBella();
    T.Riga(100).Cc(200, 31, 2).Cc(300, 31, 4).Cc(400, 31, 9);
    T.Riga(500).Cc(600, 31, 4).Cc(700, 31, 8);
    bool Ok = false;
    const Sillabe S = Decodifica({T}, &Ok);
    EXPECT_TRUE(Ok);
    EXPECT_EQ(S, (Sillabe{{200, "Ci"}, {300, "ao "}, {400, "bella"}, {500, "\n"}, {600, "come "}, {700, "stai"}}));
}

TEST(MLiveSyllables, LineStartNeedsItsCc98CompanionWithin32Ticks)
{
    // Companion tick relative to the line start, companion value, line starts.
    struct Caso {
        int Scarto;
        int Valore;
        bool Parte;
    };
    const Caso Casi[] = {{20, 8, true}, {32, 8, true}, {33, 8, false}, {40, 8, false}, {20, 9, false},
                         {-10, 8, true}, {-32, 8, true}, {-40, 8, false}, {0, 8, true}};
    for (const Caso& C : Casi) {
        SCOPED_TRACE("CC98 " + std::to_string(C.Valore) + " at " + std::to_string(C.Scarto));
        // Line starts in the first track, controllers in the second, as the
        // maker's files keep them.
        AbsTrack Sys = CiaoBella();
        Sys.Inizio(1000, 8);
        AbsTrack Cc;
        Cc.Cc(uint32_t(1000 + C.Scarto), 98, C.Valore).Cc(1100, 31, 2).Cc(1200, 31, 9);
        bool Ok = false;
        const Sillabe S = Decodifica({Sys, Cc}, &Ok);
        EXPECT_EQ(Ok, C.Parte);
        EXPECT_EQ(S, (C.Parte ? Sillabe{{1100, "Ci"}, {1200, "ao bella"}} : Sillabe{}));
    }
}

TEST(MLiveSyllables, LineBreakTakesTheTickOfTheLineStartNotOfItsLateCompanion)
{
    AbsTrack Sys = CiaoBella();
    Sys.Inizio(100, 8).Inizio(500, 8);
    AbsTrack Cc;
    Cc.Cc(100, 98, 8).Cc(200, 31, 9).Cc(520, 98, 8).Cc(600, 31, 8);
    EXPECT_EQ(Decodifica({Sys, Cc}), (Sillabe{{200, "Ciao bella"}, {500, "\n"}, {600, "come stai"}}));
}

TEST(MLiveSyllables, LineStartsBeforeTheFirstTextAreIgnored)
{
    AbsTrack T;
    T.Riga(0).Testo(10, 4, "Ciao bella").Cc(100, 31, 2).Cc(200, 31, 9);
    bool Ok = true;
    EXPECT_TRUE(Decodifica({T}, &Ok).empty());
    EXPECT_FALSE(Ok);
}

TEST(MLiveSyllables, ProgressGoingBackOrPastTheLineDropsItUntilTheNextLineStart)
{
    {
        AbsTrack T = CiaoBella();
        // 3 after 4: dropped; the 9 that follows gives nothing; the next line
        // starts without a line break because nothing of it stays.
        T.Riga(100).Cc(200, 31, 2).Cc(300, 31, 4).Cc(350, 31, 3).Cc(400, 31, 9);
        T.Riga(500).Cc(600, 31, 8);
        EXPECT_EQ(Decodifica({T}), (Sillabe{{200, "Ci"}, {300, "ao "}, {600, "come stai"}}));
    }
    {
        AbsTrack T = CiaoBella();
        T.Riga(100).Cc(200, 31, 2).Cc(300, 31, 10).Cc(400, 31, 9);
        T.Riga(500).Cc(600, 31, 4).Cc(700, 31, 8);
        EXPECT_EQ(Decodifica({T}), (Sillabe{{200, "Ci"}, {600, "come "}, {700, "stai"}}));
    }
}

TEST(MLiveSyllables, ASingleSyllableIsNoLyrics)
{
    AbsTrack T = CiaoBella();
    T.Riga(100).Cc(200, 31, 9);
    bool Ok = true;
    EXPECT_TRUE(Decodifica({T}, &Ok).empty());
    EXPECT_FALSE(Ok);
}

TEST(MLiveSyllables, SlotsRotateAndResetStartsAgainFromTheFirst)
{
    AbsTrack T;
    T.Testo(0, 4, "uno").Testo(0, 5, "due").Testo(0, 6, "tre").Testo(0, 7, "quattro");
    uint32_t Tick = 100;
    // Five lines: the fifth takes slot 4 again, which kept its text.
    for (int I = 0; I < 5; ++I, Tick += 100) T.Riga(Tick).Cc(Tick + 10, 31, 3);
    // A reset, then a line: slot 4 again, and no line break after a reset.
    T.Riga(Tick, 9).Riga(Tick + 50).Cc(Tick + 60, 31, 3);
    EXPECT_EQ(Decodifica({T}),
              (Sillabe{{110, "uno"}, {200, "\n"}, {210, "due"}, {300, "\n"}, {310, "tre"}, {400, "\n"},
                       {410, "qua"}, {500, "\n"}, {510, "uno"}, {660, "uno"}}));
}

TEST(MLiveSyllables, ForeignMessagesAndOutOfRangeValuesAreIgnored)
{
    AbsTrack T = CiaoBella();
    // Another maker's header, a SysEx without its closing byte, and the
    // controllers on channel 2 do nothing; progress 0 and 127 neither.
    T.SysEx(0, {0x00, 0x20, 0x25, 0x00, 0x04, 'X', 0xF7}).SysEx(0, {0x00, 0x20, 0x24, 0x00, 0x05, 'Y', 0x00});
    T.Riga(100).Cc(150, 31, 2, 1).Cc(160, 98, 8, 1).Cc(170, 31, 0).Cc(180, 31, 127);
    T.Cc(200, 31, 2).Cc(300, 31, 9);
    EXPECT_EQ(Decodifica({T}), (Sillabe{{200, "Ci"}, {300, "ao bella"}}));
}

TEST(MLiveSyllables, LineBytesPassThroughUnconverted)
{
    AbsTrack T;
    T.Testo(0, 4, "perch\xE8 s\xEC").Riga(100).Cc(200, 31, 6).Cc(300, 31, 8);
    EXPECT_EQ(Decodifica({T}), (Sillabe{{200, "perch\xE8 "}, {300, "s\xEC"}}));
}

TEST(MLiveSyllables, EmptyLineTextGivesNothing)
{
    AbsTrack T;
    T.Testo(0, 4, "").Testo(0, 5, "ciao amore").Riga(100).Cc(200, 31, 2).Riga(300).Cc(400, 31, 4).Cc(500, 31, 9);
    EXPECT_EQ(Decodifica({T}), (Sillabe{{400, "ciao "}, {500, "amore"}}));
}

TEST(MLiveSyllables, ReplayedLineSlotsNeverOutgrowTheSong)
{
    // Four slots loaded once, then line starts of a few bytes each replaying
    // them: a slot of one letter padded with blanks, and one of 126 letters
    // sung whole at every start.
    struct Caso {
        const char* Nome;
        std::string Testo;
        int Progresso;
    };
    const Caso Casi[] = {{"padded", "x" + std::string(3000, ' '), 1}, {"full", std::string(126, 'a'), 126}};
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Nome);
        AbsTrack T;
        for (int Slot = 4; Slot <= 7; ++Slot) T.Testo(0, Slot, C.Testo);
        for (uint32_t Tick = 100; Tick < 100 * 400; Tick += 100) T.Riga(Tick).Cc(Tick + 10, 31, C.Progresso);
        const Bytes File = SmfBuilder().Track(T.Fine()).Build();
        uint16_t Division = 0;
        TArrayEventi Eventi;
        ASSERT_TRUE(CaricaMidiMemoria(File.data(), File.size(), Division, Eventi));
        OrdinaEventi(Eventi);
        TSillabeMLive S;
        // The song still has its syllables, as far as they go.
        EXPECT_TRUE(DecodificaSillabeMLive(Eventi, S));
        EXPECT_EQ(S.front().Testo, C.Testo);
        size_t Testo = 0;
        for (const TSillabaMLive& X : S) Testo += X.Testo.size();
        EXPECT_LE(Testo, 4 * File.size());
    }
}

TEST(MLiveSyllables, LoadingAFileGivesItsDivision)
{
    kiv::test::TempDir Dir;
    AbsTrack T = CiaoBella();
    T.Riga(100).Cc(200, 31, 2).Cc(300, 31, 9);
    TSillabeMLive S;
    uint16_t Division = 7;
    ASSERT_TRUE(CaricaSillabeMLive(SmfBuilder().Division(96).Track(T.Fine()).Write(Dir.File("m.kar")), S, Division));
    EXPECT_EQ(Division, 96);
    EXPECT_EQ(Come(S), (Sillabe{{200, "Ci"}, {300, "ao bella"}}));

    AbsTrack Smpte = CiaoBella();
    Smpte.Riga(100).Cc(200, 31, 2).Cc(300, 31, 9);
    ASSERT_TRUE(CaricaSillabeMLive(SmfBuilder().Division(0xE728).Track(Smpte.Fine()).Write(Dir.File("s.kar")), S,
                                   Division));
    EXPECT_EQ(Division, 480);

    EXPECT_FALSE(CaricaSillabeMLive(Dir.File("manca.kar"), S, Division));
    EXPECT_EQ(Division, 0);
    EXPECT_TRUE(S.empty());
}
