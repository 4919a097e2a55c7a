#include "prepare/kiv_player_analisicanali.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"

namespace kiv {

namespace {

constexpr int CanaleBatteria = 9;

bool DueDati(uint8_t Stato)
{
    const uint8_t Alto = Stato & 0xF0;
    return Alto != 0xC0 && Alto != 0xD0;
}

// Calls Visita(Tick, Stato, Dato1, Dato2) for every channel message of one
// track body, with running status; Tick counts from the start of the track.
// A short or damaged event ends the track; an end of track meta ends it too.
template <class TVisita>
void MessaggiTraccia(const uint8_t* Corpo, size_t Lunghezza, TVisita& Visita)
{
    TLettoreByte S{Corpo, Lunghezza, 0};
    const auto Salta = [&S](uint32_t N) { S.Posizione += std::min<size_t>(N, S.Rimasti()); };
    uint8_t Running = 0;
    int64_t Tick = 0;
    while (S.Rimasti() > 0) {
        uint32_t Delta;
        if (!LeggiVLQ(S, Delta)) return;
        Tick += Delta;
        uint8_t B;
        if (!S.LeggiByte(B)) return;
        uint8_t Stato, D1 = 0, D2 = 0;
        if (B == 0xFF) {
            uint8_t Tipo;
            uint32_t Len;
            if (!S.LeggiByte(Tipo) || !LeggiVLQ(S, Len)) return;
            Salta(Len);
            if (Tipo == 0x2F) return;
            continue;
        }
        if (B >= 0xF0) {
            uint32_t Len;
            if (!LeggiVLQ(S, Len)) return;
            Salta(Len);
            continue;
        }
        if (B & 0x80) {
            Stato = Running = B;
            if (!S.LeggiByte(D1)) return;
        } else {
            Stato = Running;
            D1 = B;
        }
        if (DueDati(Stato) && !S.LeggiByte(D2)) return;
        if (Stato < 0x80) continue;  // data before any status: read and passed over
        Visita(Tick, Stato, D1, D2);
    }
}

// Reads the whole file and its header. False when the file cannot be read or
// its header is not a MIDI header.
bool LeggiBrano(const std::string& Path, std::vector<uint8_t>& Dati, TIntestazioneMidi& H)
{
    if (Path.empty()) return false;
    if (!LeggiFileBinario(Path, Dati)) return false;
    return LeggiIntestazioneMidi(Dati.data(), Dati.size(), H);
}

// Walks the channel messages of the tracks of a file read by LeggiBrano, in
// file order; Visita also gets the track index. A damaged later chunk only
// ends the walk.
template <class TVisita>
void PercorriMessaggi(const std::vector<uint8_t>& Dati, const TIntestazioneMidi& H, TVisita&& Visita)
{
    int Traccia = 0;
    PercorriChunk(Dati.data(), Dati.size(), H, H.NumTracce, [&](const TChunkLetto& C) {
        // Chunks other than tracks are not MIDI: passed over.
        if (!C.Traccia) return;
        auto Messaggio = [&](int64_t Tick, uint8_t Stato, uint8_t D1, uint8_t D2) {
            Visita(Traccia, Tick, Stato, D1, D2);
        };
        MessaggiTraccia(C.Corpo, C.Lunghezza, Messaggio);
        ++Traccia;
    });
}

// The same over the file at Path; false as LeggiBrano.
template <class TVisita>
bool PercorriMessaggi(const std::string& Path, TIntestazioneMidi& H, TVisita&& Visita)
{
    std::vector<uint8_t> Dati;
    if (!LeggiBrano(Path, Dati, H)) return false;
    PercorriMessaggi(Dati, H, Visita);
    return true;
}

bool NotaSuonata(uint8_t Stato, uint8_t Velocita) { return (Stato & 0xF0) == 0x90 && Velocita > 0; }

// What one channel message tells the census of its channel.
void Censisci(TCensimentoCanali& Census, uint8_t Stato, uint8_t D1, uint8_t D2)
{
    TInfoCanale& C = Census[Stato & 0x0F];
    if (NotaSuonata(Stato, D2)) C.HaNote = true;
    if ((Stato & 0xF0) == 0xC0 && C.PrimoProgramma < 0) C.PrimoProgramma = D1;
}

bool Pianoforte(int32_t Programma) { return Programma >= 0 && Programma <= 7; }

int32_t ProgrammaAlternativo(int32_t Programma)
{
    switch (Programma) {
    case 24: return 25;  // nylon <-> steel
    case 25: return 24;
    case 26: return 27;  // jazz <-> clean
    case 27: return 26;
    case 28: return 27;  // muted -> clean
    case 29: return 30;  // overdriven <-> distortion
    case 30: return 29;
    default: return ProgrammaInvariato;
    }
}

// The notes of one channel, in file order until sorted.
struct TNoteCanale {
    std::vector<int64_t> Tick;
    std::vector<uint8_t> Nota;
    std::vector<uint8_t> Velocita;
    int32_t Gruppo = -1;
    bool Partecipa = false;

