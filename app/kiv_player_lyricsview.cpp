#include "app/kiv_player_lyricsview.h"

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"

#include <algorithm>
#include <limits>

namespace kiv {

int32_t TicksPerSecondo(bool MediaPlaying, int32_t Division, double Bpm)
{
    if (MediaPlaying)
        return 1000;
    if (Division <= 0 || !(Bpm > 0))
        return 0;
    const double Tps = static_cast<double>(Division) * Bpm / 60.0;
    // A broken tempo must not wrap into a negative rate.
    if (!(Tps < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(Arrotonda(Tps));
}

bool IsCreditLine(const std::string& Text)
{
    if (!Text.empty() && Text[0] == '@')
        return true;
    if (Text.find("\xC2\xA9") != std::string::npos)
        return true;
    std::string Lower = Text;
    for (char& C : Lower)
        if (C >= 'A' && C <= 'Z')
            C = static_cast<char>(C - 'A' + 'a');
    for (const char* Mark : {"www.", "http", "copyright", "all rights reserved", "(c)"})
        if (Lower.find(Mark) != std::string::npos)
            return true;
    return false;
}

namespace {

struct TLinea {
    int32_t S = -1;
    int32_t E = -1;
    bool Esiste() const { return S >= 0; }
};

struct TRigaEvidenziata {
    std::string Text;
    int32_t Start = -1;
    int32_t Length = 0;
};

bool IsLineMarkChar(char C) { return C == '/' || C == '\\' || C == '\r' || C == '\n'; }

// Information events of KAR files ("@KMIDI KARAOKE FILE", "@T title") are
// never sung.
bool IsInfoText(const std::string& T) { return !T.empty() && T[0] == '@'; }

// A visible text whose last non-space byte is a line mark ("you\r", "day/"):
// the line ends there and the next real event starts a new one.
bool EndsWithLineMark(const std::string& T)
{
    size_t N = T.size();
    while (N > 0 && T[N - 1] == ' ')
        --N;
    return N > 0 && IsLineMarkChar(T[N - 1]);
}

// Marks that only trail the visible text of an event end the line; they do
// not wipe what came before them.
bool OnlyMarksFrom(const std::string& T, size_t I)
{
    for (; I < T.size(); ++I)
        if (T[I] != ' ' && !IsLineMarkChar(T[I]))
            return false;
    return true;
}

class TDecisore {
public:
    TDecisore(const TLyricEvents& Events, const TSrtLines& Lines, const TNoteTicks& Notes, int32_t Tick,
              int32_t Tps, int32_t Mode, bool CountdownText)
        : Ev(Events), Lines(Lines), Notes(Notes), Tick(Tick), Tps(Tps), Mode(Mode), CountdownText(CountdownText)
    {
    }

    TVistaTesti PhraseRules() const;
    TVistaTesti WordAndRollRules(int32_t LyricIndex) const;

private:
    const TLyricEvents& Ev;
    const TSrtLines& Lines;
    const TNoteTicks& Notes;
    const int64_t Tick;
    const int64_t Tps;
    const int32_t Mode;
    const bool CountdownText;

    int32_t Count() const { return static_cast<int32_t>(Ev.size()); }
    int32_t LineCount() const { return static_cast<int32_t>(Lines.size()); }

    static TVistaTesti Vuoto()
    {
        TVistaTesti V;
        V.Tipo = TVistaTesti::TTipo::Testo;
        return V;
    }

    bool IsBlankEvent(int32_t I) const;
    bool IsRealEvent(int32_t I) const { return I >= 0 && I < Count() && !IsBlankEvent(I); }
    bool HasLineMark(int32_t I) const;
    bool IsLineStart(int32_t I) const;
    int32_t NextRealEvent(int32_t I) const;
    int32_t PrevRealEvent(int32_t I) const;
    bool StartsWord(int32_t I) const;
    TLinea LineBounds(int32_t I) const;
    TLinea NextLine(int32_t E) const;
    TLinea WordBounds(int32_t I) const;
    TRigaEvidenziata LineText(TLinea L, int32_t H) const;
    TVistaTesti ShowWordView(TLinea L, int32_t H) const;
    TVistaTesti ShowRollView(TLinea L, int32_t H) const;
    TVistaTesti NextLineCountdown(int32_t K) const;
    int32_t EarlyLinesSkipped(int32_t Early) const;
    bool OnNotes(const TLyricTickArr& Ticks, int64_t T) const;
    void PiecesOnNotes(const TLyricTickArr& Ticks, int64_t From, int64_t To, int32_t& Pieces, int32_t& OnMelody) const;
};

bool TDecisore::IsBlankEvent(int32_t I) const
{
    const std::string& T = Ev[I].Text;
    if (IsInfoText(T))
        return true;
    for (char C : T)
        if (C != ' ' && !IsLineMarkChar(C))
            return false;
    return true;
}

bool TDecisore::HasLineMark(int32_t I) const
{
    for (char C : Ev[I].Text) {
        if (C == ' ')
            continue;
        return IsLineMarkChar(C);
    }
    return false;
}

bool TDecisore::IsLineStart(int32_t I) const
{
    if (HasLineMark(I))
        return true;
    if (!IsRealEvent(I))
        return false;
    const int32_t P = PrevRealEvent(I - 1);
    return P >= 0 && EndsWithLineMark(Ev[P].Text);
}

int32_t TDecisore::NextRealEvent(int32_t I) const
{
    if (I < 0)
        return -1;
    for (; I < Count(); ++I)
        if (!IsBlankEvent(I))
            return I;
    return -1;
}

int32_t TDecisore::PrevRealEvent(int32_t I) const
{
    if (I >= Count())
        I = Count() - 1;
    for (; I >= 0; --I)
        if (!IsBlankEvent(I))
            return I;
    return -1;
}

bool TDecisore::StartsWord(int32_t I) const
{
    if (I == 0)
        return true;
    const std::string& T = Ev[I].Text;
    if (!T.empty() && (T[0] == ' ' || IsLineMarkChar(T[0])))
        return true;
    if (!IsRealEvent(I - 1))
        return true;
    const std::string& Prev = Ev[I - 1].Text;
    return !Prev.empty() && (Prev.back() == ' ' || IsLineMarkChar(Prev.back()));
}

TLinea TDecisore::LineBounds(int32_t I) const
{
    if (I < 0 || Count() == 0)
        return {};
    // A blank line-start event (the line feed of M-Live syllables) still
    // belongs to the line before it until the next syllable is reached.
    I = PrevRealEvent(I);
    if (I < 0)
        return {};
    int32_t S = I;
    while (S > 0 && !IsLineStart(S))
        --S;
    int32_t E = I;
    while (E + 1 < Count() && !IsLineStart(E + 1))
        ++E;
    return {S, E};
}

TLinea TDecisore::NextLine(int32_t E) const
{
    if (E < 0)
        return {};
    const int32_t R = NextRealEvent(E + 1);
    return R < 0 ? TLinea{} : LineBounds(R);
}

TLinea TDecisore::WordBounds(int32_t I) const
{
    I = PrevRealEvent(I);
    if (I < 0)
        return {};
    int32_t WS = I;
    while (WS > 0 && !StartsWord(WS))
        --WS;
    int32_t WE = WS;
    while (IsRealEvent(WE + 1) && !StartsWord(WE + 1))
        ++WE;
    return {WS, WE};
}

TRigaEvidenziata TDecisore::LineText(TLinea L, int32_t H) const
{
    TRigaEvidenziata R;
    if (!L.Esiste())
        return R;
    int32_t Pos = -1;
    for (int32_t I = L.S; I <= L.E && I < Count(); ++I) {
        const std::string& T = Ev[I].Text;
        if (IsInfoText(T))
            continue;
        for (size_t B = 0; B < T.size(); ++B) {
            const char C = T[B];
            if (IsLineMarkChar(C)) {
                if (OnlyMarksFrom(T, B))
                    break;
                R.Text.clear();
                Pos = -1;
                continue;
            }
            R.Text += C;
            if (I == H && Pos < 0 && static_cast<unsigned char>(C) > 0x20)
                Pos = static_cast<int32_t>(R.Text.size()) - 1;
        }
    }
    if (Pos >= 0) {
        auto Visibile = [&](int32_t K) { return static_cast<unsigned char>(R.Text[K]) > 0x20; };
        int32_t WS = Pos;
        while (WS > 0 && Visibile(WS - 1))
            --WS;
        int32_t WE = Pos;
        while (WE + 1 < static_cast<int32_t>(R.Text.size()) && Visibile(WE + 1))
            ++WE;
        R.Start = WS;
        R.Length = WE - WS + 1;
    }
    return R;
}

TVistaTesti TDecisore::ShowWordView(TLinea L, int32_t H) const
{
    TVistaTesti V;
    V.Tipo = TVistaTesti::TTipo::Karaoke;
    for (int K = 0; K < 4; ++K) {
        if (K > 0) {
            V.Text += '\n';
            L = NextLine(L.E);
        }
        const TRigaEvidenziata R = LineText(L, H);
        if (V.Start < 0 && R.Start >= 0) {
            V.Start = static_cast<int32_t>(V.Text.size()) + R.Start;
            V.Length = R.Length;
        }
        V.Text += R.Text;
    }
    return V;
}

TVistaTesti TDecisore::ShowRollView(TLinea L, int32_t H) const
{
    const int32_t P = PrevRealEvent(L.S - 1);
    const std::string Prev = P >= 0 ? LineText(LineBounds(P), -1).Text : std::string();
    const TRigaEvidenziata Cur = LineText(L, H);
    const std::string Next = LineText(NextLine(L.E), -1).Text;
    TVistaTesti V;
    V.Tipo = TVistaTesti::TTipo::Karaoke;
    V.Text = Prev + '\n' + Cur.Text + '\n' + Next;
    if (Cur.Start >= 0) {
        V.Start = static_cast<int32_t>(Prev.size()) + 1 + Cur.Start;
        V.Length = Cur.Length;
    }
    return V;
}

TVistaTesti TDecisore::NextLineCountdown(int32_t K) const
{
    if (K < 0 || K >= LineCount() || Tps <= 0)
        return Vuoto();
    const int64_t W = static_cast<int64_t>(Lines[K].StartTick) - Tick;
    if (W < 1)
        return Vuoto();
    const int64_t Seconds = (Tps + W - 1) / Tps;
    std::string Prefix;
    if (CountdownText)
        Prefix = Traduci("Prossima riga tra ") + std::to_string(Seconds) + " s";
    TVistaTesti V;
    V.Tipo = TVistaTesti::TTipo::Countdown;
    if (W > 3 * Tps)
        V.Text = Prefix + "\n\n" + Lines[K].Text;
    else
        V.Text = Prefix + '\n' + Lines[K].Text + '\n' + (K + 1 < LineCount() ? Lines[K + 1].Text : std::string());
    return V;
}

// A line whose last piece is followed this soon by the next line is sung on
// with it, not a title shown before the singing.
constexpr int64_t SecondiSenzaPausa = 2;

bool TDecisore::OnNotes(const TLyricTickArr& Ticks, int64_t T) const
{
    // Lyrics are often placed a little off their note.
    const int64_t Scarto = Tps / 10;
    const auto I = std::lower_bound(Ticks.begin(), Ticks.end(), T - Scarto,
                                    [](int32_t A, int64_t B) { return A < B; });
    return I != Ticks.end() && *I <= T + Scarto;
}

// Real pieces with ticks From..To, and how many of them fall on a note.
void TDecisore::PiecesOnNotes(const TLyricTickArr& Ticks, int64_t From, int64_t To, int32_t& Pieces,
                              int32_t& OnMelody) const
{
    Pieces = 0;
    OnMelody = 0;
    auto I = std::lower_bound(Ev.begin(), Ev.end(), From,
                              [](const TLyricEvent& E, int64_t T) { return E.Tick < T; });
    for (; I != Ev.end() && I->Tick <= To; ++I) {
        if (IsBlankEvent(static_cast<int32_t>(I - Ev.begin())))
            continue;
        ++Pieces;
        OnMelody += OnNotes(Ticks, I->Tick);
    }
}

// How many of the lines at the start are title lines stacked before the
// singing. Of the Early lines placed within the first second, a line whose
// words are sung stays: one whose pieces fall on the melody's notes, or the
// last one when the next line follows it without a pause. The lines before
// the first sung one are skipped.
int32_t TDecisore::EarlyLinesSkipped(int32_t Early) const
{
    if (Early < 2)
        return 0;
    const int32_t N = LineCount();
    // The melody: the channel on whose notes most of the pieces of the first
    // lines fall, the early ones and a few after them.
    const TLyricTickArr* Melody = nullptr;
    const int64_t To = Lines[std::min(N - 1, Early + 3)].EndTick;
    int32_t Best = 0, Pieces = 0;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (Ch == 9 || Notes[Ch].empty())
            continue;
        int32_t On = 0;
        PiecesOnNotes(Notes[Ch], Lines[0].StartTick, To, Pieces, On);
        if (On > Best) {
            Best = On;
            Melody = &Notes[Ch];
        }
    }
    if (Melody && 2 * Best >= Pieces)
        for (int32_t K = 0; K < Early; ++K) {
            int32_t On = 0;
            PiecesOnNotes(*Melody, Lines[K].StartTick, Lines[K].EndTick, Pieces, On);
            if (On > 0 && 2 * On >= Pieces)
                return K;
        }
    if (Early < N && Lines[Early].StartTick - int64_t(Lines[Early - 1].EndTick) <= SecondiSenzaPausa * Tps)
        return Early - 1;
    return Early;
}

TVistaTesti TDecisore::PhraseRules() const
{
    const int32_t N = LineCount();
    if (N == 0)
        return Vuoto();
    // Title lines stacked within the first second are not sung.
    int32_t Early = 0;
    while (Early < N && Lines[Early].StartTick < Tps)
        ++Early;
    const int32_t Titles = EarlyLinesSkipped(Early);
    int32_t First = -1;
    for (int32_t K = Titles; K < N && First < 0; ++K)
        if (!IsCreditLine(Lines[K].Text))
            First = K;
    if (First < 0)
        return Vuoto();
    if (Tick < Lines[First].StartTick)
        return NextLineCountdown(First);
    int32_t Last = First;
    for (int32_t K = First; K < N; ++K)
        if (Lines[K].StartTick <= Tick)
            Last = K;
    const int32_t Next = Last + 1;
    const int64_t Hold = (Next < N ? 6 : 4) * Tps;
    if (Tick > Lines[Last].EndTick + Hold)
        return NextLineCountdown(Next);
    TVistaTesti V;
    V.Tipo = TVistaTesti::TTipo::QuattroRighe;
    for (int32_t K = Last; K < Last + 4; ++K) {
        if (K > Last)
            V.Text += '\n';
        if (K < N)
            V.Text += Lines[K].Text;
    }
    return V;
}

TVistaTesti TDecisore::WordAndRollRules(int32_t LyricIndex) const
{
    const bool Roll = Mode == 2;
    if (Tps > 0) {
        int32_t K = 0;
        for (const TSrtLine& L : Lines)
            if (L.StartTick <= Tick)
                ++K;
        if (K < LineCount() && (K == 0 || Lines[K - 1].EndTick + 6 * Tps < Tick))
            return NextLineCountdown(K);
    }
    const int32_t Cur = NextRealEvent(0);
    if (Cur < 0)
        return Vuoto();
    if (LyricIndex < Cur) {
        if (Tick < Ev[Cur].Tick - Tps)
            return Vuoto();
        const TLinea L = LineBounds(Cur);
        return Roll ? ShowRollView(L, -1) : ShowWordView(L, -1);
    }
    // Lines partition the events, so the line of LyricIndex is the one the
    // walk from the first real event's line would reach.
    TLinea L = LineBounds(LyricIndex);
    if (!L.Esiste())
        return Vuoto();
    int32_t H = PrevRealEvent(LyricIndex);
    if (H < L.S || H > L.E)
        H = -1;
    if (!Roll)
        return ShowWordView(L, H);
    if (H >= 0) {
        const TLinea Word = WordBounds(H);
        const TLinea Next = NextLine(L.E);
        const int32_t Ultimo = std::max(PrevRealEvent(L.E), L.S);
        // On the last word of a line the view moves on half a second early.
        if (Ultimo <= Word.E && Next.Esiste() && Tick >= Ev[Next.S].Tick - Tps / 2) {
            L = Next;
            H = -1;
        }
    }
    return ShowRollView(L, H);
}

} // namespace

TVistaTesti DecidiVistaTesti(const TLyricEvents& Events, const TSrtLines& Lines, int32_t& LyricIndex,
                             int32_t Tick, int32_t Tps, int32_t LyricsMode, bool CountdownText,
                             const TNoteTicks& NoteTicks)
{
    if (Events.empty())
        return {};
    const int32_t N = static_cast<int32_t>(Events.size());
    if (LyricIndex >= N)
        LyricIndex = N - 1;
    if (LyricIndex < -1)
        LyricIndex = -1;
    // After a seek backwards the index follows the position back.
    while (LyricIndex >= 0 && Events[LyricIndex].Tick > Tick)
        --LyricIndex;
    while (LyricIndex + 1 < N && Events[LyricIndex + 1].Tick <= Tick)
        ++LyricIndex;
    const TDecisore D(Events, Lines, NoteTicks, Tick, Tps, LyricsMode, CountdownText);
    return LyricsMode == 1 ? D.PhraseRules() : D.WordAndRollRules(LyricIndex);
}

} // namespace kiv
