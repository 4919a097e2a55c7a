/*
 * Builds MP3 files byte by byte, with an ID3v2 tag in front, filler for the audio and a Lyrics3
 * block behind, and compares the timed lines read back with the expected ones. Cases on whole
 * files go through the fixture, which writes the bytes into a temporary folder and hands the path
 * to CaricaTestiId3. When the tag gives no lines the reader turns to the Lyrics3 block at the end,
 * so a case that appends one shows by its text which way was taken. Unsynchronisation, LRC time
 * tags and LRC text are also tested directly, without a file.
 */
#include "app/kiv_player_id3lyrics.h"
#include "tests/fixtures/kiv_test_id3.h"
#include "tests/fixtures/kiv_test_smf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <utility>
#include <vector>

using namespace kiv;
using namespace kiv::test;

namespace {

using Righe = std::vector<std::pair<int32_t, std::string>>;

Righe Come(const TId3LyricLines& L)
{
    Righe R;
    for (const TId3LyricLine& X : L) R.emplace_back(X.TempoMs, X.Testo);
    return R;
}

class Mp3Lyrics : public ::testing::Test {
protected:
    // The lines CaricaTestiId3 reads from a file of these bytes.
    Righe Leggi(const Id3Bytes& File)
    {
        // N goes up with each read, so a test that reads several files never reuses a path.
        const std::string Path = Dir.File("song" + std::to_string(N++) + ".mp3");
        WriteFile(Path, File);
        return Come(CaricaTestiId3(Path));
    }
    // A file with the tag, some audio and the tail.
    Righe Leggi(const Id3Tag& Tag, const Id3Bytes& Coda = {})
    {
        Id3Bytes F = BuildId3(Tag);
        // Growing the vector leaves the tag as built and adds 400 filler bytes, so a frame size
        // that runs a little past the tag still falls inside the file.
        F.resize(F.size() + 400, 0x55);
        F.insert(F.end(), Coda.begin(), Coda.end());
        return Leggi(F);
    }

    TempDir Dir;
    int N = 0;
};

// The title comes first, so the reader has to step over one frame by its size before it meets the
// lyrics. Version 2.2 has three-letter frame names, hence TT2 and SLT. Flags1 and Extra go on the
// lyrics frame alone.
Id3Tag ConSylt(int Versione, const Id3Bytes& Data, uint8_t Flags1 = 0, Id3Bytes Extra = {})
{
    Id3Tag T;
    T.Version = Versione;
    T.Frames.push_back({Versione == 2 ? "TT2" : "TIT2", {0, 'T', 'i', 't'}, 0, {}});
    T.Frames.push_back({Versione == 2 ? "SLT" : "SYLT", Data, Flags1, std::move(Extra)});
    T.Padding = 32;
    return T;
}

// Four entries give three lines: the line feed before a text and the space and carriage return
// after it are trimmed, and the entry of two spaces, empty once trimmed, is dropped with its time.
const std::vector<SyltEntry> Voci = {{"\nPerché", 1000}, {"  ", 1500}, {"tu \r", 2500}, {"€ ok", 3000}};
const Righe Attese = {{1000, "Perché"}, {2500, "tu"}, {3000, "€ ok"}};

// The ID3v1 tag comes last, so the reader has to look in front of it for the block's end marker.
const Id3Bytes LrcCoda = [] {
    Id3Bytes B(100, 0x55);
    const Id3Bytes L = Lyrics3Block({{"LYR", "[00:01.00]dal blocco\r\n"}});
    B.insert(B.end(), L.begin(), L.end());
    const Id3Bytes V1 = Id3v1();
    B.insert(B.end(), V1.begin(), V1.end());
    return B;
}();

} // namespace

