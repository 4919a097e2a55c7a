/*
 * Checks the INI reader and writer on texts held in memory, then on real files in a temporary
 * folder. The in-memory tests load a text with CaricaTesto, read or change values and, where
 * layout matters, compare the whole of Testo, so a line altered by mistake shows up too. The file
 * tests go through the constructor that takes a path, then Salva or SalvaSostituendo, and read the
 * result back with a fresh object or as raw bytes. Failures are expected as EKivPiattaforma.
 */
#include "platform/kiv_player_ini.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// A private folder for one test.
struct CartellaProva {
    // Must stay declared before P: members are initialised in declaration order, and P takes its
    // value from Dir.
    test::TempDir Dir;
    const fs::path P = Dir.Path();
};

std::string LeggiFile(const fs::path& P)
{
    // Binary mode hands over CR and LF as stored, which the line-ending checks rely on. A file
    // that cannot be opened reads as an empty string.
    std::ifstream F(P, std::ios::binary);
    return {std::istreambuf_iterator<char>(F), {}};
}

void ScriviFile(const fs::path& P, const std::string& S)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
    // the text is in the file before the caller opens it.
    std::ofstream(P, std::ios::binary) << S;
}

TEST(Ini, NamesMatchWithoutLetterCase)
{
    TIniFile Ini;
    Ini.CaricaTesto("[MidiOptions]\nGuitarLevel=7\n");
    EXPECT_EQ(Ini.LeggiIntero("midioptions", "GUITARLEVEL", 5), 7);
    EXPECT_TRUE(Ini.ChiaveEsiste("MIDIOPTIONS", "guitarlevel"));
    // A third spelling finds the same key, and the line keeps the spelling it was loaded with: the
    // result is GuitarLevel=3, not a second key guitarLevel.
    Ini.ScriviIntero("MIDIOPTIONS", "guitarLevel", 3);
    EXPECT_EQ(Ini.Testo(), "[MidiOptions]\nGuitarLevel=3\n");
}

TEST(Ini, ValuesFollowTheReadingRules)
{
    TIniFile Ini;
    Ini.CaricaTesto(
        "[S]\n"
        "b_one=1\n"
        "b_onex=1abc\n"
        "b_true=true\n"
        "b_zero=0\n"
        "b_empty=\n"
        "i_plain=42\n"
        "i_blanks =  -7  \n"
        "i_plus=+5\n"
        "i_min=-2147483648\n"
        "i_empty=\n"
        "i_word=abc\n"
        "i_tail=12x\n"
        "i_big=2147483648\n"
        "i_huge=99999999999999999999\n"
        "i_signs=+-3\n"
        "i_hex=0x10\n"
        "s_empty=\n"
        "s_text= a = b \n");

    // Each default is the opposite of the expected answer wherever the stored value must decide,
    // so a silent fallback would fail. 1abc counts as true and the word true as false; an empty
    // value gives back the default, whichever it is.
    EXPECT_TRUE(Ini.LeggiBooleano("S", "b_one", false));
    EXPECT_TRUE(Ini.LeggiBooleano("S", "b_onex", false));
    EXPECT_FALSE(Ini.LeggiBooleano("S", "b_true", true));
    EXPECT_FALSE(Ini.LeggiBooleano("S", "b_zero", true));
    EXPECT_TRUE(Ini.LeggiBooleano("S", "b_empty", true));
    EXPECT_FALSE(Ini.LeggiBooleano("S", "b_empty", false));
    EXPECT_TRUE(Ini.LeggiBooleano("S", "missing", true));

    // The default 99 marks a rejected value. -2147483648 is the lowest 32-bit number and is
    // accepted, while 2147483648 is one past the highest and gives 99 rather than wrapping or
    // being held at the limit. A number followed by other characters, such as 12x, is rejected
    // whole.
    const struct { const char* Key; int32_t Expected; } Interi[] = {
        {"i_plain", 42}, {"i_blanks", -7}, {"i_plus", 5}, {"i_min", INT32_MIN},
        {"i_empty", 99}, {"i_word", 99}, {"i_tail", 99}, {"i_big", 99},
        {"i_huge", 99}, {"i_signs", 99}, {"i_hex", 99}, {"missing", 99},
    };
    for (const auto& C : Interi)
        EXPECT_EQ(Ini.LeggiIntero("S", C.Key, 99), C.Expected) << C.Key;

    // A present key gives its value even when empty; "=" inside a value stays.
    EXPECT_EQ(Ini.LeggiStringa("S", "s_empty", "def"), "");
    // The first equals sign splits the line; the blanks at both ends of the value go, the ones
    // inside it stay.
    EXPECT_EQ(Ini.LeggiStringa("S", "s_text", "def"), "a = b");
    EXPECT_EQ(Ini.LeggiStringa("S", "missing", "def"), "def");
    EXPECT_EQ(Ini.LeggiStringa("Other", "s_text", "def"), "def");
}

