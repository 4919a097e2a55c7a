#include "arrange/kiv_player_battute.h"

#include <algorithm>
#include <array>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"

namespace kiv {

namespace {

// One channel message or meta event met by the walk.
struct TEventoLetto {
    int64_t Tick;
    uint8_t Stato;     // full status byte; 0xFF for a meta event
    uint8_t D1, D2;    // data bytes of a channel message
    uint8_t TipoMeta;
    const uint8_t* Payload;
    size_t Len;
};

// Walks one track body with running status. A data byte without a status,
// or an event cut off, ends the track; the end of track is visited, then
// ends it. System events are skipped by their length.
template <class TVisita>
void PercorriTraccia(const uint8_t* Body, size_t Size, TVisita&& Visita)
{
    TLettoreByte S{Body, Size, 0};
    int64_t Tick = 0;
    uint8_t Running = 0;
    while (S.Rimasti() > 0) {
        uint32_t Delta;
        uint8_t B;
        if (!LeggiVLQ(S, Delta) || !S.LeggiByte(B)) return;
        Tick += Delta;
        TEventoLetto E{Tick, B, 0, 0, 0, nullptr, 0};
        if (B < 0x80) {
            if (Running == 0) return;
            E.Stato = Running;
            E.D1 = B;
        } else if (B < 0xF0) {
            Running = B;
            if (!S.LeggiByte(E.D1)) return;
        }
        if (E.Stato == 0xFF) {
            uint32_t Len;
            if (!S.LeggiByte(E.TipoMeta) || !LeggiVLQ(S, Len)) return;
            E.Len = std::min<size_t>(Len, S.Rimasti());
            E.Payload = S.Dati + S.Posizione;
            S.Posizione += E.Len;
            Visita(E);
            if (E.TipoMeta == 0x2F) return;
            continue;
        }
        if (E.Stato >= 0xF0) {
            uint32_t Len;
            if (!LeggiVLQ(S, Len) || Len > S.Rimasti()) return;
            S.Posizione += Len;
            continue;
        }
        const uint8_t Alto = E.Stato & 0xF0;
        if (Alto != 0xC0 && Alto != 0xD0 && !S.LeggiByte(E.D2)) return;
        Visita(E);
    }
}

// Walks every track chunk of a file, visiting each event with its track's
// index; chunks of other ids are passed over, as the track image does, so
// both see the same tracks. False for a header that is short or not "MThd".
template <class TVisita>
bool PercorriFile(const uint8_t* Data, size_t Size, uint16_t& Division, TVisita&& Visita)
{
    TIntestazioneMidi H;
    if (!LeggiIntestazioneMidi(Data, Size, H)) return false;
    Division = H.Division;
    int Traccia = 0;
    PercorriChunk(Data, Size, H, H.NumTracce, [&](const TChunkLetto& C) {
        if (!C.Traccia) return;
        PercorriTraccia(C.Corpo, C.Lunghezza, [&](const TEventoLetto& E) { Visita(E, Traccia); });
        ++Traccia;
    });
    return true;
}

// A usable time signature: numerator at least 1, exponent at most 6; 2/2 and
// 4/2 count as 4/4.
bool FirmaValida(const TEventoLetto& E, int32_t& Num, int32_t& DenExp)
{
    if (E.Stato != 0xFF || E.TipoMeta != 0x58 || E.Len < 2) return false;
    const int32_t Nn = E.Payload[0], Dd = E.Payload[1];
    if (Nn < 1 || Dd > 6) return false;
    Num = Nn;
    DenExp = Dd;
    if (Dd == 1 && (Nn == 2 || Nn == 4)) {
        Num = 4;
        DenExp = 2;
    }
    return true;
}

struct TFirmaEvento {
    int64_t Tick;
    int32_t Numeratore;
    int32_t EspDenominatore;
    int32_t Ordine;
};

struct TNotaBasso {
    int64_t Tick;
    int64_t Durata;  // -1 while no end was found
    int32_t Nota;
};

// Crafted files could hold millions of these; the pickup and meter need far
// fewer, so the lists stop growing there.
constexpr size_t MaxLista = MaxEventiSmfR;

int32_t BattitiPerBattuta(int32_t Ppq, int64_t BarLength, int32_t Num, int32_t DenExp)
{
    int64_t B;
    if (DenExp >= 3 && Num >= 6 && Num % 3 == 0)
        B = Num / 3;  // compound meters: dotted beats
    else if (Ppq > 0 && BarLength >= Ppq && BarLength % Ppq == 0)
        B = BarLength / Ppq;
    else
        B = Num;
    return static_cast<int32_t>(std::clamp<int64_t>(B, 1, INT32_MAX));
}

// The low-note weight that falls on bar lines when bars start at Offset + m * L0.
struct TPunteggio {
    const std::vector<TNotaBasso>& Note;
    int64_t L0, Lb, T;

