#include "model/kiv_player_midifile.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <utility>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

bool LeggiVLQ(TLettoreByte& Stream, uint32_t& Value)
{
    uint32_t V = 0;
    // Four bytes hold 28 bits; a longer quantity could not be written back
    // the same, so it counts as damage.
    for (int N = 0; N < 4; ++N) {
        uint8_t B;
        if (!Stream.LeggiByte(B)) return false;
        V = (V << 7) | (B & 0x7F);
        if ((B & 0x80) == 0) {
            Value = V;
            return true;
        }
    }
    return false;
}

void ScriviVLQ(std::vector<uint8_t>& Stream, uint32_t Value)
{
    if (Value > MaxVLQ)
        throw EKivErrore(Traduci("Valore MIDI troppo grande per essere scritto"));
    uint8_t Tmp[4];
    int N = 0;
    Tmp[N++] = Value & 0x7F;
    for (uint32_t Rest = Value >> 7; Rest != 0; Rest >>= 7) Tmp[N++] = (Rest & 0x7F) | 0x80;
    while (N > 0) Stream.push_back(Tmp[--N]);
}

int ConfrontaEventi(const TEventoMidi& A, const TEventoMidi& B)
{
    if (A.Tick < B.Tick) return -1;
    if (A.Tick > B.Tick) return 1;
    if (A.Ordine < B.Ordine) return -1;
    if (A.Ordine > B.Ordine) return 1;
    return 0;
}

namespace {

struct Chiave {
    int64_t Tick;
    int32_t Ordine;
};

inline bool Sotto(const TEventoMidi& E, const Chiave& P)
{
    return E.Tick < P.Tick || (E.Tick == P.Tick && E.Ordine < P.Ordine);
}
inline bool Sopra(const TEventoMidi& E, const Chiave& P)
{
    return E.Tick > P.Tick || (E.Tick == P.Tick && E.Ordine > P.Ordine);
}

// The program's quicksort: events of equal tick and key keep coming out in
// the same order on every run, which the written files depend on.
void Ordina(TArrayEventi& E, ptrdiff_t L, ptrdiff_t R)
{
    ptrdiff_t I;
    do {
        const TEventoMidi& Pv = E[static_cast<size_t>((L + R) / 2)];
        const Chiave P{Pv.Tick, Pv.Ordine};
        I = L;
        ptrdiff_t J = R;
        do {
            while (Sotto(E[I], P)) ++I;
            while (Sopra(E[J], P)) --J;
            if (I <= J) {
                if (I != J) std::swap(E[I], E[J]);
                ++I;
                --J;
            }
        } while (I <= J);
        if (L < J) Ordina(E, L, J);
        L = I;
    } while (I < R);
}

} // namespace

void OrdinaEventi(TArrayEventi& Events)
{
    if (Events.size() < 2) return;
    Ordina(Events, 0, static_cast<ptrdiff_t>(Events.size()) - 1);
}

bool LeggiTraccia(const uint8_t* Data, size_t Size, TArrayEventi& Events, size_t* Consumed)
{
    Events.clear();
    TLettoreByte S{Data, Size, 0};
    uint8_t Running = 0;
    int64_t Tick = 0;
    int32_t Count = 0;
    size_t Completo = 0;

    while (S.Posizione < S.Dimensione && Count < std::numeric_limits<int32_t>::max()) {
        uint32_t Delta;
        if (!LeggiVLQ(S, Delta)) break;
        Tick += Delta;
        uint8_t B;
        if (!S.LeggiByte(B)) break;

        TEventoMidi E;
        E.Tick = Tick;
        E.Ordine = Count;
        uint8_t Status;
        bool HaDato1 = false;
        uint8_t D1 = 0;
        if (B < 0x80) {
            Status = Running;
            D1 = B;
            HaDato1 = true;
        } else {
            Status = B;
            // Meta and system events leave the running status alone.
            if (B < 0xF0) Running = B;
        }

        if (Status == 0xFF || (Status >= 0xF0 && !HaDato1)) {
            if (Status == 0xFF) {
                uint8_t Tipo;
                if (!S.LeggiByte(Tipo)) break;
                E.TipoMeta = Tipo;
            }
            uint32_t Len;
            if (!LeggiVLQ(S, Len)) break;
            if (Len > S.Rimasti()) break;
            E.Stato = Status;
            E.Dati.assign(S.Dati + S.Posizione, S.Dati + S.Posizione + Len);
            S.Posizione += Len;
        } else {
            // A channel message (or a data byte before any status: Stato 0).
            if (!HaDato1 && !S.LeggiByte(D1)) break;
            uint8_t D2 = 0;
            const uint8_t Alto = Status & 0xF0;
            if (Alto != 0xC0 && Alto != 0xD0 && !S.LeggiByte(D2)) break;
            E.Stato = Alto;
            E.Canale = Status & 0x0F;
            E.Dato1 = D1;
            E.Dato2 = D2;
        }
        Events.push_back(std::move(E));
        ++Count;
        Completo = S.Posizione;
    }
    if (Consumed) *Consumed = Completo;
    return true;
}

