/*
 * Builds small MIDI files in memory, writes them to a temporary directory and checks what
 * LeggiTestiMidi returns: lyric events, note-on ticks by channel, division and the M-Live flag.
 * Lyrics come from one source per song: lyric meta events first, then M-Live syllables, then plain
 * text events. A track takes part whole or not at all, and a damaged one ends the walk while the
 * tracks before it keep their results. Builder times are deltas and expected ticks are absolute,
 * so each expectation is the running sum of the deltas in its own track. The last test damages a
 * valid song at random and checks only the rules that hold for any input.
 */
#include "app/kiv_player_lyricsload.h"
#include "model/kiv_player_midifile.h"
#include "tests/fixtures/kiv_test_smf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace kiv;
using kiv::test::Bytes;
using kiv::test::SmfBuilder;
using kiv::test::TrackBuilder;

namespace {

using Testi = std::vector<std::pair<int32_t, std::string>>;

// Flattens events to tick and text pairs in their stored order, so one comparison covers ticks,
// bytes and order together.
Testi Come(const TLyricEvents& E)
{
    Testi R;
    for (const TLyricEvent& X : E) R.emplace_back(X.Tick, X.Text);
    return R;
}

class LyricLoading : public ::testing::Test {
protected:
    // The result check does not abort, so Out comes back even when the return value is not the
    // expected one, and the caller's own checks still run.
    TMidiLyricsLetti Leggi(const Bytes& File, bool Atteso = true)
    {
        // The counter gives each call in a test its own file, so a later song never overwrites an
        // earlier one.
        const std::string Path = Dir.File("song" + std::to_string(N++) + ".kar");
        kiv::test::WriteFile(Path, File);
        TMidiLyricsLetti Out;
        EXPECT_EQ(LeggiTestiMidi(Path, Out), Atteso);
        return Out;
    }
    TMidiLyricsLetti Leggi(const SmfBuilder& F) { return Leggi(F.Build()); }

    kiv::test::TempDir Dir;
    int N = 0;
};

// An M-Live line "Ciao bella" sung in two syllables.
TrackBuilder MLive()
{
    TrackBuilder T;
    // The byte after the maker's header picks the text slot, here 4. The line start of type 8
    // comes at tick 100, with its CC98 of value 8 at the same tick. CC31 then counts letters sung
    // so far, blanks left out: 4 at tick 200 gives "Ciao " with its trailing blank, 9 at tick 300
    // gives "bella".
    T.SysEx(0, {0x00, 0x20, 0x24, 0x00, 0x04, 'C', 'i', 'a', 'o', ' ', 'b', 'e', 'l', 'l', 'a', 0xF7});
    T.SysEx(100, {0x00, 0x20, 0x24, 0x00, 0x08, 0xF7}).Cc(0, 0, 98, 8);
    T.Cc(100, 0, 31, 4).Cc(100, 0, 31, 9).End();
    return T;
}

} // namespace

TEST_F(LyricLoading, KarTextEventsAreTheLyricsWhenNoLyricEventExists)
{
    TrackBuilder Info, Testo;
    Info.Text(0, 1, "@KMIDI KARAOKE FILE").Tempo(0, 500000).End();
    Testo.Text(0, 1, "@TTitolo").Text(480, 1, "\\Ciao ").Text(120, 1, "bel").Text(120, 1, "la")
        .Text(240, 1, "/Co").Text(120, 1, "me stai\r").End();
    const TMidiLyricsLetti L = Leggi(SmfBuilder().Division(120).Track(Info).Track(Testo));
    // Deltas add up within the track: 480, then 600, 720, 960 and 1080. Lines starting with @, the
    // slash and backslash marks and the closing carriage return all come through unchanged, so
    // splitting into lines is left to the caller.
    EXPECT_EQ(Come(L.Events), (Testi{{0, "@KMIDI KARAOKE FILE"}, {0, "@TTitolo"}, {480, "\\Ciao "}, {600, "bel"},
                                     {720, "la"}, {960, "/Co"}, {1080, "me stai\r"}}));
    EXPECT_FALSE(L.FromMLive);
    EXPECT_EQ(L.Division, 120);
}

