#include "passes/kiv_player_limitapunte.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace kiv {

namespace {

// The level of every value 0..127 (0 counts as 1), computed once.
const std::array<double, 128> TabellaDb = [] {
    std::array<double, 128> T{};
    for (int32_t V = 0; V < 128; ++V) {
        const int32_t C = std::max<int32_t>(V, 1);
        // The quotient in single precision, as the levels were calibrated with.
        const float Q = static_cast<float>(C) / 127.0f;
        T[static_cast<size_t>(V)] = 40.0 * std::log10(static_cast<double>(Q));
    }
    return T;
}();

} // namespace

double LivelloDb(int32_t V) { return TabellaDb[static_cast<size_t>(std::clamp<int32_t>(V, 1, 127))]; }

double Mediana(std::vector<double>& A, int32_t N)
{
    if (N < 1) return 0.0;
    const size_t M = std::min(static_cast<size_t>(N), A.size());
    if (M == 0) return 0.0;
    const auto Fine = A.begin() + static_cast<ptrdiff_t>(M);
    if (std::none_of(A.begin(), Fine, [](double X) { return std::isnan(X); })) {
        // Stable, as an insertion sort would be: equal values (0.0 and -0.0)
        // keep their order.
        std::stable_sort(A.begin(), Fine);
        return A[M / 2];
    }
    // A NaN orders nothing: the insertion sort's own placement of it.
    for (size_t I = 1; I < M; ++I) {
        const double X = A[I];
        size_t J = I;
        while (J > 0 && A[J - 1] > X) {
            A[J] = A[J - 1];
            --J;
        }
        A[J] = X;
    }
    return A[M / 2];
}

namespace {

// The value Mediana gives for the whole of A, without sorting all of it (A
// is left in another order). For levels only: they are never NaN.
double ValoreMediano(std::vector<double>& A)
{
    if (A.empty()) return 0.0;
    const auto M = A.begin() + static_cast<ptrdiff_t>(A.size() / 2);
    std::nth_element(A.begin(), M, A.end());
    return *M;
}

} // namespace

bool FamigliaLimitata(int32_t Program, bool Strings, bool Winds)
{
    if (Strings && ((Program >= 40 && Program <= 55) || (Program >= 88 && Program <= 95))) return true;
    return Winds && Program >= 56 && Program <= 79;
}

