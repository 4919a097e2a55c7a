#include "model/kiv_player_midifile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_descrittore.h"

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

// OrdinaEventi sorts small records instead of the events, and moves each
// event once at the end. The program's quicksort decides the order of events
// with equal keys; its moves depend on the comparisons alone, so it gives the
// same order on any records that compare the same way.

// The sort key of one event and the place it came from.
struct TChiaveEvento {
    int64_t Tick;
    int32_t Ordine;
    size_t Indice;
};
struct TMinoreEvento {
    bool operator()(const TChiaveEvento& A, const TChiaveEvento& B) const
    {
        return A.Tick < B.Tick || (A.Tick == B.Tick && A.Ordine < B.Ordine);
    }
};

// The same key in one number, for ticks from 0 to 2^32 - 1 (all but odd
// songs): the tick above, the order key below with its sign bit flipped.
struct TChiaveCompatta {
    uint64_t Chiave;
    size_t Indice;
};
struct TMinoreCompatta {
    bool operator()(const TChiaveCompatta& A, const TChiaveCompatta& B) const { return A.Chiave < B.Chiave; }
};
inline uint64_t Compatta(const TEventoMidi& E)
{
    return (static_cast<uint64_t>(E.Tick) << 32) | (static_cast<uint32_t>(E.Ordine) ^ 0x80000000u);
}

inline bool Prima(const TEventoMidi& A, const TEventoMidi& B)
{
    return A.Tick < B.Tick || (A.Tick == B.Tick && A.Ordine < B.Ordine);
}
struct TPrima {
    bool operator()(const TEventoMidi& A, const TEventoMidi& B) const { return Prima(A, B); }
};

// The program's quicksort over a range already in order (a sorted track
// sorted again), with the same outcome: the two scans stop only on the
// records equal to the pivot, so a partition swaps the pivot's run of equal
// keys end for end and leaves the range in order.
template <class V, class FMinore>
void OrdinaCrescente(V& E, ptrdiff_t L, ptrdiff_t R, FMinore Minore)
{
    ptrdiff_t I;
    do {
        const ptrdiff_t M = (L + R) / 2;
        ptrdiff_t A = M, B = M;
        while (A > L && !Minore(E[static_cast<size_t>(A - 1)], E[static_cast<size_t>(M)])) --A;
        while (B < R && !Minore(E[static_cast<size_t>(M)], E[static_cast<size_t>(B + 1)])) ++B;
        for (ptrdiff_t X = A, Y = B; X < Y; ++X, --Y) std::swap(E[static_cast<size_t>(X)], E[static_cast<size_t>(Y)]);
        const ptrdiff_t Meta = (B - A + 1) / 2;
        ptrdiff_t J;
        if ((B - A + 1) % 2 != 0) {
            // Both scans meet on the middle record, which stays.
            I = A + Meta + 1;
            J = A + Meta - 1;
        } else {
            I = A + Meta;
            J = I - 1;
        }
        if (L < J) OrdinaCrescente(E, L, J, Minore);
        L = I;
    } while (I < R);
}

// The two scans of the program's quicksort around P, from I and J on, until
// they meet: the left one stops on a record not below P, the right one on a
// record not above it, and the two are swapped.
template <class T, class FMinore>
void Scansioni(std::vector<T>& E, const T& P, FMinore Minore, ptrdiff_t& I, ptrdiff_t& J)
{
    while (I <= J) {
        while (Minore(E[static_cast<size_t>(I)], P)) ++I;
        while (Minore(P, E[static_cast<size_t>(J)])) --J;
        if (I <= J) {
            if (I != J) std::swap(E[static_cast<size_t>(I)], E[static_cast<size_t>(J)]);
            ++I;
            --J;
        }
    }
}