TEST_F(LyricLoading, LyricEventsWinOverTextEventsAndKeepTheirBytes)
{
    TrackBuilder T;
    T.Text(0, 1, "Titolo").Text(0, 5, "Ciao\r").Text(100, 1, "testo").Text(100, 5, "bel\xE8\r").Text(0, 5, "la\n").End();
    const TMidiLyricsLetti L = Leggi(SmfBuilder().Track(T));
    // The type 1 texts vanish once a type 5 event exists, but their deltas still count: "bel"
    // comes at 100 + 100 = 200. The byte E8 is not valid UTF-8 here and must arrive unconverted.
    EXPECT_EQ(Come(L.Events), (Testi{{0, "Ciao\r"}, {200, "bel\xE8\r"}, {200, "la\n"}}));
}

TEST_F(LyricLoading, PercentLinesAreRefusedButStillCountAsLyricEvents)
{
    TrackBuilder T;
    T.Text(0, 1, "testo di ripiego").Text(10, 5, " \t%commento").Text(10, 5, "%").End();
    // The first lyric shows that blanks before the percent sign do not hide it. Both lyrics are
    // dropped, yet their presence alone rules out the text event as a fallback.
    EXPECT_TRUE(Leggi(SmfBuilder().Track(T)).Events.empty());

    // Nor do M-Live syllables replace them.
    TrackBuilder M = MLive();
    TrackBuilder P;
    P.Text(0, 5, "%solo commento").End();
    const TMidiLyricsLetti L = Leggi(SmfBuilder().Track(P).Track(M));
    EXPECT_TRUE(L.Events.empty());
    EXPECT_FALSE(L.FromMLive);
}

TEST(LyricEventList, RefusesEmptyAndPercentTextsAndClampsTicks)
{
    TLyricEvents L;
    AddLyricEvent(L, 5, "");
    AddLyricEvent(L, 5, "%x");
    // Line ends count as leading blanks too, so this text is refused like "%x".
    AddLyricEvent(L, 5, "\r\n %x");
    // Only a leading percent sign refuses a text. The negative tick is raised to 0.
    AddLyricEvent(L, -7, "a%");
    // The low 32 bits of this tick are zero, so plain narrowing would give 0 where clamping gives
    // the largest int32_t. A text of blanks alone is kept.
    AddLyricEvent(L, int64_t(3) << 32, " ");
    AddLyricEvent(L, 9, "\x01");
    EXPECT_EQ(Come(L), (Testi{{0, "a%"}, {std::numeric_limits<int32_t>::max(), " "}, {9, "\x01"}}));
}

TEST(LyricEventList, SortKeepsTheOrderOfEqualTicks)
{
    TLyricEvents L = {{30, "c"}, {10, "a1"}, {30, "d"}, {10, "a2"}, {20, "b"}, {10, "a3"}};
    // Three events share tick 10 and two share 30, so a sort that is not stable could swap
    // syllables sung at the same moment.
    SortLyricEvents(L);
    EXPECT_EQ(Come(L), (Testi{{10, "a1"}, {10, "a2"}, {10, "a3"}, {20, "b"}, {30, "c"}, {30, "d"}}));
}

TEST_F(LyricLoading, TracksMergeByTickWithFileOrderAtEqualTicks)
{
    TrackBuilder A, B;
    A.Text(100, 5, "a1").Text(0, 5, "a2").Text(100, 5, "a3").End();
    B.Text(50, 5, "b1").Text(50, 5, "b2").Text(100, 5, "b3").End();
    // At tick 100 both events of the first track precede "b2", and at 200 "a3" precedes "b3":
    // equal ticks fall back to track order, then to order within the track.
    EXPECT_EQ(Come(Leggi(SmfBuilder().Track(A).Track(B)).Events),
              (Testi{{50, "b1"}, {100, "a1"}, {100, "a2"}, {100, "b2"}, {200, "a3"}, {200, "b3"}}));
}