namespace {

constexpr int CanaleBatteria = 9;

bool MessaggioCanale(const TEventoMidi& E) { return E.Stato >= 0x80 && E.Stato < 0xF0 && E.Canale <= 15; }
bool NotaOn(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }
bool Controllo(const TEventoMidi& E, int Numero) { return E.Stato == 0xB0 && E.Dato1 == Numero; }
bool EffettoSonoro(int Program) { return Program >= 120 && Program <= 127; }

// The running state of one channel while a pass walks the song.
struct TStatoCanale {
    int Programma = 0;
    int Volume = 100;
    int Espressione = 127;
    int UltimaVelocita = 0;
};
using TStatiCanali = std::array<TStatoCanale, 16>;

// Data bytes as they will be written (the writer keeps 7 bits), so that a
// damaged byte never indexes past a table or measures what won't play. Each
// pass does it for a channel message in its first walk, before reading it.
void Normalizza(TEventoMidi& E)
{
    E.Dato1 &= 0x7F;
    E.Dato2 &= 0x7F;
}

uint8_t Valore7(int64_t V) { return static_cast<uint8_t>(std::clamp<int64_t>(V, 1, 127)); }

// V lowered by Db decibels, rounded, at least 1.
int64_t Abbassa(int V, double Db) { return std::max<int64_t>(1, Arrotonda(V * std::pow(10.0, -Db / 40.0))); }

TPasso PassoTracciaUnica(const char* Prefisso, bool SoloSeCambia)
{
    TPasso P;
    P.Prefisso = Prefisso;
    P.TracciaUnica = true;
    P.SoloSeCambia = SoloSeCambia;
    return P;
}

// ---- Peak limiter ----

constexpr double NessunTetto = 1000.0;

bool LimitaEventi(TArrayEventi& Ev, bool Strings, bool Winds)
{
    bool Cambiato = false;
    // Pads sit too far forward in most sound sets: 4.5 dB off the whole part.
    const double FattorePad = std::pow(10.0, static_cast<double>(-4.5f / 40.0f));

    // One walk normalises the data bytes, lowers the pads and measures: the
    // level of every note (and of every expression move under a sounding
    // note) of the flagged families. It also keeps, channel by channel, the
    // events the limiting reads, so that the limiting walks only the
    // channels that get a ceiling.
    std::array<std::vector<double>, 16> Campioni;
    std::array<std::vector<size_t>, 16> Rilevanti;
    {
        TStatiCanali S;
        for (size_t I = 0; I < Ev.size(); ++I) {
            TEventoMidi& E = Ev[I];
            if (!MessaggioCanale(E)) continue;
            Normalizza(E);
            if (E.Canale == CanaleBatteria) continue;
            TStatoCanale& C = S[E.Canale];
            const bool Misurato = FamigliaLimitata(C.Programma, Strings, Winds);
            if (E.Stato == 0xC0) {
                C.Programma = E.Dato1;
            } else if (Controllo(E, 7)) {
                C.Volume = E.Dato2;
            } else if (Controllo(E, 11)) {
                C.Espressione = E.Dato2;
                if (Misurato && C.UltimaVelocita > 0 && C.Espressione >= 30)
                    Campioni[E.Canale].push_back(LivelloDb(C.UltimaVelocita) + LivelloDb(C.Espressione) +
                                                 LivelloDb(C.Volume));
            } else if (NotaOn(E)) {
                if (Strings && C.Programma >= 88 && C.Programma <= 95) {
                    const int64_t V = std::max<int64_t>(1, Arrotonda(E.Dato2 * FattorePad));
                    if (V < E.Dato2) {
                        E.Dato2 = static_cast<uint8_t>(V);
                        Cambiato = true;
                    }
                }
                if (Misurato && C.Espressione >= 30)
                    Campioni[E.Canale].push_back(LivelloDb(E.Dato2) + LivelloDb(C.Espressione) + LivelloDb(C.Volume));
                C.UltimaVelocita = E.Dato2;
            } else {
                continue;
            }
            Rilevanti[E.Canale].push_back(I);
        }
    }

    std::array<double, 16> Tetto;
    Tetto.fill(NessunTetto);
    for (size_t Ch = 0; Ch < 16; ++Ch) {
        std::vector<double>& L = Campioni[Ch];
        if (L.size() >= 24) Tetto[Ch] = ValoreMediano(L) + 1.5;
    }

    // Limiting: a value whose level passes its channel's ceiling is lowered
    // by the excess, at most 6 dB at a time. A channel's state depends on its
    // own events only, so each channel is walked on its own.
    for (size_t Ch = 0; Ch < 16; ++Ch) {
        if (Tetto[Ch] == NessunTetto) continue;
        const double T = Tetto[Ch];
        auto SottoIlTetto = [&](TEventoMidi& E, double Livello) {
            if (Livello <= T) return;
            const int64_t V = Abbassa(E.Dato2, std::min(6.0, Livello - T));
            if (V < E.Dato2) {
                E.Dato2 = static_cast<uint8_t>(V);
                Cambiato = true;
            }
        };
        TStatoCanale C;
        for (const size_t I : Rilevanti[Ch]) {
            TEventoMidi& E = Ev[I];
            const bool Limitato = FamigliaLimitata(C.Programma, Strings, Winds);
            if (E.Stato == 0xC0) {
                C.Programma = E.Dato1;
            } else if (Controllo(E, 7)) {
                C.Volume = E.Dato2;
            } else if (Controllo(E, 11)) {
                if (Limitato && E.Dato2 > 0 && C.UltimaVelocita > 0)
                    SottoIlTetto(E, LivelloDb(C.UltimaVelocita) + LivelloDb(E.Dato2) + LivelloDb(C.Volume));
                C.Espressione = E.Dato2;
            } else {
                if (Limitato) SottoIlTetto(E, LivelloDb(E.Dato2) + LivelloDb(C.Espressione) + LivelloDb(C.Volume));
                C.UltimaVelocita = E.Dato2;
            }
        }
    }
    return Cambiato;
}

// ---- Context leveller ----

// How loud each General MIDI program sounds, in tenths of a dB.
constexpr std::array<int16_t, 128> VolumiGMDecimi = {
    -277, -283, -299, -324, -268, -326, -324, -333,  // 0-7
    -342, -298, -359, -317, -311, -418, -287, -331,  // 8-15
    -297, -299, -241, -264, -274, -312, -239, -340,  // 16-23
    -319, -309, -274, -330, -315, -264, -231, -337,  // 24-31
    -278, -242, -309, -297, -307, -323, -327, -311,  // 32-39
    -252, -316, -245, -264, -336, -351, -264, -357,  // 40-47
    -305, -326, -279, -349, -282, -272, -333, -334,  // 48-55
    -258, -291, -286, -229, -247, -284, -246, -236,  // 56-63
    -278, -285, -298, -274, -264, -271, -273, -297,  // 64-71
    -269, -198, -252, -307, -358, -289, -226, -236,  // 72-79
    -260, -286, -238, -280, -275, -323, -267, -252,  // 80-87
    -293, -298, -310, -302, -321, -332, -306, -333,  // 88-95
    -339, -280, -316, -308, -288, -302, -299, -297,  // 96-103
    -333, -354, -373, -322, -308, -318, -252, -263,  // 104-111
    -320, -330, -285, -354, -318, -301, -335, -400,  // 112-119
    -369, -437, -370, -443, -287, -491, -383, -335,  // 120-127
};

// The table in dB, filled once when the module starts.
const std::array<double, 128> TabellaVolumiGM = [] {
    std::array<double, 128> T{};
    for (size_t I = 0; I < T.size(); ++I) T[I] = static_cast<double>(static_cast<float>(VolumiGMDecimi[I]) / 10.0f);
    return T;
}();

using TArrD = std::vector<double>;

// One channel in one window of the song.
struct TFinestraCanale {
    TArrD Livelli;
    bool Effetto = false;  // a sound-effect note-on fell in this window
    bool Attiva = false;
    double Mediana = 0.0;
    double Taglio = 0.0;
};
// Only windows that hold notes are kept: a long, sparse song costs nothing.
using TFinestre = std::map<int64_t, std::array<TFinestraCanale, 16>>;

class TLivellatore {
public:
    TLivellatore(TArrayEventi& Ev, int64_t Division, int64_t FineBrano, int32_t Melodia, uint16_t Salta)
        : Ev_(Ev), W_(std::max<int64_t>(1, Division * 8)), N_(FineBrano / W_ + 1), Melodia_(Melodia),
          Salta_(Salta)
    {
    }

