#include "prepare/kiv_player_distorte.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_passo.h"
#include "prepare/kiv_player_umanizza.h"

namespace kiv {

namespace {

constexpr int CanaleBatteria = 9;
constexpr size_t MaxValoriFrase = 64;

bool ChitarraDistorta(int P) { return P >= 29 && P <= 31; }

// One guitar note of a channel.
struct TNd {
    int32_t IdxTraccia;
    int32_t IdxEvento;
    int64_t Tick;
};

class TCanaleChitarra {
public:
    TCanaleChitarra(std::vector<TArrayEventi*>& Tracce, std::vector<TNd>& Note) : Tracce_(Tracce), Note_(Note) {}

    int Vel(size_t I) const { return Evento(I).Dato2; }
    // Lowers an entry to Target (at least 1) when it is louder.
    void Abbassa(size_t I, int64_t Target)
    {
        const int T = static_cast<int>(std::max<int64_t>(Target, 1));
        if (Vel(I) > T) {
            Evento(I).Dato2 = static_cast<uint8_t>(T);
            ++Abbassate;
        }
    }
    int Abbassate = 0;

private:
    TEventoMidi& Evento(size_t I) const { return (*Tracce_[Note_[I].IdxTraccia])[Note_[I].IdxEvento]; }
    std::vector<TArrayEventi*>& Tracce_;
    std::vector<TNd>& Note_;
};

int LivellaCanale(std::vector<TArrayEventi*>& Tracce, std::vector<TNd>& Note, int64_t Division, double Fattore)
{
    // Notes struck together keep their file order.
    std::stable_sort(Note.begin(), Note.end(), [](const TNd& A, const TNd& B) { return A.Tick < B.Tick; });

    const int64_t Finestra = std::max<int64_t>(Division * 30 / 480, 1);
    struct TAccordo { size_t Da, A; };  // entries Da .. A-1
    std::vector<TAccordo> Accordi;
    for (size_t I = 0; I < Note.size();) {
        size_t J = I + 1;
        while (J < Note.size() && Note[J].Tick - Note[I].Tick <= Finestra) ++J;
        Accordi.push_back({I, J});
        I = J;
    }

    TCanaleChitarra C(Tracce, Note);
    // A note louder than its chord's other notes, by more than the factor.
    for (const TAccordo& A : Accordi) {
        const size_t N = A.A - A.Da;
        if (N < 2) continue;
        int64_t Somma = 0;
        for (size_t I = A.Da; I < A.A; ++I) Somma += C.Vel(I);
        for (size_t I = A.Da; I < A.A; ++I) {
            const double Altri = double(Somma - C.Vel(I)) / double(N - 1);
            C.Abbassa(I, Arrotonda(Altri * Fattore));
        }
    }

    // A phrase that starts louder than its first four chords go on.
    int64_t UltimoPrecedente = std::numeric_limits<int64_t>::min() / 2;
    for (size_t K = 0; K < Accordi.size(); ++K) {
        const TAccordo& A = Accordi[K];
        if (Note[A.Da].Tick - UltimoPrecedente > Division * 4) {
            std::vector<int> Valori;
            for (size_t Q = K; Q < Accordi.size() && Q < K + 4; ++Q)
                for (size_t I = Accordi[Q].Da; I < Accordi[Q].A && Valori.size() < MaxValoriFrase; ++I)
                    Valori.push_back(C.Vel(I));
            if (Valori.size() >= 3) {
                std::sort(Valori.begin(), Valori.end());
                const int Mediana = Valori[Valori.size() / 2];
                for (size_t I = A.Da; I < A.A; ++I) C.Abbassa(I, Arrotonda(Mediana * Fattore));
            }
        }
        UltimoPrecedente = Note[A.A - 1].Tick;
    }
    return C.Abbassate;
}

} // namespace

double FattoreLivelloChitarra(int32_t GuitarLevel)
{
    const int L = std::clamp<int32_t>(GuitarLevel, 1, 10);
    return L <= 5 ? 1.45 - (L - 1) * 0.0875 : 1.1 - (L - 5) * 0.02;
}

bool LivellaChitarreDistorte(const std::string& InPath, int32_t GuitarLevel, std::string& OutPath)
{
    TPasso Passo{"kiv_distorta_"};
    Passo.RichiedePPQ = true;  // the song is read as the track loader reads it
    Passo.SoloSeCambia = true;
    Passo.IntattoSeNonCambia = true;  // a velocity is written only when lowered, and counted
    Passo.NomeDopoLavoro = true;
    const double Fattore = FattoreLivelloChitarra(GuitarLevel);
    return EseguiPasso(Passo, InPath, OutPath, [Fattore](TFileMidi& File) {
        std::vector<TArrayEventi*> Tracce = File.Tracce();
        std::array<int, 16> PrimoProgramma;
        PrimoProgramma.fill(-1);
        for (const TArrayEventi* T : Tracce)
            for (const TEventoMidi& E : *T)
                if (E.Stato == 0xC0 && E.Canale <= 15 && PrimoProgramma[E.Canale] < 0)
                    PrimoProgramma[E.Canale] = E.Dato1;

        // Every channel's driven-guitar notes in one walk of each track: a
        // channel's levelling touches only its own velocities, which decide
        // nothing of what the others collect.
        std::array<std::vector<TNd>, 16> Note;
        for (size_t T = 0; T < Tracce.size(); ++T) {
            std::array<int, 16> Programma = PrimoProgramma;
            const TArrayEventi& Ev = *Tracce[T];
            for (size_t I = 0; I < Ev.size(); ++I) {
                const TEventoMidi& E = Ev[I];
                if (E.Canale > 15 || E.Canale == CanaleBatteria) continue;
                if (E.Stato == 0xC0)
                    Programma[E.Canale] = E.Dato1;
                else if (EventoNoteOn(E) && ChitarraDistorta(Programma[E.Canale]))
                    Note[E.Canale].push_back({static_cast<int32_t>(T), static_cast<int32_t>(I), E.Tick});
            }
        }
        int Abbassate = 0;
        for (int Ch = 0; Ch < 16; ++Ch)
            if (!Note[Ch].empty()) Abbassate += LivellaCanale(Tracce, Note[Ch], File.Division, Fattore);
        return Abbassate > 0;
    });
}

} // namespace kiv