// One partition of the program's quicksort over [L, R] around P, with the
// same outcome as its two scans. The left scan stops on records not below P,
// the right one on records not above it, and the k-th stop of one is swapped
// with the k-th stop of the other. Blocks of records are looked at from both
// ends in turn, their stops noted without branches and then swapped pair by
// pair; the two ends looked at never overlap, so every stop comes from the
// record as it was, as in the scans themselves. The few records left in the
// middle go through the scans as written. False, with nothing moved, when the
// range is already in order.
template <class T, class FMinore>
bool Dividi(std::vector<T>& E, ptrdiff_t L, ptrdiff_t R, const T& P, FMinore Minore, ptrdiff_t& I, ptrdiff_t& J)
{
    ptrdiff_t X = L + 1;
    while (X <= R && !Minore(E[static_cast<size_t>(X)], E[static_cast<size_t>(X - 1)])) ++X;
    if (X > R) return false;

    constexpr ptrdiff_t Blocco = 64;
    ptrdiff_t Sinistre[Blocco], Destre[Blocco];
    ptrdiff_t NS = 0, PS = 0, ND = 0, PD = 0;  // stops noted, stops used, per end
    ptrdiff_t Su = L, Giu = R;                 // looked at so far: [L, Su) and (Giu, R]
    I = L;
    J = R;
    for (;;) {
        if (PS == NS) {
            if (Giu - Su + 1 < (PD == ND ? 2 : 1) * Blocco) break;
            NS = PS = 0;
#pragma GCC unroll 8
            for (ptrdiff_t K = 0; K < Blocco; ++K) {
                Sinistre[NS] = Su + K;
                NS += !Minore(E[static_cast<size_t>(Su + K)], P);
            }
            Su += Blocco;
        }
        if (PD == ND) {
            if (Giu - Su + 1 < Blocco) break;
            ND = PD = 0;
#pragma GCC unroll 8
            for (ptrdiff_t K = 0; K < Blocco; ++K) {
                Destre[ND] = Giu - K;
                ND += !Minore(P, E[static_cast<size_t>(Giu - K)]);
            }
            Giu -= Blocco;
        }
        // Every left stop here lies before every right stop: each pair is a swap.
        const ptrdiff_t N = std::min(NS - PS, ND - PD);
        for (ptrdiff_t K = 0; K < N; ++K)
            std::swap(E[static_cast<size_t>(Sinistre[PS + K])], E[static_cast<size_t>(Destre[PD + K])]);
        if (N > 0) {
            I = Sinistre[PS + N - 1] + 1;
            J = Destre[PD + N - 1] - 1;
        }
        PS += N;
        PD += N;
    }
    // The scans go on from the last swap over records none of the blocks moved.
    Scansioni(E, P, Minore, I, J);
    return true;
}

// The program's quicksort: events of equal tick and key keep coming out in
// the same order on every run, which the written files depend on. Short
// ranges scan as it always did.
template <class T, class FMinore>
void Ordina(std::vector<T>& E, ptrdiff_t L, ptrdiff_t R, FMinore Minore)
{
    ptrdiff_t I;
    do {
        const T P = E[static_cast<size_t>((L + R) / 2)];
        ptrdiff_t J;
        if (R - L >= 48) {
            if (!Dividi(E, L, R, P, Minore, I, J)) {
                OrdinaCrescente(E, L, R, Minore);
                return;
            }
        } else {
            I = L;
            J = R;
            Scansioni(E, P, Minore, I, J);
        }
        if (L < J) Ordina(E, L, J, Minore);
        L = I;
    } while (I < R);
}

template <class T, class FMinore>
void Ordina(std::vector<T>& E, FMinore Minore)
{
    if (E.size() > 1) Ordina(E, 0, static_cast<ptrdiff_t>(E.size()) - 1, Minore);
}

inline size_t Origine(const TChiaveEvento& K) { return K.Indice; }
inline size_t Origine(const TChiaveCompatta& K) { return K.Indice; }

