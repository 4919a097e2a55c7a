/*
 * Works on a song's timed text events in place, then turns them into phrase lines. BuildLyricLines
 * judges the shape of the whole list and hands a syllable stream to MarkPauseLines, whole phrases
 * to SplitPhrasesIntoWords, and leaves the rest alone; SplitLongLines then adds cuts, and
 * BuildSrtLines reads the finished marks. The stages share no state except the event texts: a
 * slash in front or a line break ends a line, a blank at the edge of a text separates words, and
 * texts starting with "@" are passed over. Events are expected in ascending tick order, and a
 * division is the number of ticks in one beat.
 */
#include "app/kiv_player_lyriclines.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "model/kiv_player_comune.h"
#include "platform/kiv_player_codifica.h"
#include "platform/kiv_player_testo.h"

namespace kiv {

namespace {

// Line breaks are left out on purpose of this test: here they end a line, not a word.
bool IsBlank(char C) { return C == ' ' || C == '\t'; }
bool IsLineMark(char C) { return C == '/' || C == '\\' || C == '\r' || C == '\n'; }
bool IsSlash(char C) { return C == '/' || C == '\\'; }

bool StartsBlank(const std::string& S) { return !S.empty() && IsBlank(S.front()); }
bool EndsBlank(const std::string& S) { return !S.empty() && IsBlank(S.back()); }

// Removes tab, LF, CR and space at both ends.
std::string_view TrimWS(std::string_view S)
{
    auto Ws = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
    while (!S.empty() && Ws(S.front())) S.remove_prefix(1);
    while (!S.empty() && Ws(S.back())) S.remove_suffix(1);
    return S;
}

// Removes every byte of 0x20 and below at both ends.
std::string_view Trim(std::string_view S)
{
    // The cast matters where char is signed: bytes of 0x80 and above would be negative there, pass
    // the comparison and be trimmed, cutting accented letters off the ends.
    auto Ctl = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
    while (!S.empty() && Ctl(S.front())) S.remove_prefix(1);
    while (!S.empty() && Ctl(S.back())) S.remove_suffix(1);
    return S;
}

// Brings a 64-bit time back into the event's 32-bit tick; negative times become 0 and times past
// the range stop at its maximum.
int32_t ATick(int64_t T)
{
    return static_cast<int32_t>(std::clamp<int64_t>(T, 0, std::numeric_limits<int32_t>::max()));
}

// One phrase while it is split into words. Times are kept wide because the
// end of the last phrase is computed past its start.
struct TLineInfo {
    int32_t EventIndex = 0;
    int64_t StartTick = 0;
    // Tick of the next event of whatever kind, or six beats past the start when the phrase is the
    // last event.
    int64_t EndTick = 0;
    // Sum over Words; 0 when no word holds a vowel, a digit or a byte of 0x80 and above, so it
    // must be tested before dividing by it.
    int32_t Syllables = 0;
    std::vector<std::string> Words;
};

std::vector<std::string> SplitWords(std::string_view T)
{
    std::vector<std::string> Words;
    size_t I = 0;
    while (I < T.size()) {
        while (I < T.size() && IsBlank(T[I])) ++I;
        const size_t Start = I;
        while (I < T.size() && !IsBlank(T[I])) ++I;
        if (I > Start) Words.emplace_back(T.substr(Start, I - Start));
    }
    return Words;
}

// True when there are between 0.6 and 1.6 notes per syllable, reckoned in tenths to stay in
// integers. For 10 syllables, 60 <= 10 * Notes <= 160 accepts 6 to 16 notes. Zero notes fit zero
// syllables, so both callers rule out phrases without syllables first; with syllables present, a
// fit implies at least one note.
bool NotesFitSyllables(int32_t Notes, int32_t Syllables)
{
    const int64_t C10 = 10LL * Notes;
    return 6LL * Syllables <= C10 && C10 <= 16LL * Syllables;
}

// The melody channel: the one whose notes fit the syllables of the most
// phrases; -1 when none fits, or when it fits too few of the longer phrases.
int ChooseMelodyChannel(const std::vector<TLineInfo>& Phrases, const TNoteTicks& NoteTicks,
                        int32_t Division)
{
    int Melody = -1;
    int Best = 0;
    for (int Ch = 0; Ch < 16; ++Ch) {
        // Channel 9, counted from 0, is the General MIDI percussion channel. Channels of seven
        // notes or fewer are too sparse to be judged.
        if (Ch == 9 || NoteTicks[Ch].size() <= 7) continue;
        int Fits = 0;
        for (const TLineInfo& P : Phrases) {
            if (P.Syllables <= 0) continue;
            int32_t First = 0, Count = 0;
            FindNoteRange(NoteTicks[Ch], Division, P.StartTick, P.EndTick, First, Count);
            if (NotesFitSyllables(Count, P.Syllables)) ++Fits;
        }
        // The strict comparison gives a tie to the lowest channel.
        if (Fits > Best) {
            Best = Fits;
            Melody = Ch;
        }
    }
    const auto Longer = std::count_if(Phrases.begin(), Phrases.end(),
                                      [](const TLineInfo& P) { return P.Syllables > 2; });
    // The fits must reach half the number of phrases with more than two syllables. With 9 such
    // phrases, 5 fits pass (10 >= 9) and 4 do not (8 < 9).
    if (Melody >= 0 && 2LL * Best < Longer) Melody = -1;
    return Melody;
}

// Gives one time per word: the first at the phrase start, the others in non-decreasing order and,
// when the phrase has a positive length, before its end. Words follow the melody notes if their
// number fits, else they are spread by syllables, or by word index when there are none.
std::vector<int64_t> WordTimes(const TLineInfo& P, bool IsLastEvent, const TLyricTickArr* Melody,
                               int32_t Division)
{
    const int64_t S = P.StartTick, E = P.EndTick;
    const int64_t Y = P.Syllables;
    const size_t W = P.Words.size();
    const int64_t Div = Division;

    // The words fill 85% of the phrase and at most six beats, so a long rest before the next
    // phrase does not stretch them. At 480 ticks per beat a phrase of 960 ticks gives 816, and the
    // last event, taken as four beats, gives 1632.
    int64_t Span = IsLastEvent ? 4 * Div : E - S;
    Span = Span * 85 / 100;
    Span = std::max<int64_t>(std::min(Span, 6 * Div), 0);

    int32_t First = 0, C = 0;
    bool Follow = false;
    if (Melody && Y > 0) {
        FindNoteRange(*Melody, Division, S, E, First, C);
        Follow = NotesFitSyllables(C, P.Syllables);
    }

    std::vector<int64_t> T(W, S);
    int64_t Before = W > 0 ? CountSyllables(P.Words[0]) : 0;  // syllables before word I
    for (size_t I = 1; I < W; ++I) {
        int64_t Time;
        // Fewer notes than syllables: the word may fall between two notes. With 4 notes, 6
        // syllables and 2 syllables before the word, X is 1.33, so the time lies a third of the
        // way from note 1 to note 2, counted from 0.
        if (Follow && C < Y) {
            const double X = static_cast<double>(C) * static_cast<double>(Before) / static_cast<double>(Y);
            int64_t K = static_cast<int64_t>(X);
            // Words after the last sung syllable: place them one note step
            // past the last note instead of reading beyond the run.
            if (K >= C) K = C - 1;
            // When K was pulled back to the last note, F becomes 1 and the word lands on B, one
            // beat after that note or at the phrase end if that comes first.
            const double F = X - static_cast<double>(K);
            const int64_t A = (*Melody)[First + K];
            int64_t B = (K + 1 < C) ? (*Melody)[First + K + 1] : A + Div;
            B = std::max(std::min(B, E), A);
            Time = A + Arrotonda(static_cast<double>(B - A) * F);
        } else if (Follow) {
            // Enough notes for every syllable: the word takes a note's own time. With 9 notes, 6
            // syllables and 2 before the word, K is 3. Trailing words without syllables would give
            // K equal to C, hence the limit on the next line.
            int64_t K = Arrotonda(static_cast<double>(C) * static_cast<double>(Before) / static_cast<double>(Y));
            K = std::min<int64_t>(K, C - 1);
            Time = (*Melody)[First + K];
        } else if (Y > 0) {
            Time = S + Before * Span / Y;
        } else {
            Time = S + static_cast<int64_t>(I) * Span / static_cast<int64_t>(W);
        }
        // Order of the two corrections matters little for monotony: the previous time is already
        // below E when S < E, so pulling back to E - 1 cannot put this word before it.
        if (Time < T[I - 1]) Time = T[I - 1];
        if (S < E && Time >= E) Time = E - 1;
        T[I] = Time;
        // Added only after the word is timed, so that Before counts the syllables ahead of the
        // next word and not its own.
        Before += CountSyllables(P.Words[I]);
    }

    // Evenly spread words of a phrase without notes read better on half beats.
    const int64_t Q = Div / 2;
    if (!Follow && W > 2 && Q > 0) {
        for (size_t I = 1; I < W; ++I) {
            // Rounds to the nearest half beat counted from tick 0: with Q = 240, 500 becomes 480
            // and 610 becomes 720. The move is made only if the word stays strictly between its
            // neighbours and before E; otherwise it keeps its unrounded time.
            const int64_t V = (Q / 2 + T[I]) / Q * Q;
            if (V > T[I - 1] && V < E && (I == W - 1 || V < T[I + 1])) T[I] = V;
        }
    }
    return T;
}

// Works in two passes, because the melody channel can be chosen only when all phrases and their
// syllable counts are known. Blank and "@" events keep index -1 and pass to the output unchanged,
// in their places.
void SplitPhrasesIntoWords(TLyricEvents& Events, const TNoteTicks& NoteTicks, int32_t Division)
{
    const int64_t Div = Division;
    std::vector<TLineInfo> Phrases;
    std::vector<int> PhraseOfEvent(Events.size(), -1);
    for (size_t I = 0; I < Events.size(); ++I) {
        const std::string_view T = TrimWS(Events[I].Text);
        if (T.empty() || T.front() == '@') continue;
        TLineInfo P;
        P.EventIndex = static_cast<int32_t>(I);
        P.StartTick = Events[I].Tick;
        P.EndTick = (I + 1 < Events.size()) ? Events[I + 1].Tick : P.StartTick + 6 * Div;
        P.Words = SplitWords(T);
        for (const std::string& Word : P.Words) P.Syllables += CountSyllables(Word);
        PhraseOfEvent[I] = static_cast<int>(Phrases.size());
        Phrases.push_back(std::move(P));
    }

    const int Melody = ChooseMelodyChannel(Phrases, NoteTicks, Division);
    const TLyricTickArr* MelodyTicks = Melody >= 0 ? &NoteTicks[Melody] : nullptr;

    TLyricEvents Out;
    Out.reserve(Events.size() * 3);
    for (size_t I = 0; I < Events.size(); ++I) {
        if (PhraseOfEvent[I] < 0) {
            Out.push_back(std::move(Events[I]));
            continue;
        }
        const TLineInfo& P = Phrases[PhraseOfEvent[I]];
        const std::vector<int64_t> Times = WordTimes(P, I + 1 == Events.size(), MelodyTicks, Division);
        for (size_t K = 0; K < P.Words.size(); ++K) {
            TLyricEvent E;
            E.Tick = ATick(Times[K]);
            // The slash opens a line at each phrase, and the trailing space tells the later stages
            // where words end: "la notte" becomes "/la " and "notte ".
            E.Text = (K == 0 ? "/" : "") + P.Words[K] + " ";
            Out.push_back(std::move(E));
        }
    }
    Events = std::move(Out);
}

// One blank at the edge of any text is enough to say that the stream marks its word limits;
// without one, the callers take each event as a whole word.
bool SpaceMarked(const TLyricEvents& Events)
{
    return std::any_of(Events.begin(), Events.end(), [](const TLyricEvent& E) {
        return StartsBlank(E.Text) || EndsBlank(E.Text);
    });
}

} // namespace

int32_t DivisioneTesti(int32_t LyricDivision, int32_t EngineDivision, bool MediaMs)
{
    if (LyricDivision > 0) return LyricDivision;
    if (!MediaMs && EngineDivision > 0) return EngineDivision;
    return 480;
}

// Works byte by byte: "beautiful" has the runs "eau", "i" and "u" and gives 3, while a word of
// consonants alone gives 0.
int32_t CountSyllables(const std::string& Word)
{
    int32_t N = 0;
    bool InRun = false;
    for (const char Ch : Word) {
        const unsigned char U = static_cast<unsigned char>(Ch);
        const char L = MinuscolaAscii(Ch);
        const bool Vowel = U >= 0x80 || (U >= '0' && U <= '9') || L == 'a' || L == 'e' || L == 'i' ||
                           L == 'o' || L == 'u' || L == 'y';
        if (Vowel && !InRun) ++N;
        InRun = Vowel;
    }
    return N;
}

// Ticks must be ascending for the binary search. When no note qualifies, Count is 0 and First may
// equal the size of Ticks, so Ticks[First] may be read only with Count above 0.
void FindNoteRange(const TLyricTickArr& Ticks, int32_t Division, int64_t S, int64_t E,
                   int32_t& First, int32_t& Count)
{
    First = 0;
    Count = 0;
    if (Ticks.empty()) return;
    // Accepts a first note played slightly ahead of the text, up to 60 ticks at 480 per beat.
    const int64_t From = S - Division / 8;
    First = static_cast<int32_t>(
        std::lower_bound(Ticks.begin(), Ticks.end(), From,
                         [](int32_t T, int64_t V) { return T < V; }) - Ticks.begin());
    const size_t N = Ticks.size();
    size_t I = First;
    // A gap of more than two beats ends the phrase's run of notes.
    while (I < N && Ticks[I] < E &&
           (I == static_cast<size_t>(First) || int64_t(Ticks[I]) - Ticks[I - 1] <= 2LL * Division))
        ++I;
    Count = static_cast<int32_t>(I - First);
}

void BuildLyricLines(TLyricEvents& Events, const TNoteTicks& NoteTicks, int32_t Division)
{
    int64_t N = 0, M = 0;
    for (const TLyricEvent& E : Events) {
        const std::string_view T = TrimWS(E.Text);
        // Skipped before the line break test, so a break inside an "@" text does not make the
        // lyrics count as marked.
        if (!T.empty() && T.front() == '@') continue;
        // Already marked. A line break stored as an event of its own ("\n",
        // "\r\n") is trimmed away with the blanks, so look at the raw text.
        if (E.Text.find_first_of("\r\n") != std::string::npos) return;
        if (T.empty()) continue;
        if (std::any_of(T.begin(), T.end(), IsLineMark)) return;
        ++N;
        if (T.find(' ') != std::string_view::npos) ++M;
    }
    // N counts the texts and M those with a space inside. Of 20 texts, up to 4 with spaces mean a
    // syllable stream and 10 or more mean phrases; 5 to 9 are ambiguous and stay untouched.
    if (N >= 20 && 4 * M < N) {
        MarkPauseLines(Events, Division);
    } else if (N > 3 && 2 * M >= N) {
        SplitPhrasesIntoWords(Events, NoteTicks, Division);
    }
}

void MarkPauseLines(TLyricEvents& Events, int32_t Division)
{
    if (Division <= 0 || Events.size() < 2) return;
    const bool Spaced = SpaceMarked(Events);

    struct TWord {
        size_t FirstEvent;
        int64_t FirstTick;
        int64_t LastTick;
        int64_t Len;
    };
    std::vector<TWord> Words;
    const std::string* Prev = nullptr;
    for (size_t I = 0; I < Events.size(); ++I) {
        const std::string& Raw = Events[I].Text;
        const std::string_view T = Trim(Raw);
        if (T.empty() || T.front() == '@') continue;
        // An event extends the last word only if the stream marks its words and no blank stands on
        // either side of the join: "Hel", "lo ", "world " make two words of length 5.
        const bool Continues = Prev && !Words.empty() && !EndsBlank(*Prev) && Spaced && !StartsBlank(Raw);
        if (Continues) {
            Words.back().LastTick = Events[I].Tick;
            Words.back().Len += static_cast<int64_t>(T.size());
        } else {
            Words.push_back({I, Events[I].Tick, Events[I].Tick, static_cast<int64_t>(T.size())});
        }
        Prev = &Raw;
    }
    const size_t NW = Words.size();
    if (NW <= 7) return;

    // Pos[K]: where word K starts when the words are joined by single spaces.
    std::vector<int64_t> Pos(NW + 1, 0);
    for (size_t K = 0; K < NW; ++K) Pos[K + 1] = Pos[K] + Words[K].Len + 1;
    // Length of words A to B, both included, joined by spaces. Lengths 5 and 3 give Pos 0, 6, 10,
    // and so 10 - 0 - 1 = 9.
    auto L = [&](size_t A, size_t B) { return Pos[B + 1] - Pos[A] - 1; };
    // Measured from the start of the last syllable of word K, since events carry no end time. Word
    // K + 1 must exist.
    auto PauseAfter = [&](size_t K) { return Words[K + 1].FirstTick - Words[K].LastTick; };

    std::vector<char> LineStart(NW, 0);
    // Cuts a pause-free stretch at its longest pauses until every piece is
    // short enough; a work list instead of recursion keeps long streams safe.
    auto SplitByLength = [&](size_t A0, size_t B0) {
        std::vector<std::pair<size_t, size_t>> Todo{{A0, B0}};
        while (!Todo.empty()) {
            const auto [A, B] = Todo.back();
            Todo.pop_back();
            if (A >= B || L(A, B) <= 46) continue;
            const int64_t Whole = L(A, B);
            bool Found = false;
            size_t Best = 0;
            int64_t BestPause = 0, BestBalance = 0;
            for (size_t I = A; I < B; ++I) {
                // Both sides of a cut must keep at least 12 characters. If no place allows that,
                // the piece stays long.
                if (L(A, I) <= 11 || L(I + 1, B) <= 11) continue;
                const int64_t Pause = PauseAfter(I);
                const int64_t Balance = std::abs(2 * L(A, I) - Whole);
                // The longest pause wins; among equal pauses the cut nearest the middle, then the
                // earliest.
                if (!Found || Pause > BestPause || (Pause == BestPause && Balance < BestBalance)) {
                    Found = true;
                    Best = I;
                    BestPause = Pause;
                    BestBalance = Balance;
                }
            }
            if (!Found) continue;
            LineStart[Best + 1] = 1;
            Todo.emplace_back(Best + 1, B);
            Todo.emplace_back(A, Best);
        }
    };

    const int64_t LongPause = int64_t(Division) * 5 / 2;
    size_t SegStart = 0;
    for (size_t K = 0; K + 1 < NW; ++K) {
        if (PauseAfter(K) >= LongPause) {
            LineStart[K + 1] = 1;
            SplitByLength(SegStart, K);
            SegStart = K + 1;
        }
    }
    SplitByLength(SegStart, NW - 1);

    // The texts are changed only now, after all measuring, because Prev and the word lengths refer
    // to the unmarked texts. Word 0 gets no mark, as the stream itself opens its line.
    for (size_t K = 0; K < NW; ++K)
        if (LineStart[K]) Events[Words[K].FirstEvent].Text.insert(0, "/");
}

void SplitLongLines(TLyricEvents& Events)
{
    if (Events.size() < 2) return;
    const bool Spaced = SpaceMarked(Events);

    struct TWord {
        size_t FirstEvent;
        int64_t Len;
    };
    std::vector<TWord> Line;
    std::vector<size_t> NewLines;  // events that start a new line piece
    bool WordDue = true;

    // Cuts the collected line if it is too long and resets the state for the next one. Only event
    // indices are recorded; the texts stay as they are while the main loop still reads them.
    auto CloseLine = [&] {
        const size_t W = Line.size();
        int64_t T = W > 0 ? static_cast<int64_t>(W) - 1 : 0;
        for (const TWord& Wd : Line) T += Wd.Len;
        if (W > 7 || T > 40) {
            size_t Start = 0;
            while (Start < W) {
                size_t End = Start;
                int64_t Len = 0;
                // Fills a piece up to 7 words and 40 characters. The first word is taken whatever
                // its length, so each round advances.
                while (End < W && (End - Start < 7 || W - End == 1)) {
                    const int64_t Next = End == Start ? Line[End].Len : Len + 1 + Line[End].Len;
                    if (End > Start && Next > 40) break;
                    Len = Next;
                    ++End;
                }
                if (W - Start == 8 && T <= 40) End = W;
                else if (W - End == 1) End = W;
                if (Start > 0) NewLines.push_back(Line[Start].FirstEvent);
                Start = End;
            }
        }
        Line.clear();
        WordDue = true;
    };

    for (size_t I = 0; I < Events.size(); ++I) {
        const std::string& Raw = Events[I].Text;
        if (Raw.empty() || Raw.front() == '@') continue;
        // A mark in front ends the previous line before this event's word is added; a break at the
        // end of a text closes the line after it, further down.
        if (IsLineMark(Raw.front())) CloseLine();
        std::string_view T = Trim(Raw);
        if (!T.empty() && IsSlash(T.front())) T = Trim(T.substr(1));
        if (T.empty()) continue;
        const size_t Lead = IsSlash(Raw.front()) ? 1 : 0;
        const bool BlankFirst = Raw.size() > Lead && IsBlank(Raw[Lead]);
        if (WordDue || !Spaced || BlankFirst) Line.push_back({I, static_cast<int64_t>(T.size())});
        else if (!Line.empty()) Line.back().Len += static_cast<int64_t>(T.size());
        WordDue = EndsBlank(Raw);
        if (Raw.back() == '\r' || Raw.back() == '\n') CloseLine();
    }
    CloseLine();

    for (const size_t E : NewLines) Events[E].Text.insert(0, "/");
}

TSrtLines BuildSrtLines(const TLyricEvents& Events, int32_t Division, std::string& FitText)
{
    TSrtLines Lines;
    std::string Cur;
    bool HasStart = false;
    int32_t Start = 0, End = 0;

    auto CloseLine = [&] {
        const std::string_view T = Trim(Cur);
        std::string Text;
        Text.reserve(T.size());
        // Runs of spaces shrink to one, which also lets WordsOf count words by counting spaces.
        for (const char C : T)
            if (!(C == ' ' && !Text.empty() && Text.back() == ' ')) Text += C;
        if (!Text.empty() && HasStart) Lines.push_back({Start, End, std::move(Text)});
        Cur.clear();
        HasStart = false;
    };
    auto AddPiece = [&](std::string_view Piece, int32_t Tick) {
        const std::string P = RiparaTesto(Piece);
        // Blank pieces join the text but do not move the times, so a line starts at its first
        // visible piece and ends at the tick where its last one starts.
        if (!Trim(P).empty()) {
            if (!HasStart) Start = Tick;
            HasStart = true;
            End = Tick;
        }
        Cur += P;
    };

    const TLyricEvent* Last = nullptr;
    for (const TLyricEvent& E : Events) {
        if (E.Text.empty() || E.Text.front() == '@') continue;
        // Some files store every syllable twice.
        if (Last && E.Tick == Last->Tick && E.Text == Last->Text) continue;
        Last = &E;
        std::string_view V = E.Text;
        if (IsSlash(V.front())) {
            CloseLine();
            V.remove_prefix(1);
        }
        // Each CR or LF closes a line, and all pieces share the event's tick. In "\r\n" the second
        // break closes an empty line, which adds nothing.
        for (;;) {
            const size_t Cut = V.find_first_of("\r\n");
            if (Cut == std::string_view::npos) {
                AddPiece(V, E.Tick);
                break;
            }
            AddPiece(V.substr(0, Cut), E.Tick);
            CloseLine();
            V.remove_prefix(Cut + 1);
        }
    }
    CloseLine();

    // A short tail sung right after a full line belongs to it.
    auto WordsOf = [](const std::string& S) { return 1 + std::count(S.begin(), S.end(), ' '); };
    // One beat and a twentieth, 504 ticks at 480 per beat, measured from the last piece of the
    // previous line to the start of this one.
    const int64_t Near = int64_t(Division) + Division / 20;
    TSrtLines Merged;
    Merged.reserve(Lines.size());
    for (TSrtLine& Line : Lines) {
        if (!Merged.empty()) {
            TSrtLine& Prev = Merged.back();
            if (WordsOf(Line.Text) <= 2 && WordsOf(Prev.Text) >= 3 &&
                int64_t(Line.StartTick) - Prev.EndTick <= Near) {
                Prev.Text += " " + Line.Text;
                // Moving the end lets a further short tail be measured from here and joined as
                // well.
                Prev.EndTick = Line.EndTick;
                continue;
            }
        }
        Merged.push_back(std::move(Line));
    }

    // Credits and web addresses are not sung: they do not set the font size.
    FitText.clear();
    for (const TSrtLine& Line : Merged) {
        std::string Low = Line.Text;
        for (char& C : Low) C = MinuscolaAscii(C);
        bool Credit = false;
        for (const char* Mark : {"www.", "http", "(c)", "copyright"})
            if (Low.find(Mark) != std::string::npos) Credit = true;
        // Lengths are in bytes, and the first of equally long lines is kept.
        if (!Credit && Line.Text.size() > FitText.size()) FitText = Line.Text;
    }
    return Merged;
}

} // namespace kiv