TEST_F(LyricLoading, DivisionComesFromTheHeaderAndSmpteGivesZero)
{
    // A division with its top bit set is in SMPTE format and has no ticks per quarter note, so
    // 0xE728 gives 0. 0x7FFF is the largest value without that bit and must pass unchanged.
    const std::pair<uint16_t, int32_t> Casi[] = {{96, 96}, {0x7FFF, 0x7FFF}, {0, 0}, {0xE728, 0}};
    for (const auto& [Div, Atteso] : Casi) {
        TrackBuilder T;
        T.Text(0, 5, "la").End();
        EXPECT_EQ(Leggi(SmfBuilder().Division(Div).Track(T)).Division, Atteso) << Div;
    }
}

TEST_F(LyricLoading, NoteTicksPerChannelSortedWithoutDuplicatesOrSilentNotes)
{
    TrackBuilder A, B;
    A.NoteOn(0, 0, 60, 100).NoteOn(0, 0, 64, 100).NoteOn(100, 0, 60, 0).NoteOn(100, 0, 62, 90)
        .NoteOff(0, 0, 62).NoteOn(0, 3, 40, 1).End();
    // Running status, and the same note-ons as the first track at the same ticks.
    B.RunningStatus(true).NoteOn(200, 0, 67, 80).NoteOn(0, 0, 69, 80).NoteOn(50, 0, 71, 0).NoteOn(50, 0, 72, 5)
        .NoteOn(0, 9, 36, 100).NoteOn(0, 9, 36, 0).End();
    const TMidiLyricsLetti L = Leggi(SmfBuilder().Track(A).Track(B));
    // Channel 0 starts notes at 0 (twice), 200 (once in the first track, twice in the second) and
    // 300. The note-ons of velocity 0 at 100 and 250 are note-offs by the MIDI standard and add no
    // tick.
    EXPECT_EQ(L.NoteTicks[0], (TLyricTickArr{0, 200, 300}));
    EXPECT_EQ(L.NoteTicks[3], (TLyricTickArr{200}));
    EXPECT_EQ(L.NoteTicks[9], (TLyricTickArr{300}));
    for (int C : {1, 2, 4, 15}) EXPECT_TRUE(L.NoteTicks[size_t(C)].empty());
    EXPECT_TRUE(L.Events.empty());
}

TEST_F(LyricLoading, DataByteAfterMetaOrSysExContinuesTheLastChannelStatus)
{
    TrackBuilder T;
    T.NoteOn(0, 2, 60, 100).Text(10, 5, "Ciao").SysEx(10, {0x7E, 0x7F, 0xF7});
    // The first note-on's status goes on after the lyric and the SysEx.
    T.Raw({10, 64, 100}).Text(10, 5, "bella").Program(0, 1, 5).Text(0, 1, "x").Raw({10, 7}).Text(0, 5, "!").End();
    const TMidiLyricsLetti L = Leggi(SmfBuilder().Track(T));
    // The bare bytes 64, 100 reuse the note-on status and give the tick 30. After the program
    // change the bare 7 is a whole message, since that status takes one data byte. Reading two
    // would swallow the next delta and lose "!" at 50.
    EXPECT_EQ(Come(L.Events), (Testi{{10, "Ciao"}, {40, "bella"}, {50, "!"}}));
    EXPECT_EQ(L.NoteTicks[2], (TLyricTickArr{0, 30}));
}

