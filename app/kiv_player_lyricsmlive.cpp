#include "app/kiv_player_lyricsmlive.h"

#include <array>

namespace kiv {

namespace {

// A line start and its CC98 companion belong together within this many ticks.
constexpr int64_t FinestraInizio = 32;

bool Vuoto(uint8_t C) { return C == ' ' || C == '\t'; }

// Characters that the progress controller counts: all but tab and space.
int ContaCaratteri(const std::string& Text)
{
    int N = 0;
    for (unsigned char C : Text) N += !Vuoto(C);
    return N;
}

bool SoloSpazi(const std::string& Text)
{
    for (unsigned char C : Text)
        if (C > 0x20) return false;
    return true;
}

class TDecoderMLive {
public:
    explicit TDecoderMLive(TSillabeMLive& Out) : Out_(Out) {}

    void Evento(const TEventoMidi& E)
    {
        const bool Cc1 = E.Stato == 0xB0 && E.Canale == 0;
        if (Cc1 && E.Dato1 == 98) {
            UltimoCc98_ = E.Dato2;
            TickCc98_ = E.Tick;
            if (TipoAtteso_ >= 0 && TipoAtteso_ == E.Dato2 && Vicino(TickAtteso_, E.Tick))
                AvviaRigaMLive(TipoAtteso_, TickAtteso_);
        }
        if (E.Stato == 0xF0) SysEx(E);
        if (Cc1 && E.Dato1 == 31 && !Riga_.empty()) Progresso(E.Dato2, E.Tick);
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
            Slot_[Tipo - 4].assign(D.begin() + 5, D.end() - 1);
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
        if (V <= Cantati_ || V > ContaCaratteri(Riga_)) {
            // Progress that goes back or past the line: wait for the next line start.
            Riga_.clear();
            return;
        }
        const size_t Inizio = Pos_;
        while (Pos_ < Riga_.size() && Cantati_ < V) Cantati_ += !Vuoto(static_cast<uint8_t>(Riga_[Pos_++]));
        while (Pos_ < Riga_.size() && Vuoto(static_cast<uint8_t>(Riga_[Pos_]))) ++Pos_;
        const std::string Sillaba = Riga_.substr(Inizio, Pos_ - Inizio);
        AggiungiSillaba(Sillaba, Tick);
        if (!SoloSpazi(Sillaba)) ++Prodotte_;
    }

    void AvviaRigaMLive(int Tipo, int64_t Tick)
    {
        if (Tipo == 9) {
            Prossimo_ = 4;
            Riga_.clear();
        } else {
            if (Cantati_ > 0 && !Riga_.empty()) AggiungiSillaba("\n", Tick);
            Riga_ = Slot_[Prossimo_ - 4];
            Prossimo_ = Prossimo_ == 7 ? 4 : Prossimo_ + 1;
        }
        Pos_ = 0;
        Cantati_ = 0;
        TipoAtteso_ = -1;
        TickAtteso_ = -100000;
    }

    void AggiungiSillaba(const std::string& Text, int64_t Tick)
    {
        if (!Text.empty()) Out_.push_back({Tick, Text});
    }

    TSillabeMLive& Out_;
    std::array<std::string, 4> Slot_;  // line slots 4..7
    int Prossimo_ = 4;
    std::string Riga_;
    size_t Pos_ = 0;  // 0-based position of the next character of the line
    int Cantati_ = 0;
    bool TestoVisto_ = false;
    int UltimoCc98_ = -1;
    int64_t TickCc98_ = -100000;
    int TipoAtteso_ = -1;
    int64_t TickAtteso_ = -100000;
    int Prodotte_ = 0;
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

bool CaricaSillabeMLive(const std::string& Path, TSillabeMLive& Syllables, uint16_t& Division)
{
    Syllables.clear();
    Division = 0;
    uint16_t Div = 0;
    TArrayEventi Eventi;
    if (!CaricaMidi(Path, Div, Eventi)) return false;
    OrdinaEventi(Eventi);
    if (!DecodificaSillabeMLive(Eventi, Syllables)) return false;
    Division = Div;
    return true;
}

} // namespace kiv