    bool Esegui()
    {
        if (N_ < 2) return false;
        Raccogli();
        Mediane();
        RiferimentoBrano();
        Tagli();
        TagliDensi();
        return Applica();
    }

private:
    bool Modificabile(int Ch) const
    {
        return Ch != CanaleBatteria && Ch != Melodia_ && (Salta_ & (1u << Ch)) == 0;
    }
    bool Contesto(int Ch) const
    {
        return Modificabile(Ch) && !(Programma_[Ch] >= 32 && Programma_[Ch] <= 39);
    }

    double Livello(int Velocita, const TStatoCanale& C) const
    {
        double L = LivelloDb(Velocita) + LivelloDb(C.Espressione) + LivelloDb(C.Volume);
        if (!EffettoSonoro(C.Programma)) L += TabellaVolumiGM[C.Programma] + 30.0;
        return L;
    }

    // Normalises the data bytes, measures the windows, and keeps, channel by
    // channel, the events that the cuts are applied from.
    void Raccogli()
    {
        TStatiCanali S;
        // Notes come in time order: the window of the last note is looked up once.
        int64_t UltimaChiave = -1;
        std::array<TFinestraCanale, 16>* Ultima = nullptr;
        for (size_t I = 0; I < Ev_.size(); ++I) {
            TEventoMidi& E = Ev_[I];
            if (!MessaggioCanale(E)) continue;
            Normalizza(E);
            TStatoCanale& C = S[E.Canale];
            if (E.Stato == 0xC0) {
                C.Programma = E.Dato1;
                Rilevanti_[E.Canale].push_back(I);
            } else if (Controllo(E, 7)) {
                C.Volume = E.Dato2;
            } else if (Controllo(E, 11)) {
                C.Espressione = E.Dato2;
            } else if (NotaOn(E) && E.Canale != CanaleBatteria) {
                Rilevanti_[E.Canale].push_back(I);
                const bool Misura = C.Espressione >= 30;
                const bool Effetto = EffettoSonoro(C.Programma);
                if (!Misura && !Effetto) continue;
                const int64_t Chiave = E.Tick / W_;
                if (Ultima == nullptr || Chiave != UltimaChiave) {
                    Ultima = &Finestre_[Chiave];
                    UltimaChiave = Chiave;
                }
                TFinestraCanale& F = (*Ultima)[E.Canale];
                if (Misura) F.Livelli.push_back(Livello(E.Dato2, C));
                if (Effetto) F.Effetto = true;
            }
        }
        for (int Ch = 0; Ch < 16; ++Ch) Programma_[Ch] = S[Ch].Programma;
    }