TEST_F(LyricLoading, ADamagedTrackKeepsTheLyricsOfTheTracksBeforeIt)
{
    TrackBuilder Buona, Dopo;
    Buona.Text(0, 5, "Ciao ").Text(100, 5, "bella").NoteOn(0, 0, 60, 100).End();
    Dopo.Text(500, 5, "mai letta").End();
    // Each body breaks after a lyric event of its own, which goes with it.
    const std::pair<const char*, Bytes> Guasti[] = {
        {"data byte before any status", {0, 60, 100}},
        {"status only in an earlier track", {10, 61, 100}},
        {"meta length past the body", {0, 0xFF, 0x05, 0x10, 'x'}},
        {"SysEx length past the body", {0, 0xF0, 0x10, 0x7E}},
        {"variable-length delta of five bytes", {0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}},
        {"meta length of five bytes", {0, 0xFF, 0x05, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"unsupported system status", {0, 0xF2, 0x01, 0x02}},
        {"note-on cut at the body end", {0, 0x91, 60}},
        {"delta cut at the body end", {0, 0x91, 60, 100, 0x81}},
    };
    // The bad bytes end the body, so a length or message that is too long has nothing left to
    // borrow from within the track. The first two cases also show that running status does not
    // carry over from the good track, which ends on a note-on.
    for (const auto& [Nome, Coda] : Guasti) {
        SCOPED_TRACE(Nome);
        TrackBuilder Rotta;
        Rotta.Text(50, 5, "persa").Text(0, 1, "persa anche").Raw(Coda);
        const TMidiLyricsLetti L = Leggi(SmfBuilder().Track(Buona).Track(Rotta).Track(Dopo));
        // Neither the lyrics before the damage nor those of the intact track after it appear:
        // results are kept per finished track, and the walk stops at the first broken one.
        EXPECT_EQ(Come(L.Events), (Testi{{0, "Ciao "}, {100, "bella"}}));
        EXPECT_EQ(L.NoteTicks[0], (TLyricTickArr{100}));
    }
}

TEST_F(LyricLoading, AFailingTrackWithOnlyTextEventsLeavesTheEarlierTextEvents)
{
    TrackBuilder A, Rotta;
    A.Text(0, 1, "uno").Text(10, 1, "due").End();
    // The undefined status F4 breaks this track after "tre". Text events are withdrawn along with
    // their track just as lyric events are, so the fallback does not show half a track.
    Rotta.Text(20, 1, "tre").Raw({0, 0xF4});
    EXPECT_EQ(Come(Leggi(SmfBuilder().Track(A).Track(Rotta)).Events), (Testi{{0, "uno"}, {10, "due"}}));
}

TEST_F(LyricLoading, ATruncatedLastTrackKeepsTheEarlierLyrics)
{
    TrackBuilder A, B;
    A.Text(0, 5, "Ciao").End();
    B.Text(100, 5, "troncata").Text(100, 5, "anche").End();
    SmfBuilder F;
    F.Track(A).Track(B);
    const size_t Intero = F.Build().size();
    // Three bytes are the length of the end-of-track event, so both lyrics of the second track are
    // still whole in the file. The track is dropped because its declared length runs past the end.
    F.TruncateTo(Intero - 3);
    EXPECT_EQ(Come(Leggi(F).Events), (Testi{{0, "Ciao"}}));

    // A body that declares more than the file holds, with nothing missing in it.
    SmfBuilder G;
    G.Track(A).Chunk("MTrk", B.Body(), int64_t(B.Body().size()) + 1);
    EXPECT_EQ(Come(Leggi(G).Events), (Testi{{0, "Ciao"}}));
}

TEST_F(LyricLoading, ForeignChunksAndLongHeadersAreSkipped)
{
    TrackBuilder A, B;
    A.Text(0, 5, "uno").End();
    B.Text(10, 5, "due").End();
    SmfBuilder F;
    // The header declares 10 bytes instead of the usual 6, so the first track is found only by
    // following the declared length. Unknown chunks are stepped over the same way, between tracks
    // and at the end.
    F.HeaderLength(10).Track(A).Chunk("XFIH", {1, 2, 3, 4, 5, 6, 7}).Track(B).Chunk("JUNK", {0xFF});
    EXPECT_EQ(Come(Leggi(F).Events), (Testi{{0, "uno"}, {10, "due"}}));

    // A track with no events and a trailing delta are no damage.
    TrackBuilder C;
    // The byte 0x10 has its top bit clear and so is a complete delta with no event after it. A
    // trailing 0x81 would announce another byte and count as damage.
    C.Text(5, 5, "tre").Raw({0x10});
    EXPECT_EQ(Come(Leggi(SmfBuilder().Chunk("MTrk", {}).Track(C)).Events), (Testi{{5, "tre"}}));
}

TEST_F(LyricLoading, MLiveSyllablesComeBeforeTextEvents)
{
    TrackBuilder T;
    T.Text(0, 1, "titolo").End();
    const TMidiLyricsLetti L = Leggi(SmfBuilder().Division(96).Track(T).Track(MLive()));
    EXPECT_EQ(Come(L.Events), (Testi{{200, "Ciao "}, {300, "bella"}}));
    EXPECT_TRUE(L.FromMLive);
    EXPECT_EQ(L.Division, 96);

    // An SMPTE file's syllables come with the song model's 480.
    EXPECT_EQ(Leggi(SmfBuilder().Division(0xE728).Track(MLive())).Division, 480);

    // One syllable only: the text events are the lyrics.
    TrackBuilder Una;
    Una.SysEx(0, {0x00, 0x20, 0x24, 0x00, 0x04, 'C', 'i', 'a', 'o', 0xF7});
    // Progress stops at 4, so the line yields "Ciao" alone, and a single syllable is not taken as
    // lyrics.
    Una.SysEx(100, {0x00, 0x20, 0x24, 0x00, 0x08, 0xF7}).Cc(0, 0, 98, 8).Cc(100, 0, 31, 4).End();
    const TMidiLyricsLetti U = Leggi(SmfBuilder().Track(T).Track(Una));
    EXPECT_EQ(Come(U.Events), (Testi{{0, "titolo"}}));
    EXPECT_FALSE(U.FromMLive);
}

// Bytes this process has read from files so far (Linux accounting), -1
// where the kernel does not keep it.
int64_t ByteLetti()
{
    std::ifstream Io("/proc/self/io");
    std::string Chiave;
    int64_t Valore = 0;
    // Each line is a name with its colon and a number, so reading in pairs walks the whole list.
    // The rchar count covers bytes returned by read calls even when they come from the page cache,
    // so a file just written still counts.
    while (Io >> Chiave >> Valore)
        if (Chiave == "rchar:") return Valore;
    return -1;
}

TEST_F(LyricLoading, ASongWithoutLyricEventsIsReadOnceForItsFallbacks)
{
    // Songs made large by a sequencer-specific event: M-Live syllables, and
    // text events after M-Live finds nothing.
    const Bytes Zavorra(1 << 20, 0);
    TrackBuilder Testo;
    Testo.Meta(0, 0x7F, Zavorra).Text(0, 1, "titolo").End();
    TrackBuilder Zavorrato;
    // The M-Live body brings its own end-of-track event, so none is added here.
    Zavorrato.Meta(0, 0x7F, Zavorra).Raw(MLive().Body());
    struct Caso {
        const char* Nome;
        Bytes File;
        bool DaMLive;
    };
    const Caso Casi[] = {{"m-live", SmfBuilder().Division(96).Track(Zavorrato).Build(), true},
                         {"text events", SmfBuilder().Track(Testo).Build(), false}};
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Nome);
        const std::string Path = Dir.File("grande" + std::to_string(N++) + ".kar");
        kiv::test::WriteFile(Path, C.File);
        // Taken after the file is written and just before the load, so the difference covers
        // little besides the load itself.
        const int64_t Prima = ByteLetti();
        if (Prima < 0) GTEST_SKIP() << "no read accounting";
        TMidiLyricsLetti Out;
        ASSERT_TRUE(LeggiTestiMidi(Path, Out));
        const int64_t Letti = ByteLetti() - Prima;
        EXPECT_EQ(Out.FromMLive, C.DaMLive);
        EXPECT_FALSE(Out.Events.empty());
        EXPECT_GE(Letti, int64_t(C.File.size()));
        // A second full read would reach twice the file size. With over a mebibyte of ballast, the
        // half left as slack far outweighs the few bytes read from the accounting file itself.
        EXPECT_LT(Letti, int64_t(C.File.size()) * 3 / 2);
    }
}

