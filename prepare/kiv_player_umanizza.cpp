/*
 * Loosens a song's velocities and note ends in two passes within one EseguiPasso step. The first
 * pass reads every track without changing it and gathers each channel's program and velocity
 * range, plus the boundaries that later limit the note ends. The second goes track by track:
 * Velocita rewrites the note-ons from that table, then FiniNote moves note-offs if Humanize is on.
 * The generator is seeded once between the passes, so the result also depends on the order in
 * which notes draw from it.
 */
#include "prepare/kiv_player_umanizza.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "model/kiv_player_midi_ConfiniPedale.h"
#include "model/kiv_player_passo.h"
#include "model/kiv_player_random.h"
#include "prepare/kiv_player_midifix.h"

namespace kiv {

namespace {

// Zero-based, like E.Canale: the channel that MIDI numbers 10.
constexpr int CanaleBatteria = 9;
constexpr int32_t SaleUmanizza = 5;

bool Pianoforte(int P) { return P >= 0 && P <= 7; }
// Strings, ensembles, voices and winds: their velocity is part of the phrasing.
bool FamigliaSostenuta(int P) { return (P >= 40 && P <= 44) || (P >= 48 && P <= 54) || (P >= 56 && P <= 87); }
// Winds and leads: a longer end would blur their articulation.
bool SenzaCoda(int P) { return P >= 56 && P <= 80; }

// Filled by the scan in UmanizzaMidi. A channel without a program change stays at program 0 and so
// counts as piano.
struct TCanale {
    int Programma = 0;
    bool ProgrammaVisto = false;
    // The range starts inverted, so the first note-on sets both ends.
    int Minima = 127;
    int Massima = 0;
    // Last piano velocity left by Velocita; -1 means none yet, so the first note has no floor.
    int PianoPrecedente = -1;
};

// The played velocity U spread over 25..127 by its place in the channel's range.
int Posizione(int U, const TCanale& C)
{
    // At least 20 wide, which also rules out dividing by zero. In a channel playing 40..100, 70
    // gives 30/60*102+25 = 76; in one playing 80..85, the top note gets 25+25 = 50, not 127.
    const int Range = std::max(C.Massima - C.Minima, 20);
    return static_cast<int>(double(U - C.Minima) / Range * 102.0) + 25;
}

bool Velocita(TArrayEventi& Ev, std::array<TCanale, 16>& Canali, bool Humanize, bool PianoDyn)
{
    bool Cambiato = false;
    for (TEventoMidi& E : Ev) {
        if (!EventoNoteOn(E) || E.Canale > 15) continue;
        TCanale& C = Canali[E.Canale];
        const int U = E.Dato2;
        int V = U;
        if (Humanize && E.Canale == CanaleBatteria) {
            // With hits from 40 to 100, a hit of 100 gives 127*0.85 = 107, then 103 once averaged
            // with itself as played.
            int R = static_cast<int>(Posizione(U, C) * 0.85);
            V = (R + U) / 2;
            V += Random(7) - 3;
            V = std::clamp(V, 35, 122);
        } else if (Humanize && C.Massima >= 11) {
            // Sustained families skip this averaging but still get the offset and the clamp below.
            if (!FamigliaSostenuta(C.Programma)) V = (Posizione(U, C) + U) / 2;
            V += Random(7) - 3;
            V = std::clamp(V, 25, 127);
        }
        if (PianoDyn && E.Canale != CanaleBatteria && Pianoforte(C.Programma)) {
            const int P = C.PianoPrecedente;
            // The floor follows the raised value, so a sudden drop becomes a slope: with Humanize
            // off, 100, 60, 60, 60 comes out as 100, 85, 70, 60.
            if (P >= 0 && V < P - 15) V = P - 15;
            V = std::clamp(V, 1, 127);
            C.PianoPrecedente = V;
        }
        if (V != U) {
            E.Dato2 = static_cast<uint8_t>(V);
            Cambiato = true;
        }
    }
    return Cambiato;
}

bool FiniNote(TArrayEventi& Ev, const std::array<TCanale, 16>& Canali, const TConfiniPedale& Confini, int64_t Passo)
{
    if (Ev.empty()) return false;
    // Keeps the channel and key indexes below inside their arrays.
    const auto Salta = [](const TEventoMidi& E) { return E.Canale > 15 || E.Dato1 > 127; };

    // For each note-off, the tick of the next note-on of its channel.
    std::vector<int64_t> Prossimo(Ev.size(), -1);
    std::array<int64_t, 16> ProssimoCanale;
    ProssimoCanale.fill(-1);
    // Walks backwards, so ProssimoCanale holds the nearest later note-on of the channel, on any
    // key, within this track.
    for (size_t I = Ev.size(); I-- > 0;) {
        const TEventoMidi& E = Ev[I];
        if (Salta(E)) continue;
        if (EventoNoteOn(E))
            ProssimoCanale[E.Canale] = E.Tick;
        else if (EventoNoteOff(E))
            Prossimo[I] = ProssimoCanale[E.Canale];
    }

    bool Cambiato = false;
    std::vector<bool> Attiva(16 * 128, false);
    for (size_t I = 0; I < Ev.size(); ++I) {
        TEventoMidi& E = Ev[I];
        if (Salta(E)) continue;
        const size_t K = size_t(E.Canale) * 128 + E.Dato1;
        if (EventoNoteOn(E)) {
            Attiva[K] = true;
            continue;
        }
        // A note-off with no sounding note, such as a second one for the same key, stays where it
        // is.
        if (!EventoNoteOff(E) || !Attiva[K]) continue;
        Attiva[K] = false;
        if (E.Canale == CanaleBatteria || SenzaCoda(Canali[E.Canale].Programma)) continue;
        // Never more than halfway to the channel's next note.
        const int64_t Obiettivo = Prossimo[I] >= 0 ? Prossimo[I] : E.Tick + 4 * Passo;
        const int64_t Spazio = std::max<int64_t>(Obiettivo - E.Tick, 0);
        // With Passo 80, a next note 100 ticks away allows 50, one 200 away allows 80, and one on
        // the same tick allows nothing.
        const int64_t Allunga = std::min(Passo, Spazio / 2);
        if (Allunga < 1) continue;
        const int64_t Nuovo = LimitaFineNota(Confini, E.Canale, E.Tick, E.Tick + Allunga);
        if (Nuovo != E.Tick) {
            E.Tick = Nuovo;
            Cambiato = true;
        }
    }
    return Cambiato;
}

} // namespace

bool EventoNoteOn(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }
bool EventoNoteOff(const TEventoMidi& E) { return E.Stato == 0x80 || (E.Stato == 0x90 && E.Dato2 == 0); }

bool UmanizzaMidi(const std::string& InPath, const std::string& SeedName, bool Humanize, bool PianoDyn,
                  std::string& OutPath)
{
    TPasso Passo{"kiv_human_"};
    Passo.SoloSeCambia = true;
    Passo.NomeDopoLavoro = true;
    return EseguiPasso(Passo, InPath, OutPath, [&](TFileMidi& File) {
        const std::vector<TArrayEventi*> Tracce = File.Tracce();
        // 480 ticks per beat give 80; the minimum of 1 covers divisions below 6.
        const int64_t PassoFine = std::max<int64_t>(File.DivisionEffettiva() / 6, 1);

        std::array<TCanale, 16> Canali{};
        TConfiniPedale Confini;
        for (const TArrayEventi* T : Tracce)
            for (const TEventoMidi& E : *T) {
                if (E.Canale > 15) continue;
                TCanale& C = Canali[E.Canale];
                // The first program met in file order wins, whatever its time.
                if (E.Stato == 0xC0 && !C.ProgrammaVisto) {
                    C.Programma = E.Dato1;
                    C.ProgrammaVisto = true;
                } else if (EventoNoteOn(E)) {
                    C.Minima = std::min<int>(C.Minima, E.Dato2);
                    C.Massima = std::max<int>(C.Massima, E.Dato2);
                } else if (E.Stato == 0xB0) {
                    AggiungiConfine(Confini, E.Canale, E.Dato1, E.Tick);
                }
            }

        SemeCasuale(SeedName, SaleUmanizza);
        bool Cambiato = false;
        for (TArrayEventi* T : Tracce) {
            Cambiato |= Velocita(*T, Canali, Humanize, PianoDyn);
            if (Humanize) Cambiato |= FiniNote(*T, Canali, Confini, PassoFine);
        }
        return Cambiato;
    });
}

} // namespace kiv
