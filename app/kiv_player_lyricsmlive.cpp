#include "app/kiv_player_lyricsmlive.h"

#include <algorithm>
#include <array>
#include <memory>

namespace kiv {

namespace {

// A line start and its CC98 companion belong together within this many ticks.
constexpr int64_t FinestraInizio = 32;

// The syllables' text never outgrows this many times the bytes of the
// messages read so far. Lines are replayed from their slots, so a few bytes
// of line starts and progress could otherwise copy a long slot over and over;
// real files carry every line once and stay far below it.
constexpr int64_t TestoPerByte = 4;

bool Vuoto(uint8_t C) { return C == ' ' || C == '\t'; }

// Characters that the progress controller counts: all but tab and space.
int64_t ContaCaratteri(const std::string& Text)
{
    int64_t N = 0;
    for (unsigned char C : Text) N += !Vuoto(C);
    return N;
}

bool SoloSpazi(const std::string& Text)
{
    for (unsigned char C : Text)
        if (C > 0x20) return false;
    return true;
}

// A line slot's text with its count, shared by the slot and the line sung
// from it so that a line start copies nothing.
struct TTestoRiga {
    std::string Testo;
    int64_t Caratteri = 0;  // ContaCaratteri(Testo)
};
using TRiga = std::shared_ptr<const TTestoRiga>;

class TDecoderMLive {
public:
    explicit TDecoderMLive(TSillabeMLive& Out) : Out_(Out) {}

    void Evento(const TEventoMidi& E)
    {
        if (Esaurito_) return;
        // Every message takes a delta and at least one byte in the file.
        Letti_ += 2 + static_cast<int64_t>(E.Dati.size());
        const bool Cc1 = E.Stato == 0xB0 && E.Canale == 0;
        if (Cc1 && E.Dato1 == 98) {
            UltimoCc98_ = E.Dato2;
            TickCc98_ = E.Tick;
            if (TipoAtteso_ >= 0 && TipoAtteso_ == E.Dato2 && Vicino(TickAtteso_, E.Tick))
                AvviaRigaMLive(TipoAtteso_, TickAtteso_);
        }
        if (E.Stato == 0xF0) SysEx(E);
        if (Cc1 && E.Dato1 == 31 && Riga_) Progresso(E.Dato2, E.Tick);
    }

    int Prodotte() const { return Prodotte_; }

private:
    // Tick not before From and at most the window after it.
    static bool Vicino(int64_t From, int64_t Tick) { return Tick >= From && Tick - From <= FinestraInizio; }

    void SysEx(const TEventoMidi& E)
    {
        const std::vector<uint8_t>& D = E.Dati;
        if (D.size() <= 5 || D[0] != 0x00 || D[1] != 0x20 || D[2] != 0x24 || D[3] != 0x00 || D.back() != 0xF7)
            return;
        const uint8_t Tipo = D[4];
        if (Tipo >= 4 && Tipo <= 7) {
            auto T = std::make_shared<TTestoRiga>();
            T->Testo.assign(D.begin() + 5, D.end() - 1);
            T->Caratteri = ContaCaratteri(T->Testo);
            Slot_[Tipo - 4] = std::move(T);
            TestoVisto_ = true;
        } else if ((Tipo == 8 || Tipo == 9) && TestoVisto_) {
            if (UltimoCc98_ == Tipo && Vicino(TickCc98_, E.Tick)) {
                AvviaRigaMLive(Tipo, E.Tick);
            } else {
                TipoAtteso_ = Tipo;
                TickAtteso_ = E.Tick;
            }
        }
    }