TEST(Ini, WritingKeepsOrderAndEverythingElse)
{
    TIniFile Ini;
    Ini.CaricaTesto(
        "; settings\n"
        "[General]\n"
        "Language = it\n"
        "\n"
        "[Playback]\n"
        "Transpose=2\n"
        "Extra=keep me\n"
        "a line without equals\n"
        "\n"
        "; about lyrics\n"
        "[Lyrics]\n"
        "Mode=1\n");
    Ini.ScriviIntero("Playback", "Transpose", -3);
    Ini.ScriviIntero("Playback", "MuteGuideChannel", 4);  // new key, end of its section
    Ini.ScriviBooleano("Lyrics", "Countdown", true);
    Ini.ScriviStringa("SoundFont", "win", "/x/ü.sf2");     // new section, end of file
    Ini.ScriviIntero("Lyrics", "Mode", 1);                 // unchanged value
    // MuteGuideChannel lands after the last key line of its section, ahead of the line without
    // equals and the comment that introduces the next section. The untouched Language line keeps
    // its blanks around the equals sign, and the new section is set off by an empty line.
    EXPECT_EQ(Ini.Testo(),
              "; settings\n"
              "[General]\n"
              "Language = it\n"
              "\n"
              "[Playback]\n"
              "Transpose=-3\n"
              "Extra=keep me\n"
              "MuteGuideChannel=4\n"
              "a line without equals\n"
              "\n"
              "; about lyrics\n"
              "[Lyrics]\n"
              "Mode=1\n"
              "Countdown=1\n"
              "\n"
              "[SoundFont]\n"
              "win=/x/ü.sf2\n");

    // Deleting also ignores letter case, and the key that followed the deleted line must still be
    // found.
    Ini.CancellaChiave("playback", "extra");
    EXPECT_FALSE(Ini.ChiaveEsiste("Playback", "Extra"));
    EXPECT_EQ(Ini.LeggiIntero("Playback", "MuteGuideChannel", 0), 4);
}

TEST(Ini, KeysBeforeAnySectionAreKept)
{
    TIniFile Ini;
    Ini.CaricaTesto("top=1\n[A]\nk=2\n");
    // An empty section name addresses the keys above the first header; they do not leak into
    // section A.
    EXPECT_EQ(Ini.LeggiStringa("", "top", ""), "1");
    EXPECT_FALSE(Ini.ChiaveEsiste("A", "top"));
    Ini.ScriviIntero("A", "k", 3);
    EXPECT_EQ(Ini.Testo(), "top=1\n[A]\nk=3\n");
}

TEST(Ini, LineBreaksInAValueNeverAddLines)
{
    TIniFile Ini;
    Ini.CaricaTesto("[A]\nk=old\n[B]\nx=1\n");
    // CR and LF each become one blank, so the pair after "one" leaves two blanks and the single LF
    // after the bracket leaves one.
    Ini.ScriviStringa("A", "k", "one\r\n[B]\nx=2");
    EXPECT_EQ(Ini.Testo(), "[A]\nk=one  [B] x=2\n[B]\nx=1\n");
    TIniFile Back;
    Back.CaricaTesto(Ini.Testo());
    // Had the breaks been written as they were, the reloaded text would hold a second B section
    // with x=2.
    EXPECT_EQ(Back.LeggiIntero("B", "x", 0), 1);
    EXPECT_EQ(Back.LeggiStringa("A", "k", ""), "one  [B] x=2");
}

TEST(Ini, ASaveNeverChangesWhatAReloadReads)
{
    // Texts whose values a save used to change: a second byte-order mark
    // hid the first section until a save dropped it, and a lone CR in a
    // value came back as a blank.
    const struct {
        const char* Text;
        const char* Section;
        const char* Key;
        const char* Value;
    } Casi[] = {
        {"\xEF\xBB\xBF\xEF\xBB\xBF[General]\r\nLanguage=en\r\n", "General", "Language", "en"},
        {"[MidiOptions]\r\nReverbIr=..#\r25fine\r\n", "MidiOptions", "ReverbIr", "..#"},
        {"[A]\rk=1\r[B]\rk=2\r", "B", "k", "2"},
        {"[A]\nk=x\r\r\n", "A", "k", "x"},
    };
    for (const auto& C : Casi) {
        SCOPED_TRACE(C.Text);
        TIniFile Ini;
        Ini.CaricaTesto(C.Text);
        // The default "-" differs from each expected value, so a key that is not found cannot
        // pass. In the second case the lone CR ends the line, which cuts the value to "..#".
        EXPECT_EQ(Ini.LeggiStringa(C.Section, C.Key, "-"), C.Value);
        TIniFile Back;
        Back.CaricaTesto(Ini.Testo());
        EXPECT_EQ(Back.LeggiStringa(C.Section, C.Key, "-"), C.Value);
        // Writing the reloaded text again changes nothing: the first write already has the final
        // form.
        EXPECT_EQ(Back.Testo(), Ini.Testo());
    }
}