    void Mediane()
    {
        for (auto& [K, Canali] : Finestre_)
            for (int Ch = 0; Ch < 16; ++Ch) {
                TFinestraCanale& F = Canali[Ch];
                const size_t N = F.Livelli.size();
                F.Attiva = N >= 2 || (N == 1 && F.Effetto && Modificabile(Ch));
                // Levels are never NaN, and only the song's reference reads
                // them again, as a median too: their order may change.
                if (F.Attiva) F.Mediana = ValoreMediano(F.Livelli);
            }
    }

    void RiferimentoBrano()
    {
        TArrD MedianeCanali;
        for (int Ch = 0; Ch < 16; ++Ch) {
            if (!Contesto(Ch)) continue;
            TArrD Tutti;
            for (const auto& [K, Canali] : Finestre_)
                Tutti.insert(Tutti.end(), Canali[Ch].Livelli.begin(), Canali[Ch].Livelli.end());
            if (Tutti.size() > 15) MedianeCanali.push_back(ValoreMediano(Tutti));
        }
        const size_t D = MedianeCanali.size();
        if (D == 0) return;
        std::sort(MedianeCanali.begin(), MedianeCanali.end());
        HaRiferimento_ = true;
        RiferimentoBrano_ = MedianeCanali[D / 2];
        Uniforme_ = D >= 4 && MedianeCanali[3 * D / 4] - MedianeCanali[D / 4] < 3.0;
    }

    void Tagli()
    {
        for (auto& [K, Canali] : Finestre_) {
            TArrD M;
            for (int Ch = 0; Ch < 16; ++Ch)
                if (Contesto(Ch) && Canali[Ch].Attiva && !Canali[Ch].Effetto) M.push_back(Canali[Ch].Mediana);
            const size_t Kn = M.size();
            double Rif = 0.0;
            double Tetto = 0.0;
            if (Kn >= 3) {
                std::sort(M.begin(), M.end());
                Rif = Kn % 2 ? M[Kn / 2] : (M[Kn / 2 - 1] + M[Kn / 2]) / 2.0;
                Tetto = Rif + std::max(1.0, (M[3 * Kn / 4] - M[Kn / 4]) * 0.5);
            } else if (HaRiferimento_) {
                Rif = RiferimentoBrano_;
            } else {
                continue;
            }
            for (int Ch = 0; Ch < 16; ++Ch) {
                TFinestraCanale& F = Canali[Ch];
                if (F.Attiva && F.Effetto && Modificabile(Ch) && F.Mediana > Rif - 3.0)
                    F.Taglio = std::min(12.0, F.Mediana - (Rif - 3.0));
                else if (Uniforme_ && Kn >= 4 && F.Attiva && !F.Effetto && Contesto(Ch) && F.Mediana > Tetto)
                    F.Taglio = std::min(6.0, F.Mediana - Tetto);
            }
        }
    }

    double Taglio(int Ch, int64_t K) const
    {
        if (K >= 0 && K < static_cast<int64_t>(TagliDensi_.size() / 16))
            return TagliDensi_[static_cast<size_t>(K) * 16 + static_cast<size_t>(Ch)];
        const auto It = Finestre_.find(K);
        return It == Finestre_.end() ? 0.0 : It->second[Ch].Taglio;
    }

    // The cuts in a flat table by window, unless the song is absurdly long.
    void TagliDensi()
    {
        if (N_ > (int64_t(1) << 16)) return;
        TagliDensi_.assign(static_cast<size_t>(N_) * 16, 0.0);
        for (const auto& [K, Canali] : Finestre_)
            if (K >= 0 && K < N_)
                for (int Ch = 0; Ch < 16; ++Ch)
                    TagliDensi_[static_cast<size_t>(K) * 16 + static_cast<size_t>(Ch)] = Canali[Ch].Taglio;
    }

    double Smussato(int Ch, int64_t K) const
    {
        const double Prima = Taglio(Ch, K > 0 ? K - 1 : K);
        const double Dopo = Taglio(Ch, K < N_ - 1 ? K + 1 : K);
        return 0.25 * Prima + 0.5 * Taglio(Ch, K) + 0.25 * Dopo;
    }

