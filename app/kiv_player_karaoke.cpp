/*
 * Turns the state of a lyrics display into placed, sized and coloured texts, and paints them in a
 * Qt widget. The setters store new state and ask for a repaint; paintEvent then takes a snapshot
 * through Stato, LayoutKaraoke picks one of three layouts, and the entries are drawn in order,
 * later ones over earlier ones. The layouts measure text only through TMetricheKaraoke, so they
 * need no painter. Byte ranges to highlight are matched to whole UTF-8 characters or whole words.
 * While a roll animation runs, a timer keeps asking for repaints and the elapsed time shifts the
 * lines.
 */
#include "app/kiv_player_karaoke.h"

#include <QColor>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <map>

#include "model/kiv_player_comune.h"
#include "platform/kiv_player_sistema.h"

namespace kiv {

namespace {

// Shrinking stops here: a size of this or less is never reduced.
constexpr int KPuntiMinimi = 8;
constexpr int KMargineBordi = 48;

// UTF-8 continuation bytes have the form 10xxxxxx, so the top two bits tell them from the first
// byte of a character.
bool Continuazione(unsigned char C) { return (C & 0xC0) == 0x80; }

// The start of the character that holds byte Pos (Pos clamped to the text).
size_t InizioCarattere(const std::string& S, int64_t Pos) {
    if (Pos <= 0) return 0;
    size_t P = std::min<size_t>(static_cast<size_t>(Pos), S.size());
    // Three steps are enough, since a UTF-8 character has at most four bytes. P equal to the size
    // is already a boundary and must not be read.
    for (int Passi = 0; Passi < 3 && P > 0 && P < S.size() && Continuazione(S[P]); ++Passi) --P;
    return P;
}

// The end of the character that holds byte Pos - 1 (the next character start).
size_t FineCarattere(const std::string& S, int64_t Pos) {
    if (Pos <= 0) return 0;
    size_t P = std::min<size_t>(static_cast<size_t>(Pos), S.size());
    // Moves forward to the next boundary: with the two bytes C3 A8, Pos 1 gives 2, while
    // InizioCarattere gives 0 for the same Pos.
    for (int Passi = 0; Passi < 3 && P < S.size() && Continuazione(S[P]); ++Passi) ++P;
    return P;
}

bool Interruzione(char C) { return C == '\r' || C == '\n'; }

// Bytes after a break starting at I: 2 for CR LF, else 1.
size_t LunghezzaInterruzione(const std::string& S, size_t I) {
    return (S[I] == '\r' && I + 1 < S.size() && S[I + 1] == '\n') ? 2 : 1;
}

// Control characters such as tab count as spaces. The cast matters where char is signed: bytes
// from 0x80 up would be negative and pass as spaces, splitting accented letters.
bool Spazio(char C) { return static_cast<unsigned char>(C) <= 32 && !Interruzione(C); }

int LarghezzaUtile(int ClientWidth) {
    // The margin is given up when it would leave under 40 pixels: a width of 640 gives 592, but 80
    // gives 80 and not 32.
    const int W = ClientWidth - KMargineBordi;
    return W < 40 ? ClientWidth : W;
}

// Goes down one point at a time until Riga fits in W. At KPuntiMinimi it gives up, so the result
// can still be wider than W.
int AdattaAllaLarghezza(const std::string& Riga, int Punti, int W, const TMetricheKaraoke& M) {
    while (Punti > KPuntiMinimi && M.Larghezza(Riga, Punti) > W) --Punti;
    return Punti;
}

// Negative when the text is wider than the area, which then overflows evenly on both sides: (100 -
// 140) / 2 = -20.
int Centro(int ClientWidth, int Larghezza) { return (ClientWidth - Larghezza) / 2; }

int Scala(int Punti, double Fattore) { return static_cast<int>(Arrotonda(Punti * Fattore)); }

void Aggiungi(std::vector<TVoceKaraoke>& V, std::string Testo, int X, int Top, int Punti,
              TColoreKaraoke Colore) {
    V.push_back(TVoceKaraoke{std::move(Testo), X, Top, Punti, Colore});
}

// Roll layout: previous, current and next line.
std::vector<TVoceKaraoke> LayoutRoll(const TStatoKaraoke& S, const TMetricheKaraoke& M) {
    std::vector<TVoceKaraoke> V;
    std::vector<int> Inizi;
    const auto Righe = SplitLines(S.Text, 3, &Inizi);
    const std::string& Prev = Righe[0];
    const std::string& Cur = Righe[1];
    const std::string& Next = Righe[2];
    const int W = LarghezzaUtile(S.ClientWidth);

    const int Base = S.FontSize;
    const int PrevStep = M.AltezzaAg(Base) + 10;
    // The current line starts at 1.2 times the base size (20 gives 24) and shrinks alone; its step
    // follows the size it ends up with.
    const int CurSize = AdattaAllaLarghezza(Cur, Scala(Base, 1.2), W, M);
    const int CurStep = M.AltezzaAg(CurSize) + 10;

    int Offset = 0;
    if (S.Animating) {
        const double T = std::min(1.0, static_cast<double>(S.AnimTrascorsoMs) /
                                           static_cast<double>(DurataAnimazioneMs));
        // Quadratic ease-out: the new current line starts one full step below its resting place
        // and slows down as it arrives. With CurStep 40, half of the time leaves a quarter of the
        // way, 10 pixels.
        Offset = static_cast<int>(Arrotonda((1.0 - T) * (1.0 - T) * CurStep));
    }
    const int Y = (S.ClientHeight - CurStep) / 2 + Offset;

    // The side lines shrink each on their own, but their distance from the current line comes from
    // the steps above, so a shrunken line does not move its neighbours.
    auto Laterale = [&](const std::string& Riga, int Top) {
        if (Riga.empty()) return;
        const int P = AdattaAllaLarghezza(Riga, Base, W, M);
        Aggiungi(V, Riga, Centro(S.ClientWidth, M.Larghezza(Riga, P)), Top, P, TColoreKaraoke::Grigio);
    };
    Laterale(Prev, Y - PrevStep);
    Laterale(Next, Y + CurStep);

    if (Cur.empty()) return V;
    const int X0 = Centro(S.ClientWidth, M.Larghezza(Cur, CurSize));
    Aggiungi(V, Cur, X0, Y, CurSize, S.Dimmed ? TColoreKaraoke::Grigio : TColoreKaraoke::Oro);

    // The range indexes the whole text; the current line starts after the
    // first break, whatever its length.
    const int64_t Rel = static_cast<int64_t>(S.HighlightStart) - Inizi[1];
    if (S.HighlightLength > 0 && Rel >= 0 && Rel < static_cast<int64_t>(Cur.size())) {
        const size_t A = InizioCarattere(Cur, Rel);
        // FineCarattere clamps to the line, so a range running on into the next line is cut at the
        // end of this one.
        const size_t B = FineCarattere(Cur, Rel + S.HighlightLength);
        if (B > A) {
            // The orange piece is drawn over the same letters of the full line, so its offset must
            // be measured at CurSize too. It must also come after the full line in V, or it would
            // be covered.
            const int X = X0 + M.Larghezza(Cur.substr(0, A), CurSize);
            Aggiungi(V, Cur.substr(A, B - A), X, Y, CurSize, TColoreKaraoke::Arancio);
        }
    }
    return V;
}

// Four evenly spaced rows, the first in gold and the rest in grey. One size is found for all of
// them, first from FitText and then from the height; a row still too wide shrinks alone without
// changing the spacing.
std::vector<TVoceKaraoke> LayoutQuattroRighe(const TStatoKaraoke& S, const TMetricheKaraoke& M) {
    std::vector<TVoceKaraoke> V;
    const auto Righe = SplitLines(S.Text, 4);
    const int W = LarghezzaUtile(S.ClientWidth);

    int Size = static_cast<int>(Arrotonda(S.FontSize * 0.85 * 1.3));
    // FitText can lower the size to 70 percent at most: a FontSize of 20 gives Size 22 and a floor
    // of 15. The height loop below ignores this floor and stops only at KPuntiMinimi.
    const int MinFit = Scala(Size, 0.7);
    if (!S.FitText.empty())
        while (Size > MinFit && Size > KPuntiMinimi && M.Larghezza(S.FitText, Size) > W) --Size;

    int Step = M.AltezzaAg(Size) + 10;
    // Four rows and three gaps of a quarter step must fit: a step of 40 needs 4 * 40 + 3 * 10 =
    // 190 pixels. Step has to be measured again after each change of Size.
    while (Size > KPuntiMinimi && S.ClientHeight < 4 * Step + 3 * (Step / 4)) {
        --Size;
        Step = M.AltezzaAg(Size) + 10;
    }
    const int Gap = Step / 4;
    const int Top = (S.ClientHeight - 3 * Gap - 4 * Step) / 2;

    for (int I = 0; I < 4; ++I) {
        const std::string& Riga = Righe[static_cast<size_t>(I)];
        if (Riga.empty()) continue;
        const int P = AdattaAllaLarghezza(Riga, Size, W, M);
        Aggiungi(V, Riga, Centro(S.ClientWidth, M.Larghezza(Riga, P)), Top + I * (Step + Gap), P,
                 I == 0 ? TColoreKaraoke::Oro : TColoreKaraoke::Grigio);
    }
    return V;
}

// Free layout: the whole text, wrapped only when it cannot fit otherwise.
class TLayoutLibero {
public:
    TLayoutLibero(const TStatoKaraoke& S, const TMetricheKaraoke& M) : S(S), M(M) {}