    size_t Conta() const { return Tick.size(); }
    void Aggiungi(int64_t T, uint8_t Tasto, uint8_t V)
    {
        Tick.push_back(T);
        Nota.push_back(Tasto);
        Velocita.push_back(V);
    }
};

// Whether B plays A's part later in time: same family, at least 8 notes
// each, mostly the same rhythm and keys, and a clear offset between starts.
bool StessaParte(const TNoteCanale& A, const TNoteCanale& B, uint16_t Division, int32_t ProgA, int32_t ProgB)
{
    const int32_t Famiglia = FamigliaGM(ProgA);
    if (Famiglia < 0 || Famiglia != FamigliaGM(ProgB)) return false;
    const size_t Minimo = std::min(A.Conta(), B.Conta());
    if (Minimo < 8) return false;
    const size_t N = Minimo - 1;

    const int64_t Scarto15 = ScalaTick(15, Division);
    size_t Concordi = 0;
    for (size_t I = 0; I < N; ++I) {
        const int64_t DA = A.Tick[I + 1] - A.Tick[I];
        const int64_t DB = B.Tick[I + 1] - B.Tick[I];
        if (std::llabs(DA - DB) <= std::max(Scarto15, std::max(DA, DB) / 8)) ++Concordi;
    }
    if (static_cast<double>(Concordi) / static_cast<double>(N) < 0.7) return false;

    size_t Uguali = 0;
    for (size_t I = 0; I <= N; ++I)
        if (A.Nota[I] == B.Nota[I]) ++Uguali;
    if (static_cast<double>(Uguali) / static_cast<double>(N + 1) < 0.8) return false;

    // Two channels that start together are a unison, not a late copy.
    const int64_t Scarto = std::llabs(A.Tick[0] - B.Tick[0]);
    const int64_t PassoMedio = std::max<int64_t>(1, (A.Tick[N] - A.Tick[0]) / static_cast<int64_t>(N));
    return Scarto >= std::max(ScalaTick(20, Division), PassoMedio / 6);
}

// Spreads the members of one group of copies across the stereo field,
// softens copies that follow their predecessor very closely, and gives the
// copies of a guitar part a neighbouring guitar.
void DisponiGruppo(int32_t Etichetta, std::array<TNoteCanale, 16>& Note, const TCensimentoCanali& Census,
                   uint16_t Division, std::array<int32_t, 16>& Pan, std::array<double, 16>& Guadagni,
                   std::array<int32_t, 16>& Programmi)
{
    std::vector<int> Membri;
    for (int Ch = 0; Ch < 16; ++Ch)
        if (Note[Ch].Gruppo == Etichetta) Membri.push_back(Ch);
    if (Membri.size() < 2) return;
    const auto PrimoTick = [&Note](int Ch) { return Note[Ch].Tick.empty() ? int64_t(0) : Note[Ch].Tick[0]; };
    std::stable_sort(Membri.begin(), Membri.end(), [&](int X, int Y) { return PrimoTick(X) < PrimoTick(Y); });

    const int Guida = Membri[0];
    const int32_t ProgGuida = Census[Guida].PrimoProgramma;
    // Winds and leads keep the leader near the centre, where a solo belongs.
    const bool Fiato = ProgGuida >= 56 && ProgGuida <= 87;
    const size_t N = Membri.size();
    const int64_t Vicino = ScalaTick(60, Division);
    for (size_t J = 0; J < N; ++J) {
        const int Ch = Membri[J];
        double P;
        if (N == 2)
            P = J == 0 ? 75.0 : -75.0;
        else
            P = -85.0 + 170.0 * static_cast<double>(J) / static_cast<double>(N - 1);
        if (Fiato) {
            if (J == 0)
                P = -20.0;
            else if (N == 2)
                P = 75.0;
            else
                P = (J % 2 == 1) ? 85.0 : -85.0;
        }
        Pan[Ch] = static_cast<int32_t>(Arrotonda(P));
        Guadagni[Ch] = 1.0;
        if (J == 0) continue;
        const int Prec = Membri[J - 1];
        if (!Note[Ch].Tick.empty() && !Note[Prec].Tick.empty() &&
            std::llabs(Note[Ch].Tick[0] - Note[Prec].Tick[0]) < Vicino)
            Guadagni[Ch] = 0.45;
        Programmi[Ch] = ProgrammaAlternativo(ProgGuida);
    }
}

// Sorts a channel's three lists together by tick; equal ticks keep their order.
void OrdinaNoteCanale(TNoteCanale& C)
{
    // A channel played from one track is in order already.
    if (std::is_sorted(C.Tick.begin(), C.Tick.end())) return;
    std::vector<size_t> Indici(C.Conta());
    std::iota(Indici.begin(), Indici.end(), size_t(0));
    std::stable_sort(Indici.begin(), Indici.end(), [&C](size_t X, size_t Y) { return C.Tick[X] < C.Tick[Y]; });
    TNoteCanale S;
    S.Tick.reserve(C.Conta());
    S.Nota.reserve(C.Conta());
    S.Velocita.reserve(C.Conta());
    for (size_t I : Indici) {
        S.Tick.push_back(C.Tick[I]);
        S.Nota.push_back(C.Nota[I]);
        S.Velocita.push_back(C.Velocita[I]);
    }
    C.Tick.swap(S.Tick);
    C.Nota.swap(S.Nota);
    C.Velocita.swap(S.Velocita);
}

// X leads Y: more notes; at equal counts the piano, else the lower channel.
bool CanalePrincipale(int X, int Y, const std::array<TNoteCanale, 16>& Note, const TCensimentoCanali& Census)
{
    if (Note[X].Conta() != Note[Y].Conta()) return Note[X].Conta() > Note[Y].Conta();
    const bool PX = Pianoforte(Census[X].PrimoProgramma);
    const bool PY = Pianoforte(Census[Y].PrimoProgramma);
    if (PX != PY) return PX;
    return X < Y;
}

// The share of A's notes that B plays at about the same time, in unison or
// one or two octaves away. Both lists must be sorted by tick.
double QuotaOttave(const TNoteCanale& A, const TNoteCanale& B, uint16_t Division)
{
    if (A.Conta() == 0 || B.Conta() == 0) return 0.0;
    const int64_t Tolleranza = ScalaTick(20, Division);
    size_t Doppie = 0;
    // A's ticks rise too, so the first of B's notes in reach only moves on.
    size_t Primo = 0;
    for (size_t I = 0; I < A.Conta(); ++I) {
        const int64_t T = A.Tick[I];
        while (Primo < B.Conta() && B.Tick[Primo] < T - Tolleranza) ++Primo;
        for (size_t J = Primo; J < B.Conta() && B.Tick[J] <= T + Tolleranza; ++J) {
            const int Distanza = std::abs(int(A.Nota[I]) - int(B.Nota[J]));
            if (Distanza == 0 || Distanza == 12 || Distanza == 24) {
                ++Doppie;
                break;
            }
        }
    }
    return static_cast<double>(Doppie) / static_cast<double>(A.Conta());
}

// The lower median of the channel's velocities; 0 without notes.
int VelocitaMediana(const TNoteCanale& C)
{
    if (C.Conta() == 0) return 0;
    std::array<size_t, 256> Istogramma{};
    for (uint8_t V : C.Velocita) ++Istogramma[V];
    const size_t Soglia = (C.Conta() + 1) / 2;
    size_t Corsa = 0;
    for (int V = 0; V < 256; ++V) {
        Corsa += Istogramma[static_cast<size_t>(V)];
        if (Corsa >= Soglia) return V;
    }
    return 255;
}

// The division the analysis counts in: DefaultDivision for SMPTE, 480 for 0.
uint16_t DivisioneAnalisi(const TIntestazioneMidi& H, uint16_t DefaultDivision)
{
    uint16_t Division = (H.Division & 0x8000) ? DefaultDivision : H.Division;
    if (Division == 0) Division = 480;
    return Division;
}

// The doubled-part analysis over the notes gathered (each channel's notes in
// file order); fills what it finds into Pan, Guadagni and Programmi.
void DisponiRaddoppi(std::array<TNoteCanale, 16>& Note, const TCensimentoCanali& Census, uint16_t Division,
                     std::array<int32_t, 16>& Pan, std::array<double, 16>& Guadagni,
                     std::array<int32_t, 16>& Programmi)
{
    // Groups of late copies, joined pair by pair.
    int32_t Etichette = 0;
    for (int A = 0; A < 16; ++A) {
        if (!Note[A].Partecipa) continue;
        for (int B = A + 1; B < 16; ++B) {
            if (!Note[B].Partecipa) continue;
            if (!StessaParte(Note[A], Note[B], Division, Census[A].PrimoProgramma, Census[B].PrimoProgramma))
                continue;
            int32_t& GA = Note[A].Gruppo;
            int32_t& GB = Note[B].Gruppo;
            if (GA < 0 && GB < 0) {
                GA = GB = Etichette++;
            } else if (GB < 0) {
                GB = GA;
            } else if (GA < 0) {
                GA = GB;
            } else if (GA != GB) {
                const int32_t Vecchia = GB;
                for (TNoteCanale& C : Note)
                    if (C.Gruppo == Vecchia) C.Gruppo = GA;
            }
        }
    }
    for (int32_t E = 0; E < Etichette; ++E) DisponiGruppo(E, Note, Census, Division, Pan, Guadagni, Programmi);

    // Channels that only double a busier channel of their family.
    for (TNoteCanale& C : Note) OrdinaNoteCanale(C);
    for (int A = 0; A < 16; ++A) {
        if (!Note[A].Partecipa || Note[A].Conta() < 16) continue;
        for (int B = 0; B < 16; ++B) {
            if (B == A || !Note[B].Partecipa || Note[B].Conta() == 0) continue;
            const int32_t Famiglia = FamigliaGM(Census[A].PrimoProgramma);
            if (Famiglia < 0 || Famiglia != FamigliaGM(Census[B].PrimoProgramma)) continue;
            if (!CanalePrincipale(B, A, Note, Census)) continue;
            if (QuotaOttave(Note[A], Note[B], Division) < 0.8) continue;
            Guadagni[A] = std::min(Guadagni[A], 0.45);
            break;
        }
    }

    // Other pianos played much louder than the main piano come down to it.
    int Riferimento = -1;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!Note[Ch].Partecipa || !Pianoforte(Census[Ch].PrimoProgramma) || Note[Ch].Conta() < 16) continue;
        if (Riferimento < 0 || Note[Ch].Conta() > Note[Riferimento].Conta()) Riferimento = Ch;
    }
    if (Riferimento >= 0) {
        const int MedianaRif = VelocitaMediana(Note[Riferimento]);
        for (int Ch = 0; Ch < 16; ++Ch) {
            if (Ch == Riferimento || !Note[Ch].Partecipa || !Pianoforte(Census[Ch].PrimoProgramma) ||
                Note[Ch].Conta() < 16)
                continue;
            const int Mediana = VelocitaMediana(Note[Ch]);
            if (MedianaRif <= 0 || MedianaRif + 10 >= Mediana) continue;
            const double R = static_cast<double>(MedianaRif) / static_cast<double>(Mediana);
            Guadagni[Ch] *= std::max(0.3, R * R);
        }
    }
}

} // namespace