    // A channel's classing follows its own program changes only, so each
    // channel with a cut somewhere is walked on its own.
    bool Applica()
    {
        std::array<bool, 16> Tagliato{};
        for (const auto& [K, Canali] : Finestre_)
            for (int Ch = 0; Ch < 16; ++Ch)
                if (Canali[Ch].Taglio != 0.0) Tagliato[Ch] = true;
        bool Cambiato = false;
        for (int Ch = 0; Ch < 16; ++Ch) Programma_[Ch] = 0;
        for (int Ch = 0; Ch < 16; ++Ch) {
            if (Tagliato[Ch]) Cambiato = ApplicaCanale(Ch) || Cambiato;
        }
        return Cambiato;
    }

    bool ApplicaCanale(int Ch)
    {
        bool Cambiato = false;
        for (const size_t Indice : Rilevanti_[Ch]) {
            TEventoMidi& E = Ev_[Indice];
            if (E.Stato == 0xC0) {
                Programma_[Ch] = E.Dato1;
                continue;
            }
            const bool Effetto = EffettoSonoro(Programma_[Ch]);
            if (!Contesto(Ch) && !(Modificabile(Ch) && Effetto)) continue;

            double C;
            if (Effetto) {
                // Sound effects follow their own window, unsmoothed.
                C = Taglio(Ch, std::min(E.Tick / W_, N_ - 1));
            } else {
                const double X = static_cast<double>(E.Tick) / static_cast<double>(W_) - 0.5;
                double Fl = std::floor(X);
                double F = X - Fl;
                if (Fl < 0) {
                    Fl = 0;
                    F = 0;
                }
                const int64_t I = static_cast<int64_t>(Fl);
                C = I >= N_ - 1 ? Smussato(Ch, N_ - 1) : (1.0 - F) * Smussato(Ch, I) + F * Smussato(Ch, I + 1);
            }
            if (C >= 0.3) {
                const int64_t V = Abbassa(E.Dato2, C);
                if (V < E.Dato2) {
                    E.Dato2 = static_cast<uint8_t>(V);
                    Cambiato = true;
                }
            }
        }
        return Cambiato;
    }