TEST_F(Mp3Lyrics, SyltIsReadInEveryTextEncodingAndTagVersion)
{
    // Windows-1252 bytes of "Perché" and "€ ok".
    const std::vector<SyltEntry> Cp = {{"\nPerch\xE9", 1000}, {"  ", 1500}, {"tu \r", 2500}, {"\x80 ok", 3000}};
    // Utf8 chooses the source texts: Voci for the Unicode encodings, Cp with its single-byte
    // characters for the others.
    struct Caso {
        uint8_t E;
        std::string Bom;
        bool Utf8;
    };
    // Encoding 1 with no byte order mark must still give the text, and the undefined encoding 7 is
    // read like 0. Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1,
    // so a plain Latin-1 reading would fail.
    for (int V : {2, 3, 4})
        for (const Caso& C : {Caso{0, "", false}, Caso{1, "FFFE", true}, Caso{1, "FEFF", true}, Caso{1, "", true},
                              Caso{2, "", true}, Caso{3, "", true}, Caso{7, "", false}}) {
            const Id3Bytes D = SyltData(C.E, C.Utf8 ? Voci : Cp, "descr", C.Bom);
            EXPECT_EQ(Leggi(ConSylt(V, D)), Attese) << "v2." << V << " encoding " << int(C.E) << " " << C.Bom;
        }
    // A character outside the basic plane comes in two UTF-16 units.
    for (uint8_t E : {1, 2})
        EXPECT_EQ(Leggi(ConSylt(3, SyltData(E, {{"\xF0\x9D\x84\x9E la", 5}}))), (Righe{{5, "\xF0\x9D\x84\x9E la"}}));
}

TEST_F(Mp3Lyrics, SyltTimesAndTheMLiveVariant)
{
    // All 32 bits set, or 2^31 and more, is 0 ms; the largest positive stays.
    EXPECT_EQ(Leggi(ConSylt(3, SyltData(3, {{"a", 0xFFFFFFFFu}, {"b", 0x80000000u}, {"c", 0x7FFFFFFFu}}))),
              (Righe{{0, "a"}, {0, "b"}, {0x7FFFFFFF, "c"}}));
    // M-Live's layout, its format byte not at offset 4.
    EXPECT_EQ(Leggi(ConSylt(3, SyltMLive({{"Ciao", 200}, {"bel\xE8", 700}}))), (Righe{{200, "Ciao"}, {700, "belè"}}));
    // One byte changed at offset 2 is enough for the frame to give no lines, even though its
    // entries are intact.
    Id3Bytes Quasi = SyltMLive({{"Ciao", 200}});
    Quasi[2] = 'Y';
    EXPECT_TRUE(Leggi(ConSylt(3, Quasi)).empty());
    // Time stamps in MPEG frames are not milliseconds: the Lyrics3 block is used.
    EXPECT_EQ(Leggi(ConSylt(3, SyltData(3, {{"x", 5}}, "", "", 1)), LrcCoda), (Righe{{1000, "dal blocco"}}));
    // An entry cut short keeps the ones before it.
    Id3Bytes Tronco = SyltData(3, {{"uno", 10}, {"due", 20}});
    // Two bytes less leave half of the four-byte time stamp of "due": the entry has a text but no
    // full time, so it is dropped.
    Tronco.resize(Tronco.size() - 2);
    EXPECT_EQ(Leggi(ConSylt(4, Tronco)), (Righe{{10, "uno"}}));
}

TEST_F(Mp3Lyrics, LinesComeSortedByTimeWithEqualTimesInTheirStoredOrder)
{
    // The entries a and b share 1000 ms, so the sort has to be stable: one that swapped equal keys
    // could give b before a.
    const Id3Bytes D = SyltData(3, {{"c", 3000}, {"a", 1000}, {"b", 1000}, {"x", 2000}});
    const Righe Ordinate = {{1000, "a"}, {1000, "b"}, {2000, "x"}, {3000, "c"}};
    EXPECT_EQ(Leggi(ConSylt(3, D)), Ordinate);
    // The frame reader itself keeps the frame's order.
    const Id3Bytes F = BuildId3(ConSylt(3, D));
    // The frame's order here against the sorted one above shows that sorting happens after the
    // frame is read.
    EXPECT_EQ(Come(LeggiId3v2SyltDati(F.data(), F.size())),
              (Righe{{3000, "c"}, {1000, "a"}, {1000, "b"}, {2000, "x"}}));
}