int32_t FamigliaGM(int32_t Program)
{
    if (Program < 0 || Program > 127) return -1;
    if (Program >= 64 && Program <= 79) return 8;
    return Program < 64 ? Program / 8 : Program / 8 - 1;
}

int64_t ScalaTick(int64_t Ticks, uint16_t Division)
{
    const float D = Division == 0 ? 480.0f : static_cast<float>(Division);
    const float R = D / 480.0f * static_cast<float>(Ticks);
    return std::max<int64_t>(1, Arrotonda(R));
}

bool ScansioneCanali(const std::string& Path, TCensimentoCanali& Census)
{
    Census = TCensimentoCanali{};
    try {
        TIntestazioneMidi H;
        return PercorriMessaggi(Path, H, [&](int, int64_t, uint8_t Stato, uint8_t D1, uint8_t D2) {
            Censisci(Census, Stato, D1, D2);
        });
    } catch (...) {
        return false;
    }
}

void BilanciaVelocita(std::array<double, 16>& Factors, const std::string& Path, const TCensimentoCanali& Census)
{
    Factors.fill(1.0);
    try {
        std::array<int64_t, 16> Somma{};
        std::array<int64_t, 16> Conta{};
        TIntestazioneMidi H;
        if (!PercorriMessaggi(Path, H, [&](int, int64_t, uint8_t Stato, uint8_t, uint8_t D2) {
                if (!NotaSuonata(Stato, D2)) return;
                Somma[Stato & 0x0F] += D2;
                ++Conta[Stato & 0x0F];
            }))
            return;

        std::array<double, 16> Media{};
        double Riferimento = 0.0;
        int Canali = 0;
        for (int Ch = 0; Ch < 16; ++Ch) {
            if (!Census[Ch].HaNote || Conta[Ch] == 0) continue;
            Media[Ch] = static_cast<double>(Somma[Ch]) / static_cast<double>(Conta[Ch]);
            Riferimento += Media[Ch];
            ++Canali;
        }
        if (Canali == 0) return;
        Riferimento /= Canali;
        for (int Ch = 0; Ch < 16; ++Ch) {
            if (!Census[Ch].HaNote || Conta[Ch] == 0 || Media[Ch] <= 0.0) continue;
            // The drums move less: their level carries the groove.
            const double Min = Ch == CanaleBatteria ? 0.8 : 0.7;
            const double Max = Ch == CanaleBatteria ? 1.3 : 1.5;
            Factors[Ch] = std::clamp(Riferimento / Media[Ch], Min, Max);
        }
    } catch (...) {
        Factors.fill(1.0);
    }
}

