#include "arrange/kiv_player_accordi.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "arrange/kiv_player_battute.h"
#include "arrange/kiv_player_midianalysis.h"

namespace kiv {

namespace {

constexpr int CanaleBatteria = 9;

// Intervals above the root, one bit each, and how unusual each type is.
constexpr std::array<uint16_t, 12> ModelliAccordi = [] {
    constexpr int Intervalli[12][4] = {{0, 4, 7, -1}, {0, 3, 7, -1}, {0, 4, 7, 10}, {0, 4, 7, 11},
                                       {0, 3, 7, 10}, {0, 3, 6, -1}, {0, 3, 6, 10}, {0, 5, 7, -1},
                                       {0, 2, 7, -1}, {0, 4, 7, 9},  {0, 3, 7, 9},  {0, 4, 8, -1}};
    std::array<uint16_t, 12> M{};
    for (int T = 0; T < 12; ++T)
        for (int I : Intervalli[T])
            if (I >= 0) M[size_t(T)] = uint16_t(M[size_t(T)] | (1u << I));
    return M;
}();
constexpr std::array<int, 12> ComplessitaAccordi = {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2};

// A template's intervals in ascending order with their weights: root and
// thirds (and the suspended tone of a sus chord) count fully, fifths and
// added tones less.
struct TModello {
    int N = 0;
    int Intervalli[4] = {};
    double Pesi[4] = {};
    double PesoTotale = 0;
};
constexpr std::array<TModello, 12> Modelli = [] {
    std::array<TModello, 12> A{};
    for (int T = 0; T < 12; ++T) {
        TModello& M = A[size_t(T)];
        const bool Sospeso = T == 7 || T == 8;
        for (int I = 0; I < 12; ++I) {
            if (!((ModelliAccordi[size_t(T)] >> I) & 1)) continue;
            const double W = (I == 0 || I == 3 || I == 4 || (Sospeso && (I == 5 || I == 2))) ? 1.0 : 0.6;
            M.Intervalli[M.N] = I;
            M.Pesi[M.N] = W;
            M.PesoTotale += W;
            ++M.N;
        }
    }
    return A;
}();

// Krumhansl-Kessler probe-tone profiles, index 0 = tonic.
constexpr TIst12 ProfiloMaggiore = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr TIst12 ProfiloMinore = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

constexpr int ScalaMaggiore[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr int ScalaMinore[7] = {0, 2, 3, 5, 7, 8, 10};

constexpr const char* NomiNote[12] = {"Do", "Do#", "Re", "Mib", "Mi", "Fa", "Fa#", "Sol", "Lab", "La", "Sib", "Si"};

// Cells of the bass grid, whatever the song's length.
constexpr int64_t MaxCelleBasso = 400000;

int Mod12(int64_t V) { return int(((V % 12) + 12) % 12); }

// One kept note.
struct TNotaK {
    int64_t Inizio;
    int64_t Fine;  // always after Inizio
    int32_t Nota;
};

// One bar of the grid the chords are recognised on.
struct TBattutaK {
    int64_t Inizio;
    int64_t Lunghezza;  // at least 1
    int64_t Fine;       // the next bar's start; start + length for the last
    int64_t Battito;    // beat length, at least 1
    int64_t Meta;       // half point, -1 when the bar does not split
};

int64_t DurataBattito(int64_t Ppq, int32_t Num, int32_t Esp)
{
    // Compound meters (6/8, 9/8, 12/8) beat in dotted quarters.
    const int64_t B = (Esp == 3 && Num > 3 && Num % 3 == 0) ? Ppq * 3 / 2 : Ppq;
    return std::max<int64_t>(B, 1);
}

std::vector<TBattutaK> GrigliaBattute(const std::vector<int64_t>& Inizi, const std::vector<int64_t>& Lunghezze,
                                      const std::vector<int32_t>& Num, const std::vector<int32_t>& Esp, int64_t Ppq)
{
    std::vector<TBattutaK> B(Inizi.size());
    for (size_t I = 0; I < B.size(); ++I) {
        TBattutaK& X = B[I];
        X.Inizio = Inizi[I];
        X.Lunghezza = std::max<int64_t>(Lunghezze[I], 1);
        X.Fine = I + 1 < B.size() ? Inizi[I + 1] : X.Inizio + X.Lunghezza;
        X.Battito = DurataBattito(Ppq, Num[I], Esp[I]);
        const int64_t Battiti = X.Lunghezza / X.Battito;
        X.Meta = (Battiti >= 2 && Battiti % 2 == 0) ? X.Inizio + X.Lunghezza / 2 : -1;
    }
    return B;
}

// The file's bar map when it is usable for these notes.
bool BattuteDaMappa(const std::string& Path, int64_t MaxEnd, uint16_t Ppq, std::vector<TBattutaK>& Bars)
{
    TMappaBattute M;
    if (!CostruisciMappaBattute(Path, M, MaxEnd)) return false;
    const size_t N = M.Inizi.size();
    if (N == 0 || M.Ppq != Ppq || M.Lunghezze.size() != N || M.Numeratori.size() != N ||
        M.EspDenominatori.size() != N)
        return false;
    Bars = GrigliaBattute(M.Inizi, M.Lunghezze, M.Numeratori, M.EspDenominatori, Ppq);
    return true;
}

// Bars of the first meter from tick 0 past the last note.
std::vector<TBattutaK> BattuteUniformi(const std::string& Path, int64_t MaxEnd, uint16_t Ppq)
{
    int32_t Num = 4, Esp = 2;
    LeggiPrimaFirma(Path, Num, Esp);
    int64_t L = TickPerBattuta(Ppq, Num, Esp);
    if (L < 1) L = int64_t(Ppq) * 4;
    // The bar map's bound holds for the uniform grid too.
    const int64_t N = std::min<int64_t>(MaxEnd / L + 1, MaxBattute);
    std::vector<int64_t> Inizi(static_cast<size_t>(N)), Lunghezze(static_cast<size_t>(N), L);
    for (int64_t I = 0; I < N; ++I) Inizi[size_t(I)] = I * L;
    return GrigliaBattute(Inizi, Lunghezze, std::vector<int32_t>(size_t(N), Num),
                          std::vector<int32_t>(size_t(N), Esp), Ppq);
}

// The last bar starting at or before Tick; bar 0 before the first.
size_t BattutaAlTick(const std::vector<TBattutaK>& Bars, int64_t Tick)
{
    const auto Dopo = std::upper_bound(Bars.begin(), Bars.end(), Tick,
                                       [](int64_t T, const TBattutaK& B) { return T < B.Inizio; });
    return Dopo == Bars.begin() ? 0 : size_t(Dopo - Bars.begin()) - 1;
}

// Adds the part of the note inside the window, weighted by where it struck:
// a note struck on the window's start counts fully, one held over from
// before or struck on a later beat three quarters, one struck off the beat
// half.
void AccumulaSovrapposizione(TIst12& Profile, int Pc, int64_t NoteStart, int64_t NoteEnd, int64_t WinStart,
                             int64_t WinEnd, int64_t BeatLen, int64_t Tolerance)
{
    const int64_t Sovrapposta = std::min(NoteEnd, WinEnd) - std::max(NoteStart, WinStart);
    if (Sovrapposta <= 0) return;
    double Peso;
    if (NoteStart < WinStart) {
        Peso = 0.75;
    } else if (NoteStart - WinStart <= Tolerance) {
        Peso = 1.0;
    } else {
        const int64_t A = (NoteStart - WinStart) % BeatLen;
        Peso = (A > Tolerance && A < BeatLen - Tolerance) ? 0.5 : 0.75;
    }
    Profile[size_t(Pc)] += double(Sovrapposta) / double(BeatLen) * Peso;
}

double CorrelazioneTonalita(const TIst12& Profile, const TIst12& KeyProfile, int Tonic)
{
    double Mx = 0, My = 0;
    for (int P = 0; P < 12; ++P) {
        Mx += Profile[size_t(P)];
        My += KeyProfile[size_t(Mod12(P - Tonic))];
    }
    Mx /= 12;
    My /= 12;
    double Sxy = 0, Sxx = 0, Syy = 0;
    for (int P = 0; P < 12; ++P) {
        const double X = Profile[size_t(P)] - Mx;
        const double Y = KeyProfile[size_t(Mod12(P - Tonic))] - My;
        Sxy += X * Y;
        Sxx += X * X;
        Syy += Y * Y;
    }
    if (Sxx <= 0 || Syy <= 0) return 0.0;
    return Sxy / std::sqrt(Sxx * Syy);
}

std::array<bool, 12> MascheraScala(const TTonalita& Key)
{
    std::array<bool, 12> M{};
    for (int D : Key.Minore ? ScalaMinore : ScalaMaggiore) M[size_t(Mod12(Key.Tonica + D))] = true;
    return M;
}

// The song as the recognition sees it.
struct TBrano {
    std::vector<TNotaK> Note;  // in the reader's order
    uint16_t Ppq = 480;
    int64_t MaxEnd = 0;
};

bool LeggiBrano(const std::string& Path, const std::vector<int32_t>& Channels, TBrano& B)
{
    if (Path.empty() || Channels.empty()) return false;
    TNoteMidiIntArray Lette;
    if (!LeggiNote(Path, Lette, B.Ppq)) return false;
    uint32_t Scelti = 0;
    for (int32_t Ch : Channels)
        if (Ch >= 0 && Ch <= 15 && Ch != CanaleBatteria) Scelti |= 1u << Ch;
    B.Note.reserve(Lette.size());
    for (const TNotaMidiInt& N : Lette) {
        if (!((Scelti >> N.Canale) & 1)) continue;
        // A note never switched off (or of no length) lasts a quarter note.
        const int64_t Fine = N.Fine > N.Inizio ? N.Fine : N.Inizio + B.Ppq;
        B.Note.push_back(TNotaK{N.Inizio, Fine, N.Nota});
        B.MaxEnd = std::max(B.MaxEnd, Fine);
    }
    return !B.Note.empty();
}

// The lowest sounding key per cell of a sixteenth (coarser for a very long
// song), for the bass votes of the bars.
struct TGrigliaBasso {
    int64_t Cella = 1;
    std::vector<uint8_t> Chiave;  // 128 = silent

    explicit TGrigliaBasso(const TBrano& B)
    {
        Cella = std::max<int64_t>(B.Ppq / 4, 1);
        if (B.MaxEnd / Cella + 1 > MaxCelleBasso) Cella = B.MaxEnd / MaxCelleBasso + 1;
        const int64_t N = B.MaxEnd / Cella + 1;
        Chiave.assign(size_t(N), 128);
        for (const TNotaK& Nt : B.Note) {
            int64_t Prima = (Nt.Inizio + Cella - 1) / Cella;
            int64_t Ultima = (Nt.Fine - 1) / Cella;
            if (Prima > Ultima) Prima = Ultima = Nt.Inizio / Cella;
            Ultima = std::min(Ultima, N - 1);
            for (int64_t C = Prima; C <= Ultima; ++C)
                Chiave[size_t(C)] = std::min<uint8_t>(Chiave[size_t(C)], uint8_t(Nt.Nota));
        }
    }
};

// The six profiles of a bar: durations and bass votes over the whole bar and
// its two halves.
struct TProfiliBattuta {
    TIst12 Durata{}, Durata1{}, Durata2{};
    TIst12 Voti{}, Voti1{}, Voti2{};
};

TAccordoV2 NuovoAccordo(int64_t Inizio, int64_t Fine, int32_t Battuta, int32_t Parte, int32_t Root, int32_t Type,
                        int32_t Bass, double Score)
{
    TAccordoV2 A;
    A.Inizio = Inizio;
    A.Fine = Fine;
    A.Battuta = Battuta;
    A.Parte = Parte;
    A.Radice = uint8_t(Root);
    A.Tipo = Type;
    A.Confidenza = Score;
    // The bass is kept only when it is another tone of the chord.
    if (Bass >= 0 && Bass != Root && NotaDiAccordo(Bass, Root, Type)) {
        A.Basso = uint8_t(Bass);
        A.Rivolto = true;
    } else {
        A.Basso = uint8_t(Root);
        A.Rivolto = false;
    }
    return A;
}

bool StessoAccordo(const TAccordoV2& A, const TAccordoV2& B)
{
    return A.Radice == B.Radice && A.Tipo == B.Tipo && A.Basso == B.Basso;
}

void AggiungiAccordo(TAccordiV2& Chords, int64_t Inizio, int64_t Fine, int32_t Battuta, int32_t Parte, int32_t Root,
                     int32_t Type, int32_t Bass, double Score)
{
    const TAccordoV2 A =
        NuovoAccordo(Inizio, Fine, Battuta, Parte, Root, Type, Bass, std::clamp(Score, 0.0, 1.0));
    if (!Chords.empty()) {
        TAccordoV2& U = Chords.back();
        if (U.Fine == Inizio && StessoAccordo(U, A)) {
            U.Fine = Fine;
            U.Confidenza = std::min(U.Confidenza, A.Confidenza);
            return;
        }
    }
    Chords.push_back(A);
}

// Bar and half-bar chords over Bars.
TAccordiV2 AccordiBattute(const TBrano& B, const std::vector<TBattutaK>& Bars, const std::array<bool, 12>& Scala)
{
    std::vector<TProfiliBattuta> P(Bars.size());
    const int64_t Tolleranza = std::max<int64_t>(B.Ppq / 16, 1);

    for (const TNotaK& N : B.Note) {
        const int Pc = N.Nota % 12;
        for (size_t I = BattutaAlTick(Bars, N.Inizio); I < Bars.size(); ++I) {
            const TBattutaK& X = Bars[I];
            AccumulaSovrapposizione(P[I].Durata, Pc, N.Inizio, N.Fine, X.Inizio, X.Fine, X.Battito, Tolleranza);
            if (X.Meta >= 0) {
                AccumulaSovrapposizione(P[I].Durata1, Pc, N.Inizio, N.Fine, X.Inizio, X.Meta, X.Battito,
                                        Tolleranza);
                AccumulaSovrapposizione(P[I].Durata2, Pc, N.Inizio, N.Fine, X.Meta, X.Fine, X.Battito, Tolleranza);
            }
            if (X.Fine >= N.Fine) break;
        }
    }

    const TGrigliaBasso G(B);
    size_t Bar = 0;
    for (size_t C = 0; C < G.Chiave.size(); ++C) {
        if (G.Chiave[C] > 127) continue;
        const int64_t T = int64_t(C) * G.Cella;
        while (Bar + 1 < Bars.size() && Bars[Bar + 1].Inizio <= T) ++Bar;
        const int Pc = G.Chiave[C] % 12;
        P[Bar].Voti[size_t(Pc)] += 1;
        if (Bars[Bar].Meta >= 0) (T < Bars[Bar].Meta ? P[Bar].Voti1 : P[Bar].Voti2)[size_t(Pc)] += 1;
    }

    TAccordiV2 Chords;
    Chords.reserve(64);
    for (size_t I = 0; I < Bars.size(); ++I) {
        const TBattutaK& X = Bars[I];
        int32_t R, T, Bs;
        const double S = RiconosciAccordo(P[I].Durata, P[I].Voti, Scala, R, T, Bs);
        if (S < 0) continue;
        if (X.Meta >= 0) {
            int32_t R1, T1, B1, R2, T2, B2;
            const double S1 = RiconosciAccordo(P[I].Durata1, P[I].Voti1, Scala, R1, T1, B1);
            const double S2 = RiconosciAccordo(P[I].Durata2, P[I].Voti2, Scala, R2, T2, B2);
            // Two chords only when each half is clear, they differ, and the
            // split explains the bar better than one chord does.
            if (S1 >= 0.5 && S2 >= 0.5 && (R1 != R2 || T1 != T2) && S + 0.1 <= (S1 + S2) / 2) {
                AggiungiAccordo(Chords, X.Inizio, X.Meta, int32_t(I), 0, R1, T1, B1, S1);
                AggiungiAccordo(Chords, X.Meta, X.Fine, int32_t(I), 1, R2, T2, B2, S2);
                continue;
            }
        }
        AggiungiAccordo(Chords, X.Inizio, X.Fine, int32_t(I), 0, R, T, Bs, S);
    }
    Chords.shrink_to_fit();
    return Chords;
}

// The kept notes, indexed for the beat-level questions: which notes sound
// around a tick, and the latest low note struck before it.
class TIndiceNote {
public:
    explicit TIndiceNote(const TBrano& B) : B_(B)
    {
        Tolleranza_ = std::max<int64_t>(B.Ppq / 16, 1);
        // Buckets of a quarter note; wider for an absurdly long song so the
        // index stays small. The bucket size changes no answer.
        Secchio_ = std::max<int64_t>({int64_t(B.Ppq), B.MaxEnd / 100000 + 1, 1});
        const size_t NumSecchi = size_t(B.MaxEnd / Secchio_ + 1);
        // A note held over many buckets is kept apart instead of filling
        // them all: such notes are few in music, and an odd file full of
        // them would otherwise fill the memory.
        Primo_.resize(B.Note.size());
        std::vector<uint32_t> Ultimo(B.Note.size());
        for (size_t I = 0; I < B.Note.size(); ++I) {
            Primo_[I] = uint32_t(B.Note[I].Inizio / Secchio_);
            Ultimo[I] = uint32_t((B.Note[I].Fine - 1) / Secchio_);
        }
        const auto Lunga = [&](size_t I) { return Ultimo[I] - Primo_[I] >= 64; };
        Inizi_.assign(NumSecchi + 1, 0);
        for (size_t I = 0; I < B.Note.size(); ++I)
            if (!Lunga(I))
                for (uint32_t S = Primo_[I]; S <= Ultimo[I]; ++S) ++Inizi_[S + 1];
        std::partial_sum(Inizi_.begin(), Inizi_.end(), Inizi_.begin());
        Voci_.resize(Inizi_.back());
        std::vector<uint32_t> Pos(Inizi_.begin(), Inizi_.end() - 1);
        for (uint32_t I = 0; I < B.Note.size(); ++I) {
            if (Lunga(I)) {
                Lunghe_.push_back(I);
                continue;
            }
            for (uint32_t S = Primo_[I]; S <= Ultimo[I]; ++S) Voci_[Pos[S]++] = I;
        }
        for (uint32_t I = 0; I < B.Note.size(); ++I)
            if (B.Note[I].Nota <= 55) Bassi_.push_back(I);
        std::stable_sort(Bassi_.begin(), Bassi_.end(), [&](uint32_t X, uint32_t Y) {
            const TNotaK &A = B.Note[X], &C = B.Note[Y];
            return A.Inizio != C.Inizio ? A.Inizio < C.Inizio : A.Nota < C.Nota;
        });
    }

    int64_t Tolleranza() const { return Tolleranza_; }

    // Calls F with the index of every note overlapping [From, To), each once,
    // in the reader's order.
    template <class F> void Sovrapposte(int64_t From, int64_t To, F&& Visita)
    {
        Scelte_.clear();
        if (To <= From) return;
        const int64_t S0 = std::max<int64_t>(From, 0) / Secchio_;
        const int64_t S1 = std::min<int64_t>((To - 1) / Secchio_, int64_t(Inizi_.size()) - 2);
        for (int64_t S = S0; S <= S1; ++S) {
            for (uint32_t K = Inizi_[size_t(S)]; K < Inizi_[size_t(S) + 1]; ++K) {
                const uint32_t I = Voci_[K];
                // Counted in the first bucket of the range it lies in.
                if (std::max<int64_t>(Primo_[I], S0) != S) continue;
                const TNotaK& N = B_.Note[I];
                if (N.Inizio < To && N.Fine > From) Scelte_.push_back(I);
            }
        }
        for (uint32_t I : Lunghe_)
            if (B_.Note[I].Inizio < To && B_.Note[I].Fine > From) Scelte_.push_back(I);
        std::sort(Scelte_.begin(), Scelte_.end());
        for (uint32_t I : Scelte_) Visita(B_.Note[I]);
    }

    // The bass pitch class at Tick, -1 when nothing sounds: the latest low
    // note struck in the four beats before (the lower on a shared start),
    // else the lowest note sounding, preferring those just struck.
    int BassoAlTick(int64_t Tick)
    {
        const int64_t Limite = Tick + Tolleranza_;
        const auto Dopo = std::upper_bound(Bassi_.begin(), Bassi_.end(), Limite,
                                           [&](int64_t T, uint32_t I) { return T < B_.Note[I].Inizio; });
        if (Dopo != Bassi_.begin()) {
            auto It = Dopo - 1;
            const int64_t Ultimo = B_.Note[*It].Inizio;
            if (Ultimo >= Tick - 4 * int64_t(B_.Ppq)) {
                while (It != Bassi_.begin() && B_.Note[*(It - 1)].Inizio == Ultimo) --It;
                return B_.Note[*It].Nota % 12;
            }
        }
        int Recente = 128, Qualsiasi = 128;
        Sovrapposte(Tick, Limite + 1, [&](const TNotaK& N) {
            if (N.Inizio > Limite || Tick >= N.Fine) return;
            Qualsiasi = std::min(Qualsiasi, N.Nota);
            if (N.Inizio >= Tick - Tolleranza_) Recente = std::min(Recente, N.Nota);
        });
        if (Recente < 128) return Recente % 12;
        if (Qualsiasi < 128) return Qualsiasi % 12;
        return -1;
    }

private:
    const TBrano& B_;
    int64_t Tolleranza_ = 1;
    int64_t Secchio_ = 480;
    std::vector<uint32_t> Primo_;  // bucket of each note's start
    std::vector<uint32_t> Inizi_;  // first entry of each bucket in Voci_
    std::vector<uint32_t> Voci_;   // note indexes, bucket by bucket
    std::vector<uint32_t> Lunghe_; // notes held over many buckets
    std::vector<uint32_t> Bassi_;  // notes of key 55 or lower, by start then key
    std::vector<uint32_t> Scelte_;
};

// The chord entry of the list covering Tick, -1 when none.
int IndiceAccordoAlTick(const TAccordiV2& Chords, int64_t Tick)
{
    const auto Dopo = std::upper_bound(Chords.begin(), Chords.end(), Tick,
                                       [](int64_t T, const TAccordoV2& C) { return T < C.Inizio; });
    if (Dopo == Chords.begin()) return -1;
    const int I = int(Dopo - Chords.begin()) - 1;
    return Tick < Chords[size_t(I)].Fine ? I : -1;
}

void AggiungiAccordoBattito(TAccordiV2& Beats, int64_t Inizio, int64_t Fine, int32_t Battuta, int32_t Parte,
                            int32_t Root, int32_t Type, int32_t Bass, double Score)
{
    TAccordoV2 A;
    if (Score >= 0) {
        A = NuovoAccordo(Inizio, Fine, Battuta, Parte, Root, Type, Bass, Score);
    } else {
        A = NuovoAccordo(Inizio, Fine, Battuta, Parte, 0, 0, -1, -1.0);
    }
    if (!Beats.empty()) {
        TAccordoV2& U = Beats.back();
        const bool Vuoti = U.Confidenza < 0 && A.Confidenza < 0;
        const bool Uguali = U.Confidenza >= 0 && A.Confidenza >= 0 && StessoAccordo(U, A);
        if (U.Fine == Inizio && U.Battuta == Battuta && (Vuoti || Uguali)) {
            U.Fine = Fine;
            return;
        }
    }
    Beats.push_back(A);
}

// Recomputes beat by beat the bars whose strong beats have a bass outside
// their chord; returns how many bars that was.
int32_t RaffinaBattiti(const TBrano& B, const std::vector<TBattutaK>& Bars, const std::array<bool, 12>& Scala,
                       TAccordiV2& Chords)
{
    TIndiceNote Indice(B);
    const int64_t Tol = Indice.Tolleranza();
    const int64_t PassoVoti = std::max<int64_t>(B.Ppq / 4, 1);

    std::vector<bool> Instabile(Bars.size(), false);
    int32_t Raffinate = 0;
    for (size_t I = 0; I < Bars.size(); ++I) {
        const TBattutaK& X = Bars[I];
        const int64_t N = X.Lunghezza / X.Battito;
        if (N < 2) continue;
        for (int64_t J : {int64_t(0), N % 2 == 0 ? N / 2 : int64_t(-1)}) {
            if (J < 0) continue;
            const int64_t T = X.Inizio + J * X.Battito;
            const int K = IndiceAccordoAlTick(Chords, T + Tol);
            if (K < 0) continue;
            const int Bs = Indice.BassoAlTick(T);
            if (Bs >= 0 && !NotaDiAccordo(Bs, Chords[size_t(K)].Radice, Chords[size_t(K)].Tipo)) {
                Instabile[I] = true;
                break;
            }
        }
        if (Instabile[I]) ++Raffinate;
    }
    if (Raffinate == 0) return 0;

    TAccordiV2 Battiti;
    for (size_t I = 0; I < Bars.size(); ++I) {
        if (!Instabile[I]) continue;
        const TBattutaK& X = Bars[I];
        const int64_t N = X.Lunghezza / X.Battito;
        for (int64_t J = 0; J < N; ++J) {
            const int64_t Da = X.Inizio + J * X.Battito;
            const int64_t A = J + 1 < N ? Da + X.Battito : X.Fine;
            TIst12 Durate{}, Voti{};
            Indice.Sovrapposte(Da, A, [&](const TNotaK& Nt) {
                AccumulaSovrapposizione(Durate, Nt.Nota % 12, Nt.Inizio, Nt.Fine, Da, A, X.Battito, Tol);
            });
            for (int64_t T = Da; T < A; T += PassoVoti) {
                const int Bs = Indice.BassoAlTick(T);
                if (Bs >= 0) Voti[size_t(Bs)] += 1;
            }
            int32_t R, Ty, Bs;
            double S = RiconosciAccordo(Durate, Voti, Scala, R, Ty, Bs);
            const bool Forte = J == 0 || (N % 2 == 0 && J == N / 2);
            const int BassoInizio = Indice.BassoAlTick(Da);
            if (S < 0.5 || (Forte && BassoInizio >= 0 && !NotaDiAccordo(BassoInizio, R, Ty))) S = -1;
            const int32_t Parte = 2 * J >= N ? 1 : 0;

            // A beat that mostly sounds the previous chord's tones carries
            // it on.
            if (!Battiti.empty() && Battiti.back().Confidenza >= 0 && Battiti.back().Fine == Da) {
                const TAccordoV2 Prec = Battiti.back();
                double E = 0, Ein = 0;
                for (int Pc = 0; Pc < 12; ++Pc) {
                    E += Durate[size_t(Pc)];
                    if (NotaDiAccordo(Pc, Prec.Radice, Prec.Tipo)) Ein += Durate[size_t(Pc)];
                }
                bool Continua = false;
                if (E > 0) {
                    const bool FuoriBasso =
                        Forte && BassoInizio >= 0 && !NotaDiAccordo(BassoInizio, Prec.Radice, Prec.Tipo);
                    if (Ein / E >= 0.85 && !FuoriBasso) Continua = true;
                    else if (Ein / E >= 0.5 && BassoInizio >= 0 && BassoInizio == Indice.BassoAlTick(Da - X.Battito))
                        Continua = true;
                }
                if (Continua) {
                    AggiungiAccordoBattito(Battiti, Da, A, int32_t(I), Parte, Prec.Radice, Prec.Tipo,
                                           Prec.Rivolto ? Prec.Basso : Prec.Radice, Prec.Confidenza);
                    continue;
                }
            }
            AggiungiAccordoBattito(Battiti, Da, A, int32_t(I), Parte, R, Ty, Bs, S);
        }
    }

    // The bar-level chords keep the stable bars only: a chord held over
    // several bars is cut around each recomputed bar.
    TAccordiV2 Nuovi;
    Nuovi.reserve(Chords.size() + Battiti.size());
    for (const TAccordoV2& C : Chords) {
        size_t Bar = BattutaAlTick(Bars, C.Inizio);
        int64_t Da = C.Inizio;
        bool Primo = true;
        while (Da < C.Fine) {
            while (Bar + 1 < Bars.size() && Bars[Bar + 1].Inizio <= Da) ++Bar;
            if (Instabile[Bar]) {
                Da = std::max(Da, Bars[Bar].Fine);
                if (Bar + 1 >= Bars.size()) break;
                Primo = false;
                continue;
            }
            size_t Ultima = Bar;
            while (Ultima + 1 < Bars.size() && Bars[Ultima + 1].Inizio < C.Fine && !Instabile[Ultima + 1]) ++Ultima;
            const int64_t A = Ultima + 1 < Bars.size() ? std::min(C.Fine, Bars[Ultima + 1].Inizio) : C.Fine;
            TAccordoV2 Pezzo = C;
            Pezzo.Inizio = Da;
            Pezzo.Fine = A;
            if (!Primo) {
                Pezzo.Battuta = int32_t(Bar);
                Pezzo.Parte = 0;
            }
            if (A > Da) Nuovi.push_back(Pezzo);
            Primo = false;
            Da = A;
            if (Ultima + 1 >= Bars.size()) break;
            Bar = Ultima + 1;
        }
    }
    Nuovi.insert(Nuovi.end(), Battiti.begin(), Battiti.end());
    std::stable_sort(Nuovi.begin(), Nuovi.end(),
                     [](const TAccordoV2& X, const TAccordoV2& Y) { return X.Inizio < Y.Inizio; });
    Chords = std::move(Nuovi);
    return Raffinate;
}

// Notes, key and bar-level chords; Bars and BarMap tell which grid was used.
bool Riconosci(const std::string& Path, const std::vector<int32_t>& Channels, TBrano& B, TAccordiV2& Chords,
               TTonalita& Key, std::vector<TBattutaK>& Bars, bool& BarMap)
{
    Chords.clear();
    Key = TTonalita{};
    BarMap = false;
    if (!LeggiBrano(Path, Channels, B)) return false;

    TIst12 Durate{};
    for (const TNotaK& N : B.Note) Durate[size_t(N.Nota % 12)] += double(N.Fine - N.Inizio) / double(B.Ppq);
    RilevaTonalita(Durate, Key);

    BarMap = BattuteDaMappa(Path, B.MaxEnd, B.Ppq, Bars);
    if (!BarMap) Bars = BattuteUniformi(Path, B.MaxEnd, B.Ppq);
    Chords = AccordiBattute(B, Bars, MascheraScala(Key));
    return !Chords.empty();
}

} // namespace

bool NotaDiAccordo(int32_t Pc, int32_t Root, int32_t Type)
{
    if (Type < 0 || Type > 11) return false;
    return (ModelliAccordi[size_t(Type)] >> Mod12(Pc - Root)) & 1;
}

void RilevaTonalita(const TIst12& Profile, TTonalita& Key)
{
    Key = TTonalita{};
    double Migliore = -2.0;
    for (int Tonica = 0; Tonica < 12; ++Tonica) {
        for (bool Minore : {false, true}) {
            const double C = CorrelazioneTonalita(Profile, Minore ? ProfiloMinore : ProfiloMaggiore, Tonica);
            if (C > Migliore) {
                Migliore = C;
                Key.Tonica = uint8_t(Tonica);
                Key.Minore = Minore;
                Key.Correlazione = C;
                Key.Trovata = true;
            }
        }
    }
}

double RiconosciAccordo(const TIst12& Profile, const TIst12& BassVotes, std::span<const bool> ScaleMask,
                        int32_t& Root, int32_t& Type, int32_t& Bass)
{
    Root = 0;
    Type = 0;
    Bass = -1;
    double S = 0;
    for (double V : Profile) S += V;
    if (S <= 0) return -1.0;
    double Voti = 0;
    for (int Pc = 0; Pc < 12; ++Pc)
        if (BassVotes[size_t(Pc)] > Voti) {
            Voti = BassVotes[size_t(Pc)];
            Bass = Pc;
        }

    const double Soglia = 0.05 * S;
    // Twice round the circle, so a root plus an interval needs no modulo.
    double Doppio[24];
    for (int Pc = 0; Pc < 24; ++Pc) Doppio[Pc] = Profile[size_t(Pc % 12)];
    double Migliore = -1.0;
    for (int R = 0; R < 12; ++R) {
        const int D = Bass >= 0 ? (Bass - R + 12) % 12 : -1;
        for (int T = 0; T < 12; ++T) {
            const TModello& M = Modelli[size_t(T)];
            double Energia = 0, Presente = 0;
            for (int K = 0; K < M.N; ++K) {
                const double P = Doppio[R + M.Intervalli[K]];
                Energia += P;
                if (P >= Soglia) Presente += M.Pesi[K];
            }
            double Punti = (Presente / M.PesoTotale) * (Energia / S);
            if (D >= 0) {
                if (D == 0) Punti += 0.1;
                else if ((ModelliAccordi[size_t(T)] >> D) & 1) Punti += 0.03;
            }
            if (ScaleMask.size() == 12 && ScaleMask[size_t(R)]) Punti += 0.02;
            Punti -= 0.012 * ComplessitaAccordi[size_t(T)];
            if (Punti > Migliore + 0.000000001) {
                Migliore = Punti;
                Root = R;
                Type = T;
            }
        }
    }
    return Migliore;
}

bool RiconosciAccordi(const std::string& MidiPath, const std::vector<int32_t>& Channels, TAccordiV2& Chords,
                      TTonalita& Key)
{
    TBrano B;
    std::vector<TBattutaK> Bars;
    bool BarMap;
    return Riconosci(MidiPath, Channels, B, Chords, Key, Bars, BarMap);
}

bool RiconosciAccordiBattute(const std::string& MidiPath, const std::vector<int32_t>& Channels, TAccordiV2& Chords,
                             TTonalita& Key, int32_t& RefinedBars)
{
    RefinedBars = 0;
    TBrano B;
    std::vector<TBattutaK> Bars;
    bool BarMap;
    if (!Riconosci(MidiPath, Channels, B, Chords, Key, Bars, BarMap)) return false;
    // The uniform grid is a guess: its bars are not worth refining.
    if (BarMap) RefinedBars = RaffinaBattiti(B, Bars, MascheraScala(Key), Chords);
    return true;
}

std::string NomeTonalita(const TTonalita& Key)
{
    if (!Key.Trovata) return "(non rilevata)";
    return std::string(NomiNote[Key.Tonica % 12]) + (Key.Minore ? " minore" : " maggiore");
}

} // namespace kiv