TEST(Ini, FileRoundTripAcceptsBomAndCrLfAndWritesPlainLf)
{
    CartellaProva D;
    const fs::path P = D.P / "kiv-player.ini";

    // Opening must neither throw nor create the file; the check below confirms that nothing
    // appeared on disk.
    TIniFile Missing(P);  // a missing file is an empty INI
    EXPECT_FALSE(Missing.SezioneEsiste("Profile"));
    EXPECT_FALSE(fs::exists(P));

    ScriviFile(P, "\xEF\xBB\xBF[Profile]\r\nVersion=1\r\nName=Canzone è\r\n");
    TIniFile Ini(P);
    EXPECT_EQ(Ini.LeggiIntero("Profile", "Version", 0), 1);
    EXPECT_EQ(Ini.LeggiStringa("Profile", "Name", ""), "Canzone è");
    Ini.ScriviBooleano("Lyrics", "Countdown", false);
    // Without an argument the text goes back to the path given to the constructor.
    Ini.Salva();
    EXPECT_EQ(LeggiFile(P), "[Profile]\nVersion=1\nName=Canzone è\n\n[Lyrics]\nCountdown=0\n");

    const fs::path Copia = D.P / "copy.ini";
    Ini.Salva(Copia);
    TIniFile Back(Copia);
    // The default is true, so false can only come from the saved Countdown=0.
    EXPECT_FALSE(Back.LeggiBooleano("lyrics", "countdown", true));
    EXPECT_EQ(Back.Testo(), Ini.Testo());
}

TEST(Ini, UnreadableOrUnwritableFileThrows)
{
    CartellaProva D;
    EXPECT_THROW(TIniFile{D.P}, EKivPiattaforma);  // a folder, not a file
    const fs::path Fifo = D.P / "fifo.ini";
    // Opening a FIFO for reading in the ordinary blocking way waits for a writer, and here none
    // ever comes.
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    EXPECT_THROW(TIniFile{Fifo}, EKivPiattaforma);  // and without hanging

    TIniFile Ini;
    Ini.ScriviIntero("A", "k", 1);
    EXPECT_THROW(Ini.Salva(D.P / "no-such-folder" / "x.ini"), EKivPiattaforma);
    EXPECT_THROW(Ini.Salva(), EKivPiattaforma);  // no path at all

    if (geteuid() != 0) {  // root reads anything
        const fs::path P = D.P / "locked.ini";
        ScriviFile(P, "[A]\nk=1\n");
        // Mode 0 takes the read permission from the owner too.
        chmod(P.c_str(), 0);
        EXPECT_THROW(TIniFile{P}, EKivPiattaforma);
    }
}

} // namespace
} // namespace kiv

namespace kiv {
namespace {

TEST(IniFile, ReplacingAFileLeavesNoTemporaryAndFailsCleanly)
{
    test::TempDir D;
    const auto P = D.Path() / "kiv-player.ini";
    {
        std::ofstream(P) << "[General]\nLanguage=it\n[Playback]\nTranspose=2\n";
    }
    TIniFile Ini(P);
    Ini.ScriviStringa("General", "Language", "en");
    Ini.SalvaSostituendo();
    // A new object reads the file from disk, so the value kept in memory by Ini cannot hide a
    // failed save.
    EXPECT_EQ(TIniFile(P).LeggiStringa("general", "language", ""), "en");
    EXPECT_EQ(TIniFile(P).LeggiIntero("Playback", "Transpose", 0), 2);
    size_t Files = 0;
    // Counts everything in the folder, whatever its name; the cast only marks E as used.
    for (const auto& E : std::filesystem::directory_iterator(D.Path())) (void)E, ++Files;
    EXPECT_EQ(Files, 1u) << "no temporary file is left";

    // A missing parent folder is an error, and it is not created on the way.
    EXPECT_THROW(Ini.SalvaSostituendo(D.Path() / "missing" / "x.ini"), EKivPiattaforma);
    EXPECT_FALSE(std::filesystem::exists(D.Path() / "missing"));
}

} // namespace
} // namespace kiv