// Puts at position i the event that K[i] came from; every event moves once.
template <class T>
void Permuta(TArrayEventi& Ev, const std::vector<T>& K)
{
    const size_t N = K.size();
    size_t Spostati = 0;
    uint64_t Distanza = 0;
    for (size_t I = 0; I < N; ++I) {
        const size_t Da = Origine(K[I]);
        Spostati += Da != I;
        Distanza += Da > I ? Da - I : I - Da;
    }
    if (Spostati == 0) return;
    if (Distanza > uint64_t(N) * 256) {
        // Events come from far away: into a new array, where the reads are
        // independent and overlap.
        TArrayEventi Nuovi;
        Nuovi.reserve(N);
        for (size_t I = 0; I < N; ++I) Nuovi.push_back(std::move(Ev[Origine(K[I])]));
        Ev.swap(Nuovi);
        return;
    }
    // Events move only a little (tracks merged, a few moved): along each
    // cycle in place, where the cycles stay close by.
    std::vector<bool> Fatto(N, false);
    for (size_t I = 0; I < N; ++I) {
        if (Fatto[I] || Origine(K[I]) == I) continue;
        TEventoMidi Primo = std::move(Ev[I]);
        size_t J = I;
        for (;;) {
            const size_t Da = Origine(K[J]);
            Fatto[J] = true;
            if (Da == I) {
                Ev[J] = std::move(Primo);
                break;
            }
            Ev[J] = std::move(Ev[Da]);
            J = Da;
        }
    }
}

// Sorts K, whose first Ordinati records are in order, if that is cheap: a
// few runs in a row (tracks laid one after the other) are merged; otherwise
// the records out of place are set aside, sorted and merged back, as long
// as they are few. False, with K in some other order, when it is not cheap.
template <class T, class FMinore>
bool OrdinaSeFacile(std::vector<T>& K, size_t Ordinati, FMinore Minore)
{
    const size_t N = K.size();
    constexpr size_t MaxSerie = 32;
    std::vector<size_t> Inizi = {0};
    for (size_t I = Ordinati; I < N && Inizi.size() <= MaxSerie; ++I)
        if (Minore(K[I], K[I - 1])) Inizi.push_back(I);
    if (Inizi.size() <= MaxSerie) {
        std::vector<T> Appoggio(N);
        while (Inizi.size() > 1) {
            std::vector<size_t> Nuovi;
            for (size_t R = 0; R < Inizi.size(); R += 2) {
                const size_t A = Inizi[R];
                const size_t B = R + 1 < Inizi.size() ? Inizi[R + 1] : N;
                const size_t C = R + 2 < Inizi.size() ? Inizi[R + 2] : N;
                std::merge(K.begin() + ptrdiff_t(A), K.begin() + ptrdiff_t(B), K.begin() + ptrdiff_t(B),
                           K.begin() + ptrdiff_t(C), Appoggio.begin() + ptrdiff_t(A), Minore);
                Nuovi.push_back(A);
            }
            K.swap(Appoggio);
            Inizi.swap(Nuovi);
        }
        return true;
    }
    // Kept in place while in order; a record that breaks the order goes
    // aside, or the few kept before it that are larger do (note ends moved
    // later).
    std::vector<T> Fuori;
    const size_t MaxFuori = N / 2;
    Fuori.reserve(MaxFuori + 1);
    constexpr size_t MaxTolti = 8;
    size_t W = Ordinati;
    for (size_t I = Ordinati; I < N; ++I) {
        // A tail that mostly goes aside is not nearly in order: give up early.
        if ((I - Ordinati) % 4096 == 4095 && Fuori.size() * 8 > (I - Ordinati) * 7) return false;
        const T X = K[I];
        size_t Maggiori = 0;
        while (Maggiori <= MaxTolti && Maggiori < W && Minore(X, K[W - 1 - Maggiori])) ++Maggiori;
        if (Maggiori <= MaxTolti) {
            Fuori.insert(Fuori.end(), K.begin() + ptrdiff_t(W - Maggiori), K.begin() + ptrdiff_t(W));
            W -= Maggiori;
            K[W++] = X;
        } else {
            Fuori.push_back(X);
        }
        if (Fuori.size() > MaxFuori) return false;
    }
    std::sort(Fuori.begin(), Fuori.end(), Minore);
    std::copy(Fuori.begin(), Fuori.end(), K.begin() + ptrdiff_t(W));
    std::inplace_merge(K.begin(), K.begin() + ptrdiff_t(W), K.end(), Minore);
    return true;
}