void ScriviTraccia(std::vector<uint8_t>& Stream, TArrayEventi& Events)
{
    OrdinaEventi(Events);
    for (size_t I = Events.size(); I-- > 0;) {
        if (Events[I].Stato == 0xFF && Events[I].TipoMeta == 0x2F) {
            if (I + 1 != Events.size()) {
                TEventoMidi Fine = std::move(Events[I]);
                Events.erase(Events.begin() + static_cast<ptrdiff_t>(I));
                Events.push_back(std::move(Fine));
            }
            break;
        }
    }

    int64_t Prec = 0;
    for (const TEventoMidi& E : Events) {
        // A data byte met before any status has no status to be written with.
        if (E.Stato < 0x80) continue;
        // The moved end of track may lie before the last event: delta 0.
        const int64_t Delta = std::max<int64_t>(0, E.Tick - Prec);
        if (Delta > int64_t(MaxVLQ))
            throw EKivErrore(Traduci("Valore MIDI troppo grande per essere scritto"));
        ScriviVLQ(Stream, static_cast<uint32_t>(Delta));
        Prec = std::max(Prec, E.Tick);

        if (E.Stato == 0xFF) {
            Stream.push_back(0xFF);
            Stream.push_back(E.TipoMeta);
        } else if (E.Stato >= 0xF0) {
            Stream.push_back(E.Stato);
        } else {
            Stream.push_back(static_cast<uint8_t>(E.Stato | (E.Canale & 0x0F)));
            Stream.push_back(E.Dato1 & 0x7F);
            if (E.Stato != 0xC0 && E.Stato != 0xD0) Stream.push_back(E.Dato2 & 0x7F);
            continue;
        }
        if (E.Dati.size() > MaxVLQ)
            throw EKivErrore(Traduci("Valore MIDI troppo grande per essere scritto"));
        ScriviVLQ(Stream, static_cast<uint32_t>(E.Dati.size()));
        Stream.insert(Stream.end(), E.Dati.begin(), E.Dati.end());
    }
}

bool CaricaMidi(const std::string& Path, uint16_t& Division, TArrayEventi& Events)
{
    Events.clear();
    Division = 480;
    if (Path.empty()) return false;
    try {
        std::ifstream F(Path, std::ios::binary);
        if (!F) return false;
        std::vector<uint8_t> Dati((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
        if (F.bad()) return false;
        return CaricaMidiMemoria(Dati.data(), Dati.size(), Division, Events);
    } catch (...) {
        Events.clear();
        Division = 480;
        return false;
    }
}

bool CaricaMidiMemoria(const uint8_t* Dati, size_t Size, uint16_t& Division, TArrayEventi& Events)
{
    Events.clear();
    Division = 480;
    try {
        if (Size < 14 || !std::equal(Dati, Dati + 4, "MThd")) return false;
        const uint32_t LenHeader = LeggiBE32(&Dati[4]);
        if (LenHeader < 6) return false;
        const uint16_t NumTracce = LeggiBE16(&Dati[10]);
        const uint16_t Div = LeggiBE16(&Dati[12]);
        Division = (Div == 0 || (Div & 0x8000)) ? 480 : Div;

        // The first chunk follows the header as long as it declares itself.
        size_t Pos = 8 + size_t(LenHeader);
        TArrayEventi Traccia;
        // Order keys hold track * 1,000,000 in 32 bits: 2147 tracks at most.
        const int MaxTracce = std::min<int>(NumTracce, std::numeric_limits<int32_t>::max() / ordine::PerTraccia);
        for (int T = 0; T < MaxTracce;) {
            if (Pos > Size || Size - Pos < 8) break;
            const bool IsTrack = std::equal(&Dati[Pos], &Dati[Pos] + 4, "MTrk");
            size_t Len = LeggiBE32(&Dati[Pos + 4]);
            Pos += 8;
            Len = std::min(Len, Size - Pos);
            if (IsTrack) {
                LeggiTraccia(Dati + Pos, Len, Traccia);
                const int32_t Base = T * ordine::PerTraccia;
                for (TEventoMidi& E : Traccia) {
                    // A track of more than a million events spills into the
                    // next track's keys; it never overflows.
                    E.Ordine = static_cast<int32_t>(std::min<int64_t>(int64_t(E.Ordine) + Base,
                                                                      std::numeric_limits<int32_t>::max()));
                    Events.push_back(std::move(E));
                }
                ++T;
            }
            // Foreign chunks are not MIDI: skipped, the tracks after them still load.
            Pos += Len;
        }
        return true;
    } catch (...) {
        Events.clear();
        Division = 480;
        return false;
    }
}

TArrayEventi UnisciEventi(const TArrayEventi& A, const TArrayEventi& B)
{
    TArrayEventi R;
    R.reserve(A.size() + B.size());
    R.insert(R.end(), A.begin(), A.end());
    for (const TEventoMidi& E : B)
        if (!(E.Stato == 0xFF && E.TipoMeta == 0x2F)) R.push_back(E);
    return R;
}

void ScriviBE16(std::vector<uint8_t>& Out, uint16_t V)
{
    Out.push_back(V >> 8);
    Out.push_back(V & 0xFF);
}

void ScriviBE32(std::vector<uint8_t>& Out, uint32_t V)
{
    Out.push_back(V >> 24);
    Out.push_back((V >> 16) & 0xFF);
    Out.push_back((V >> 8) & 0xFF);
    Out.push_back(V & 0xFF);
}

} // namespace kiv