    std::vector<TVoceKaraoke> Esegui() {
        std::vector<TVoceKaraoke> V;
        if (S.Text.empty()) return V;

        // Counts the lines the text itself asks for. The fitting loop compares its rows with this
        // number to learn whether any wrapping took place.
        int Righe = 1;
        for (size_t I = 0; I < S.Text.size(); ++I)
            if (Interruzione(S.Text[I])) {
                ++Righe;
                // The loop adds one more, so CR LF is stepped over as a single break.
                I += LunghezzaInterruzione(S.Text, I) - 1;
            }

        int Size = S.FontSize;
        if (Righe > 3 && Size > KPuntiMinimi) Size = Scala(Size, 0.78);
        if (!S.FitText.empty()) {
            const int MinFit = Scala(Size, 0.7);
            while (Size > MinFit && Size > KPuntiMinimi &&
                   M.Larghezza(S.FitText, Size) > S.ClientWidth - KMargineBordi)
                --Size;
        }

        int Step = 1;
        // Lays the text out again at each smaller size until it fits in height and width without
        // wrapping. At KPuntiMinimi or below the current result is taken as it is, so only there
        // can wrapped rows remain.
        for (;;) {
            Passo(Size);
            // A text of nothing but spaces and breaks yields no words, and there is nothing to
            // shrink or draw.
            if (Parole.empty()) return V;
            Step = std::max(1, M.AltezzaAg(Size) + 8);
            const int Totale = static_cast<int>(LarghezzeRighe.size()) * Step;
            // A lone word wider than the usable width also asks for a
            // smaller size: it cannot wrap, it would only be clipped.
            const int Massima = *std::max_element(LarghezzeRighe.begin(), LarghezzeRighe.end());
            const bool Entra = Totale <= S.ClientHeight &&
                               static_cast<int>(LarghezzeRighe.size()) <= Righe && Massima <= W;
            if (Entra || Size <= KPuntiMinimi) break;
            --Size;
        }

        const int Totale = static_cast<int>(LarghezzeRighe.size()) * Step;
        const int Top = (S.ClientHeight - Totale) / 2;
        for (const TParola& P : Parole) {
            // Word and highlight are half-open byte ranges, and any overlap colours the whole
            // word: bytes 4 to 8 with a highlight at 6 of length 1 match, one starting at 8 does
            // not. The sums use 64 bits so that large 32-bit values cannot overflow.
            const int64_t Fine = static_cast<int64_t>(P.Inizio) + static_cast<int64_t>(P.Lunghezza);
            const int64_t HFine = static_cast<int64_t>(S.HighlightStart) + S.HighlightLength;
            const bool Evidenziata = S.HighlightLength > 0 &&
                                     S.HighlightStart < Fine && static_cast<int64_t>(P.Inizio) < HFine;
            // Words are placed from the left edge of their row, so the centring offset of that row
            // is added here, once its final width is known.
            const int X = Centro(S.ClientWidth, LarghezzeRighe[static_cast<size_t>(P.Riga)]) + P.X;
            Aggiungi(V, S.Text.substr(P.Inizio, P.Lunghezza), X, Top + P.Riga * Step, Size,
                     Evidenziata ? TColoreKaraoke::Oro : TColoreKaraoke::Carattere);
        }
        return V;
    }

private:
    struct TParola {
        // Byte position in the whole text, comparable with HighlightStart without conversion.
        size_t Inizio;
        size_t Lunghezza;
        int Riga;
        int X;
    };