// Finds the order OrdinaEventi gives to the N events Ev(0) .. Ev(N - 1), the
// first Ordinati of them strictly rising, and hands it to Sposta as records
// K where Origine(K[i]) is the event that goes to place i.
template <class FEvento, class FSposta>
void TrovaOrdine(size_t N, size_t Ordinati, FEvento Ev, FSposta Sposta)
{
    const auto Risolvi = [&](auto Tipo, auto Minore, auto Chiave) {
        using T = decltype(Tipo);
        std::vector<T> K(N);
        for (size_t I = 0; I < N; ++I) K[I] = Chiave(I);
        // Distinct keys have a single sorted order, whichever sort finds it.
        if (OrdinaSeFacile(K, Ordinati, Minore) &&
            std::adjacent_find(K.begin(), K.end(), [&](const T& A, const T& B) { return !Minore(A, B); }) ==
                K.end()) {
            Sposta(K);
            return;
        }
        // Equal keys, or no shortcut: the program's quicksort itself.
        for (size_t I = 0; I < N; ++I) K[I] = Chiave(I);
        Ordina(K, Minore);
        Sposta(K);
    };

    int64_t Minimo = Ev(0).Tick, Massimo = Ev(0).Tick;
    for (size_t I = 1; I < N; ++I) {
        Minimo = std::min(Minimo, Ev(I).Tick);
        Massimo = std::max(Massimo, Ev(I).Tick);
    }
    if (Minimo >= 0 && Massimo <= int64_t(std::numeric_limits<uint32_t>::max()))
        Risolvi(TChiaveCompatta{}, TMinoreCompatta{}, [&](size_t I) { return TChiaveCompatta{Compatta(Ev(I)), I}; });
    else
        Risolvi(TChiaveEvento{}, TMinoreEvento{},
                [&](size_t I) { return TChiaveEvento{Ev(I).Tick, Ev(I).Ordine, I}; });
}

// The length of the strictly rising head, and of the head in order.
template <class FEvento>
void Teste(size_t N, FEvento Ev, size_t& Ordinati, size_t& Crescenti)
{
    Ordinati = 1;
    while (Ordinati < N && Prima(Ev(Ordinati - 1), Ev(Ordinati))) ++Ordinati;
    Crescenti = Ordinati;
    while (Crescenti < N && !Prima(Ev(Crescenti), Ev(Crescenti - 1))) ++Crescenti;
}

} // namespace

void OrdinaEventi(TArrayEventi& Events)
{
    const size_t N = Events.size();
    if (N < 2) return;
    const auto Ev = [&](size_t I) -> const TEventoMidi& { return Events[I]; };
    size_t Ordinati, Crescenti;
    Teste(N, Ev, Ordinati, Crescenti);
    // Strictly rising keys are the one input the quicksort leaves as it is;
    // most tracks come in that way.
    if (Ordinati == N) return;
    // In order with equal keys (a sorted track sorted again): only runs of
    // equal keys move, in place.
    if (Crescenti == N) {
        OrdinaCrescente(Events, 0, static_cast<ptrdiff_t>(N) - 1, TPrima{});
        return;
    }
    TrovaOrdine(N, Ordinati, Ev, [&](const auto& K) { Permuta(Events, K); });
}

void AggiungiOrdinando(TArrayEventi& Events, TArrayEventi& Added)
{
    const size_t NA = Events.size();
    const size_t N = NA + Added.size();
    const auto Ev = [&](size_t I) -> const TEventoMidi& { return I < NA ? Events[I] : Added[I - NA]; };
    size_t Ordinati = N, Crescenti = N;
    if (N >= 2) Teste(N, Ev, Ordinati, Crescenti);
    if (Crescenti == N) {
        Events.insert(Events.end(), std::make_move_iterator(Added.begin()), std::make_move_iterator(Added.end()));
        Added.clear();
        if (Ordinati < N) OrdinaCrescente(Events, 0, static_cast<ptrdiff_t>(N) - 1, TPrima{});
        return;
    }
    TrovaOrdine(N, Ordinati, Ev, [&](const auto& K) {
        // Straight into a new array from both: the joined one is never built.
        TArrayEventi Tutti;
        Tutti.reserve(N);
        for (size_t I = 0; I < N; ++I) {
            const size_t Da = Origine(K[I]);
            Tutti.push_back(std::move(Da < NA ? Events[Da] : Added[Da - NA]));
        }
        Events.swap(Tutti);
        Added.clear();
    });
}

