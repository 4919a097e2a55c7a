#include "prepare/kiv_player_ottave.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "model/kiv_player_i18n.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace kiv {

int NotaMinimaStrumento(int Program)
{
    if (Program >= 24 && Program <= 31) return 40;
    if (Program >= 32 && Program <= 39) return 28;
    return -1;
}

namespace {

constexpr int PavimentoBasso = 28;
constexpr uint8_t CanaleBatteria = 9;

bool Conta(const TEventoMidi& E) { return E.Canale <= 15 && E.Stato >= 0x80 && E.Stato <= 0xE0; }

bool Attacco(const TEventoMidi& E)
{
    return Conta(E) && E.Canale != CanaleBatteria && E.Stato == 0x90 && E.Dato2 > 0;
}

bool Rilascio(const TEventoMidi& E)
{
    return Conta(E) && E.Canale != CanaleBatteria && (E.Stato == 0x80 || (E.Stato == 0x90 && E.Dato2 == 0));
}

uint8_t Tasto(int Key) { return static_cast<uint8_t>(std::clamp(Key, 0, 127)); }

// The one program tracker of the folding and the warning: for every event of
// every track, the program its channel has there (-1 before any change). A
// channel is one for the whole song, so a program set in one track holds for
// the notes of the others from its tick on; at one tick the earlier track
// comes first, as a player reads them.
std::vector<std::vector<int>> ProgrammiDelBrano(const std::vector<TArrayEventi*>& Tracce)
{
    struct TPosto {
        int64_t Tick;
        uint32_t Traccia;
        uint32_t Indice;
    };
    std::vector<std::vector<int>> R(Tracce.size());
    std::vector<TPosto> Posti;
    for (size_t T = 0; T < Tracce.size(); ++T) {
        const TArrayEventi& Ev = *Tracce[T];
        R[T].assign(Ev.size(), -1);
        for (size_t I = 0; I < Ev.size(); ++I)
            if (Conta(Ev[I])) Posti.push_back({Ev[I].Tick, uint32_t(T), uint32_t(I)});
    }
    // Tracks were added in file order and each rises in tick: a stable sort
    // on the tick keeps the track, then the place in it, at equal ticks.
    std::stable_sort(Posti.begin(), Posti.end(), [](const TPosto& A, const TPosto& B) { return A.Tick < B.Tick; });
    std::array<int, 16> Programma;
    Programma.fill(-1);
    for (const TPosto& P : Posti) {
        const TEventoMidi& E = (*Tracce[P.Traccia])[P.Indice];
        if (E.Stato == 0xC0) Programma[E.Canale] = E.Dato1;
        R[P.Traccia][P.Indice] = Programma[E.Canale];
    }
    return R;
}

// Folds one track whose keys are already transposed by Semitones (negative).
// Programmi: the tracker's program for each event. Spostamenti, when given,
// receives the shift each event's key was given. Returns the note-ons moved.
int RipiegaTraccia(TArrayEventi& Ev, const std::vector<int>& Programmi, int Semitones, int64_t Finestra,
                   std::vector<int>* Spostamenti)
{
    struct TNota {
        size_t Indice;
        int Pavimento;
        int Spostamento = 0;
        bool Fatta = false;
    };
    std::vector<TNota> Note;
    for (size_t I = 0; I < Ev.size(); ++I)
        if (Attacco(Ev[I])) Note.push_back({I, NotaMinimaStrumento(Programmi[I])});
    if (Spostamenti) Spostamenti->assign(Ev.size(), 0);
    if (Note.empty()) return 0;

    // A bass channel playing mostly below 36 goes up an octave as a whole.
    std::array<int, 16> NoteBasso{}, Basse{}, Base{};
    for (const TNota& N : Note) {
        if (N.Pavimento != PavimentoBasso) continue;
        const TEventoMidi& E = Ev[N.Indice];
        ++NoteBasso[E.Canale];
        if (E.Dato1 < 36) ++Basse[E.Canale];
    }
    for (int C = 0; C < 16; ++C) Base[C] = NoteBasso[C] > 0 && 2 * Basse[C] > NoteBasso[C] ? 12 : 0;

    // Notes of one channel and one instrument struck within the window move
    // together, by the octaves that lift their lowest note (of those that
    // were in range before the transposition) to the floor.
    for (size_t I = 0; I < Note.size(); ++I) {
        if (Note[I].Pavimento < 0 || Note[I].Fatta) continue;
        const int Canale = Ev[Note[I].Indice].Canale;
        const int Pavimento = Note[I].Pavimento;
        const int Spinta = Pavimento == PavimentoBasso ? Base[Canale] : 0;
        const auto Compagna = [&](size_t J) {
            return !Note[J].Fatta && Ev[Note[J].Indice].Canale == Canale && Note[J].Pavimento == Pavimento;
        };
        const auto Prima = [&](size_t J) { return int(Ev[Note[J].Indice].Dato1) - Semitones; };
        int Migliore = 999;
        int64_t Ultimo = Ev[Note[I].Indice].Tick;
        size_t Fine = I;
        for (; Fine < Note.size() && Ev[Note[Fine].Indice].Tick - Ultimo <= Finestra; ++Fine) {
            if (!Compagna(Fine)) continue;
            Ultimo = Ev[Note[Fine].Indice].Tick;
            const int Alzata = Ev[Note[Fine].Indice].Dato1 + Spinta;
            if (Prima(Fine) >= Pavimento && Alzata < Migliore) Migliore = Alzata;
        }
        int Extra = 0;
        if (Migliore < 999)
            while (Migliore + Extra < Pavimento) Extra += 12;
        for (size_t J = I; J < Fine; ++J) {
            if (!Compagna(J)) continue;
            Note[J].Spostamento = Prima(J) >= Pavimento ? Spinta + Extra : Spinta;
            Note[J].Fatta = true;
        }
    }

    // Each note-off follows its note-on. A key struck again while it still
    // sounds keeps the octave it sounds in, so every release lands on a key
    // that is playing and no raised note is left hanging.
    struct TSuono {
        int Spostamento = 0;
        int Aperte = 0;
    };
    std::array<TSuono, 16 * 128> Suono{};
    size_t K = 0;
    int Mosse = 0;
    for (size_t I = 0; I < Ev.size(); ++I) {
        TEventoMidi& E = Ev[I];
        const bool On = Attacco(E);
        if (!On && !Rilascio(E)) continue;
        TSuono& S = Suono[E.Canale * 128 + (E.Dato1 & 0x7F)];
        int Sposta = 0;
        if (On) {
            Sposta = Note[K++].Spostamento;
            if (S.Aperte > 0) Sposta = S.Spostamento;
            S.Spostamento = Sposta;
            ++S.Aperte;
            if (Sposta != 0) ++Mosse;
        } else if (S.Aperte > 0) {
            Sposta = S.Spostamento;
            if (--S.Aperte == 0) S.Spostamento = 0;
        }
        if (Sposta != 0) E.Dato1 = Tasto(E.Dato1 + Sposta);
        if (Spostamenti) (*Spostamenti)[I] = Sposta;
    }
    return Mosse;
}

// The track as the engine transposes it before the pipeline: note keys
// outside the drum channel moved and held to 0..127.
TArrayEventi Trasposta(const TArrayEventi& Ev, int Semitones)
{
    TArrayEventi R = Ev;
    for (TEventoMidi& E : R)
        if (Conta(E) && E.Canale != CanaleBatteria && (E.Stato == 0x80 || E.Stato == 0x90))
            E.Dato1 = Tasto(E.Dato1 + Semitones);
    return R;
}

std::string ConNumero(const std::string& Formato, int N)
{
    std::string R = Formato;
    const size_t P = R.find("%d");
    if (P != std::string::npos) R.replace(P, 2, std::to_string(N));
    return R;
}

} // namespace