    // One layout pass at Size: fills Parole and LarghezzeRighe.
    void Passo(int Size) {
        // Punti, W and Space must be set before the first BalancedWrapWidth call, which reads
        // them.
        Punti = Size;
        W = LarghezzaUtile(S.ClientWidth);
        Space = M.Larghezza(" ", Size);
        Parole.clear();
        LarghezzeRighe.assign(1, 0);
        int Riga = 0;
        int PenX = 0;
        // Every paragraph gets its own wrap width, computed here for the first and after each
        // break for the next.
        int Wrap = BalancedWrapWidth(0);
        const std::string& T = S.Text;
        size_t I = 0;
        while (I < T.size()) {
            if (Interruzione(T[I])) {
                I += LunghezzaInterruzione(T, I);
                ++Riga;
                LarghezzeRighe.push_back(0);
                PenX = 0;
                Wrap = BalancedWrapWidth(I);
                continue;
            }
            if (Spazio(T[I])) {
                // Runs of spaces collapse: the pen moves by one Space after each word, not here.
                ++I;
                continue;
            }
            const size_t Inizio = I;
            while (I < T.size() && !Spazio(T[I]) && !Interruzione(T[I])) ++I;
            const int Wd = M.Larghezza(T.substr(Inizio, I - Inizio), Size);
            // The first word of a row is never wrapped, so a word wider than Wrap takes a row of
            // its own instead of leaving an empty one. With Space 10 and Wrap 80, words of 50 and
            // 30 need 90 and split.
            if (PenX > 0 && PenX + Wd > Wrap) {
                ++Riga;
                LarghezzeRighe.push_back(0);
                PenX = 0;
            }
            Parole.push_back(TParola{Inizio, I - Inizio, Riga, PenX});
            PenX += Wd;
            // Stored before the space is added, so the trailing space does not push the centred
            // row to the left.
            LarghezzeRighe[static_cast<size_t>(Riga)] = PenX;
            if (I < T.size()) PenX += Space;
        }
    }