bool LeggiTraccia(const uint8_t* Data, size_t Size, TArrayEventi& Events, size_t* Consumed)
{
    Events.clear();
    // A channel message takes three bytes or fewer: room for most tracks at once.
    Events.reserve(std::min<size_t>(Size / 3 + 1, size_t(1) << 22));
    TLettoreByte S{Data, Size, 0};
    uint8_t Running = 0;
    int64_t Tick = 0;
    int32_t Count = 0;
    size_t Completo = 0;

    // Each event is built in its place; a short one is taken off again.
    const auto Leggi = [&](TEventoMidi& E) {
        uint32_t Delta;
        if (!LeggiVLQ(S, Delta)) return false;
        Tick += Delta;
        uint8_t B;
        if (!S.LeggiByte(B)) return false;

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
                if (!S.LeggiByte(Tipo)) return false;
                E.TipoMeta = Tipo;
            }
            uint32_t Len;
            if (!LeggiVLQ(S, Len)) return false;
            if (Len > S.Rimasti()) return false;
            E.Stato = Status;
            E.Dati.assign(S.Dati + S.Posizione, S.Dati + S.Posizione + Len);
            S.Posizione += Len;
        } else {
            // A channel message (or a data byte before any status: Stato 0).
            if (!HaDato1 && !S.LeggiByte(D1)) return false;
            uint8_t D2 = 0;
            const uint8_t Alto = Status & 0xF0;
            if (Alto != 0xC0 && Alto != 0xD0 && !S.LeggiByte(D2)) return false;
            E.Stato = Alto;
            E.Canale = Status & 0x0F;
            E.Dato1 = D1;
            E.Dato2 = D2;
        }
        return true;
    };

    while (S.Posizione < S.Dimensione && Count < std::numeric_limits<int32_t>::max()) {
        if (!Leggi(Events.emplace_back())) {
            Events.pop_back();
            break;
        }
        ++Count;
        Completo = S.Posizione;
    }
    if (Consumed) *Consumed = Completo;
    return true;
}