bool RipiegaOttave(const std::string& InPath, int Semitones, std::string& OutPath)
{
    OutPath.clear();
    if (Semitones >= 0) return false;
    TPasso Passo{"kiv_oct_"};
    Passo.SoloSeCambia = true;
    return EseguiPasso(Passo, InPath, OutPath, [Semitones](TFileMidi& File) {
        const std::vector<TArrayEventi*> Tracce = File.Tracce();
        const auto Programmi = ProgrammiDelBrano(Tracce);
        const int64_t Finestra = File.DivisionEffettiva() >> 4;  // a sixty-fourth note
        int Mosse = 0;
        for (size_t T = 0; T < Tracce.size(); ++T)
            Mosse += RipiegaTraccia(*Tracce[T], Programmi[T], Semitones, Finestra, nullptr);
        return Mosse > 0;
    });
}

std::string AvvisoEstensione(const std::string& MidiPath, int Semitones)
{
    try {
        std::error_code Ec;
        if (Semitones == 0 || MidiPath.empty() || !std::filesystem::is_regular_file(MidiPath, Ec)) return {};
        // A damaged or short file warns about what could be read.
        TFileMidi Brano = LeggiFileMidi(MidiPath, false);
        const std::vector<TArrayEventi*> Tracce = Brano.Tracce();
        const auto Programmi = ProgrammiDelBrano(Tracce);
        const int64_t Finestra = Brano.DivisionEffettiva() >> 4;

        int Fuori = 0, Chitarre = 0, Bassi = 0;
        std::vector<int> Spostamenti;
        for (size_t T = 0; T < Tracce.size(); ++T) {
            const TArrayEventi& Ev = *Tracce[T];
            // The folding runs only downwards; what it would raise is what it raises.
            Spostamenti.assign(Ev.size(), 0);
            if (Semitones < 0) {
                TArrayEventi Copia = Trasposta(Ev, Semitones);
                RipiegaTraccia(Copia, Programmi[T], Semitones, Finestra, &Spostamenti);
            }
            for (size_t I = 0; I < Ev.size(); ++I) {
                const TEventoMidi& E = Ev[I];
                if (!Attacco(E)) continue;
                const int Nuova = E.Dato1 + Semitones;
                const int Programma = Programmi[T][I];
                if (Nuova < 0 || Nuova > 127)
                    ++Fuori;
                else if (Spostamenti[I] <= 0)
                    continue;
                else if (NotaMinimaStrumento(Programma) == 40 && E.Dato1 >= 40 && Nuova < 40)
                    ++Chitarre;
                else if (NotaMinimaStrumento(Programma) == PavimentoBasso && E.Dato1 >= 28 && Nuova < 28)
                    ++Bassi;
            }
        }

        std::string Testo;
        if (Fuori > 0) Testo = ConNumero(Traduci("Attenzione: %d note fuori dal registro MIDI con questa tonalità"), Fuori);
        if (Chitarre + Bassi > 0) {
            if (!Testo.empty()) Testo += " · ";
            Testo += Traduci("note sotto l'estensione alzate d'ottava: ");
            if (Chitarre > 0) Testo += ConNumero(Traduci("chitarre (%d)"), Chitarre);
            if (Chitarre > 0 && Bassi > 0) Testo += " e ";
            if (Bassi > 0) Testo += ConNumero(Traduci("bassi (%d)"), Bassi);
            if (Fuori == 0) Testo = Traduci("Nota: ") + Testo;
        }
        return Testo;
    } catch (...) {
        return {};
    }
}

} // namespace kiv
