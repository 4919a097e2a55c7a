// The karaoke text control of the lyrics windows: the layout of its three
// looks (free, roll, four lines) as plain arithmetic over a measuring
// interface, and the painted control that draws it.
//
// Texts are UTF-8; every index and length of a highlighted range counts bytes
// of the UTF-8 text, as the lyrics code computes them.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QTimer;

namespace kiv {

// Where a byte range of a UTF-8 text lies in the same text as a QString
// (UTF-16 units). A position inside a multi-byte sequence counts as the start
// of that character; positions are clamped to the text.
struct TIntervalloUtf16 {
    int Inizio = 0;
    int Lunghezza = 0;
};
int IndiceUtf16DaByte(const std::string& Testo, int Byte);
TIntervalloUtf16 IntervalloUtf16DaByte(const std::string& Testo, int Inizio, int Lunghezza);

// Text measures at a whole point size. The control measures with the real
// font; tests give fixed measures.
class TMetricheKaraoke {
public:
    virtual ~TMetricheKaraoke() = default;
    // Width in pixels of a UTF-8 text.
    virtual int Larghezza(const std::string& Testo, int Punti) const = 0;
    // Height in pixels of "Ag" (the font's line height).
    virtual int AltezzaAg(int Punti) const = 0;
};

// The line breaks of the lyrics: CR, CR LF and LF alike.
// Cuts Testo into N lines (lines beyond the text are empty, text after the
// N-th break is dropped). Inizi, when given, receives the byte index in Testo
// where each line starts (the text's length for missing lines).
std::vector<std::string> SplitLines(const std::string& Testo, int N,
                                    std::vector<int>* Inizi = nullptr);

enum class TColoreKaraoke : uint8_t {
    Carattere,  // the control's font colour
    Oro,        // #FFD800
    Grigio,     // #A8A8A8
    Arancio,    // #FF7F00
};

// One piece of text to draw: its left and top edge, point size and colour.
struct TVoceKaraoke {
    std::string Testo;
    int X = 0;
    int Top = 0;
    int Punti = 0;
    TColoreKaraoke Colore = TColoreKaraoke::Carattere;
    bool operator==(const TVoceKaraoke&) const = default;
};

// Everything a paint depends on.
struct TStatoKaraoke {
    std::string Text;
    int32_t HighlightStart = 0;
    int32_t HighlightLength = 0;
    bool Roll = false;
    bool FourLines = false;
    bool Dimmed = false;
    std::string FitText;
    bool Animating = false;
    uint64_t AnimTrascorsoMs = 0;  // since the roll animation started
    int ClientWidth = 0;
    int ClientHeight = 0;
    int FontSize = 0;  // points
};

// The texts to draw over the background, in drawing order.
std::vector<TVoceKaraoke> LayoutKaraoke(const TStatoKaraoke& S, const TMetricheKaraoke& M);

// The roll animation glides the lines up over this time.
inline constexpr uint64_t DurataAnimazioneMs = 250;

class TKaraokeDisplay : public QWidget {
public:
    explicit TKaraokeDisplay(QWidget* Parent = nullptr);

    void SetKaraokeText(const std::string& Text, int32_t Start, int32_t Len, bool Roll);
    void SetFourLines(const std::string& Text);
    void SetAnimation(bool Value);
    void SetDimmed(bool Value);
    void SetFitText(const std::string& Text);
    // The animation timer's tick.
    void AnimTick();

    // Read-only state.
    const std::string& GetText() const { return Text; }
    int32_t GetHighlightStart() const { return HighlightStart; }
    int32_t GetHighlightLength() const { return HighlightLength; }
    bool IsRoll() const { return Roll; }
    bool IsFourLines() const { return FourLines; }
    bool IsDimmed() const { return Dimmed; }
    bool IsAnimationAllowed() const { return AnimationAllowed; }
    const std::string& GetFitText() const { return FitText; }
    bool IsAnimating() const { return Animating; }
    bool IsAnimTimerActive() const;
    // Repaints asked for by the operations and the timer, and paints done.
    int RichiesteRidisegno() const { return Richieste; }
    int Disegni() const { return Dipinti; }

    // The millisecond clock of the animation (the monotonic tick count by
    // default); tests replace it. An empty one restores the default.
    void ImpostaOrologio(std::function<uint64_t()> Orologio);

    // What the next paint draws, with the control's own font.
    std::vector<TVoceKaraoke> VociCorrenti() const;

protected:
    void paintEvent(QPaintEvent* E) override;

private:
    void Ridisegna();
    TStatoKaraoke Stato() const;

    std::string Text;
    int32_t HighlightStart = 0;
    int32_t HighlightLength = 0;
    bool Roll = false;
    bool FourLines = false;
    bool Dimmed = false;
    bool AnimationAllowed = true;
    std::string FitText;
    bool Animating = false;
    uint64_t AnimStart = 0;
    QTimer* AnimTimer = nullptr;
    std::function<uint64_t()> Orologio;
    int Richieste = 0;
    int Dipinti = 0;
};

} // namespace kiv