namespace {

// Writes V (at most MaxVLQ) at P; returns the position after it.
inline uint8_t* VLQ(uint8_t* P, uint32_t V)
{
    if (V >= (1u << 21)) *P++ = static_cast<uint8_t>((V >> 21) | 0x80);
    if (V >= (1u << 14)) *P++ = static_cast<uint8_t>(((V >> 14) & 0x7F) | 0x80);
    if (V >= (1u << 7)) *P++ = static_cast<uint8_t>(((V >> 7) & 0x7F) | 0x80);
    *P++ = static_cast<uint8_t>(V & 0x7F);
    return P;
}

// The status, channel and data bytes of an event as one word: status in the
// lowest byte, then channel, first and second data byte.
static_assert(std::is_standard_layout_v<TEventoMidi> && offsetof(TEventoMidi, Canale) == offsetof(TEventoMidi, Stato) + 1 &&
                  offsetof(TEventoMidi, Dato1) == offsetof(TEventoMidi, Stato) + 2 &&
                  offsetof(TEventoMidi, Dato2) == offsetof(TEventoMidi, Stato) + 3,
              "the writer reads the four bytes at once");
inline uint32_t ByteEvento(const TEventoMidi& E)
{
    uint32_t W;
    std::memcpy(&W, reinterpret_cast<const unsigned char*>(&E) + offsetof(TEventoMidi, Stato), 4);
    if constexpr (std::endian::native == std::endian::big) W = __builtin_bswap32(W);
    return W;
}

[[noreturn]] void ValoreTroppoGrande(std::vector<uint8_t>& Stream, size_t Scritti)
{
    // What was written before the fault stays, as with a byte-by-byte writer.
    Stream.resize(Scritti);
    throw EKivErrore(Traduci("Valore MIDI troppo grande per essere scritto"));
}

// Writes Events one after the other as they stand, growing Stream as it
// goes. With InOrdine, gives up (False, Stream as it was) at the first event
// not strictly after the one before. Riletti tells whether the events hold
// what reading the bytes back gives, but for Ordine.
template <bool InOrdine>
bool ScriviEventi(std::vector<uint8_t>& Stream, const TArrayEventi& Events, bool& Riletti)
{
    const size_t N = Events.size();
    const size_t Inizio = Stream.size();
    // A channel event takes four bytes or fewer after the first ones.
    Stream.resize(Inizio + 4 * N + 64);
    uint8_t* Base = Stream.data();
    uint8_t* P = Base + Inizio;
    uint8_t* Fine = Base + Stream.size();
    const auto Spazio = [&](size_t Serve) {
        if (size_t(Fine - P) >= Serve) return;
        const size_t Scritti = static_cast<size_t>(P - Base);
        Stream.resize(std::max(Scritti + Serve, Stream.size() + Stream.size() / 2));
        Base = Stream.data();
        P = Base + Scritti;
        Fine = Base + Stream.size();
    };
    int64_t Prec = 0;
    uint32_t Diverso = 0;
    for (size_t I = 0; I < N; ++I) {
        const TEventoMidi& E = Events[I];
        if (InOrdine && I > 0 && !Prima(Events[I - 1], E)) {
            Stream.resize(Inizio);
            return false;
        }
        // The moved end of track may lie before the last event: delta 0.
        // The reader adds the deltas up, so it reads such an event later.
        const int64_t Tick = E.Tick;
        const int64_t Delta = std::max<int64_t>(0, Tick - Prec);
        const uint32_t W = ByteEvento(E);
        if ((W & 0xFF) - 0x80u < 0x70u) {
            // A channel message: room for a four-byte delta and the message
            // written four bytes at a time.
            Spazio(8);
            // Program change and channel pressure have one data byte.
            const uint32_t Corto = ((W & 0xF0) - 0xC0u) < 0x20u;
            // Anything reading the bytes back would not give back: a channel
            // in the status, values beyond their bits, a second data byte a
            // message has not, a meta type or a payload.
            Diverso |= uint32_t(Tick < Prec) | (W & 0x8080F00Fu) | (Corto * (W >> 24)) | E.TipoMeta |
                       uint32_t(!E.Dati.empty());
            if (Delta > int64_t(MaxVLQ)) ValoreTroppoGrande(Stream, static_cast<size_t>(P - Base));
            Prec = std::max(Prec, Tick);
            const uint32_t Corpo = (W & 0xFF) | ((W >> 8) & 0x0F) | ((W >> 8) & 0x7F7F00u);
            const ptrdiff_t Lunghezza = 3 - ptrdiff_t(Corto);
            if constexpr (std::endian::native == std::endian::little) {
                if (Delta < 0x80) {
                    const uint32_t Parola = uint32_t(Delta) | (Corpo << 8);
                    std::memcpy(P, &Parola, 4);
                    P += 1 + Lunghezza;
                } else {
                    P = VLQ(P, static_cast<uint32_t>(Delta));
                    std::memcpy(P, &Corpo, 4);
                    P += Lunghezza;
                }
            } else {
                P = VLQ(P, static_cast<uint32_t>(Delta));
                for (ptrdiff_t B = 0; B < Lunghezza; ++B) *P++ = static_cast<uint8_t>(Corpo >> (8 * B));
            }
            continue;
        }
        // A data byte met before any status has no status to be written
        // with; reading does not give it back.
        if (E.Stato < 0x80) {
            Diverso = 1;
            continue;
        }
        // A meta or system event.
        Spazio(10 + E.Dati.size());
        Diverso |= uint32_t(Tick < Prec) | E.Canale | E.Dato1 | E.Dato2 | (E.Stato != 0xFF ? E.TipoMeta : 0);
        if (Delta > int64_t(MaxVLQ)) ValoreTroppoGrande(Stream, static_cast<size_t>(P - Base));
        Prec = std::max(Prec, Tick);
        P = VLQ(P, static_cast<uint32_t>(Delta));
        if (E.Stato == 0xFF) {
            *P++ = 0xFF;
            *P++ = E.TipoMeta;
        } else {
            *P++ = E.Stato;
        }
        if (E.Dati.size() > MaxVLQ) ValoreTroppoGrande(Stream, static_cast<size_t>(P - Base));
        P = VLQ(P, static_cast<uint32_t>(E.Dati.size()));
        if (!E.Dati.empty()) P = std::copy(E.Dati.begin(), E.Dati.end(), P);
    }
    Stream.resize(static_cast<size_t>(P - Base));
    Riletti = Diverso == 0;
    return true;
}

// The place of the last end of track; Events.size() when there is none.
size_t UltimaFineTraccia(const TArrayEventi& Events)
{
    for (size_t I = Events.size(); I-- > 0;)
        if (Events[I].Stato == 0xFF && Events[I].TipoMeta == 0x2F) return I;
    return Events.size();
}

} // namespace