    double operator()(int64_t Offset, size_t Da, size_t A, double& Totale) const
    {
        double Punti = 0;
        Totale = 0;
        int32_t Classe = -1;
        for (size_t I = Da; I < A; ++I) {
            const TNotaBasso& N = Note[I];
            double W = static_cast<double>(std::clamp<int64_t>(N.Durata < 1 ? Lb : N.Durata, 1, std::max<int64_t>(Lb, 1)));
            // A new pitch class weighs double: a repeated bass note says less about the downbeat.
            if (N.Nota % 12 != Classe) W *= 2;
            Classe = N.Nota % 12;
            Totale += W;
            const int64_t Fase = (((N.Tick - Offset) % L0) + L0) % L0;
            if (Fase <= T || Fase >= L0 - T) Punti += W;
        }
        return Punti;
    }
};

// The pickup length, 0 when the low notes do not show one.
int64_t CercaAnacrusi(std::vector<TNotaBasso>& Basse, int64_t PrimaNota, int32_t Ppq, int64_t L0, int32_t Num,
                      int32_t DenExp, int64_t T)
{
    std::stable_sort(Basse.begin(), Basse.end(), [](const TNotaBasso& A, const TNotaBasso& B) { return A.Tick < B.Tick; });
    // Notes struck together count once, as their lowest.
    std::vector<TNotaBasso> Note;
    for (size_t I = 0; I < Basse.size();) {
        TNotaBasso G = Basse[I];
        const int64_t Inizio = Basse[I].Tick;
        size_t J = I + 1;
        for (; J < Basse.size() && Basse[J].Tick - Inizio <= T; ++J)
            if (Basse[J].Nota < G.Nota) {
                G.Nota = Basse[J].Nota;
                G.Durata = Basse[J].Durata;
            }
        G.Tick = Inizio;
        Note.push_back(G);
        I = J;
    }
    if (Note.size() < 16) return 0;

    const int32_t B = BattitiPerBattuta(Ppq, L0, Num, DenExp);
    const int64_t Lb = L0 / B;
    const TPunteggio Punteggio{Note, L0, Lb, T};
    double W;
    const double S0 = Punteggio(0, 0, Note.size(), W);
    if (B < 2 || Lb < T || W == 0) return 0;

    const size_t Meta = Note.size() / 2;
    double Tot;
    const double S0a = Punteggio(0, 0, Meta, Tot), S0b = Punteggio(0, Meta, Note.size(), Tot);
    double Migliore = S0;
    int64_t Anacrusi = 0;
    for (int32_t K = 1; K < B; ++K) {
        // Half a bar off is a backbeat, not a pickup.
        if (B % 2 == 0 && K == B / 2) continue;
        const int64_t O = K * Lb;
        if (O <= PrimaNota) continue;
        const double S = Punteggio(O, 0, Note.size(), Tot);
        if (S <= 0 || S < 2 * S0 || S <= Migliore || S < W / 2) continue;
        // Both halves of the song must agree, or one passage decides alone.
        const double Sa = Punteggio(O, 0, Meta, Tot), Sb = Punteggio(O, Meta, Note.size(), Tot);
        if (Sa <= 0 || Sa < 2 * S0a || Sb <= 0 || Sb < 2 * S0b) continue;
        Migliore = S;
        Anacrusi = O;
    }
    return Anacrusi;
}

void AggiungiBattuta(TMappaBattute& Map, int64_t Start, int64_t Length, int32_t Num, int32_t DenExp)
{
    int32_t N, E;
    AdattaFirma(Map.Ppq, Length, Num, DenExp, N, E);
    Map.Inizi.push_back(Start);
    Map.Lunghezze.push_back(Length);
    Map.Numeratori.push_back(N);
    Map.EspDenominatori.push_back(E);
}

void Svuota(TMappaBattute& Map) { Map = TMappaBattute{}; }

} // namespace

int64_t TickPerBattuta(int32_t Ppq, int32_t Num, int32_t DenExp)
{
    if (Ppq < 1 || Num < 1 || DenExp < 0 || DenExp > 6) return 0;
    return int64_t(Ppq) * 4 * Num / (int64_t(1) << DenExp);
}

void AdattaFirma(int32_t Ppq, int64_t Length, int32_t Num, int32_t DenExp, int32_t& NumOut, int32_t& DenExpOut)
{
    NumOut = Num;
    DenExpOut = DenExp;
    if (TickPerBattuta(Ppq, Num, DenExp) == Length) return;
    for (int32_t E = std::max(DenExp, 0); E <= 6; ++E) {
        const int64_t Quattro = int64_t(Ppq) * 4;
        if (Quattro % (int64_t(1) << E) != 0) break;
        const int64_t Passo = Quattro >> E;
        if (Passo > 0 && Length % Passo == 0 && Length / Passo >= 1 && Length / Passo <= 255) {
            NumOut = static_cast<int32_t>(Length / Passo);
            DenExpOut = E;
            return;
        }
    }
    const int64_t Passo = std::max<int64_t>(TickPerBattuta(Ppq, 1, DenExp), 1);
    NumOut = static_cast<int32_t>(std::clamp<int64_t>(Arrotonda(double(Length) / double(Passo)), 1, 255));
    DenExpOut = DenExp;
}

int32_t CercaTick(const TI64Arr& Starts, int64_t Tick)
{
    const auto It = std::upper_bound(Starts.begin(), Starts.end(), Tick);
    return static_cast<int32_t>(It - Starts.begin()) - 1;
}

bool CostruisciMappaBattuteMemoria(const uint8_t* Data, size_t Size, TMappaBattute& Map, int64_t MinEnd)
{
    Svuota(Map);
    try {
        uint16_t Division = 0;
        int64_t UltimoTick = 0;
        int64_t PrimaNota = -1;
        std::vector<TNotaBasso> Basse;
        std::vector<TFirmaEvento> Firme;
        // Index of the open low note per channel and key; a track's ticks
        // are its own, so every track starts with none open.
        std::array<std::array<int32_t, 55>, 16> Aperta;
        int TracciaAperta = -1;

        const bool Ok = PercorriFile(Data, Size, Division, [&](const TEventoLetto& E, int Traccia) {
            if (Traccia != TracciaAperta) {
                for (auto& R : Aperta) R.fill(-1);
                TracciaAperta = Traccia;
            }
            UltimoTick = std::max(UltimoTick, E.Tick);
            int32_t Num, DenExp;
            if (FirmaValida(E, Num, DenExp)) {
                if (Firme.size() < MaxLista)
                    Firme.push_back({E.Tick, Num, DenExp, static_cast<int32_t>(Firme.size())});
                return;
            }
            const uint8_t Alto = E.Stato & 0xF0;
            const int Ch = E.Stato & 0x0F;
            if ((Alto != 0x90 && Alto != 0x80) || Ch == 9 || E.D1 > 127 || E.D2 > 127) return;
            const bool Attacco = Alto == 0x90 && E.D2 > 0;
            if (Attacco && (PrimaNota < 0 || E.Tick < PrimaNota)) PrimaNota = E.Tick;
            if (E.D1 >= 55) return;
            int32_t& A = Aperta[Ch][E.D1];
            if (Attacco) {
                if (Basse.size() >= MaxLista) return;
                A = static_cast<int32_t>(Basse.size());
                Basse.push_back({E.Tick, -1, E.D1});
            } else if (A >= 0) {
                Basse[A].Durata = E.Tick - Basse[A].Tick;
                A = -1;
            }
        });
        if (!Ok) return false;
        const int32_t Ppq = (Division == 0 || (Division & 0x8000)) ? 480 : Division;
        Map.Ppq = Ppq;
        const int64_t T = std::max<int64_t>(Ppq / 8, 1);

        // By tick, in reading order; of several at one tick the last read holds.
        std::stable_sort(Firme.begin(), Firme.end(),
                         [](const TFirmaEvento& A, const TFirmaEvento& B) { return A.Tick < B.Tick; });
        std::vector<TFirmaEvento> Cambi;
        for (size_t I = 0; I < Firme.size(); ++I)
            if (I + 1 == Firme.size() || Firme[I + 1].Tick != Firme[I].Tick) Cambi.push_back(Firme[I]);
        const size_t NumFirme = Cambi.size();

        const int64_t Fine = std::max(MinEnd, UltimoTick + 1);
        int32_t Num = 4, DenExp = 2;
        size_t Prossimo = 0;
        for (; Prossimo < Cambi.size() && Cambi[Prossimo].Tick < T; ++Prossimo) {
            Num = Cambi[Prossimo].Numeratore;
            DenExp = Cambi[Prossimo].EspDenominatore;
        }
        int64_t L0 = TickPerBattuta(Ppq, Num, DenExp);
        if (L0 < T) {
            Num = 4;
            DenExp = 2;
            L0 = int64_t(Ppq) * 4;
        }

        const bool SenzaCambi = NumFirme == 0 || (NumFirme == 1 && Cambi[0].Tick < T);
        if (SenzaCambi && Basse.size() >= 16 && PrimaNota >= 0)
            Map.Anacrusi = CercaAnacrusi(Basse, PrimaNota, Ppq, L0, Num, DenExp, T);

        int64_t P = 0;
        if (Map.Anacrusi > 0) {
            AggiungiBattuta(Map, 0, Map.Anacrusi, Num, DenExp);
            P = Map.Anacrusi;
        }
        while (P < Fine && Map.Inizi.size() < size_t(MaxBattute)) {
            for (; Prossimo < Cambi.size() && Cambi[Prossimo].Tick < P + T; ++Prossimo) {
                Num = Cambi[Prossimo].Numeratore;
                DenExp = Cambi[Prossimo].EspDenominatore;
            }
            int64_t L = TickPerBattuta(Ppq, Num, DenExp);
            int32_t BNum = Num, BDen = DenExp;
            if (L < T) {
                BNum = 4;
                BDen = 2;
                L = int64_t(Ppq) * 4;
            }
            int64_t FineBattuta = P + L;
            // A meter change inside the bar cuts it short.
            if (Prossimo < Cambi.size() && Cambi[Prossimo].Tick < FineBattuta) FineBattuta = Cambi[Prossimo].Tick;
            AggiungiBattuta(Map, P, FineBattuta - P, BNum, BDen);
            P = FineBattuta;
        }
        if (Map.Inizi.empty()) AggiungiBattuta(Map, 0, int64_t(Ppq) * 4, 4, 2);

        Map.Uniforme = Map.Anacrusi == 0;
        for (size_t I = 1; I < Map.Inizi.size() && Map.Uniforme; ++I)
            Map.Uniforme = Map.Lunghezze[I] == Map.Lunghezze[0] && Map.Numeratori[I] == Map.Numeratori[0] &&
                           Map.EspDenominatori[I] == Map.EspDenominatori[0];
        return true;
    } catch (...) {
        Svuota(Map);
        return false;
    }
}

bool CostruisciMappaBattute(const std::string& Path, TMappaBattute& Map, int64_t MinEnd)
{
    Svuota(Map);
    std::vector<uint8_t> Bytes;
    if (Path.empty() || !LeggiFileBinario(Path, Bytes)) return false;
    return CostruisciMappaBattuteMemoria(Bytes.data(), Bytes.size(), Map, MinEnd);
}

bool LeggiPrimaFirma(const std::string& Path, int32_t& Num, int32_t& DenExp)
{
    Num = 4;
    DenExp = 2;
    try {
        std::vector<uint8_t> Bytes;
        if (Path.empty() || !LeggiFileBinario(Path, Bytes)) return false;
        int64_t Migliore = -1;
        uint16_t Division;
        PercorriFile(Bytes.data(), Bytes.size(), Division, [&](const TEventoLetto& E, int) {
            int32_t N, D;
            // Strictly earlier: on a tie the first read stays.
            if (FirmaValida(E, N, D) && (Migliore < 0 || E.Tick < Migliore)) {
                Migliore = E.Tick;
                Num = N;
                DenExp = D;
            }
        });
        return Migliore >= 0;
    } catch (...) {
        Num = 4;
        DenExp = 2;
        return false;
    }
}

} // namespace kiv