    void Progresso(int V, int64_t Tick)
    {
        if (V == 0 || V == 127) return;
        if (V <= Cantati_ || V > Riga_->Caratteri) {
            // Progress that goes back or past the line: wait for the next line start.
            Riga_.reset();
            return;
        }
        const std::string& R = Riga_->Testo;
        const size_t Inizio = Pos_;
        // Never scans further than the text it may still give.
        const size_t Limite = Inizio + static_cast<size_t>(std::min<int64_t>(Resto(), int64_t(R.size() - Inizio)));
        while (Pos_ < Limite && Cantati_ < V) Cantati_ += !Vuoto(static_cast<uint8_t>(R[Pos_++]));
        while (Pos_ < Limite && Vuoto(static_cast<uint8_t>(R[Pos_]))) ++Pos_;
        if (Pos_ == Limite && Limite < R.size() && (Cantati_ < V || Vuoto(static_cast<uint8_t>(R[Pos_])))) {
            Esaurito_ = true;
            return;
        }
        const std::string Sillaba = R.substr(Inizio, Pos_ - Inizio);
        AggiungiSillaba(Sillaba, Tick);
        if (!SoloSpazi(Sillaba)) ++Prodotte_;
    }

    void AvviaRigaMLive(int Tipo, int64_t Tick)
    {
        if (Tipo == 9) {
            Prossimo_ = 4;
            Riga_.reset();
        } else {
            if (Cantati_ > 0 && Riga_ && !Riga_->Testo.empty()) AggiungiSillaba("\n", Tick);
            Riga_ = Slot_[Prossimo_ - 4];
            if (Riga_ && Riga_->Testo.empty()) Riga_.reset();
            Prossimo_ = Prossimo_ == 7 ? 4 : Prossimo_ + 1;
        }
        Pos_ = 0;
        Cantati_ = 0;
        TipoAtteso_ = -1;
        TickAtteso_ = -100000;
    }

    // Bytes of text the syllables may still take.
    int64_t Resto() const { return std::max<int64_t>(TestoPerByte * Letti_ - Scritti_, 0); }

    void AggiungiSillaba(const std::string& Text, int64_t Tick)
    {
        if (Text.empty()) return;
        if (static_cast<int64_t>(Text.size()) > Resto()) {
            Esaurito_ = true;
            return;
        }
        Scritti_ += static_cast<int64_t>(Text.size());
        Out_.push_back({Tick, Text});
    }

    TSillabeMLive& Out_;
    std::array<TRiga, 4> Slot_;  // line slots 4..7; empty until a text arrives
    int Prossimo_ = 4;
    TRiga Riga_;      // the current line; none while empty or dropped
    size_t Pos_ = 0;  // 0-based position of the next character of the line
    int64_t Cantati_ = 0;
    bool TestoVisto_ = false;
    int UltimoCc98_ = -1;
    int64_t TickCc98_ = -100000;
    int TipoAtteso_ = -1;
    int64_t TickAtteso_ = -100000;
    int Prodotte_ = 0;
    int64_t Letti_ = 0;    // bytes of the messages read, as the file holds them at least
    int64_t Scritti_ = 0;  // bytes of syllable text given
    bool Esaurito_ = false;  // the text allowance ran out: the rest is not read
};

} // namespace

bool DecodificaSillabeMLive(const TArrayEventi& Events, TSillabeMLive& Syllables)
{
    Syllables.clear();
    TDecoderMLive D(Syllables);
    for (const TEventoMidi& E : Events) D.Evento(E);
    if (D.Prodotte() >= 2) return true;
    Syllables.clear();
    return false;
}

namespace {

bool Decodifica(TArrayEventi& Eventi, uint16_t Div, TSillabeMLive& Syllables, uint16_t& Division)
{
    OrdinaEventi(Eventi);
    if (!DecodificaSillabeMLive(Eventi, Syllables)) return false;
    Division = Div;
    return true;
}

} // namespace

bool CaricaSillabeMLive(const std::string& Path, TSillabeMLive& Syllables, uint16_t& Division)
{
    Syllables.clear();
    Division = 0;
    uint16_t Div = 0;
    TArrayEventi Eventi;
    if (!CaricaMidi(Path, Div, Eventi)) return false;
    return Decodifica(Eventi, Div, Syllables, Division);
}

bool CaricaSillabeMLiveMemoria(const uint8_t* Data, size_t Size, TSillabeMLive& Syllables, uint16_t& Division)
{
    Syllables.clear();
    Division = 0;
    uint16_t Div = 0;
    TArrayEventi Eventi;
    if (!CaricaMidiMemoria(Data, Size, Div, Eventi)) return false;
    return Decodifica(Eventi, Div, Syllables, Division);
}

} // namespace kiv