    // The narrowest wrap width that keeps the paragraph at Pos on as few
    // lines as the usable width gives it, so wrapped lines come out even.
    int BalancedWrapWidth(size_t Pos) const {
        std::vector<int> Larghezze;
        const std::string& T = S.Text;
        size_t I = Pos;
        while (I < T.size() && !Interruzione(T[I])) {
            if (Spazio(T[I])) {
                ++I;
                continue;
            }
            const size_t Inizio = I;
            while (I < T.size() && !Spazio(T[I]) && !Interruzione(T[I])) ++I;
            Larghezze.push_back(M.Larghezza(T.substr(Inizio, I - Inizio), Punti));
        }
        if (Larghezze.size() < 2) return W;
        const int Massima = *std::max_element(Larghezze.begin(), Larghezze.end());
        const int N = CountWrappedLines(Larghezze, W);
        // A single row needs no balancing, and with a word wider than W the search range would be
        // reversed.
        if (N < 2 || W < Massima) return W;
        int Lo = Massima;
        int Hi = W;
        // Binary search between the widest word and W; it works because a wider limit never needs
        // more rows. Four words of 50 with Space 10 and W 200 would break as three and one; the
        // search ends at 110, which gives two and two.
        while (Lo < Hi) {
            const int Mid = (Lo + Hi) / 2;
            if (CountWrappedLines(Larghezze, Mid) > N)
                Lo = Mid + 1;
            else
                Hi = Mid;
        }
        return Lo;
    }

    // Must follow the same rule as the wrapping in Passo, including the space added after each
    // word; otherwise the width found would give a different number of rows there.
    int CountWrappedLines(const std::vector<int>& Larghezze, int Larghezza) const {
        int Lines = 1;
        int Sum = 0;
        for (int Wd : Larghezze) {
            if (Sum > 0 && Sum + Wd > Larghezza) {
                ++Lines;
                Sum = 0;
            }
            Sum += Wd + Space;
        }
        return Lines;
    }

    // Both are references: the object is made and used up within one LayoutKaraoke call, while its
    // arguments are alive.
    const TStatoKaraoke& S;
    const TMetricheKaraoke& M;
    int Punti = 0;
    int W = 0;
    int Space = 0;
    std::vector<TParola> Parole;
    std::vector<int> LarghezzeRighe;
};

// The control's font at whole point sizes, measured once per size.
class TMetricheQt : public TMetricheKaraoke {
public:
    explicit TMetricheQt(const QFont& F) : Base(F) {}

    int Larghezza(const std::string& Testo, int Punti) const override {
        return Metriche(Punti).horizontalAdvance(
            QString::fromUtf8(Testo.data(), static_cast<qsizetype>(Testo.size())));
    }
    int AltezzaAg(int Punti) const override { return Metriche(Punti).height(); }