bool AnalizzaRaddoppi(const std::string& Path, const TCensimentoCanali& Census, std::array<int32_t, 16>& Pan,
                      std::array<double, 16>& Guadagni, std::array<int32_t, 16>& Programmi,
                      uint16_t DefaultDivision)
{
    Pan.fill(PanInvariato);
    Guadagni.fill(1.0);
    Programmi.fill(ProgrammaInvariato);
    try {
        std::array<TNoteCanale, 16> Note;
        for (int Ch = 0; Ch < 16; ++Ch) Note[Ch].Partecipa = Census[Ch].HaNote && Ch != CanaleBatteria;

        TIntestazioneMidi H;
        if (!PercorriMessaggi(Path, H, [&](int, int64_t Tick, uint8_t Stato, uint8_t D1, uint8_t D2) {
                TNoteCanale& C = Note[Stato & 0x0F];
                if (C.Partecipa && NotaSuonata(Stato, D2)) C.Aggiungi(Tick, D1, D2);
            }))
            return false;
        DisponiRaddoppi(Note, Census, DivisioneAnalisi(H, DefaultDivision), Pan, Guadagni, Programmi);
        return true;
    } catch (...) {
        return false;
    }
}

bool ScansioneERaddoppi(const std::string& Path, TCensimentoCanali& Census, std::array<int32_t, 16>& Pan,
                        std::array<double, 16>& Guadagni, std::array<int32_t, 16>& Programmi,
                        uint16_t DefaultDivision)
{
    Census = TCensimentoCanali{};
    Pan.fill(PanInvariato);
    Guadagni.fill(1.0);
    Programmi.fill(ProgrammaInvariato);
    std::array<TNoteCanale, 16> Note;
    TIntestazioneMidi H;
    try {
        std::vector<uint8_t> Dati;
        if (!LeggiBrano(Path, Dati, H)) return false;
        // Only notes played make a channel's census show notes, so the notes
        // of every melodic channel are gathered in the same walk.
        PercorriMessaggi(Dati, H, [&](int, int64_t Tick, uint8_t Stato, uint8_t D1, uint8_t D2) {
            Censisci(Census, Stato, D1, D2);
            const int Ch = Stato & 0x0F;
            if (Ch != CanaleBatteria && NotaSuonata(Stato, D2)) Note[Ch].Aggiungi(Tick, D1, D2);
        });
    } catch (...) {
        return false;
    }
    try {
        for (int Ch = 0; Ch < 16; ++Ch) Note[Ch].Partecipa = Census[Ch].HaNote && Ch != CanaleBatteria;
        DisponiRaddoppi(Note, Census, DivisioneAnalisi(H, DefaultDivision), Pan, Guadagni, Programmi);
    } catch (...) {
    }
    return true;
}

} // namespace kiv