TEST(Id3Unsync, OnlyTheZeroRightAfterAnFFOfTheInputGoes)
{
    struct Caso {
        Id3Bytes In, Out;
    };
    // In FF 00 00 the second zero stays, because in the input it follows a zero. In FF 00 FF 00 E0
    // the output holds FF FF, which must not be scanned again.
    for (const Caso& C : {Caso{{0xFF, 0x00}, {0xFF}}, Caso{{0xFF, 0x00, 0x00}, {0xFF, 0x00}},
                          Caso{{0xFF, 0x00, 0xFF, 0x00, 0xE0}, {0xFF, 0xFF, 0xE0}}, Caso{{0x00, 0xFF}, {0x00, 0xFF}},
                          Caso{{0xFF, 0x01, 0x00}, {0xFF, 0x01, 0x00}}, Caso{{}, {}}})
        EXPECT_EQ(RimuoviUnsync(C.In.data(), C.In.size()), C.Out);
}

TEST_F(Mp3Lyrics, UnsynchronisedTagsAreReadWholeInOldVersionsAndFrameByFrameInNewOnes)
{
    // FF bytes everywhere a writer must stuff: a title before the lyrics, a
    // text byte before its terminator, a time stamp.
    const std::vector<SyltEntry> Cp = {{"\xFF", 0x0001FFE0}, {"s\xEC", 0x00FF0000}};
    // The first time holds FF E0, which looks like an MPEG sync, and the second holds FF 00; both
    // have to come back whole, or the times shift.
    const Righe Giuste = {{0x0001FFE0, "ÿ"}, {0x00FF0000, "sì"}};
    for (int V : {2, 3}) {
        Id3Tag T = ConSylt(V, SyltData(0, Cp));
        // In versions 2.2 and 2.3 the stuffing covers the whole tag. The title's FF E0 and FF 00
        // each need a stuffed zero, so a reader that skipped the title by counting stuffed bytes
        // would stop short of the lyrics frame.
        T.Frames[0].Data = {0, 0xFF, 0xE0, 0xFF, 0x00, 0xFF};
        T.UnsyncTag = true;
        EXPECT_EQ(Leggi(T), Giuste) << "v2." << V;
    }
    // ID3v2.4: the frame's own flag, or the tag's for every frame.
    Id3Tag Frame = ConSylt(4, SyltData(0, Cp), 0x02);
    Frame.Frames[0].Data = {0, 0xFF, 0xFF};
    EXPECT_EQ(Leggi(Frame), Giuste);
    // The frames' own flags stay 0 here, so the tag flag alone says that the bytes are stuffed.
    Id3Tag Tutti = ConSylt(4, SyltData(0, Cp));
    Tutti.Frames[0].Data = {0, 0xFF, 0xFF};
    Tutti.UnsyncTag = true;
    EXPECT_EQ(Leggi(Tutti), Giuste);
}

TEST_F(Mp3Lyrics, FrameFlagsAreReadAsTheirVersionDefinesThem)
{
    const Id3Bytes D = SyltData(3, {{"uno", 10}, {"due", 20}});
    const Righe Lette = {{10, "uno"}, {20, "due"}};
    const Righe DalBlocco = {{1000, "dal blocco"}};
    struct Caso {
        int V;
        uint8_t Flags1;
        Id3Bytes Extra;
        Righe Atteso;
    };
    // D is shorter than 128 bytes, so its size is the same number as a plain byte and as a
    // sync-safe one.
    const Id3Bytes Lunghezza = {0x00, 0x00, 0x00, uint8_t(D.size())};
    // The same bit changes meaning with the version: 0x40 is encryption in 2.3 and grouping in
    // 2.4. Flags 0x43 join grouping, unsynchronisation and the length, so one group byte and four
    // length bytes come before the data. A refused frame shows as the line of the Lyrics3 block.
    for (const Caso& C : {
             Caso{3, 0x00, {}, Lette}, Caso{3, 0x20, {0x81}, Lette},  // grouping: one byte first
             Caso{3, 0x80, {0, 0, 1, 0}, DalBlocco},                  // compressed
             Caso{3, 0x40, {0x80}, DalBlocco},                        // encrypted
             Caso{4, 0x00, {}, Lette}, Caso{4, 0x40, {0x81}, Lette},  // grouping
             Caso{4, 0x01, Lunghezza, Lette},                         // data length indicator
             Caso{4, 0x43, Id3Bytes{0xFF, 0x00, 0x00, 0x00, uint8_t(D.size())}, Lette},
             Caso{4, 0x08, Lunghezza, DalBlocco},  // compressed
             Caso{4, 0x04, {0x80}, DalBlocco},     // encrypted
         })
        EXPECT_EQ(Leggi(ConSylt(C.V, D, C.Flags1, C.Extra), LrcCoda), C.Atteso)
            << "v2." << C.V << " flags " << std::hex << int(C.Flags1);
}

