/*
 * Checks which lyrics view DecidiVistaTesti picks for a playback tick. The view tests build a list
 * of syllable events and usually a list of timed phrase lines, ask for the view at chosen ticks,
 * and compare its type, text and lit range. Mode 0 is the word view with four rows, mode 1 the
 * phrase view, mode 2 the rolling view with three rows. The rate passed in turns ticks into
 * seconds, so several tests sit exactly on a time limit and one tick beside it. Two smaller tests
 * cover the tick rate itself and the recognition of credit lines.
 */
#include "app/kiv_player_lyricsview.h"
#include "model/kiv_player_i18n.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv;

namespace {

using TTipo = TVistaTesti::TTipo;

// 480 ticks per beat at 120 BPM.
constexpr int32_t Tps = 960;

// Saves the current language and switches to Italian, because the countdown texts compared below
// are translated. The language is shared by the whole process, so it must be put back after each
// test.
class LyricsView : public ::testing::Test {
protected:
    void SetUp() override
    {
        Lingua = LinguaCorrente();
        ImpostaLingua(0);
    }
    void TearDown() override { ImpostaLingua(Lingua); }

    // One call at Tick with a fresh index, as after a stop.
    static TVistaTesti A(const TLyricEvents& E, const TSrtLines& L, int32_t Tick, int32_t Mode, int32_t Rate = Tps,
                         bool Countdown = true, const TNoteTicks& Notes = {})
    {
        // -1 means that no event has been reached yet. The call updates the index, so a fresh
        // local one keeps each check independent of the checks before it.
        int32_t Index = -1;
        return DecidiVistaTesti(E, L, Index, Tick, Rate, Mode, Countdown, Notes);
    }