void ScriviTraccia(std::vector<uint8_t>& Stream, TArrayEventi& Events, bool* Riletti)
{
    bool R = false;
    // Most tracks come in order with their end of track, if any, last: they
    // are written in the walk that checks it.
    const size_t Fine = UltimaFineTraccia(Events);
    if (Fine + 1 < Events.size() || !ScriviEventi<true>(Stream, Events, R)) {
        OrdinaEventi(Events);
        const size_t Sposta = UltimaFineTraccia(Events);
        if (Sposta < Events.size()) {
            const auto It = Events.begin() + static_cast<ptrdiff_t>(Sposta);
            std::rotate(It, It + 1, Events.end());
        }
        ScriviEventi<false>(Stream, Events, R);
    }
    if (Riletti) *Riletti = R;
}

namespace {

// Opens Path for reading a regular file. O_NONBLOCK keeps the open of a FIFO
// without a writer (or of a device) from waiting; what the descriptor then
// is decides, never a look at the name beforehand.
int ApriFileRegolare(const std::string& Path, uint64_t& Dimensione)
{
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (Fd < 0) throw EKivErrore(Traduci("Impossibile aprire il file MIDI"));
    struct stat St {};
    if (::fstat(Fd, &St) != 0) {
        ::close(Fd);
        throw EKivErrore(Traduci("Impossibile leggere il file MIDI"));
    }
    if (!S_ISREG(St.st_mode)) {
        ::close(Fd);
        throw EKivErrore(Traduci("Il file MIDI non è un file regolare"));
    }
    Dimensione = static_cast<uint64_t>(St.st_size);
    return Fd;
}

// Fills Bytes (sized by the caller) from the file; fewer bytes when it
// ends first. The count read.
size_t Riempi(int Fd, std::vector<uint8_t>& Bytes)
{
    size_t Letti = 0;
    while (Letti < Bytes.size()) {
        const ssize_t N = ::read(Fd, Bytes.data() + Letti, Bytes.size() - Letti);
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) throw EKivErrore(Traduci("Impossibile leggere il file MIDI"));
        if (N == 0) break;
        Letti += static_cast<size_t>(N);
    }
    Bytes.resize(Letti);
    return Letti;
}

} // namespace

std::vector<uint8_t> LeggiFileIntero(const std::string& Path)
{
    static_assert(MaxFileMidi == 64u << 20, "the refusal text names the cap");
    uint64_t Dimensione = 0;
    const TDescrittore F(ApriFileRegolare(Path, Dimensione));
    // Refused before anything is allocated: a sparse file costs nothing.
    if (Dimensione > MaxFileMidi) throw EKivErrore(Traduci("File MIDI troppo grande (limite 64 MB)"));
    std::vector<uint8_t> Bytes(static_cast<size_t>(Dimensione));
    Riempi(F.V, Bytes);
    // The file may have grown since it was opened: the rest, within the cap.
    std::vector<uint8_t> Altro(size_t(1) << 16);
    while (Riempi(F.V, Altro) > 0) {
        if (Bytes.size() + Altro.size() > MaxFileMidi)
            throw EKivErrore(Traduci("File MIDI troppo grande (limite 64 MB)"));
        Bytes.insert(Bytes.end(), Altro.begin(), Altro.end());
        Altro.resize(size_t(1) << 16);
    }
    return Bytes;
}