TEST_F(Mp3Lyrics, DamagedTagsGiveWhatTheyHoldAndNeverReadPastTheirBytes)
{
    const Id3Bytes D = SyltData(3, {{"uno", 10}, {"due", 20}});
    const Righe Lette = {{10, "uno"}, {20, "due"}};

    Id3Tag Ext3 = ConSylt(3, D);
    Ext3.Flags = 0x40;
    Ext3.ExtHeader = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};  // size without its own 4 bytes
    EXPECT_EQ(Leggi(Ext3), Lette);
    Id3Tag Ext4 = ConSylt(4, D);
    Ext4.Flags = 0x40;
    Ext4.ExtHeader = {0, 0, 0, 6, 1, 0};  // sync-safe, its own 4 bytes included
    EXPECT_EQ(Leggi(Ext4), Lette);
    // Read as sync-safe, four bytes of 0x7F give 268435455, far past the tag, so no frame can be
    // found behind this header.
    Id3Tag ExtLungo = Ext4;
    ExtLungo.ExtHeader = {0x7F, 0x7F, 0x7F, 0x7F, 1, 0};
    EXPECT_TRUE(Leggi(ExtLungo).empty());

    Id3Tag Grande = ConSylt(4, D);  // a tag size far beyond the file
    Grande.DeclaredSize = 0x0FFFFFFF;
    EXPECT_EQ(Leggi(BuildId3(Grande)), Lette);
    // An oversized frame is refused, unlike the oversized tag above, which is cut to the file. The
    // lyrics data starts at offset 34, and 34 + 0x7FFFFFF0 no longer fits a signed 32-bit integer.
    Id3Tag FrameLungo = ConSylt(3, D);
    FrameLungo.Frames[1].DeclaredSize = 0x7FFFFFF0;
    EXPECT_TRUE(Leggi(FrameLungo).empty());
    Id3Tag TitoloLungo = ConSylt(3, D);  // the frame before claims the lyrics
    // The title's 4 bytes, the next header, D and the padding take D + 46 bytes; the claim of D +
    // 200 therefore passes the end of the tag, and the lyrics are not searched for inside it.
    TitoloLungo.Frames[0].DeclaredSize = int64_t(D.size()) + 200;
    EXPECT_TRUE(Leggi(TitoloLungo).empty());
    Id3Tag Zero = ConSylt(3, D);
    Zero.Frames[0].DeclaredSize = 0;
    EXPECT_TRUE(Leggi(Zero).empty());
    Id3Tag DopoPadding = ConSylt(3, D);
    // A frame name of four zeros looks like padding, which ends the frames. The explicit length is
    // needed because the literal would otherwise make an empty string.
    DopoPadding.Frames.insert(DopoPadding.Frames.begin(), Id3Frame{std::string("\0\0\0\0", 4), {0}, 0, {}});
    EXPECT_TRUE(Leggi(DopoPadding).empty());
    // A SYLT with nothing to read does not hide the next one.
    Id3Tag DueSylt = ConSylt(3, SyltData(3, {{" ", 10}}));
    DueSylt.Frames.push_back({"SYLT", D, 0, {}});
    EXPECT_EQ(Leggi(DueSylt), Lette);

    Id3Bytes V5 = BuildId3(ConSylt(3, D));
    V5[3] = 5;
    EXPECT_TRUE(Leggi(V5).empty());
    Id3Tag V2Compresso = ConSylt(2, D);
    // In version 2.2 this bit means a compressed tag, while in 2.3 and 2.4 it announces the
    // extended header used above.
    V2Compresso.Flags = 0x40;
    EXPECT_TRUE(Leggi(V2Compresso).empty());
    // The cuts fall on an empty file, after the three-letter mark, one byte before the end of the
    // header, right after it, inside the title's frame header and inside the lyrics frame's
    // header, which starts at 24.
    for (size_t Taglio : {0, 3, 9, 10, 15, 25}) {
        Id3Bytes Corto = BuildId3(ConSylt(4, D));
        Corto.resize(Taglio);
        EXPECT_TRUE(Leggi(Corto).empty()) << Taglio;
    }
    // A missing file and a folder both give an empty list rather than an exception.
    EXPECT_TRUE(CaricaTestiId3(Dir.File("nessuno.mp3")).empty());
    EXPECT_TRUE(CaricaTestiId3(Dir.Path().string()).empty());
}