    // Language found before the test; TearDown hands it back.
    int32_t Lingua = 0;
};

// Start and Length mark the lit word as an offset into the whole Text, counting the line breaks of
// the rows above it. Start -1 with Length 0 means that the lines are shown with nothing lit. Empty
// rows count too, so the trailing line breaks in Text must match.
void AttesoKaraoke(const TVistaTesti& V, const std::string& Text, int32_t Start, int32_t Length)
{
    EXPECT_EQ(V.Tipo, TTipo::Karaoke);
    EXPECT_EQ(V.Text, Text);
    EXPECT_EQ(V.Start, Start);
    EXPECT_EQ(V.Length, Length);
}

// An empty Testo view clears what was shown. It differs from Nulla, the answer when there are no
// events at all.
void AttesoVuoto(const TVistaTesti& V)
{
    EXPECT_EQ(V.Tipo, TTipo::Testo);
    EXPECT_EQ(V.Text, "");
}

// KAR syllables with "/" and "\" line starts.
const TLyricEvents Kar = {
    {1000, "/Hel"}, {1200, "lo "}, {1400, "world"}, {3000, "\\Se"}, {3200, "cond"},
};
// The same song as phrase lines: start tick, tick of the last syllable, text. The end is where the
// last syllable begins (1400 for "world"), not where its sound stops.
const TSrtLines KarLines = {{1000, 1400, "Hello world"}, {3000, 3200, "Second"}};

// Ticks per second are division * tempo / 60, rounded: 480 * 120 / 60 = 960. Media positions are
// in milliseconds, so the answer there is 1000 whatever the other arguments are. A zero or
// negative division, or a zero tempo, gives 0, which the views read as "no tempo known".
TEST(TicksPerSecond, FollowsTheTempoOrCountsMillisecondsForMedia)
{
    EXPECT_EQ(TicksPerSecondo(true, 0, 0), 1000);
    EXPECT_EQ(TicksPerSecondo(true, 480, 120), 1000);
    EXPECT_EQ(TicksPerSecondo(false, 480, 120), 960);
    EXPECT_EQ(TicksPerSecondo(false, 96, 125.5), 201); // 200.8
    EXPECT_EQ(TicksPerSecondo(false, 3, 50), 2);       // 2.5, halves to even
    EXPECT_EQ(TicksPerSecondo(false, 3, 70), 4);       // 3.5
    EXPECT_EQ(TicksPerSecondo(false, 0, 120), 0);
    EXPECT_EQ(TicksPerSecondo(false, 480, 0), 0);
    EXPECT_EQ(TicksPerSecondo(false, -480, 120), 0);
}

TEST(CreditLine, RecognisesWebAddressesCopyrightsAndInformationLines)
{
    for (const char* T : {"www.karaoke.it", "Visit HTTP://x", "Copyright 1999", "ALL RIGHTS RESERVED", "(C) 2001 Foo",
                          "\xC2\xA9 2001 Foo", "@T Titolo"})
        EXPECT_TRUE(IsCreditLine(T)) << T;
    for (const char* T : {"Ciao a tutti", "Wow. Che sera", "c'era una volta", " @ dopo"})
        EXPECT_FALSE(IsCreditLine(T)) << T;
}

// The index starts at 3 to show that the early answer leaves it untouched, even though the tick is
// past both lines.
TEST_F(LyricsView, NoEventsLeaveTheWindowsAsTheyAre)
{
    int32_t Index = 3;
    const TVistaTesti V = DecidiVistaTesti({}, KarLines, Index, 5000, Tps, 0, true);
    EXPECT_EQ(V.Tipo, TTipo::Nulla);
    EXPECT_EQ(Index, 3);
}

// Three title lines at tick 0, the first sung line four seconds later.
const TLyricEvents TitoliEv = {{0, "Titolo"}, {3840, "/Prima riga"}, {6000, "/Seconda riga"}};
const TSrtLines TitoliLines = {{0, 0, "Titolo"},
                               {0, 0, "Autore"},
                               {0, 0, "Anno"},
                               {3840, 5000, "Prima riga"},
                               {6000, 7000, "Seconda riga"}};

// The seconds left are rounded up. At tick 0 there are 3840 ticks to go, exactly 4 s; at 959 there
// are 2881, just over 3 s, so it still says 4; at 960 there are 2880 and it says 3. One tick
// before the line it says 1, never 0.
TEST_F(LyricsView, PhraseModeCountsDownPastStackedTitleLines)
{
    TVistaTesti V = A(TitoliEv, TitoliLines, 0, 1);
    EXPECT_EQ(V.Tipo, TTipo::Countdown);
    EXPECT_EQ(V.Text, "Prossima riga tra 4 s\n\nPrima riga");

    V = A(TitoliEv, TitoliLines, 959, 1);
    EXPECT_EQ(V.Text, "Prossima riga tra 4 s\n\nPrima riga");

    // Within the last three seconds the line moves to the middle row.
    V = A(TitoliEv, TitoliLines, 960, 1);
    EXPECT_EQ(V.Tipo, TTipo::Countdown);
    EXPECT_EQ(V.Text, "Prossima riga tra 3 s\nPrima riga\nSeconda riga");
    EXPECT_EQ(A(TitoliEv, TitoliLines, 3839, 1).Text, "Prossima riga tra 1 s\nPrima riga\nSeconda riga");

    // Without the seconds line only the coming lines show.
    EXPECT_EQ(A(TitoliEv, TitoliLines, 0, 1, Tps, false).Text, "\n\nPrima riga");

    V = A(TitoliEv, TitoliLines, 3840, 1);
    EXPECT_EQ(V.Tipo, TTipo::QuattroRighe);
    EXPECT_EQ(V.Text, "Prima riga\nSeconda riga\n\n");

    ImpostaLingua(1);
    EXPECT_EQ(A(TitoliEv, TitoliLines, 0, 1).Text, "Next line in 4 s\n\nPrima riga");
}

// A line at the very start may be a title or already sung, and the timing of what follows decides.
// The table checks both outcomes, each once at tick 0 and once on the first sung syllable.
TEST_F(LyricsView, PhraseModeSkipsTitlesStackedAtTheStartButNeverASungLine)
{
    // An information line at tick 0 and the first sung line half a second
    // later: shown from its start when the next line follows it without a
    // pause, or when the melody's notes fall on it.
    const TLyricEvents Subito = {{0, "DURATION: 46"}, {480, "/Like "}, {720, "a "}, {960, "dia"}, {1200, "mond"},
                                 {2160, "/In "}, {2400, "the "}, {2640, "sky"}};
    const TSrtLines SubitoLines = {{0, 0, "DURATION: 46"}, {480, 1200, "Like a diamond"}, {2160, 2640, "In the sky"}};
    const TLyricEvents Pausa = {{0, "DURATION: 46"}, {480, "/Like "}, {720, "a "}, {960, "dia"}, {1200, "mond"},
                                {12000, "/In "}, {12240, "the "}, {12480, "sky"}};
    const TSrtLines PausaLines = {{0, 0, "DURATION: 46"}, {480, 1200, "Like a diamond"}, {12000, 12480, "In the sky"}};
    // The band plays every beat from tick 0 on channel 0, the tune on channel 1.
    TNoteTicks Note;
    // The band has a note at tick 0, under the information line. It must not make that line count
    // as sung; only channel 1 follows the syllables.
    for (int32_t T = 0; T <= 14400; T += 480) Note[0].push_back(T);
    Note[1] = {480, 720, 960, 1200, 12000, 12240, 12480};
    // Three titles at tick 0, the singing four seconds later over the band.
    const TLyricEvents Titoli = {{0, "Titolo"},    {0, "Autore"},  {0, "Anno"},    {3840, "/Pri"}, {4080, "ma "},
                                 {4320, "ri"},     {4560, "ga"},   {6000, "/Se"},  {6240, "con"},  {6480, "da "},
                                 {6720, "ri"},     {6960, "ga"}};
    const TSrtLines TitoliLines = {{0, 0, "Titolo"}, {0, 0, "Autore"}, {0, 0, "Anno"}, {3840, 4560, "Prima riga"},
                                   {6000, 6960, "Seconda riga"}};
    TNoteTicks NoteTitoli;
    for (int32_t T = 0; T <= 8000; T += 480) NoteTitoli[0].push_back(T);
    NoteTitoli[1] = {3840, 4080, 4320, 4560, 6000, 6240, 6480, 6720, 6960};

    // The events and lines are references to the locals above, which outlive the table. The notes
    // are held by value so that a row can pass {} for a song without note data.
    struct Caso {
        const char* Nome;
        const TLyricEvents& E;
        const TSrtLines& L;
        TNoteTicks Note;
        int32_t Tick;
        TTipo Tipo;
        std::string Testo;
    };
    const Caso Casi[] = {
        {"next line at once", Subito, SubitoLines, {}, 0, TTipo::Countdown, "Prossima riga tra 1 s\nLike a diamond\nIn the sky"},
        {"next line at once", Subito, SubitoLines, {}, 480, TTipo::QuattroRighe, "Like a diamond\nIn the sky\n\n"},
        {"on the melody", Pausa, PausaLines, Note, 0, TTipo::Countdown, "Prossima riga tra 1 s\nLike a diamond\nIn the sky"},
        {"on the melody", Pausa, PausaLines, Note, 480, TTipo::QuattroRighe, "Like a diamond\nIn the sky\n\n"},
        {"titles over the band", Titoli, TitoliLines, NoteTitoli, 0, TTipo::Countdown, "Prossima riga tra 4 s\n\nPrima riga"},
        {"titles over the band", Titoli, TitoliLines, NoteTitoli, 3840, TTipo::QuattroRighe, "Prima riga\nSeconda riga\n\n"},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(std::string(C.Nome) + " at " + std::to_string(C.Tick));
        const TVistaTesti V = A(C.E, C.L, C.Tick, 1, Tps, true, C.Note);
        EXPECT_EQ(V.Tipo, C.Tipo);
        EXPECT_EQ(V.Text, C.Testo);
    }
}

// The hold is counted from the end of the line. "Uno" ends at 1000, so it stays through tick 6760
// and gives way to the countdown at 6761. The last line has nothing to count down to, so after its
// four seconds, at 24841, the view goes empty.
TEST_F(LyricsView, PhraseModeHoldsALineSixSecondsAndTheLastOneFour)
{
    const TLyricEvents E = {{500, "/Uno"}, {20000, "/Due"}};
    const TSrtLines L = {{500, 1000, "Uno"}, {20000, 21000, "Due"}};
    // A single early line is sung, not a title.
    EXPECT_EQ(A(E, L, 500, 1).Text, "Uno\nDue\n\n");
    EXPECT_EQ(A(E, L, 1000 + 6 * Tps, 1).Text, "Uno\nDue\n\n");
    TVistaTesti V = A(E, L, 1001 + 6 * Tps, 1);
    EXPECT_EQ(V.Tipo, TTipo::Countdown);
    EXPECT_EQ(V.Text, "Prossima riga tra 14 s\n\nDue"); // 13239 ticks left
    EXPECT_EQ(A(E, L, 21000 + 4 * Tps, 1).Text, "Due\n\n\n");
    AttesoVuoto(A(E, L, 21001 + 4 * Tps, 1));
}

// With rate 0 no number of seconds can be worked out. The line then shows only from its start to
// its end: at 1000 it is still there, at 1001 it is gone.
TEST_F(LyricsView, PhraseModeWithoutTempoHasNoCountdownAndNoHold)
{
    const TLyricEvents E = {{500, "/Uno"}, {20000, "/Due"}};
    const TSrtLines L = {{500, 1000, "Uno"}, {20000, 21000, "Due"}};
    AttesoVuoto(A(E, L, 100, 1, 0));
    EXPECT_EQ(A(E, L, 1000, 1, 0).Text, "Uno\nDue\n\n");
    AttesoVuoto(A(E, L, 1001, 1, 0));
}

// Credit lines are neither shown nor counted down to, even when the tick falls right on one. The
// last check gives no phrase lines, so the events alone must lead to the same answer.
TEST_F(LyricsView, CreditOnlySongShowsNothing)
{
    const TLyricEvents E = {{0, "www.basi.it"}, {2000, "\xC2\xA9 2001"}};
    const TSrtLines L = {{0, 0, "www.basi.it"}, {2000, 2000, "\xC2\xA9 2001"}};
    for (int32_t Tick : {0, 2000, 9000})
        AttesoVuoto(A(E, L, Tick, 1));
    AttesoVuoto(A(E, {}, 0, 1));
}

// At 1000 only "Hel" has been reached, yet all five letters of "Hello" light up, since a word runs
// on until a space or a line start. "world" starts at 6, after "Hello" and the space.
TEST_F(LyricsView, WordModeLightsTheWholeWordWithoutTheLineMark)
{
    // Slash line start, then a middle syllable of the same word.
    AttesoKaraoke(A(Kar, KarLines, 1000, 0), "Hello world\nSecond\n\n", 0, 5);
    AttesoKaraoke(A(Kar, KarLines, 1200, 0), "Hello world\nSecond\n\n", 0, 5);
    AttesoKaraoke(A(Kar, KarLines, 1400, 0), "Hello world\nSecond\n\n", 6, 5);
    // A backslash starts the next line the same way.
    AttesoKaraoke(A(Kar, KarLines, 3200, 0), "Second\n\n\n", 0, 6);
}

// Rows are filled from the current line down, and missing ones stay empty. At 400 the syllable
// "tro" belongs to "Quattro", which becomes the top row with only two lines after it.
TEST_F(LyricsView, WordModeShowsFourLinesFromTheCurrentOne)
{
    const TLyricEvents E = {{0, "/Uno "}, {100, "due"}, {200, "/Tre"}, {300, "/Quat"}, {400, "tro"},
                            {500, "/Cin"},  {600, "que"}, {700, "/Sei"}};
    const TSrtLines L = {{0, 100, "Uno due"}, {200, 200, "Tre"},  {300, 400, "Quattro"},
                         {500, 600, "Cinque"}, {700, 700, "Sei"}};
    AttesoKaraoke(A(E, L, 400, 0), "Quattro\nCinque\nSei\n", 0, 7);
    AttesoKaraoke(A(E, L, 100, 0), "Uno due\nTre\nQuattro\nCinque", 4, 3);
}

// The first syllable is at 1000 and a second is 960 ticks, so the lines appear at tick 40 and not
// at 39.
TEST_F(LyricsView, FirstLineShowsUnlitOneSecondBeforeItsFirstSyllable)
{
    // No phrase lines: no countdown, the first real event decides.
    AttesoVuoto(A(Kar, {}, 1000 - Tps - 1, 0));
    AttesoKaraoke(A(Kar, {}, 1000 - Tps, 0), "Hello world\nSecond\n\n", -1, 0);
    AttesoKaraoke(A(Kar, {}, 1000 - Tps, 2), "\nHello world\nSecond", -1, 0);
}

// At tick 0 the first line is 2000 ticks away, 2.08 s, shown as 3. After "Uno" the six-second hold
// ends at 7760; one tick later 12239 ticks remain, 12.7 s, shown as 13. With more than three
// seconds left the coming line stays on the bottom row.
TEST_F(LyricsView, WordAndRollModesCountDownBeforeTheFirstLineAndAfterLongGaps)
{
    const TLyricEvents E = {{2000, "/Uno"}, {20000, "/Due"}, {21000, "/Tre"}};
    const TSrtLines L = {{2000, 2000, "Uno"}, {20000, 20000, "Due"}, {21000, 21000, "Tre"}};
    for (int32_t Mode : {0, 2}) {
        TVistaTesti V = A(E, L, 0, Mode);
        EXPECT_EQ(V.Tipo, TTipo::Countdown);
        EXPECT_EQ(V.Text, "Prossima riga tra 3 s\nUno\nDue");
        EXPECT_EQ(A(E, L, 2000 + 6 * Tps, Mode).Tipo, TTipo::Karaoke);
        V = A(E, L, 2001 + 6 * Tps, Mode);
        EXPECT_EQ(V.Tipo, TTipo::Countdown);
        EXPECT_EQ(V.Text, "Prossima riga tra 13 s\n\nDue");
    }
    // Without a tempo the views go straight to the lines.
    AttesoVuoto(A(E, L, 0, 0, 0));
    AttesoKaraoke(A(E, L, 2000 + 10 * Tps, 0, 0), "Uno\nDue\nTre\n", 0, 3);
}

// Half a second is 480 ticks, so the roll happens at 2520. The next line then takes the middle row
// unlit until its own syllable comes at 3000. Its offset of 12 is the 11 letters of "Hello world"
// plus the line break.
TEST_F(LyricsView, RollModeMovesOnHalfASecondBeforeTheNextLine)
{
    // The last word of the line is lit until half a second before the next.
    AttesoKaraoke(A(Kar, KarLines, 3000 - Tps / 2 - 1, 2), "\nHello world\nSecond", 7, 5);
    AttesoKaraoke(A(Kar, KarLines, 3000 - Tps / 2, 2), "Hello world\nSecond\n", -1, 0);
    AttesoKaraoke(A(Kar, KarLines, 3000, 2), "Hello world\nSecond\n", 12, 6);
    // An earlier word of the line does not move on, however close.
    const TLyricEvents E = {{0, "/Uno "}, {2600, "due "}, {2900, "tre"}, {3000, "/Poi"}};
    // 2700 is already inside the last half second, but "due" is not the last word, so the line
    // stays.
    AttesoKaraoke(A(E, {}, 2700, 2), "\nUno due tre\nPoi", 5, 3);
    const TLyricEvents F = {{0, "/Ciao "}, {100, "mon"}, {200, "do"}, {3000, "/Poi"}};
    AttesoKaraoke(A(F, {}, 100, 2), "\nCiao mondo\nPoi", 6, 5);
}

// The line feed is an event of its own at 1000, with no text to sing. At 1050 it is the latest
// event, yet "bella" stays lit; the view changes only with "Sei" at 1100.
TEST_F(LyricsView, MLiveLineFeedWaitsForTheFirstSyllableOfTheNewLine)
{
    const TLyricEvents E = {{0, "Ciao "}, {100, "bel"}, {200, "la"}, {1000, "\n"}, {1100, "Sei "}, {1200, "tu"}};
    const TSrtLines L = {{0, 200, "Ciao bella"}, {1100, 1200, "Sei tu"}};
    AttesoKaraoke(A(E, L, 150, 0), "Ciao bella\nSei tu\n\n", 5, 5);
    AttesoKaraoke(A(E, L, 1050, 0), "Ciao bella\nSei tu\n\n", 5, 5);
    AttesoKaraoke(A(E, L, 1100, 0), "Sei tu\n\n\n", 0, 3);
    AttesoKaraoke(A(E, L, 1100, 2), "Ciao bella\nSei tu\n", 11, 3);
}

// The mark sits at the end of the last syllable instead of the start of the next one. "you" must
// stay on its line and light without the mark, and "Next" must open a new line. A carriage return
// with a line feed counts as one line end, and a space after the mark changes nothing.
TEST_F(LyricsView, TrailingLineMarkEndsTheLineThere)
{
    for (const char* Fine : {"you\r", "you/", "you\r\n", "you\\ "}) {
        SCOPED_TRACE(Fine);
        const TLyricEvents E = {{0, "Hello "}, {100, Fine}, {1000, "Next "}, {1100, "day"}};
        const TSrtLines L = {{0, 100, "Hello you"}, {1000, 1100, "Next day"}};
        AttesoKaraoke(A(E, L, 100, 0), "Hello you\nNext day\n\n", 6, 3);
        AttesoKaraoke(A(E, L, 1000, 0), "Next day\n\n\n", 0, 4);
        AttesoKaraoke(A(E, L, 1100, 2), "Hello you\nNext day\n", 15, 3);
    }
    // A mark inside a text still starts over after it.
    const TLyricEvents E = {{0, "ab/cd"}, {100, "ef"}};
    // What stands before the inner mark is dropped from the line, so "cd" and "ef" join into the
    // one word "cdef".
    AttesoKaraoke(A(E, {}, 0, 0), "cdef\n\n\n", 0, 4);
}

// Rate 0 switches off the countdown and the early showing of the first line, so only the filtering
// of "@" events is under test. An event holding nothing but a line mark is not singable either.
TEST_F(LyricsView, KarInformationEventsAreNotSung)
{
    const TLyricEvents E = {{0, "@KMIDI KARAOKE FILE"}, {0, "@TTitolo"}, {2000, "Can"}, {2100, "to"}};
    AttesoVuoto(A(E, {}, 500, 0, 0));
    AttesoKaraoke(A(E, {}, 2000, 0, 0), "Canto\n\n\n", 0, 5);
    AttesoKaraoke(A(E, {}, 2100, 2, 0), "\nCanto\n", 1, 5);
    // Only information events: nothing to sing.
    AttesoVuoto(A({{0, "@KMIDI KARAOKE FILE"}, {10, "/"}}, {}, 100, 0, 0));
}

// The caller keeps the index between calls, so it must also move backwards. At 5000 it is on the
// last event, 4; at 1250 it returns to "lo ", 1; at 0, before the first event, it is -1.
TEST_F(LyricsView, IndexFollowsThePositionBackAfterASeek)
{
    int32_t Index = -1;
    DecidiVistaTesti(Kar, KarLines, Index, 5000, Tps, 0, true);
    EXPECT_EQ(Index, 4);
    TVistaTesti V = DecidiVistaTesti(Kar, KarLines, Index, 1250, Tps, 0, true);
    EXPECT_EQ(Index, 1);
    AttesoKaraoke(V, "Hello world\nSecond\n\n", 0, 5);
    DecidiVistaTesti(Kar, KarLines, Index, 0, Tps, 0, true);
    EXPECT_EQ(Index, -1);
    // A stale index past the list is brought back into it.
    Index = 99;
    DecidiVistaTesti(Kar, KarLines, Index, 1400, Tps, 0, true);
    EXPECT_EQ(Index, 2);
}

} // namespace