TEST_F(LyricLoading, FilesThatAreNoSongStopBeforeTheWalk)
{
    TMidiLyricsLetti Out;
    // A stale value must be cleared even when the file cannot be opened, so a caller reusing the
    // object never sees the previous song's division.
    Out.Division = 5;
    EXPECT_FALSE(LeggiTestiMidi(Dir.File("manca.mid"), Out));
    EXPECT_EQ(Out.Division, 0);
    EXPECT_FALSE(LeggiTestiMidi(Dir.Path().string(), Out));

    TrackBuilder T;
    T.Text(0, 5, "la").End();
    Bytes Buono = SmfBuilder().Track(T).Build();
    // A standard header takes 14 bytes: a 4-byte tag, a 4-byte length and 6 bytes of data.
    // Thirteen is one short and is refused.
    Leggi(Bytes(Buono.begin(), Buono.begin() + 13), false);
    Bytes Riff = Buono;
    Riff[0] = 'R';
    Leggi(Riff, false);
    // Exactly 14 bytes: a header and nothing more is a song without lyrics.
    EXPECT_TRUE(Leggi(Bytes(Buono.begin(), Buono.begin() + 14)).Events.empty());

    // Past the song readers' cap (a sparse file, nothing is written).
    const std::string Grande = Dir.File("grande.mid");
    kiv::test::WriteFile(Grande, Buono);
    // The start is still a valid song, so the size, one byte over the cap, is the only ground for
    // refusal.
    std::filesystem::resize_file(Grande, kiv::MaxFileMidi + 1);
    EXPECT_FALSE(LeggiTestiMidi(Grande, Out));
    EXPECT_TRUE(Out.Events.empty());

    // A FIFO under a song's name is refused at once, never waited on.
    const std::string Fifo = Dir.File("fifo.kar");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a loader that opened it that way would hang the test.
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    EXPECT_FALSE(LeggiTestiMidi(Fifo, Out));
}

