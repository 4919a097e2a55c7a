// The karaoke text control: the free, roll and four-line looks laid out with
// fixed text measures, line breaks of every kind, UTF-8 ranges, and the
// control's repaint and animation rules.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/kiv_player_karaoke.h"
#include "tests/app/kiv_test_qt.h"

namespace kiv {

// Checks text splitting, UTF-8 range conversion and piece placement as plain functions, then
// repaint and animation behaviour on a live widget. A layout test fills a TStatoKaraoke through
// Stato, runs it through Layout with fixed measures and compares the resulting pieces, so
// coordinates are exact whatever fonts are installed. The widget tests replace the clock with the
// fixture's Ora, so time moves when the test says so, and they compare counts of repaint requests
// before and after a call. PrintTo has to stay in namespace kiv, outside the unnamed one, because
// gtest finds it by argument-dependent lookup on the piece type.
inline void PrintTo(const TVoceKaraoke& V, std::ostream* O) {
    *O << "{\"" << V.Testo << "\" x=" << V.X << " top=" << V.Top << " pt=" << V.Punti
       << " colour=" << static_cast<int>(V.Colore) << "}";
}

namespace {

using C = TColoreKaraoke;

// Every character is as wide as the point size; "Ag" is as high as it.
class TMetricheFisse : public TMetricheKaraoke {
public:
    // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), which gives the
    // number of code points. "\xC3\xA0" is two bytes but one character, so at 12 points it
    // measures 12 pixels, not 24.
    int Larghezza(const std::string& Testo, int Punti) const override {
        const auto N = std::count_if(Testo.begin(), Testo.end(),
                                     [](char Ch) { return (static_cast<unsigned char>(Ch) & 0xC0) != 0x80; });
        return static_cast<int>(N) * Punti;
    }
    // With the height equal to the point size, the row steps expected below can be worked out by
    // hand: 20 points plus 8 gives 28.
    int AltezzaAg(int Punti) const override { return Punti; }
};

// HighlightStart -1 means no highlight. Fields not set here keep their defaults, and with them the
// free layout is used; a test wanting the roll or four-line look sets that flag on the returned
// copy.
TStatoKaraoke Stato(const std::string& Testo, int W, int H, int Punti) {
    TStatoKaraoke S;
    S.Text = Testo;
    S.HighlightStart = -1;
    S.ClientWidth = W;
    S.ClientHeight = H;
    S.FontSize = Punti;
    return S;
}

// The measures object is a temporary that dies at the end of this statement, so the returned
// pieces must hold values of their own and no reference to it.
std::vector<TVoceKaraoke> Layout(const TStatoKaraoke& S) { return LayoutKaraoke(S, TMetricheFisse()); }

// Gives the first piece with exactly this text, or nullptr. The pointer aims into V: when V is a
// temporary such as Layout(S), it is valid just until the end of the full expression, which is why
// callers read the field at once instead of storing the pointer.
const TVoceKaraoke* Cerca(const std::vector<TVoceKaraoke>& V, const std::string& Testo) {
    for (const auto& X : V)
        if (X.Testo == Testo) return &X;
    return nullptr;
}

TEST(KaraokeLines, EveryKindOfLineBreakSplitsAndTheRestIsDropped) {
    struct Caso {
        const char* Testo;
        std::vector<std::string> Righe;
        std::vector<int> Inizi;
    };
    // The result has exactly the requested three entries: missing lines are empty and start at the
    // text's length, so "a\nb" gives a third start of 3. Starts are byte offsets that count the
    // break itself: in "a\r\nb\r\nc" the b is at 3, while a lone \r counts as a whole break and
    // "\r\r" therefore encloses an empty line.
    const Caso Casi[] = {
        {"a\nb\nc", {"a", "b", "c"}, {0, 2, 4}},
        {"a\r\nb\r\nc", {"a", "b", "c"}, {0, 3, 6}},
        {"a\rb\rc", {"a", "b", "c"}, {0, 2, 4}},
        {"a\r\rb", {"a", "", "b"}, {0, 2, 3}},
        {"a\nb", {"a", "b", ""}, {0, 2, 3}},
        {"a\nb\nc\nd\ne", {"a", "b", "c"}, {0, 2, 4}},
        {"", {"", "", ""}, {0, 0, 0}},
        {"a\n", {"a", "", ""}, {0, 2, 2}},
    };
    for (const Caso& K : Casi) {
        std::vector<int> Inizi;
        EXPECT_EQ(SplitLines(K.Testo, 3, &Inizi), K.Righe) << K.Testo;
        EXPECT_EQ(Inizi, K.Inizi) << K.Testo;
    }
}

TEST(KaraokeUtf8, BytePositionsMapToQStringIndexes) {
    // The literal is cut before b because b is a hexadecimal digit: written without the cut, it
    // would be read as part of the \x80 escape.
    const std::string T = "a\xC3\xA8\xF0\x9F\x98\x80" "b";  // a, è (2 bytes), emoji (4 bytes, 2 units), b
    // A byte inside a character maps to that character's first unit: byte 5 lies in the emoji
    // (bytes 3 to 6) and gives 2. After the emoji the index jumps by two, so b at byte 7 is unit
    // 4. Positions outside the text are clamped to 0 or to its length of 5 units.
    const std::pair<int, int> Casi[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {7, 4}, {8, 5}, {100, 5}, {-3, 0}};
    for (auto [Byte, Indice] : Casi) EXPECT_EQ(IndiceUtf16DaByte(T, Byte), Indice) << Byte;

    // Four bytes become two units because the emoji needs a surrogate pair in UTF-16.
    const TIntervalloUtf16 Emoji = IntervalloUtf16DaByte(T, 3, 4);
    EXPECT_EQ(Emoji.Inizio, 2);
    EXPECT_EQ(Emoji.Lunghezza, 2);
    // A range ending inside a character takes the whole character.
    const TIntervalloUtf16 Mezzo = IntervalloUtf16DaByte(T, 1, 1);
    EXPECT_EQ(Mezzo.Inizio, 1);
    EXPECT_EQ(Mezzo.Lunghezza, 1);
    // Rounding out to whole characters must not apply to an empty range, or a highlight of no
    // length would colour a letter.
    EXPECT_EQ(IntervalloUtf16DaByte(T, 1, 0).Lunghezza, 0);
}

TEST(KaraokeFreeLayout, EmptyOrBlankTextDrawsNothing) {
    EXPECT_TRUE(Layout(Stato("", 400, 200, 20)).empty());
    EXPECT_TRUE(Layout(Stato(" \t \n ", 400, 200, 20)).empty());
}

TEST(KaraokeFreeLayout, OneLineIsCentredAndHighlightedWordsAreGold) {
    // The line is 100 wide, so it starts at (400 - 100) / 2 = 150 and the second word at 150 + 40
    // + 20 = 210. Vertically the whole step of 28 is centred, not the bare 20 points: (200 - 28) /
    // 2 = 86.
    TStatoKaraoke S = Stato("ab cd", 400, 200, 20);
    // Line width 40 + 20 + 40; step 20 + 8.
    EXPECT_EQ(Layout(S), (std::vector<TVoceKaraoke>{{"ab", 150, 86, 20, C::Carattere},
                                                    {"cd", 210, 86, 20, C::Carattere}}));
    S.HighlightStart = 3;
    S.HighlightLength = 2;
    EXPECT_EQ(Cerca(Layout(S), "cd")->Colore, C::Oro);
    EXPECT_EQ(Cerca(Layout(S), "ab")->Colore, C::Carattere);
    // A range over the blank touches both words; one that ends on the blank
    // only the first.
    S.HighlightStart = 1;
    // Start and length are bytes and the end is exclusive: 1 with length 2 covers the b and the
    // blank, stopping just before byte 3, where "cd" begins.
    S.HighlightLength = 2;
    EXPECT_EQ(Cerca(Layout(S), "cd")->Colore, C::Carattere);
    // One more byte reaches the c. In the free layout a word is coloured as a whole, even when the
    // range covers one letter of it.
    S.HighlightLength = 3;
    EXPECT_EQ(Cerca(Layout(S), "ab")->Colore, C::Oro);
    EXPECT_EQ(Cerca(Layout(S), "cd")->Colore, C::Oro);
    // No length, no highlight.
    S.HighlightLength = 0;
    for (const auto& V : Layout(S)) EXPECT_EQ(V.Colore, C::Carattere);
}

TEST(KaraokeFreeLayout, FourOrMoreLinesStartAtSeventyEightPercent) {
    struct Caso {
        const char* Testo;
        int Punti;
        int Righe;
    };
    // 78 % of 20 is 15.6, rounded to 16. The same four lines are given with each break style,
    // since a CR LF counted as two breaks would change the number of rows.
    const Caso Casi[] = {
        {"a\nb\nc", 20, 3},
        {"a\nb\nc\nd", 16, 4},
        {"a\r\nb\r\nc\r\nd", 16, 4},
        {"a\rb\rc\rd", 16, 4},
    };
    for (const Caso& K : Casi) {
        const auto V = Layout(Stato(K.Testo, 400, 400, 20));
        ASSERT_EQ(V.size(), static_cast<size_t>(K.Righe)) << K.Testo;
        EXPECT_EQ(V[0].Punti, K.Punti) << K.Testo;
        // Each source line on its own row.
        EXPECT_EQ(V.back().Top - V.front().Top, (K.Righe - 1) * (K.Punti + 8)) << K.Testo;
    }
}

TEST(KaraokeFreeLayout, ShrinksUntilEveryLineFitsThenWrapsEvenlyAtEightPoints) {
    // 8 points: words 16 wide, blank 8; usable width 76 would take three
    // words on the first line, the even wrap takes two and two.
    const auto V = Layout(Stato("aa bb cc dd", 124, 1000, 20));
    // The 124 pixels lose 48 to the margins and leave 76. All eleven characters need 88 even at 8
    // points, so the text has to wrap. Each row is 16 + 8 + 16 = 40 wide and starts at (124 - 40)
    // / 2 = 42; two rows of 16 begin at (1000 - 32) / 2 = 484.
    EXPECT_EQ(V, (std::vector<TVoceKaraoke>{{"aa", 42, 484, 8, C::Carattere},
                                            {"bb", 66, 484, 8, C::Carattere},
                                            {"cc", 42, 500, 8, C::Carattere},
                                            {"dd", 66, 500, 8, C::Carattere}}));
    // Eleven characters at 20 points fill a usable width of 220 exactly:
    // one line, no shrinking.
    const auto Largo = Layout(Stato("aa bb cc dd", 268, 1000, 20));
    ASSERT_EQ(Largo.size(), 4u);
    EXPECT_EQ(Largo[0].Punti, 20);
    EXPECT_EQ(Largo[3].Top, Largo[0].Top);
}

TEST(KaraokeFreeLayout, ALoneWordTooWideShrinksAndAtEightPointsOverflowsCentred) {
    // Ten characters in a usable width of 200: 20 points.
    EXPECT_EQ(Layout(Stato("aaaaaaaaaa", 248, 200, 30))[0].Punti, 20);
    const auto V = Layout(Stato("aa wwwwwwwwwwwwwwwwww", 124, 1000, 20));
    ASSERT_EQ(V.size(), 2u);
    EXPECT_EQ(V[1].Punti, 8);
    // Eighteen characters at 8 points are 144 wide, so X is -10: the word sticks out by the same
    // amount on both sides instead of being cut or pushed to the right.
    EXPECT_EQ(V[1].X, (124 - 144) / 2);
    EXPECT_GT(V[1].Top, V[0].Top);
}

TEST(KaraokeFreeLayout, NarrowControlsUseTheirWholeWidth) {
    // At 8 points "aa bb cc" is 64 wide: it fits the whole 80 pixels, while
    // 88 pixels leave 40 usable and wrap it.
    const auto Stretto = Layout(Stato("aa bb cc", 80, 1000, 8));
    // Taking 48 pixels of margin from 80 would leave 32 and force a wrap. The text starts at 8
    // points, so shrinking plays no part and the rows show just which width was used.
    EXPECT_EQ(Stretto[0].Top, Stretto[2].Top);
    const auto Medio = Layout(Stato("aa bb cc", 88, 1000, 8));
    EXPECT_LT(Medio[0].Top, Medio[2].Top);
}

TEST(KaraokeFreeLayout, FitTextSetsTheSizeDownToSeventyPercent) {
    // "ab" itself would fit at 20 points, so any smaller size can come from FitText alone. That
    // text affects the size but is not drawn.
    TStatoKaraoke S = Stato("ab", 200, 200, 20);
    S.FitText = "abcdefghij";  // 10 characters in 152 pixels: 15 points
    EXPECT_EQ(Layout(S)[0].Punti, 15);
    S.FitText = std::string(100, 'x');  // never fits: stops at 14 = 70 % of 20
    EXPECT_EQ(Layout(S)[0].Punti, 14);
}

TEST(KaraokeFreeLayout, TextTallerThanTheControlAtEightPointsIsCentredAndClipped) {
    const auto V = Layout(Stato("1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 400, 50, 20));
    ASSERT_EQ(V.size(), 10u);
    EXPECT_EQ(V[0].Punti, 8);
    // The start is negative here, (50 - 160) / 2 = -55. All ten rows are still returned; the
    // layout does not drop those that fall outside the control.
    EXPECT_EQ(V[0].Top, (50 - 10 * 16) / 2);
}

TEST(KaraokeRollLayout, ThreeLinesWithTheCurrentOneLargerAndGold) {
    // The middle one of the three lines is the current one. Its step of 22 is centred at (300 -
    // 22) / 2 = 139; the line before starts 20 higher at 119 and the line after 22 lower at 161.
    // It comes last in the result, and pieces are drawn in order.
    TStatoKaraoke S = Stato("ab\ncd\nef", 400, 300, 10);
    S.Roll = true;
    // Current line 12 points, step 22; previous step 20.
    EXPECT_EQ(Layout(S), (std::vector<TVoceKaraoke>{{"ab", 190, 119, 10, C::Grigio},
                                                    {"ef", 190, 161, 10, C::Grigio},
                                                    {"cd", 188, 139, 12, C::Oro}}));
    S.Dimmed = true;
    EXPECT_EQ(Cerca(Layout(S), "cd")->Colore, C::Grigio);

    S.Text = "a\nb\nc\nd\ne";
    std::vector<std::string> Testi;
    for (const auto& V : Layout(S)) Testi.push_back(V.Testo);
    EXPECT_EQ(Testi, (std::vector<std::string>{"a", "c", "b"}));

    // An empty current line yields no piece at all, so the two neighbours remain.
    S.Text = "a\n\nc";
    EXPECT_EQ(Layout(S).size(), 2u);
}

TEST(KaraokeRollLayout, OrangePartOnlyInsideTheCurrentLineAndCutAtItsEnd) {
    struct Caso {
        const char* Testo;
        int Inizio;
        int Lunghezza;
        const char* Arancio;  // null: none
        int X;
    };
    // In "ab\ncd\nef" the current line holds bytes 3 and 4 and ends at 5. Start 4 with length 5 is
    // therefore cut to "d", placed one 12-point character after 188, at 200. What counts is where
    // the range starts: 1 with length 4 does overlap the line but begins before it, so nothing
    // turns orange.
    const Caso Casi[] = {
        {"ab\ncd\nef", 4, 5, "d", 200},      // cut at the end of the line
        {"ab\ncd\nef", 3, 1, "c", 188},
        {"ab\r\ncd\r\nef", 5, 1, "d", 200},  // CR LF before the line
        {"ab\ncd\nef", 1, 4, nullptr, 0},     // starts in the previous line
        {"ab\ncd\nef", 5, 2, nullptr, 0},     // starts at the end of the line
        {"ab\ncd\nef", 3, 0, nullptr, 0},
        {"ab\n\xC3\xA0" "b\nef", 4, 1, "\xC3\xA0", 188},  // inside a character: the whole one
    };
    for (const Caso& K : Casi) {
        // Run with both looks, because dimming turns the line itself grey but must leave the
        // orange part in place.
        for (bool Dimmed : {false, true}) {
            TStatoKaraoke S = Stato(K.Testo, 400, 300, 10);
            S.Roll = true;
            S.Dimmed = Dimmed;
            S.HighlightStart = K.Inizio;
            S.HighlightLength = K.Lunghezza;
            const auto V = Layout(S);
            const auto It = std::find_if(V.begin(), V.end(), [](const TVoceKaraoke& X) { return X.Colore == C::Arancio; });
            if (!K.Arancio) {
                EXPECT_EQ(It, V.end()) << K.Testo << " " << K.Inizio;
                continue;
            }
            ASSERT_NE(It, V.end()) << K.Testo << " " << K.Inizio;
            EXPECT_EQ(It->Testo, K.Arancio);
            EXPECT_EQ(It->X, K.X);
            EXPECT_EQ(It->Top, 139);
            EXPECT_EQ(It - V.begin(), static_cast<long>(V.size()) - 1) << "drawn over the line";
        }
    }
}

TEST(KaraokeRollLayout, AnimationGlidesUpFromOneStepBelow) {
    TStatoKaraoke S = Stato("ab\ncd\nef", 400, 300, 10);
    S.Roll = true;
    S.Animating = true;
    // Halfway through the 250 ms, 6 of the 22 pixels are left where an even movement would leave
    // 11, so the glide slows down towards its end. Times past the end stay at the resting place.
    const std::pair<uint64_t, int> Casi[] = {{0, 139 + 22}, {125, 139 + 6}, {250, 139}, {1000, 139}};
    for (auto [Ms, Top] : Casi) {
        S.AnimTrascorsoMs = Ms;
        EXPECT_EQ(Cerca(Layout(S), "cd")->Top, Top) << Ms;
        // The neighbours move with the current line: the distance of 20 holds at every moment
        // tested.
        EXPECT_EQ(Cerca(Layout(S), "ab")->Top, Top - 20) << Ms;
    }
}

TEST(KaraokeFourLines, FourLinesFirstGoldSkippingEmptyOnes) {
    // Four steps of 32 and three gaps of 8 make 152, so the first line starts at (400 - 152) / 2 =
    // 124 and the others follow 40 apart. The fifth line is dropped.
    TStatoKaraoke S = Stato("a\nb\nc\nd\ne", 400, 400, 20);
    S.FourLines = true;
    // 20 x 0.85 x 1.3 -> 22 points; step 32, gap 8.
    EXPECT_EQ(Layout(S), (std::vector<TVoceKaraoke>{{"a", 189, 124, 22, C::Oro},
                                                    {"b", 189, 164, 22, C::Grigio},
                                                    {"c", 189, 204, 22, C::Grigio},
                                                    {"d", 189, 244, 22, C::Grigio}}));
    S.Text = "a\n\nc\r\nd";
    const auto V = Layout(S);
    ASSERT_EQ(V.size(), 3u);
    EXPECT_EQ(V[2].Testo, "d");
    // An empty line draws nothing but keeps its place: d is still at 124 + 3 x 40 = 244, so the
    // lines do not jump when one of them is empty.
    EXPECT_EQ(V[2].Top, 244);
}

TEST(KaraokeFourLines, ShrinksToTheHeightAndToTheFitText) {
    TStatoKaraoke S = Stato("a\nb\nc\nd", 400, 100, 20);
    S.FourLines = true;
    // 4 x 21 + 3 x 5 = 99 fits 100; 4 x 22 + 3 x 5 does not.
    EXPECT_EQ(Layout(S)[0].Punti, 11);
    // The full height comes back so that the fit text is the one remaining limit. Its floor is
    // taken from the enlarged 22 points, not from the font's 20, which would give 14.
    S.ClientHeight = 400;
    S.FitText = std::string(100, 'x');
    EXPECT_EQ(Layout(S)[0].Punti, 15);  // 70 % of 22
}

// The application object exists before the fixture's control.
struct TConApp {
    TConApp() { test::AssicuraApp(); }
};

// Base classes are constructed before members, so the application is there when K, a widget, is
// built. Doing this in SetUp would be too late, since K is created together with the fixture.
class KaraokeControl : public ::testing::Test, private TConApp {
protected:
    void SetUp() override {
        K.resize(400, 200);
        // The lambda reads Ora at each call, so adding to Ora in a test moves the control's time
        // without waiting.
        K.ImpostaOrologio([this] { return Ora; });
    }
    TKaraokeDisplay K;
    uint64_t Ora = 1000;
};

TEST_F(KaraokeControl, IdenticalTextRepaintsOnceAndKeepsTheDimmedLook) {
    K.SetKaraokeText("ab\ncd", 3, 2, true);
    EXPECT_EQ(K.RichiesteRidisegno(), 1);
    K.SetDimmed(true);
    K.SetKaraokeText("ab\ncd", 3, 2, true);
    EXPECT_EQ(K.RichiesteRidisegno(), 2);
    EXPECT_TRUE(K.IsDimmed());
    K.SetDimmed(true);
    EXPECT_EQ(K.RichiesteRidisegno(), 2);
    // Any accepted change clears it.
    K.SetKaraokeText("ab\ncd", 4, 1, true);
    EXPECT_FALSE(K.IsDimmed());
    EXPECT_EQ(K.GetHighlightStart(), 4);
    EXPECT_EQ(K.GetHighlightLength(), 1);
    K.SetFitText("abc");
    K.SetFitText("abc");
    // Four requests in all: the first text, the dimming, the changed highlight and the first
    // SetFitText. The repeated calls added none.
    EXPECT_EQ(K.RichiesteRidisegno(), 4);
}

TEST_F(KaraokeControl, OnlyMovingOnByOneLineStartsTheAnimation) {
    struct Caso {
        const char* Prima;
        bool RollPrima;
        const char* Dopo;
        bool Anima;
    };
    // In the rows that animate, the old current line has become the first line of the new text.
    // Lines are compared without their breaks, so the CR LF text moves on to the LF one just the
    // same.
    const Caso Casi[] = {
        {"a\nb\nc", true, "b\nc\nd", true},
        {"a\r\nb\r\nc", true, "b\nc\nd", true},
        {"a\nb\nc", true, "x\ny\nz", false},
        {"a\nb\nc", true, "q\nb\nc", false},  // same current line
        {"a\nb\n", true, "b\n\nx", false},    // new current line empty
        {"a\nb\nc", false, "b\nc\nd", false}, // was not rolling
    };
    for (const Caso& C : Casi) {
        // A fresh control for each row: the first call sets the starting point, and no animation
        // from an earlier row can leak into the result.
        TKaraokeDisplay D;
        D.SetKaraokeText(C.Prima, -1, 0, C.RollPrima);
        D.SetKaraokeText(C.Dopo, -1, 0, true);
        EXPECT_EQ(D.IsAnimating(), C.Anima) << C.Prima << " -> " << C.Dopo;
        EXPECT_EQ(D.IsAnimTimerActive(), C.Anima) << C.Prima << " -> " << C.Dopo;
    }
    TKaraokeDisplay D;
    D.SetAnimation(false);
    D.SetKaraokeText("a\nb\nc", -1, 0, true);
    D.SetKaraokeText("b\nc\nd", -1, 0, true);
    EXPECT_FALSE(D.IsAnimating());
}

TEST_F(KaraokeControl, AnimationEndsAfterAQuarterSecondOrWhenSwitchedOff) {
    K.SetKaraokeText("a\nb\nc", -1, 0, true);
    K.SetKaraokeText("b\nc\nd", -1, 0, true);
    ASSERT_TRUE(K.IsAnimating());
    const int Prima = K.RichiesteRidisegno();
    Ora += 249;
    // The tick is called by hand, so neither a running event loop nor real time is needed. 249 ms
    // is the last moment still animating, 250 the first one finished.
    K.AnimTick();
    EXPECT_TRUE(K.IsAnimating());
    Ora += 1;
    K.AnimTick();
    EXPECT_FALSE(K.IsAnimating());
    EXPECT_FALSE(K.IsAnimTimerActive());
    // The finishing tick asks for a repaint too; without it the text would stay drawn slightly
    // below its resting place.
    EXPECT_EQ(K.RichiesteRidisegno(), Prima + 2);

    K.SetKaraokeText("c\nd\ne", -1, 0, true);
    ASSERT_TRUE(K.IsAnimating());
    const int Dopo = K.RichiesteRidisegno();
    K.SetAnimation(false);
    EXPECT_FALSE(K.IsAnimating());
    EXPECT_FALSE(K.IsAnimTimerActive());
    EXPECT_EQ(K.RichiesteRidisegno(), Dopo);
}

TEST_F(KaraokeControl, FourLinesDropTheHighlightAndAnyTextCallLeavesThem) {
    K.SetKaraokeText("a\nb\nc", -1, 0, true);
    // Sets up a rolling, animating and highlighted control first, so that SetFourLines has all
    // three to clear.
    K.SetKaraokeText("b\nc\nd", 2, 1, true);
    K.SetFourLines("b\nc\nd");
    EXPECT_TRUE(K.IsFourLines());
    EXPECT_FALSE(K.IsRoll());
    EXPECT_FALSE(K.IsAnimating());
    EXPECT_EQ(K.GetHighlightStart(), -1);
    EXPECT_EQ(K.GetHighlightLength(), 0);
    const int N = K.RichiesteRidisegno();
    K.SetFourLines("b\nc\nd");
    EXPECT_EQ(K.RichiesteRidisegno(), N);
    // The same arguments as the last text call still leave the four lines.
    K.SetKaraokeText("b\nc\nd", -1, 0, false);
    // SetFourLines left this same text with no highlight and no roll, so a check for unchanged
    // arguments that ignored the four-line mode would skip this call and keep the old look.
    EXPECT_FALSE(K.IsFourLines());
    EXPECT_EQ(K.RichiesteRidisegno(), N + 1);
}

TEST_F(KaraokeControl, PaintsTheBackgroundAndTheHighlightedWordInGold) {
    // Explicit palette colours make the expected pixels independent of the desktop theme.
    QPalette P = K.palette();
    P.setColor(QPalette::Window, QColor(0x10, 0x15, 0x2C));
    P.setColor(QPalette::WindowText, QColor(0xF5, 0xF4, 0xE5));
    K.setPalette(P);
    QFont F = K.font();
    // Large letters have strokes wide enough to contain pixels of pure gold; on thin strokes
    // smoothing could blend all of them with the background.
    F.setPointSize(30);
    K.setFont(F);
    K.SetKaraokeText("ab cd", 0, 2, false);
    const QImage Img = K.grab().toImage();
    EXPECT_GE(K.Disegni(), 1);
    EXPECT_EQ(Img.pixelColor(0, 0), QColor(0x10, 0x15, 0x2C));
    bool Oro = false;
    for (int Y = 0; Y < Img.height() && !Oro; ++Y)
        for (int X = 0; X < Img.width() && !Oro; ++X) Oro = Img.pixelColor(X, Y) == QColor(0xFF, 0xD8, 0x00);
    EXPECT_TRUE(Oro);
}

} // namespace
} // namespace kiv