TEST(LrcTags, TimeTagsAndWhatTheyRefuse)
{
    struct Caso {
        std::string Riga;
        bool Ok;
        int32_t Ms;
        size_t Pos;
    };
    // Pos ends just after the bracket: "[01:02.5]x" gives 60000 + 2000 + 500 = 62500 and 9. Digits
    // after the third decimal are cut, not rounded, and seconds above 59 count in full, so
    // "[01:75]" is 135000.
    for (const Caso& C : {Caso{"[01:02.5]x", true, 62500, 9}, Caso{"[01:02.50]", true, 62500, 10},
                          Caso{"[01:02.500]", true, 62500, 11}, Caso{"[1:02:50]", true, 62500, 9},
                          Caso{"[01:02.5678]", true, 62567, 12}, Caso{"[01:02]", true, 62000, 7},
                          Caso{"[1:2]", true, 62000, 5}, Caso{"[999:99.]", true, 60039000, 9},
                          Caso{"[01:75]", true, 135000, 7}, Caso{"[1234:00]", false, -1, 0},
                          Caso{"[01:023]", false, -1, 0}, Caso{"[01:02", false, -1, 0}, Caso{"[:02]", false, -1, 0},
                          Caso{"[ar:Artista]", false, -1, 0}, Caso{" [01:02]", false, -1, 0},
                          Caso{"[01.02]", false, -1, 0}, Caso{"", false, -1, 0}}) {
        size_t Pos = 0;
        // The starting values 0 and -1 must survive a refusal: a failed tag leaves both arguments
        // untouched.
        int32_t Ms = -1;
        EXPECT_EQ(LeggiTagLrc(C.Riga, Pos, Ms), C.Ok) << C.Riga;
        EXPECT_EQ(Ms, C.Ms) << C.Riga;
        EXPECT_EQ(Pos, C.Pos) << C.Riga;
    }
}

TEST_F(Mp3Lyrics, Lyrics3TextGivesOneLinePerTimeTagSorted)
{
    // The space before [00:02.00] makes that tag no tag and the line is lost. A lone carriage
    // return also ends a line, and lines of dashes, of spaces or of nothing are dropped.
    const std::string Lrc = "[ar:Artista]\r\n[00:05.00]Perch\xE9\r\n[00:01.5][00:09.25]ritornello\n"
                            " [00:02.00]con uno spazio\r[00:03.00]- - -\n[00:04.00]   \n[00:04.00]\n"
                            "[00:03.00]pari\n[00:03.00]e patta\n";
    const Righe Attese3 = {{1500, "ritornello"}, {3000, "pari"}, {3000, "e patta"}, {5000, "Perché"},
                           {9250, "ritornello"}};
    // IND comes before LYR, so the reader has to walk the fields by their sizes.
    Id3Bytes Coda = Lyrics3Block({{"IND", "11"}, {"LYR", Lrc}, {"ETT", "Titolo"}});
    const Id3Bytes V1 = Id3v1();
    Coda.insert(Coda.end(), V1.begin(), V1.end());
    Id3Bytes File(300, 0x55);
    File.insert(File.end(), Coda.begin(), Coda.end());
    EXPECT_EQ(Leggi(File), Attese3);

    // The block nearest the end wins; with no ID3v1 tag it ends the file.
    Id3Bytes Due = File;
    const Id3Bytes Ultimo = Lyrics3Block({{"LYR", "[00:07]ultimo"}});
    Due.insert(Due.end(), Ultimo.begin(), Ultimo.end());
    EXPECT_EQ(Leggi(Due), (Righe{{7000, "ultimo"}}));
    // An ID3v2 tag without lyrics does not stop the look at the end.
    Id3Tag Vuoto;
    Vuoto.Frames.push_back({"TIT2", {0, 'T'}, 0, {}});
    EXPECT_EQ(Leggi(Vuoto, Coda), Attese3);
}

