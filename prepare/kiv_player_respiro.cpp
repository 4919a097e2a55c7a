/*
 * Adds breathing gestures to the solo wind notes of each track. A first pass over all tracks
 * gathers the tempo map and each channel's first program; then a per-track object collects notes,
 * links them to their neighbours to find those played alone, and shapes them one by one. New
 * events wait in a separate list until the last note is done, because notes refer to track events
 * by index. Notes must be shaped in order, since one can leave a bend for the next to reset.
 */
#include "prepare/kiv_player_respiro.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>
#include <utility>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_passo.h"
#include "model/kiv_player_random.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_umanizza.h"

namespace kiv {

namespace {

constexpr int CanaleBatteria = 9;
constexpr int32_t SaleRespiro = 31;
constexpr double Pi = std::numbers::pi;
constexpr double MaxDurataCurva = 60000;  // ms

struct TClasse {
    double Calo;      // expression at the bottom of the swell, as a factor
    double Vibrato;   // depths in cents; 0 = no such gesture
    double Scoop;
    double Caduta;
};
// Indexed by the result of ClasseFiato, so the order of these rows and its return values must
// change together.
constexpr std::array<TClasse, 6> Classi = {{
    {1.0, 0, 0, 0},       // no breath
    {0.78, 4, 20, 40},    // brass
    {0.80, 11, 18, 35},   // saxophones
    {0.85, 8, 0, 0},      // double reeds
    {0.85, 0, 0, 0},      // clarinet
    {0.82, 10, 0, 0},     // flutes and pipes
}};

// One note of a track. IdxOn and IdxOff index the track's events, Successiva indexes Note_, and
// the pauses are in ticks; -1 means no such event, note or pause. An overlap gives a negative
// pause.
struct TBreathNote {
    int32_t IdxOn = 0;
    int32_t IdxOff = -1;
    int32_t Canale = 0;
    int32_t Nota = 0;
    int32_t Programma = 0;
    int32_t RangeBend = 2;
    int32_t ValoreEspressione = 127;
    int64_t Inizio = 0;
    int64_t Fine = 0;
    bool Mono = false;
    int64_t PausaPrima = -1;
    int64_t PausaDopo = -1;
    int32_t Successiva = -1;
    bool AzzeraBend = false;

    bool Finisce() const { return IdxOff >= 0; }
};

using TTickList = std::vector<int64_t>;

// Whether the sorted list holds a tick in Da..A.
bool TickInIntervallo(const TTickList& L, int64_t Da, int64_t A)
{
    if (L.empty() || Da > A) return false;
    // The first tick not before Da decides: if it lies past A, so do the later ones.
    const auto It = std::lower_bound(L.begin(), L.end(), Da);
    return It != L.end() && *It <= A;
}

struct TTempo {
    int64_t Tick;
    int32_t Valore;  // microseconds per quarter note
};

// What the whole file tells every track.
struct TBrano {
    int32_t Division = 480;
    std::array<int, 16> PrimoProgramma{};
    std::vector<TTempo> Tempi;  // sorted by tick

    // 500000 before the first entry, then the last entry at or before Tick.
    int32_t TempoAlTick(int64_t Tick) const
    {
        // upper_bound makes a tempo change exactly at Tick already count.
        const auto Dopo = std::upper_bound(Tempi.begin(), Tempi.end(), Tick,
                                           [](int64_t T, const TTempo& E) { return T < E.Tick; });
        return Dopo == Tempi.begin() ? 500000 : std::prev(Dopo)->Valore;
    }
};

class TRespiroTraccia {
public:
    TRespiroTraccia(const TBrano& Brano, TArrayEventi& Ev) : Brano_(Brano), Ev_(Ev) {}
    bool Esegui();

private:
    void Raccogli();
    void Collega();
    void Respira(TBreathNote& N);

    void Accoda(int64_t Tick, uint8_t Stato, int Canale, int D1, int D2, int32_t Ordine)
    {
        TEventoMidi E;
        E.Tick = Tick;
        E.Stato = Stato;
        E.Canale = static_cast<uint8_t>(Canale);
        E.Dato1 = static_cast<uint8_t>(D1);
        E.Dato2 = static_cast<uint8_t>(D2);
        E.Ordine = Ordine;
        Inseriti_.push_back(std::move(E));
    }
    void AccodaBend(int64_t Tick, int Canale, double Cents, int Range, int32_t Ordine)
    {
        // A bend message carries the low seven bits first: 7373 is sent as 77, then 57.
        const int V = ValoreBendRespiro(Cents, Range);
        Accoda(Tick, 0xE0, Canale, V & 0x7F, V >> 7, Ordine);
    }