    // Used for measuring and for painting alike, so that widths match what is drawn. Qt rejects
    // point sizes of zero or less, hence the lower limit.
    static QFont FontA(QFont F, int Punti) {
        F.setPointSize(std::max(1, Punti));
        return F;
    }

private:
    const QFontMetrics& Metriche(int Punti) const {
        auto It = Cache.find(Punti);
        if (It == Cache.end()) It = Cache.emplace(Punti, QFontMetrics(FontA(Base, Punti))).first;
        return It->second;
    }

    QFont Base;
    // Mutable because measuring is const. VociCorrenti builds a new object each time, so a changed
    // font never meets old measures.
    mutable std::map<int, QFontMetrics> Cache;
};

QColor ColoreDi(TColoreKaraoke C, const QColor& Carattere) {
    switch (C) {
    case TColoreKaraoke::Oro: return QColor(0xFF, 0xD8, 0x00);
    case TColoreKaraoke::Grigio: return QColor(0xA8, 0xA8, 0xA8);
    case TColoreKaraoke::Arancio: return QColor(0xFF, 0x7F, 0x00);
    case TColoreKaraoke::Carattere: break;
    }
    return Carattere;
}

} // namespace

// Decodes the text up to the character start and counts its UTF-16 units: after a two-byte letter,
// byte 2 is index 1, while a four-byte character counts as 2 units.
int IndiceUtf16DaByte(const std::string& Testo, int Byte) {
    const size_t P = InizioCarattere(Testo, Byte);
    return static_cast<int>(QString::fromUtf8(Testo.data(), static_cast<qsizetype>(P)).size());
}

TIntervalloUtf16 IntervalloUtf16DaByte(const std::string& Testo, int Inizio, int Lunghezza) {
    const int A = IndiceUtf16DaByte(Testo, Inizio);
    if (Lunghezza <= 0) return TIntervalloUtf16{A, 0};
    // The range grows outwards to whole characters: in a two-byte letter followed by "a", start 1
    // and length 1 give index 0 and length 1. A negative start counts as 0.
    const size_t Fine = FineCarattere(Testo, static_cast<int64_t>(std::max(Inizio, 0)) + Lunghezza);
    const int B = static_cast<int>(QString::fromUtf8(Testo.data(), static_cast<qsizetype>(Fine)).size());
    return TIntervalloUtf16{A, std::max(0, B - A)};
}

std::vector<std::string> SplitLines(const std::string& Testo, int N, std::vector<int>* Inizi) {
    std::vector<std::string> Righe(static_cast<size_t>(std::max(N, 0)));
    // Filled with the text length first, so the lines left out by the early break already hold the
    // right value: "ab", CR LF, "cd" with N 3 gives 0, 4 and 6.
    if (Inizi) Inizi->assign(Righe.size(), static_cast<int>(Testo.size()));
    size_t I = 0;
    for (size_t K = 0; K < Righe.size(); ++K) {
        if (Inizi) (*Inizi)[K] = static_cast<int>(I);
        size_t J = I;
        while (J < Testo.size() && !Interruzione(Testo[J])) ++J;
        Righe[K] = Testo.substr(I, J - I);
        if (J >= Testo.size()) break;
        I = J + LunghezzaInterruzione(Testo, J);
    }
    return Righe;
}

std::vector<TVoceKaraoke> LayoutKaraoke(const TStatoKaraoke& S, const TMetricheKaraoke& M) {
    // FourLines wins over Roll when both are set.
    if (S.FourLines) return LayoutQuattroRighe(S, M);
    if (S.Roll) return LayoutRoll(S, M);
    return TLayoutLibero(S, M).Esegui();
}

TKaraokeDisplay::TKaraokeDisplay(QWidget* Parent) : QWidget(Parent) {
    // Every paint fills the whole area; Qt's backing store is the double buffer.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The widget is the timer's parent and deletes it. It stays idle until SetKaraokeText starts
    // an animation; 16 ms gives about 60 ticks a second.
    AnimTimer = new QTimer(this);
    AnimTimer->setInterval(16);
    QObject::connect(AnimTimer, &QTimer::timeout, this, [this] { AnimTick(); });
}

void TKaraokeDisplay::ImpostaOrologio(std::function<uint64_t()> O) { Orologio = std::move(O); }

bool TKaraokeDisplay::IsAnimTimerActive() const { return AnimTimer->isActive(); }

void TKaraokeDisplay::Ridisegna() {
    ++Richieste;
    // Qt may merge several update calls into one paint, so Richieste can run ahead of Dipinti.
    update();
}

void TKaraokeDisplay::SetKaraokeText(const std::string& NewText, int32_t Start, int32_t Len,
                                     bool NewRoll) {
    // An identical call is ignored and leaves Dimmed and a running animation alone. In four-line
    // mode it always goes on, since the mode itself has to change.
    if (!FourLines && NewText == Text && Start == HighlightStart && Len == HighlightLength &&
        NewRoll == Roll)
        return;
    // The comparison needs the old Text and Roll, so it has to come before they are overwritten.
    // Going from lines A, B, C to B, C, D scrolls, as C moves from third to second place.
    if (NewRoll && Roll && AnimationAllowed) {
        const auto Vecchie = SplitLines(Text, 3);
        const auto Nuove = SplitLines(NewText, 3);
        // Only moving on by exactly one line scrolls.
        if (Nuove[1] != Vecchie[1] && !Nuove[1].empty() && Nuove[1] == Vecchie[2]) {
            Animating = true;
            AnimStart = Orologio ? Orologio() : TickCountMs();
            AnimTimer->start();
        }
    }
    FourLines = false;
    // Each accepted text clears the dimming, so SetDimmed has to be called after it.
    Dimmed = false;
    Roll = NewRoll;
    Text = NewText;
    HighlightStart = Start;
    HighlightLength = Len;
    Ridisegna();
}

void TKaraokeDisplay::SetFourLines(const std::string& NewText) {
    if (FourLines && NewText == Text) return;
    FourLines = true;
    Roll = false;
    Animating = false;
    Text = NewText;
    HighlightStart = -1;
    HighlightLength = 0;
    Ridisegna();
}

void TKaraokeDisplay::SetAnimation(bool Value) {
    AnimationAllowed = Value;
    if (!Value) {
        Animating = false;
        AnimTimer->stop();
    }
}

void TKaraokeDisplay::SetDimmed(bool Value) {
    if (Value == Dimmed) return;
    Dimmed = Value;
    Ridisegna();
}

void TKaraokeDisplay::SetFitText(const std::string& NewText) {
    if (NewText == FitText) return;
    FitText = NewText;
    Ridisegna();
}

void TKaraokeDisplay::AnimTick() {
    const uint64_t Ora = Orologio ? Orologio() : TickCountMs();
    // The first test keeps the unsigned subtraction from wrapping if the clock went back. The
    // final tick still asks for a repaint, which draws the lines at rest.
    if (Ora < AnimStart || Ora - AnimStart >= DurataAnimazioneMs) {
        Animating = false;
        AnimTimer->stop();
    }
    Ridisegna();
}

TStatoKaraoke TKaraokeDisplay::Stato() const {
    TStatoKaraoke S;
    S.Text = Text;
    S.HighlightStart = HighlightStart;
    S.HighlightLength = HighlightLength;
    S.Roll = Roll;
    S.FourLines = FourLines;
    S.Dimmed = Dimmed;
    S.FitText = FitText;
    S.Animating = Animating;
    if (Animating) {
        const uint64_t Ora = Orologio ? Orologio() : TickCountMs();
        S.AnimTrascorsoMs = Ora >= AnimStart ? Ora - AnimStart : 0;
    }
    S.ClientWidth = width();
    S.ClientHeight = height();
    // A font set in pixels has no point size of its own: take the resolved one.
    S.FontSize = font().pointSize() > 0 ? font().pointSize() : QFontInfo(font()).pointSize();
    return S;
}

std::vector<TVoceKaraoke> TKaraokeDisplay::VociCorrenti() const {
    return LayoutKaraoke(Stato(), TMetricheQt(font()));
}

void TKaraokeDisplay::paintEvent(QPaintEvent*) {
    ++Dipinti;
    QPainter P(this);
    P.fillRect(rect(), palette().color(QPalette::Window));
    P.setBackgroundMode(Qt::TransparentMode);
    const QColor Carattere = palette().color(QPalette::WindowText);
    for (const TVoceKaraoke& V : VociCorrenti()) {
        const QFont F = TMetricheQt::FontA(font(), V.Punti);
        P.setFont(F);
        P.setPen(ColoreDi(V.Colore, Carattere));
        // drawText places the baseline, while Top is the upper edge, so the ascent of the same
        // font is added.
        P.drawText(V.X, V.Top + QFontMetrics(F).ascent(),
                   QString::fromUtf8(V.Testo.data(), static_cast<qsizetype>(V.Testo.size())));
    }
}

} // namespace kiv