TEST_F(Mp3Lyrics, DamagedLyrics3BlocksGiveNothing)
{
    const Id3Bytes Buono = Lyrics3Block({{"LYR", "[00:01]uno"}});
    // The intact block must read first, otherwise the empty results below would prove nothing.
    ASSERT_EQ(Leggi(Buono), (Righe{{1000, "uno"}}));
    auto Guasto = [&](auto Cambia) {
        Id3Bytes B(40, 0x55);
        Id3Bytes X = Buono;
        Cambia(X);
        B.insert(B.end(), X.begin(), X.end());
        return Leggi(B);
    };
    // The block ends with six size digits and the nine-character end marker, so Fine - 15 is the
    // first digit and Fine - 12 the fourth. It starts with an eleven-character marker, so 13 is
    // the last letter of LYR and 15 the second digit of that field's size.
    const size_t Fine = Buono.size();
    EXPECT_TRUE(Guasto([&](Id3Bytes& X) { X[Fine - 15] = '9'; }).empty());   // size beyond the start marker
    EXPECT_TRUE(Guasto([&](Id3Bytes& X) { X[Fine - 12] = 'x'; }).empty());   // size not digits
    EXPECT_TRUE(Guasto([&](Id3Bytes& X) { X[0] = 'l'; }).empty());           // no start marker
    EXPECT_TRUE(Guasto([&](Id3Bytes& X) { X[15] = '9'; }).empty());          // field beyond the size field
    EXPECT_TRUE(Guasto([&](Id3Bytes& X) { X[13] = 'X'; }).empty());          // no LYR field
    EXPECT_TRUE(Guasto([&](Id3Bytes& X) { X[Fine - 1] = '1'; }).empty());    // no end marker
    EXPECT_TRUE(Leggi(Id3Bytes(Buono.end() - 29, Buono.end())).empty());     // under 30 bytes
    EXPECT_TRUE(Guasto([&](Id3Bytes& X) { X.erase(X.begin(), X.begin() + 8); }).empty());
}

TEST(LrcText, ManyTagsOnALongTextStopAtTheTextCap)
{
    // Without a cap, 5000 tags on a 20000-character text would store 100 million characters. The
    // cap of 100000 lets five whole copies in, and the line after them is left out too.
    std::string Riga;
    for (int I = 0; I < 5000; ++I) Riga += "[0:0" + std::to_string(I % 10) + "]";
    Riga += std::string(20000, 'a') + "\n[0:01]dopo\n";
    TId3LyricLines L;
    ASSERT_TRUE(LeggiTestoLrc(Riga, L, 100000));
    EXPECT_EQ(L.size(), 5u);
    for (const TId3LyricLine& X : L) EXPECT_EQ(X.Testo.size(), 20000u);
    // Within the cap nothing is lost.
    ASSERT_TRUE(LeggiTestoLrc("[0:02]b\n[0:01][0:03]a\n", L, 3));
    // The three texts hold three characters, exactly the cap, so reaching it is allowed. The five
    // lines of the first call are gone: the list is replaced, not extended.
    EXPECT_EQ(Come(L), (Righe{{1000, "a"}, {2000, "b"}, {3000, "a"}}));
}

TEST_F(Mp3Lyrics, Lyrics3IsFoundAtTheEndOfALongFile)
{
    // 3 MiB of (sparse) audio, then the block: only the last 2 MiB are read.
    const std::string Path = Dir.File("lungo.mp3");
    WriteFile(Path, {});
    std::filesystem::resize_file(Path, 3u << 20);
    const Id3Bytes Blocco = Lyrics3Block({{"LYR", "[00:04]fine"}});
    {
        // The inner scope closes the stream, so the block is on disk before the file is read.
        std::ofstream F(Path, std::ios::binary | std::ios::app);
        F.write(reinterpret_cast<const char*>(Blocco.data()), std::streamsize(Blocco.size()));
    }
    EXPECT_EQ(Come(CaricaTestiId3(Path)), (Righe{{4000, "fine"}}));
}