TEST_F(LyricLoading, DamagedFilesNeverReadOutOfBounds)
{
    TrackBuilder A, B;
    A.Tempo(0, 500000).Text(0, 1, "titolo").Text(0, 5, "Ciao ").RunningStatus(true).Note(0, 0, 60, 100, 120)
        .Note(0, 0, 62, 100, 120).Text(0, 5, "bella").SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).Raw({0, 64, 90})
        .End();
    B.Bend(10, 1, 8192).Program(0, 1, 4).Text(0, 1, "x").Note(5, 1, 50, 90, 30).End();
    SmfBuilder F;
    // The foreign chunk carries a track tag in its data, so a damaged length can make the walk
    // land on something that looks like a track.
    F.Track(A).Chunk("XFIH", {'M', 'T', 'r', 'k', 0, 0}).Track(B).Track(MLive());
    const Bytes Base = F.Build();

    // The fixed seed repeats the same sequence on each run with a given standard library, so a
    // reported round can be reproduced.
    std::mt19937 Rng(20240611);
    for (int Giro = 0; Giro < 1500; ++Giro) {
        Bytes D = Base;
        if (Giro % 3 == 0) {
            // At least the 14 header bytes stay, so the file still counts as a song and the load
            // must return true however little follows.
            D.resize(std::uniform_int_distribution<size_t>(14, D.size())(Rng));
        } else {
            const int Colpi = std::uniform_int_distribution<int>(1, 6)(Rng);
            for (int K = 0; K < Colpi; ++K) {
                // Rounds with remainder 1 spare the header. Those with remainder 2 may also hit
                // its length and fields, but start at byte 4 because a changed tag would make the
                // load return false.
                const size_t I = std::uniform_int_distribution<size_t>(Giro % 3 == 1 ? 14 : 4, D.size() - 1)(Rng);
                D[I] ^= uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(Rng));
            }
        }
        const TMidiLyricsLetti L = Leggi(D);
        for (const TLyricEvent& E : L.Events) {
            EXPECT_FALSE(E.Text.empty());
            EXPECT_GE(E.Tick, 0);
        }
        EXPECT_TRUE(std::is_sorted(L.Events.begin(), L.Events.end(),
                                   [](const TLyricEvent& X, const TLyricEvent& Y) { return X.Tick < Y.Tick; }));
        // The search looks for a neighbour that is not larger than the one before it. Finding none
        // proves strictly rising ticks, which rules out duplicates as well as disorder.
        for (const TLyricTickArr& T : L.NoteTicks)
            EXPECT_EQ(std::adjacent_find(T.begin(), T.end(), std::greater_equal<int32_t>()), T.end());
        // Stops at the first bad round, so its number is reported once and later rounds do not
        // bury it.
        if (HasFailure()) {
            ADD_FAILURE() << "round " << Giro;
            break;
        }
    }
}
