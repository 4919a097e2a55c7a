/*
 * Feeds hand-made lyric events, each a tick and a text, to the steps that turn them into display
 * lines. BuildLyricLines splits phrases into words and finds line starts, SplitLongLines cuts what
 * is too long, and BuildSrtLines joins the pieces into timed lines and picks the text that sets
 * the font size. The first two change the event list in place and record a line start as a leading
 * "/" in the text, which the last one reads, so the tests of the whole path keep that order. Ticks
 * are mostly counted at 480 a beat.
 */
#include "app/kiv_player_lyriclines.h"
#include "app/kiv_player_lyricsload.h"
#include "tests/fixtures/kiv_test_smf.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kiv {
namespace {

TLyricEvents Ev(const std::vector<std::pair<int32_t, std::string>>& L)
{
    TLyricEvents E;
    for (const auto& [Tick, Text] : L) E.push_back({Tick, Text});
    return E;
}

std::vector<std::string> Testi(const TLyricEvents& E)
{
    std::vector<std::string> T;
    for (const TLyricEvent& X : E) T.push_back(X.Text);
    return T;
}

std::vector<int32_t> Tempi(const TLyricEvents& E)
{
    std::vector<int32_t> T;
    for (const TLyricEvent& X : E) T.push_back(X.Tick);
    return T;
}

// Indices of the events that received a new-line mark.
std::vector<size_t> Marcati(const TLyricEvents& Prima, const TLyricEvents& Dopo)
{
    // Besides collecting the marked indices, this fails the test when a tick or any other text has
    // changed, so each caller also checks that the marks are the only difference.
    std::vector<size_t> M;
    EXPECT_EQ(Prima.size(), Dopo.size());
    // The double bound keeps the loop inside both lists when the sizes differ, which the check
    // above has already reported.
    for (size_t I = 0; I < Prima.size() && I < Dopo.size(); ++I) {
        EXPECT_EQ(Prima[I].Tick, Dopo[I].Tick) << I;
        if (Dopo[I].Text == "/" + Prima[I].Text) M.push_back(I);
        else EXPECT_EQ(Dopo[I].Text, Prima[I].Text) << I;
    }
    return M;
}

// Each syllable its own event, a fixed distance apart.
TLyricEvents Flusso(size_t N, const std::string& Text, int32_t Step)
{
    TLyricEvents E;
    for (size_t I = 0; I < N; ++I) E.push_back({static_cast<int32_t>(I) * Step, Text});
    return E;
}

void Ritarda(TLyricEvents& E, size_t From, int32_t By)
{
    // All later events move by the same amount, so only the pause before From grows: with a step
    // of 240 and By of 1200 it becomes 1440.
    for (size_t I = From; I < E.size(); ++I) E[I].Tick += By;
}

TEST(LyricLines, BeatLengthComesFromTheFileThenTheEngineExceptForMillisecondLyrics)
{
    struct Caso {
        int32_t Lyric, Engine;
        bool Ms;
        int32_t Atteso;
    };
    // Zero or less stands for an unknown division, and 480 is the last resort. The file's own
    // value wins over the engine's: 96 against 192 gives 96.
    const Caso Casi[] = {
        {96, 192, false, 96}, {0, 192, false, 192}, {0, 0, false, 480}, {0, -1, false, 480},
        // An MP3 after a MIDI song must not inherit that song's division.
        {0, 192, true, 480}, {0, 0, true, 480},
    };
    for (const Caso& C : Casi)
        EXPECT_EQ(DivisioneTesti(C.Lyric, C.Engine, C.Ms), C.Atteso) << C.Lyric << " " << C.Engine << " " << C.Ms;
}

TEST(LyricLines, SyllablesAreRunsOfVowelsDigitsAndNonAsciiLetters)
{
    // Vowels in a row count once, so "voi" and "Ciao" are 1 while "domani" is 3. "rhythm" counts 1
    // although it has no a, e, i, o or u, and a run of digits such as "1999" is 1. Text without
    // letters or digits gives 0.
    const std::pair<const char*, int32_t> Casi[] = {
        {"Ciao", 1}, {"a", 1}, {"tutti", 2}, {"voi", 1}, {"domani", 3}, {"rhythm", 1},
        {"YEAH", 1}, {"1999", 1}, {"perch\xC3\xA9", 2}, {"citt\xC3\xA0", 2}, {"---", 0}, {"", 0},
    };
    for (const auto& [W, N] : Casi) EXPECT_EQ(CountSyllables(W), N) << W;
}

TEST(LyricLines, PhraseEventsAreSplitIntoWordsOnHalfBeats)
{
    // The last phrase has spaces at both ends, a double space and a tab, none of which may produce
    // an empty word. The headers contain a slash and an address that must not be read as line
    // marks or split.
    TLyricEvents E = Ev({{0, "@T Titolo/Artista"},
                         {0, "@I http://example.org/canzone"},
                         {0, "Ciao a tutti voi"},
                         {1920, "Come state stasera"},
                         {3840, "Noi cantiamo insieme"},
                         {5760, " Fino  a\tdomani "}});
    BuildLyricLines(E, TNoteTicks{}, 480);

    // Two headers stay, and the phrases become 4, 3, 3 and 3 words. Each word gets a space after
    // it, and the first of each phrase also gets the line mark.
    ASSERT_EQ(E.size(), 2u + 4 + 3 + 3 + 3);
    // Header events stay as they are, in their place.
    EXPECT_EQ(E[0].Text, "@T Titolo/Artista");
    EXPECT_EQ(E[1].Text, "@I http://example.org/canzone");
    const TLyricEvents Prima(E.begin() + 2, E.begin() + 6);
    // The word starts are multiples of 240, half a beat, counted from the start of the phrase.
    EXPECT_EQ(Tempi(Prima), (std::vector<int32_t>{0, 240, 720, 1200}));
    EXPECT_EQ(Testi(Prima), (std::vector<std::string>{"/Ciao ", "a ", "tutti ", "voi "}));
    EXPECT_EQ(E[6].Text, "/Come ");
    EXPECT_EQ(E[6].Tick, 1920);
    // The last phrase has no next event: it is spread over four beats.
    const TLyricEvents Ultima(E.end() - 3, E.end());
    EXPECT_EQ(Tempi(Ultima), (std::vector<int32_t>{5760, 6240, 6480}));
    EXPECT_EQ(Testi(Ultima), (std::vector<std::string>{"/Fino ", "a ", "domani "}));
}

TEST(LyricLines, PhraseWordsFollowTheMelodyNotes)
{
    const TLyricEvents Frasi = Ev({{0, "la la la la"},
                                   {2000, "la la la la"},
                                   {4000, "la la la la"},
                                   {6000, "ciao bella ragazza mia --"}});
    TLyricTickArr Note;
    for (int32_t S : {0, 2000, 4000}) for (int32_t D : {0, 310, 730, 1110}) Note.push_back(S + D);
    // Seven syllables share five notes, so each syllable advances 5/7 of a note. "bella", after
    // one syllable, falls at 0.71, tick 6071; "ragazza", after three, at 2.14, tick 6214. "mia",
    // after six, falls at 4.29, past the last note at 6400, where a step is a beat: 6400 + 0.29 *
    // 480 = 6537.
    for (int32_t D : {0, 100, 200, 300, 400}) Note.push_back(6000 + D);

    TNoteTicks Canali{};
    Canali[2] = Note;
    TLyricEvents E = Frasi;
    BuildLyricLines(E, Canali, 480);
    // One note per syllable: each word on its note. Fewer notes than
    // syllables (5 for 7): words fall between the notes; a word without
    // syllables after the last one goes a beat past the last note.
    EXPECT_EQ(Tempi(E), (std::vector<int32_t>{0, 310, 730, 1110, 2000, 2310, 2730, 3110, 4000, 4310,
                                              4730, 5110, 6000, 6071, 6214, 6537, 6880}));

    // The drum channel never times the words.
    TNoteTicks Batteria{};
    // Index 9 is the percussion channel of General MIDI. With notes only there, the words fall
    // back to half-beat steps, so the second one starts at 480 and not on the note at 310.
    Batteria[9] = Note;
    E = Frasi;
    BuildLyricLines(E, Batteria, 480);
    const std::vector<int32_t> T = Tempi(E);
    EXPECT_EQ(std::vector<int32_t>(T.begin(), T.begin() + 4), (std::vector<int32_t>{0, 480, 960, 1200}));
}

TEST(LyricLines, UnmarkedSyllableStreamStartsALineAfterALongPause)
{
    TLyricEvents E = Flusso(24, "la", 240);
    // The usual 240 are part of the pause, so adding 1440 - 240 makes it exactly 1440. The first
    // event gets no mark of its own.
    Ritarda(E, 12, 1440 - 240);  // three beats before event 12
    const TLyricEvents Prima = E;
    BuildLyricLines(E, TNoteTicks{}, 480);
    EXPECT_EQ(Marcati(Prima, E), (std::vector<size_t>{12}));
}

TEST(LyricLines, LongPauseFreeStretchIsCutAtItsLongestPauseThenInTheMiddle)
{
    TLyricEvents E = Flusso(30, "la", 240);
    Ritarda(E, 10, 960 - 240);  // two beats: longest, but not a line pause
    const TLyricEvents Prima = E;
    BuildLyricLines(E, TNoteTicks{}, 480);
    // The cut at 10 leaves events 10 to 29 with equal pauses. No pause stands out there, so that
    // stretch is halved at 20, which gives three lines of ten.
    EXPECT_EQ(Marcati(Prima, E), (std::vector<size_t>{10, 20}));
}

TEST(LyricLines, PauseInsideASpaceMarkedWordStartsNoLine)
{
    TLyricEvents E;
    for (int W = 0; W < 11; ++W) {
        E.push_back({0, "Hel"});
        E.push_back({0, "lo "});
    }
    // Word W takes events 2W and 2W + 1, and the space after "lo" is what closes it. Ticks are set
    // here because the loop above only fills in the texts.
    for (size_t I = 0; I < E.size(); ++I) E[I].Tick = static_cast<int32_t>(I) * 240;
    Ritarda(E, 7, 1440);   // between the syllables of word 3
    Ritarda(E, 14, 1440);  // before word 7
    const TLyricEvents Prima = E;
    BuildLyricLines(E, TNoteTicks{}, 480);
    // Both pauses last 1680 ticks, but event 7 is the second half of a word. Only event 14, the
    // first half of word 7, may start a line.
    EXPECT_EQ(Marcati(Prima, E), (std::vector<size_t>{14}));
}

TEST(LyricLines, LongLinesAreCutIntoPiecesOfAtMostSevenWordsOrFortyCharacters)
{
    // Lunghezze holds the letters of each word, and Tagli the indices of the words that must start
    // a new piece.
    struct Caso {
        const char* Nome;
        std::vector<int> Lunghezze;
        std::vector<size_t> Tagli;
    };
    // A line is left whole up to 8 words and 40 characters: seven words of 4 and one of 5 make 33
    // letters and 7 spaces, exactly 40. Beyond that, pieces hold at most 7 words. Eight words of 5
    // letters are cut at 6, because seven would take 35 + 6 = 41 characters. A cut that leaves one
    // word alone is not made, even if the line stays too long.
    const Caso Casi[] = {
        {"8 words, 40 characters", {4, 4, 4, 4, 4, 4, 4, 5}, {}},
        {"9 two-letter words", std::vector<int>(9, 2), {7}},
        {"10 two-letter words", std::vector<int>(10, 2), {7}},
        {"20 two-letter words", std::vector<int>(20, 2), {7, 14}},
        {"8 five-letter words", std::vector<int>(8, 5), {6}},
        {"7 words, 48 characters", std::vector<int>(7, 6), {5}},
        {"a last word never stands alone", {45, 3}, {}},
    };
    for (const Caso& C : Casi) {
        TLyricEvents E;
        for (size_t I = 0; I < C.Lunghezze.size(); ++I)
            E.push_back({static_cast<int32_t>(I) * 100, std::string(C.Lunghezze[I], 'x') + " "});
        const TLyricEvents Prima = E;
        SplitLongLines(E);
        EXPECT_EQ(Marcati(Prima, E), C.Tagli) << C.Nome;
    }
}

TEST(LyricLines, KaraokeLinesKeepTheirMarksAndOnlyTooLongOnesAreCut)
{
    const TLyricEvents Kar = Ev({
        {0, "@KMIDI KARAOKE FILE"}, {0, "@TTitolo"},
        // 8 words, 39 characters in 13 syllables: one line.
        {100, "\\Quel"}, {200, "la "}, {300, "can"}, {400, "zo"}, {500, "ne "}, {600, "che "},
        {700, "tu "}, {800, "can"}, {900, "ti "}, {1000, "con "}, {1100, "me "}, {1200, "o"},
        {1300, "gni "},
        // 10 words, 51 characters: cut before "sera".
        {2000, "/Tan"}, {2100, "ti "}, {2200, "an"}, {2300, "ni "}, {2400, "fa "}, {2500, "can"},
        {2600, "ta"}, {2700, "va"}, {2800, "mo "}, {2900, "tut"}, {3000, "ti "}, {3100, "in"},
        {3200, "sie"}, {3300, "me "}, {3400, "la "}, {3500, "se"}, {3600, "ra "}, {3700, "e "},
        {3800, "poi "},
    });
    TLyricEvents E = Kar;
    BuildLyricLines(E, TNoteTicks{}, 480);
    // The file brings its own line marks, so BuildLyricLines must leave every text and tick as it
    // was.
    EXPECT_EQ(Testi(E), Testi(Kar));
    EXPECT_EQ(Tempi(E), Tempi(Kar));

    SplitLongLines(E);
    // Two headers, 13 syllables of the first line and 15 of the second come before "se". The first
    // 7 words of that line take exactly 40 characters, so the cut falls after "la".
    EXPECT_EQ(Marcati(Kar, E), (std::vector<size_t>{2 + 13 + 15}));

    std::string Fit;
    const TSrtLines Righe = BuildSrtLines(E, 480, Fit);
    ASSERT_EQ(Righe.size(), 3u);
    EXPECT_EQ(Righe[0].Text, "Quella canzone che tu canti con me ogni");
    EXPECT_EQ(Righe[1].Text, "Tanti anni fa cantavamo tutti insieme la");
    EXPECT_EQ(Righe[2].Text, "sera e poi");
    EXPECT_EQ(Righe[2].StartTick, 3500);
    // The end is the tick at which the last piece starts, not the end of its sound.
    EXPECT_EQ(Righe[2].EndTick, 3800);
}

TEST(LyricLines, LineFeedAtTheEndOfAnEventEndsTheLine)
{
    const TLyricEvents Prima = Ev({{0, "uno "}, {100, "due "}, {200, "tre "}, {300, "quattro "}, {400, "cinque\r"},
                                   {500, "sei "}, {600, "sette "}, {700, "otto "}, {800, "nove "}, {900, "dieci\n"},
                                   {3000, "fine\rdi "}, {3100, "tutto"}});
    TLyricEvents E = Prima;
    SplitLongLines(E);
    // Ten words come before the event at 3000, more than a line may hold, yet nothing is cut: the
    // count has to restart after the carriage return that closes "cinque".
    EXPECT_EQ(Marcati(Prima, E), (std::vector<size_t>{}));

    std::string Fit;
    const TSrtLines R = BuildSrtLines(E, 480, Fit);
    ASSERT_EQ(R.size(), 4u);
    EXPECT_EQ(R[0].Text, "uno due tre quattro cinque");
    EXPECT_EQ(R[0].StartTick, 0);
    EXPECT_EQ(R[0].EndTick, 400);
    EXPECT_EQ(R[1].Text, "sei sette otto nove dieci");
    // A line break inside an event: the first half ends its line and the
    // rest starts the next one.
    EXPECT_EQ(R[2].Text, "fine");
    EXPECT_EQ(R[3].Text, "di tutto");
    EXPECT_EQ(R[3].StartTick, 3000);
    EXPECT_EQ(R[3].EndTick, 3100);
}

TEST(LyricLines, LineBreakEventsOfTheirOwnAreTheLinesOfAKar)
{
    // Syllables without marks, each line closed by an event holding only a
    // line feed or CR LF; the last line has a long held note in its middle.
    const std::vector<std::vector<std::string>> Righe = {
        {"Twin", "kle ", "twin", "kle ", "lit", "tle ", "star"},
        {"How ", "I ", "won", "der ", "what ", "you ", "are"},
        {"Up ", "a", "bove ", "the ", "world ", "so ", "high"},
        {"Like ", "a ", "dia", "mond ", "in ", "the ", "sky!"},
    };
    for (const char* Fine : {"\n", "\r\n"}) {
        SCOPED_TRACE(Fine[0] == '\r' ? "CR LF" : "LF");
        test::TrackBuilder T;
        // Holds the delta time of the next syllable, since the track stores distances and not
        // absolute ticks. It outlives the loop over a line, so the pause also carries over the
        // line break event.
        uint32_t Dopo = 0;
        for (const std::vector<std::string>& Riga : Righe) {
            for (const std::string& Sillaba : Riga) {
                T.Text(Dopo, 5, Sillaba);
                // The wait of three beats after "mond " is as long as the pause that starts a line
                // in an unmarked stream. Here the file has line breaks of its own, so the pause
                // must not split the last line.
                Dopo = Sillaba == "mond " ? 1440 : 240;
            }
            T.Text(120, 5, Fine);
            Dopo = 240;
        }
        test::TempDir Dir;
        TMidiLyricsLetti L;
        ASSERT_TRUE(LeggiTestiMidi(test::SmfBuilder().Track(T.End()).Write(Dir.File("stella.kar")), L));
        // The copy is taken before BuildLyricLines works in place, so the next check can show that
        // no mark was added.
        const TLyricEvents Letti = L.Events;
        BuildLyricLines(L.Events, L.NoteTicks, 480);
        EXPECT_EQ(Testi(L.Events), Testi(Letti));
        SplitLongLines(L.Events);
        std::string Fit;
        std::vector<std::string> Testo;
        for (const TSrtLine& R : BuildSrtLines(L.Events, 480, Fit)) Testo.push_back(R.Text);
        EXPECT_EQ(Testo, (std::vector<std::string>{"Twinkle twinkle little star", "How I wonder what you are",
                                                    "Up above the world so high", "Like a diamond in the sky!"}));
    }
}

TEST(LyricLines, PhraseLineTextIsTrimmedAndTimedBySungPiecesOnly)
{
    const TLyricEvents E = Ev({{0, "@T Titolo"}, {0, "/Can"}, {120, "to  "}, {240, "  "}, {360, "per "},
                               {480, " te"}, {600, "   "}, {2000, "\\Se"}, {2100, "con"}, {2200, "da"}});
    // The old content shows that Fit is overwritten and not kept or extended.
    std::string Fit = "resto";
    const TSrtLines R = BuildSrtLines(E, 480, Fit);
    ASSERT_EQ(R.size(), 2u);
    // Spaces at the end of one piece, in blank events and at the start of the next shrink to a
    // single space. The blank event at 600 does not count for the time, so the line ends at 480.
    EXPECT_EQ(R[0].Text, "Canto per te");
    EXPECT_EQ(R[0].StartTick, 0);
    EXPECT_EQ(R[0].EndTick, 480);
    EXPECT_EQ(R[1].Text, "Seconda");
    EXPECT_EQ(R[1].StartTick, 2000);
    EXPECT_EQ(R[1].EndTick, 2200);
    EXPECT_EQ(Fit, "Canto per te");
}

TEST(LyricLines, EventStoredTwiceMakesOnePiece)
{
    std::string Fit;
    // A repeat is dropped only when it comes at the same tick with the same text. The two "te" at
    // 200 and 300 are really sung twice, so both stay.
    const TSrtLines R = BuildSrtLines(
        Ev({{0, "/Ciao "}, {0, "/Ciao "}, {100, "a "}, {100, "a "}, {200, "te "}, {300, "te"}}), 480, Fit);
    ASSERT_EQ(R.size(), 1u);
    EXPECT_EQ(R[0].Text, "Ciao a te te");
    EXPECT_EQ(R[0].StartTick, 0);
    EXPECT_EQ(R[0].EndTick, 300);
}

TEST(LyricLines, OldWindowsTextShowsItsAccentsAndQuotes)
{
    std::string Fit;
    // The literal is split after \x92 because the "a" of "amore" is a hexadecimal digit and would
    // join the escape. The third piece is already UTF-8 and must pass unchanged, so the encoding
    // is decided piece by piece and not for the whole line.
    const TSrtLines R = BuildSrtLines(Ev({{0, "/Caff\xE9"}, {100, " l\x92" "amore"}, {200, " perch\xC3\xA9"}}), 480, Fit);
    ASSERT_EQ(R.size(), 1u);
    EXPECT_EQ(R[0].Text, "Caff\xC3\xA9 l\xE2\x80\x99" "amore perch\xC3\xA9");
}

TEST(LyricLines, ShortLineSungRightAfterALongOneJoinsIt)
{
    struct Caso {
        const char* Coda;
        int32_t Tick;
        bool Unita;
    };
    // The long line's last piece is at 1000; one beat is 480 ticks.
    const Caso Casi[] = {
        {"/tutti", 1240, true},     // half a beat later
        {"/noi tutti", 1504, true},  // one beat and a twentieth
        {"/tutti", 1505, false},
        {"/tutti noi qui", 1240, false},
    };
    for (const Caso& C : Casi) {
        std::string Fit;
        const TSrtLines R = BuildSrtLines(Ev({{0, "/uno due tre quattro "}, {1000, "cinque"}, {C.Tick, C.Coda}}), 480, Fit);
        ASSERT_EQ(R.size(), C.Unita ? 1u : 2u) << C.Coda << " " << C.Tick;
        if (C.Unita) {
            // Coda + 1 skips the line mark, which must not show in the joined text.
            EXPECT_EQ(R[0].Text, "uno due tre quattro cinque " + std::string(C.Coda + 1));
            EXPECT_EQ(R[0].EndTick, C.Tick);
        }
    }

    // Several short lines can join the same long line.
    std::string Fit;
    // The distance is taken from the last joined piece: 800 lies 800 ticks after the first line
    // but only 400 after "quattro", so it still joins.
    const TSrtLines R = BuildSrtLines(
        Ev({{0, "/uno due tre "}, {400, "/quattro"}, {800, "/cinque sei"}, {1200, "/sette"}}), 480, Fit);
    ASSERT_EQ(R.size(), 1u);
    EXPECT_EQ(R[0].Text, "uno due tre quattro cinque sei sette");
    EXPECT_EQ(R[0].StartTick, 0);
    EXPECT_EQ(R[0].EndTick, 1200);
}

TEST(LyricLines, CreditsAndWebAddressesDoNotSetTheFontSize)
{
    std::string Fit;
    BuildSrtLines(Ev({{0, "/Testo breve"},
                      {5000, "/Una riga un po' lunga"},
                      {10000, "/Una riga un po' corta"},
                      {15000, "/visitate WWW.karaoke.example per altre canzoni"},
                      {20000, "/Testo (c) 1999 di qualcuno molto lungo"}}),
                  480, Fit);
    EXPECT_EQ(Fit, "Una riga un po' lunga");

    // When every line is a credit or an address, all three are still shown, but the old text is
    // cleared and nothing is given for the font size.
    Fit = "vecchio";
    const TSrtLines R = BuildSrtLines(
        Ev({{0, "/COPYRIGHT 1999"}, {5000, "/https://esempio.it"}, {10000, "/(C) Nessuno"}}), 480, Fit);
    EXPECT_EQ(R.size(), 3u);
    EXPECT_EQ(Fit, "");
}

TEST(LyricLines, EmptyOrTinyLyricsAreLeftAlone)
{
    // An empty list must pass through all three steps, and the last one still clears the old text.
    TLyricEvents E;
    BuildLyricLines(E, TNoteTicks{}, 480);
    SplitLongLines(E);
    std::string Fit = "vecchio";
    EXPECT_TRUE(BuildSrtLines(E, 480, Fit).empty());
    EXPECT_EQ(Fit, "");

    // A few phrases are not enough to be split into words.
    E = Ev({{0, "una frase intera"}, {1000, "e un'altra"}, {2000, "e basta"}});
    const TLyricEvents Prima = E;
    BuildLyricLines(E, TNoteTicks{}, 480);
    EXPECT_EQ(Testi(E), Testi(Prima));
}

} // namespace
} // namespace kiv