bool LeggiFileBinario(const std::string& Path, std::vector<uint8_t>& Bytes)
{
    Bytes.clear();
    try {
        Bytes = LeggiFileIntero(Path);
        return true;
    } catch (const std::exception&) {
        Bytes.clear();
        return false;
    }
}

bool LeggiInizioFile(const std::string& Path, size_t N, std::vector<uint8_t>& Bytes)
{
    Bytes.clear();
    try {
        uint64_t Dimensione = 0;
        const TDescrittore F(ApriFileRegolare(Path, Dimensione));
        Bytes.resize(static_cast<size_t>(std::min<uint64_t>(Dimensione, N)));
        Riempi(F.V, Bytes);
        return true;
    } catch (const std::exception&) {
        Bytes.clear();
        return false;
    }
}

bool LeggiFineFile(const std::string& Path, size_t N, std::vector<uint8_t>& Bytes)
{
    Bytes.clear();
    try {
        uint64_t Dimensione = 0;
        const TDescrittore F(ApriFileRegolare(Path, Dimensione));
        const uint64_t Quanti = std::min<uint64_t>(Dimensione, N);
        if (::lseek(F.V, static_cast<off_t>(Dimensione - Quanti), SEEK_SET) < 0) return false;
        Bytes.resize(static_cast<size_t>(Quanti));
        Riempi(F.V, Bytes);
        return true;
    } catch (const std::exception&) {
        Bytes.clear();
        return false;
    }
}

bool CaricaMidi(const std::string& Path, uint16_t& Division, TArrayEventi& Events)
{
    Events.clear();
    Division = 480;
    if (Path.empty()) return false;
    try {
        std::vector<uint8_t> Dati;
        if (!LeggiFileBinario(Path, Dati)) return false;
        return CaricaMidiMemoria(Dati.data(), Dati.size(), Division, Events);
    } catch (...) {
        Events.clear();
        Division = 480;
        return false;
    }
}

bool LeggiIntestazioneMidi(const uint8_t* Data, size_t Size, TIntestazioneMidi& H)
{
    if (Size < 14 || !std::equal(Data, Data + 4, "MThd")) return false;
    H.Lunghezza = LeggiBE32(Data + 4);
    if (H.Lunghezza < 6) return false;
    H.Formato = LeggiBE16(Data + 8);
    H.NumTracce = LeggiBE16(Data + 10);
    H.Division = LeggiBE16(Data + 12);
    H.PrimoChunk = 8 + size_t(H.Lunghezza);
    return true;
}

bool CaricaMidiMemoria(const uint8_t* Dati, size_t Size, uint16_t& Division, TArrayEventi& Events)
{
    Events.clear();
    Division = 480;
    try {
        TIntestazioneMidi H;
        if (!LeggiIntestazioneMidi(Dati, Size, H)) return false;
        Division = (H.Division == 0 || (H.Division & 0x8000)) ? 480 : H.Division;
        Events.reserve(std::min<size_t>(Size / 3 + 1, size_t(1) << 22));

        TArrayEventi Traccia;
        int32_t Base = 0;
        // Order keys hold track * 1,000,000 in 32 bits: 2147 tracks at most.
        // Damaged or missing tracks end the loading with what was read.
        const int MaxTracce = std::min<int>(H.NumTracce, std::numeric_limits<int32_t>::max() / ordine::PerTraccia);
        PercorriChunk(Dati, Size, H, MaxTracce, [&](const TChunkLetto& C) {
            // Foreign chunks are not MIDI: skipped, the tracks after them still load.
            if (!C.Traccia) return;
            LeggiTraccia(C.Corpo, C.Lunghezza, Traccia);
            for (TEventoMidi& E : Traccia) {
                // A track of more than a million events spills into the
                // next track's keys; it never overflows.
                E.Ordine = static_cast<int32_t>(
                    std::min<int64_t>(int64_t(E.Ordine) + Base, std::numeric_limits<int32_t>::max()));
                Events.push_back(std::move(E));
            }
            Base += ordine::PerTraccia;
        });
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