    const TBrano& Brano_;
    TArrayEventi& Ev_;
    std::vector<TBreathNote> Note_;
    TArrayEventi Inseriti_;
    std::array<TTickList, 16> TickEspressione_, TickBend_;
    std::array<bool, 16> Modulazione_{};
    bool Spostati_ = false;
};

void TRespiroTraccia::Raccogli()
{
    // Starting from the file's first programs covers a track whose program change sits in another
    // track.
    std::array<int, 16> Programma = Brano_.PrimoProgramma, Range, RpnAlto, RpnBasso, Espressione;
    Range.fill(2);
    // 127/127 is the null parameter, so data entry is ignored until the track selects parameter
    // 0/0, the bend range.
    RpnAlto.fill(127);
    RpnBasso.fill(127);
    Espressione.fill(127);
    // For each channel and key, the index in Note_ of the note waiting for its note-off, or -1.
    std::vector<int32_t> Suona(16 * 128, -1);

    for (size_t I = 0; I < Ev_.size(); ++I) {
        TEventoMidi& E = Ev_[I];
        // Steps of four leave room for new events on the same tick: two places before a note-on,
        // one after it or after a note-off.
        E.Ordine = static_cast<int32_t>(4 * I);
        if (E.Stato < 0x80 || E.Stato > 0xE0 || E.Canale > 15) continue;
        const int Ch = E.Canale;
        if (E.Stato == 0xC0) {
            Programma[Ch] = E.Dato1;
        } else if (E.Stato == 0xB0) {
            switch (E.Dato1) {
            case 101: RpnAlto[Ch] = E.Dato2; break;
            case 100: RpnBasso[Ch] = E.Dato2; break;
            case 6:
                if (E.Dato2 > 0 && RpnAlto[Ch] == 0 && RpnBasso[Ch] == 0) Range[Ch] = E.Dato2;
                break;
            case 11:
                Espressione[Ch] = E.Dato2;
                TickEspressione_[Ch].push_back(E.Tick);
                break;
            case 1:
                if (E.Dato2 > 0) Modulazione_[Ch] = true;
                break;
            default: break;
            }
        } else if (E.Stato == 0xE0) {
            TickBend_[Ch].push_back(E.Tick);
        } else if (EventoNoteOn(E)) {
            if (Ch == CanaleBatteria) continue;
            TBreathNote N;
            N.IdxOn = static_cast<int32_t>(I);
            N.Canale = Ch;
            N.Nota = E.Dato1 & 0x7F;
            N.Programma = Programma[Ch];
            N.RangeBend = Range[Ch];
            N.ValoreEspressione = Espressione[Ch];
            N.Inizio = E.Tick;
            int32_t& Cella = Suona[size_t(Ch) * 128 + size_t(N.Nota)];
            // A key struck again while it sounds does not take the cell: the note-off ends the
            // first note, and the repeat stays unfinished and gets no breath.
            if (Cella < 0) Cella = static_cast<int32_t>(Note_.size());
            Note_.push_back(N);
        } else if (EventoNoteOff(E)) {
            int32_t& Cella = Suona[size_t(Ch) * 128 + size_t(E.Dato1 & 0x7F)];
            if (Cella >= 0) {
                Note_[size_t(Cella)].IdxOff = static_cast<int32_t>(I);
                Note_[size_t(Cella)].Fine = E.Tick;
                Cella = -1;
            }
        }
    }
    // Ticks rise within a track, but a damaged file need not keep to that.
    for (TTickList* L : {TickEspressione_.data(), TickBend_.data()})
        for (int Ch = 0; Ch < 16; ++Ch) std::sort(L[Ch].begin(), L[Ch].end());
}

// A note is played alone when it ends and neither overlaps the notes before
// it on its channel nor is overlapped by the next one.
void TRespiroTraccia::Collega()
{
    // The previous note alone is not enough. With notes at 0..1000, 100..200 and 500..600, the
    // third clears the second by 300 ticks but still sounds under the first, which PiuLunga
    // remembers as the latest to end.
    std::array<int32_t, 16> Precedente, PiuLunga;
    Precedente.fill(-1);
    PiuLunga.fill(-1);
    for (size_t I = 0; I < Note_.size(); ++I) {
        TBreathNote& N = Note_[I];
        const int Ch = N.Canale;
        N.Mono = N.Finisce();
        if (Precedente[Ch] >= 0) {
            TBreathNote& P = Note_[size_t(Precedente[Ch])];
            if (P.Finisce()) {
                N.PausaPrima = P.PausaDopo = N.Inizio - P.Fine;
            } else {
                P.Mono = N.Mono = false;
            }
            P.Successiva = static_cast<int32_t>(I);
        }
        if (PiuLunga[Ch] >= 0) {
            TBreathNote& L = Note_[size_t(PiuLunga[Ch])];
            if (!L.Finisce() || L.Fine > N.Inizio) L.Mono = N.Mono = false;
            // A finished note replaces an unfinished one here, so a lost note-off spoils its
            // neighbours and not the rest of the channel.
            if (N.Finisce() && (!L.Finisce() || L.Fine < N.Fine)) PiuLunga[Ch] = static_cast<int32_t>(I);
        } else {
            PiuLunga[Ch] = static_cast<int32_t>(I);
        }
        Precedente[Ch] = static_cast<int32_t>(I);
    }
}

void TRespiroTraccia::Respira(TBreathNote& N)
{
    const int32_t N4 = 4 * N.IdxOn;
    // Done before any return, because the next note must start in tune even when it is no wind
    // note or overlaps another. Place N4 - 2 puts the reset ahead of this note's own scoop at N4 -
    // 1.
    if (N.AzzeraBend) AccodaBend(N.Inizio, N.Canale, 0, N.RangeBend, N4 - 2);

    const int Classe = N.Finisce() ? ClasseFiato(N.Programma) : 0;
    if (Classe == 0 || !N.Mono) return;
    const TClasse& K = Classi[size_t(Classe)];

    // The tempo at the note's start serves for its whole length. Division 480 at 500000
    // microseconds gives 0.96 ticks per millisecond.
    const double TickPerMs = double(float(Brano_.Division) * 1000.0f) / Brano_.TempoAlTick(N.Inizio);
    const auto InTick = [TickPerMs](double Ms) { return Arrotonda(Ms * TickPerMs); };
    const double Durata = double(N.Fine - N.Inizio) / TickPerMs;

    // Slur into a close next note on another key.
    if (N.Successiva >= 0 && N.PausaDopo != -1 && double(N.PausaDopo) / TickPerMs <= 90) {
        const TBreathNote& S = Note_[size_t(N.Successiva)];
        const int64_t Legato = InTick(18);
        // The same key is left out because the late note-off would cut the new note. The next note
        // must also last more than three times the overlap: at 0.96 ticks per millisecond that is
        // 17 ticks, so more than 51.
        if (S.Nota != N.Nota && S.Finisce() && S.Fine - S.Inizio > 3 * Legato) {
            // Only the event moves; N.Fine keeps the old end, so the curves below are not
            // stretched.
            Ev_[size_t(N.IdxOff)].Tick = S.Inizio + Legato;
            Spostati_ = true;
        }
    }
    if (Durata < 200) return;

    const int64_t Ultimo = N.Fine - 1;
    // Expression changes the song makes inside the note win over the swell, and a channel at
    // expression 0 stays silent.
    if (N.ValoreEspressione > 0 && !TickInIntervallo(TickEspressione_[N.Canale], N.Inizio + 1, N.Fine - 1)) {
        // Shorter notes dip less: brass falls to 0.89 of its expression at 300 ms and to the full
        // 0.78 from 600 ms on.
        const double Calo = 1 - std::min(Durata / 600, 1.0) * (1 - K.Calo);
        const double Attacco = std::min(0.4 * Durata, 450.0);
        int Prima = -1;
        for (int S = 0; S <= 5; ++S) {
            // A quarter sine, steep at first and flat at the top. Brass at expression 127 and 600
            // ms starts at 99, and the last step restores exactly 127 for what follows.
            const double Fattore = Calo + (1 - Calo) * std::sin(S * Pi / 10);
            const int64_t V = S == 5 ? N.ValoreEspressione : Arrotonda(N.ValoreEspressione * Fattore);
            const int Valore = static_cast<int>(std::clamp<int64_t>(V, 1, 127));
            if (Valore == Prima) continue;
            const int64_t Tick = std::min(N.Inizio + InTick(S * Attacco / 5), Ultimo);
            // The dip goes before the note-on so that the attack already sounds soft; the later
            // steps go after it.
            Accoda(Tick, 0xB0, N.Canale, 11, Valore, S == 0 ? N4 - 1 : N4 + 1);
            Prima = Valore;
        }
    }

    // The song's own bends are left to speak for themselves.
    if (!TickBend_[N.Canale].empty()) return;
    // A pause of -1 here means there is no neighbour on that side, since a note next to an
    // unfinished one is not Mono. The scoop wants silence before the note, the fall silence after
    // it.
    const bool Scoop = K.Scoop > 0 && Durata >= 350 &&
                       (N.PausaPrima == -1 || double(N.PausaPrima) / TickPerMs >= 120);
    const bool Caduta = K.Caduta > 0 && Durata >= 600 &&
                        (N.PausaDopo == -1 || double(N.PausaDopo) / TickPerMs >= 200);
    const bool Vibrato = K.Vibrato > 0 && Durata >= 700 && !Modulazione_[N.Canale];
    if (!Scoop && !Caduta && !Vibrato) return;

    // Seven draws are made whichever gestures apply, and before the length check below, so neither
    // shifts the random sequence of later notes.
    const double R1 = Random(), R2 = Random(), R3 = Random(), R4 = Random();
    const double R5 = Random(), R6 = Random(), R7 = Random();
    const double ScoopC = (0.7 + 0.6 * R1) * K.Scoop;
    const double CadutaC = (0.7 + 0.6 * R2) * K.Caduta;
    const double VibratoC = (0.8 + 0.4 * R3) * K.Vibrato;
    const double Frequenza = 4.9 + 0.7 * R4;
    const double Pa = 1500 + 900 * R5, Pb = 2700 + 1300 * R6, Pc = 900 + 700 * R7;
    const double Onset = std::max(0.38 * Durata, 300.0);
    // A curve over a note held for minutes would be thousands of bends from a
    // few bytes of song; no player breathes like that.
    if (Durata > MaxDurataCurva) return;

    // Vibrato can take the coarser step: a 5 Hz cycle lasts 200 ms and still gets about 14 points.
    const double Passo = Vibrato ? 14 : 8;
    double Fase = 0, Inviato = 0;
    for (double T = 0; T <= Durata - 8; T += Passo) {
        double Cents = 0;
        // Starts at full depth below pitch and closes quadratically within 85 ms.
        if (Scoop && T < 85) Cents -= std::pow(1 - T / 85, 2) * ScoopC;
        if (Caduta) {
            // U counts the milliseconds into the last 110 ms, where the pitch drops ever faster.
            const double U = T - (Durata - 110);
            if (U > 0) Cents -= std::pow(U / 110, 2) * CadutaC;
        }
        if (Vibrato) {
            const double F = Frequenza * (1 + 0.07 * std::sin(2 * Pi * T / Pa) + 0.04 * std::sin(2 * Pi * T / Pb));
            // The phase is summed step by step because the frequency drifts; multiplying it by T
            // would make the wave jump.
            Fase += 2 * Pi * F * Passo / 1000;
            // X fades the vibrato in over 450 ms from Onset, smoothed by the cubic below; Y fades
            // it out, reaching zero 40 ms before the end.
            const double X = std::clamp((T - Onset) / 450, 0.0, 1.0);
            const double Y = std::clamp((Durata - 40 - T) / 160, 0.0, 1.0);
            const double Deriva = 1 + 0.18 * std::sin(2 * Pi * T / Pc);
            Cents += std::sin(Fase) * VibratoC * (3 - 2 * X) * X * X * Y * Deriva;
        }
        // Compared with the last value sent, not the last computed, so slow drifts still get
        // through while tiny steps send nothing.
        if (std::abs(Cents - Inviato) >= 1.2) {
            const int64_t Tick = std::min(N.Inizio + InTick(T), Ultimo);
            AccodaBend(Tick, N.Canale, Cents, N.RangeBend, Tick <= N.Inizio ? N4 - 1 : N4 + 1);
            Inviato = Cents;
        }
    }
    // Inviato is the bend the channel really holds now. Passing the reset to the next note keeps a
    // fall from springing back while the sound dies away.
    if (std::abs(Inviato) <= 0.01) return;
    if (N.Successiva >= 0)
        Note_[size_t(N.Successiva)].AzzeraBend = true;
    else
        // Nothing follows on the channel to put the pitch back: do it as the note ends.
        AccodaBend(N.Fine, N.Canale, 0, N.RangeBend, 4 * N.IdxOff + 1);
}

bool TRespiroTraccia::Esegui()
{
    Raccogli();
    if (Note_.empty()) return false;
    Collega();
    // Raccogli and Collega must be complete first: a note reads the pause after it and its
    // successor's length.
    for (TBreathNote& N : Note_) Respira(N);
    const bool Cambiato = Spostati_ || !Inseriti_.empty();
    // Appended out of order; Tick and Ordine alone say where these events belong.
    Ev_.insert(Ev_.end(), std::make_move_iterator(Inseriti_.begin()), std::make_move_iterator(Inseriti_.end()));
    return Cambiato;
}

} // namespace

int ClasseFiato(int P)
{
    if (P >= 56 && P <= 60) return 1;
    if (P >= 64 && P <= 67) return 2;
    if (P >= 68 && P <= 70) return 3;
    if (P == 71) return 4;
    if ((P >= 72 && P <= 75) || (P >= 77 && P <= 79)) return 5;
    return 0;
}

int ValoreBendRespiro(double Cents, int Range)
{
    // Example: -20 cents at a range of 2 is -819 steps, giving 7373. A full +200 cents would be
    // 16384, one too many, hence the clamp.
    if (Range < 1) Range = 2;
    const int64_t V = Arrotonda(Cents * 8192 / (Range * 100.0)) + 8192;
    return static_cast<int>(std::clamp<int64_t>(V, 0, 16383));
}

bool RespiroFiati(const std::string& InPath, const std::string& SeedName, std::string& OutPath)
{
    TPasso Passo{"kiv_breath_"};
    Passo.SoloSeCambia = true;
    Passo.NomeDopoLavoro = true;
    return EseguiPasso(Passo, InPath, OutPath, [&SeedName](TFileMidi& File) {
        const std::vector<TArrayEventi*> Tracce = File.Tracce();
        TBrano B;
        B.Division = File.DivisionEffettiva();
        B.PrimoProgramma.fill(-1);
        for (const TArrayEventi* T : Tracce)
            for (const TEventoMidi& E : *T) {
                if (E.Stato == 0xC0 && E.Canale <= 15 && B.PrimoProgramma[E.Canale] < 0)
                    B.PrimoProgramma[E.Canale] = E.Dato1;
                if (E.Stato == 0xFF && E.TipoMeta == 0x51 && E.Dati.size() >= 3) {
                    // Three bytes, highest first: 7, 161, 32 make 500000. Zero would later divide
                    // by zero, so it becomes the default tempo.
                    int32_t V = (int32_t(E.Dati[0]) << 16) | (int32_t(E.Dati[1]) << 8) | int32_t(E.Dati[2]);
                    B.Tempi.push_back({E.Tick, V < 1 ? 500000 : V});
                }
            }
        // A channel without a program change counts as program 0, a piano, which has no breath
        // class.
        for (int& P : B.PrimoProgramma) P = std::max(P, 0);
        // Stable, so among tempos on one tick the last in track order stays last, and TempoAlTick
        // picks it.
        std::stable_sort(B.Tempi.begin(), B.Tempi.end(),
                         [](const TTempo& A, const TTempo& C) { return A.Tick < C.Tick; });

        SemeCasuale(SeedName, SaleRespiro);
        bool Cambiato = false;
        // The non-short-circuit form matters: every track must be worked on even after one has
        // changed.
        for (TArrayEventi* T : Tracce) Cambiato |= TRespiroTraccia(B, *T).Esegui();
        return Cambiato;
    });
}

} // namespace kiv