    TArrayEventi& Ev_;
    const int64_t W_;
    const int64_t N_;
    const int32_t Melodia_;
    const uint16_t Salta_;
    std::array<int, 16> Programma_{};  // the program each channel classes by
    TFinestre Finestre_;
    std::vector<double> TagliDensi_;  // window * 16 + channel
    std::array<std::vector<size_t>, 16> Rilevanti_;  // program changes and note-ons, per channel
    bool HaRiferimento_ = false;
    double RiferimentoBrano_ = 0.0;
    bool Uniforme_ = false;
};

// ---- Global gain ----

bool GuadagnoEventi(TArrayEventi& Ev)
{
    std::array<int, 16> Volume;
    Volume.fill(100);
    std::array<int, 16> Espressione;
    Espressione.fill(127);
    std::array<int, 16> VolumeMassimo{};
    std::array<bool, 16> Suonato{};
    std::array<TArrD, 16> Livelli;

    for (TEventoMidi& E : Ev) {
        if (!MessaggioCanale(E)) continue;
        Normalizza(E);
        const int Ch = E.Canale;
        if (Controllo(E, 7)) {
            Volume[Ch] = E.Dato2;
            VolumeMassimo[Ch] = std::max<int>(VolumeMassimo[Ch], E.Dato2);
        } else if (Controllo(E, 11)) {
            Espressione[Ch] = E.Dato2;
        } else if (NotaOn(E)) {
            Suonato[Ch] = true;
            if (Ch != CanaleBatteria && Espressione[Ch] >= 30 && Volume[Ch] > 0)
                Livelli[Ch].push_back(LivelloDb(E.Dato2) + LivelloDb(Espressione[Ch]) + LivelloDb(Volume[Ch]));
        }
    }

    TArrD MedianeCanali;
    TArrD Tutti;
    for (int Ch = 0; Ch < 16; ++Ch) {
        Tutti.insert(Tutti.end(), Livelli[Ch].begin(), Livelli[Ch].end());
        if (Livelli[Ch].size() >= 24) MedianeCanali.push_back(ValoreMediano(Livelli[Ch]));
    }
    if (MedianeCanali.size() < 3 || std::none_of(Suonato.begin(), Suonato.end(), [](bool B) { return B; }))
        return false;

    double G = -10.0 - Mediana(MedianeCanali, static_cast<int32_t>(MedianeCanali.size()));
    // The value at nine tenths of the sorted levels.
    const auto Decimo = Tutti.begin() + static_cast<ptrdiff_t>(Tutti.size() * 9 / 10);
    std::nth_element(Tutti.begin(), Decimo, Tutti.end());
    const double P90 = *Decimo;
    G = std::min(G, 6.0);
    G = std::min(G, -1.0 - P90);
    if (G < 0.5) return false;

    // The gain goes into the volume as far as it has room, the rest into the
    // velocities.
    const double F = std::pow(10.0, G / 40.0);
    std::array<double, 16> FattoreVolume;
    std::array<double, 16> FattoreVelocita;
    for (int Ch = 0; Ch < 16; ++Ch) {
        const int Massimo = VolumeMassimo[Ch] == 0 ? 100 : VolumeMassimo[Ch];
        double Fv = F;
        if (Massimo * F > 127.0) Fv = static_cast<double>(127.0f / static_cast<float>(Massimo));
        Fv = std::max(1.0, Fv);
        FattoreVolume[Ch] = Fv;
        FattoreVelocita[Ch] = F / Fv;
    }

    // The starting volume of every played channel, ahead of the song's own
    // events at tick 0 but after a SysEx there, which may be a reset that
    // would undo it. A channel whose volume the song sets at tick 0 keeps the
    // song's (scaled) value: placed after the SysEx, ours would override one
    // that stands before it.
    size_t Pos = 0;
    std::array<bool, 16> VolumeIniziale{};
    for (size_t I = 0; I < Ev.size() && Ev[I].Tick == 0; ++I) {
        if (Ev[I].Stato == 0xF0 || Ev[I].Stato == 0xF7) Pos = I + 1;
        if (MessaggioCanale(Ev[I]) && Controllo(Ev[I], 7)) VolumeIniziale[Ev[I].Canale] = true;
    }
    TArrayEventi Volumi;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!Suonato[Ch] || VolumeIniziale[Ch]) continue;
        TEventoMidi E;
        E.Stato = 0xB0;
        E.Canale = static_cast<uint8_t>(Ch);
        E.Dato1 = 7;
        E.Dato2 = static_cast<uint8_t>(std::min<int64_t>(127, Arrotonda(100.0 * FattoreVolume[Ch])));
        Volumi.push_back(std::move(E));
    }

    // The starting volumes go in first (the array usually has room for
    // them), then one walk scales the song's own events and numbers all in
    // their order.
    Ev.insert(Ev.begin() + static_cast<ptrdiff_t>(Pos), Volumi.begin(), Volumi.end());
    const size_t FineVolumi = Pos + Volumi.size();
    for (size_t I = 0; I < Ev.size(); ++I) {
        TEventoMidi& E = Ev[I];
        E.Ordine = static_cast<int32_t>(I);
        if (I >= Pos && I < FineVolumi) continue;
        if (!MessaggioCanale(E)) continue;
        const int Ch = E.Canale;
        if (Controllo(E, 7) && E.Dato2 > 0)
            E.Dato2 = Valore7(Arrotonda(E.Dato2 * FattoreVolume[Ch]));
        else if (NotaOn(E) && FattoreVelocita[Ch] > 1.001)
            E.Dato2 = Valore7(Arrotonda(E.Dato2 * FattoreVelocita[Ch]));
    }
    return true;
}

} // namespace

bool LimitaPunte(const std::string& InPath, const std::string& OutPath, bool Strings, bool Winds)
{
    if (!Strings && !Winds) return false;
    return EseguiPassoSuUscita(PassoTracciaUnica("kiv_punte_", true), InPath, OutPath, [&](TFileMidi& File) {
        return LimitaEventi(*File.Tracce().at(0), Strings, Winds);
    });
}

bool LivellaContesto(const std::string& InPath, const std::string& OutPath, int32_t MelodyChannel,
                     uint16_t SkipMask)
{
    return EseguiPassoSuUscita(PassoTracciaUnica("kiv_ctx_", true), InPath, OutPath, [&](TFileMidi& File) {
        TLivellatore L(*File.Tracce().at(0), File.DivisionEffettiva(), File.FineBrano, MelodyChannel, SkipMask);
        return L.Esegui();
    });
}

bool GuadagnoGlobale(const std::string& InPath, const std::string& OutPath)
{
    return EseguiPassoSuUscita(PassoTracciaUnica("kiv_glob_", true), InPath, OutPath,
                               [](TFileMidi& File) { return GuadagnoEventi(*File.Tracce().at(0)); });
}

} // namespace kiv
