/*
 * Thins, softens and joins quick single-note runs in the masked channels of one track. A first
 * pass pairs the notes, finds the runs and marks ornaments and scale notes to drop; a second pass
 * changes the track. The first must finish for all channels before the second starts, since a run
 * is compared with the ornamented runs of higher channels. Until the final rebuild events are only
 * edited in place and removals wait as flags, so the positions kept in the notes stay valid.
 */
#include "passes/famiglie/kiv_player_pennata.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "passes/famiglie/kiv_player_notecanale.h"

namespace kiv {

namespace {

// A quick run of single notes of one channel; Note holds positions in the
// channel's list of closed notes.
struct TCorsa {
    std::vector<size_t> Note;
    // One flag per entry of Note, set for a note to remove; the note stays in the list so that
    // positions do not shift.
    std::vector<bool> Togli;
    bool Ornata = false;
};

int Direzione(int Da, int A) { return A > Da ? 1 : A < Da ? -1 : 0; }

// Ornaments (an upper semitone and its return) and long step-wise scale
// runs of a run: the notes to drop.
void Sfoltisci(TCorsa& R, const std::vector<TNotaCanale>& N, const TContestoTempo& Ctx)
{
    const size_t Num = R.Note.size();
    const auto K = [&](size_t T) { return N[R.Note[T]].Tasto; };
    // In 64 65 64 62 the 65 and the second 64 go, leaving 64 62. A return that ends the run stays,
    // and a note already dropped cannot anchor another ornament.
    for (size_t T = 1; T + 1 < Num; ++T) {
        if (K(T) - K(T - 1) == 1 && K(T + 1) == K(T - 1) && !R.Togli[T - 1]) {
            R.Togli[T] = true;
            R.Ornata = true;
            if (T + 1 != Num - 1) R.Togli[T + 1] = true;
        }
    }
    // Looks for stretches moving one way in steps of 1 to 3 semitones, with dropped ornament notes
    // still counted in.
    for (size_t S = 0; S + 1 < Num;) {
        const int Dir = Direzione(K(S), K(S + 1));
        size_t E = S;
        while (E + 1 < Num && K(E + 1) != K(E) && std::abs(K(E + 1) - K(E)) <= 3 && Direzione(K(E), K(E + 1)) == Dir)
            ++E;
        if (E - S + 1 >= 5) {
            bool Cromatica = true;
            // A stretch moving only by semitones, with onsets at most 70 ms apart, is left whole.
            for (size_t T = S; T < E && Cromatica; ++T)
                Cromatica = std::abs(K(T + 1) - K(T)) == 1 &&
                            MillisecondiTra(Ctx, N[R.Note[T]].Inizio, N[R.Note[T + 1]].Inizio) <= 70.0;
            // Keeps both ends and every third note from the start: 60 62 64 65 67 69 71 becomes 60
            // 65 71.
            if (!Cromatica)
                for (size_t T = S + 1; T < E; ++T)
                    if ((T - S) % 3 != 0) R.Togli[T] = true;
        }
        // The last note of a stretch may begin the next one, as where the line turns; S + 1
        // ensures progress when no step fitted.
        S = std::max(S + 1, E);
    }
}

// Runs of at least three single notes, each within 220 ms of the previous.
std::vector<TCorsa> Corse(const std::vector<TNotaCanale>& N, const TContestoTempo& Ctx)
{
    // Onset groups: notes within 8 ms of a group's first note join it.
    std::vector<std::pair<size_t, size_t>> Gruppi;  // first note, size
    for (size_t I = 0; I < N.size(); ++I) {
        if (!Gruppi.empty() && MillisecondiTra(Ctx, N[Gruppi.back().first].Inizio, N[I].Inizio) <= 8.0)
            ++Gruppi.back().second;
        else
            Gruppi.push_back({I, 1});
    }
    std::vector<TCorsa> R;
    for (size_t G = 0; G < Gruppi.size();) {
        // A group of several notes is a chord: it starts no run and ends the one before it.
        if (Gruppi[G].second != 1) {
            ++G;
            continue;
        }
        TCorsa C;
        C.Note.push_back(Gruppi[G].first);
        size_t H = G + 1;
        while (H < Gruppi.size() && Gruppi[H].second == 1 &&
               MillisecondiTra(Ctx, N[C.Note.back()].Inizio, N[Gruppi[H].first].Inizio) <= 220.0)
            C.Note.push_back(Gruppi[H++].first);
        G = H;
        if (C.Note.size() < 3) continue;
        C.Togli.assign(C.Note.size(), false);
        R.push_back(std::move(C));
    }
    return R;
}

struct TCanaleP {
    std::vector<TNotaCanale> Note;
    std::vector<TCorsa> Corse;
    std::vector<int64_t> Ornate;  // start ticks of the ornamented runs, ascending
};

// Another guitar starts an ornamented run within 150 ms of Tick.
bool Raddoppiata(const std::vector<int64_t>& Ornate, int64_t Tick, const TContestoTempo& Ctx, int32_t TempoMin)
{
    const auto Pos = std::lower_bound(Ornate.begin(), Ornate.end(), Tick);
    // Later starts are measured at the tempo at Tick: the first is the nearest.
    if (Pos != Ornate.end() && MillisecondiTra(Ctx, Tick, *Pos) <= 150.0) return true;
    // Earlier starts are measured at their own tempo, so one further back can come out shorter
    // than a nearer one. The search stops only where even the fastest tempo exceeds 150 ms.
    for (auto It = Pos; It != Ornate.begin();) {
        --It;
        if (MillisecondiTra(Ctx, *It, Tick) <= 150.0) return true;
        if (OltreLimite(Ctx, TempoMin, *It, Tick, 150.0)) break;
    }
    return false;
}

} // namespace

void Pennata(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx, int32_t& Count)
{
    OrdinaEventi(Track);
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Eventi = EventiPerCanale(Track, Mask);
    // Serves as a divisor below, so it must not be 0.
    const int64_t MezzoBeat = std::max<int64_t>(1, DivisionFamiglie(Ctx.Division) / 2);
    const int32_t TempoMin = TempoMinimo(Ctx);

    // Pass 0: every channel's runs, and where its ornamented runs start.
    std::array<TCanaleP, 16> Canali;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        TCanaleP& C = Canali[size_t(Ch)];
        // Notes without a note-off are left out, because the second pass uses Off as an index
        // without testing it.
        for (const TNotaCanale& N : NoteCanale(Track, Eventi[size_t(Ch)], TAbbinamento::Ultima))
            if (N.Off >= 0) C.Note.push_back(N);
        if (C.Note.size() < 3) {
            C.Note.clear();
            continue;
        }
        C.Corse = Corse(C.Note, Ctx);
        for (TCorsa& R : C.Corse) {
            Sfoltisci(R, C.Note, Ctx);
            if (R.Ornata) C.Ornate.push_back(C.Note[R.Note.front()].Inizio);
        }
    }

    // Pass 1: the changes.
    std::vector<uint8_t> Cancella(Track.size(), 0);
    bool Cambiata = false;
    for (int Ch = 0; Ch < 16; ++Ch) {
        TCanaleP& C = Canali[size_t(Ch)];
        for (TCorsa& R : C.Corse) {
            const std::vector<TNotaCanale>& N = C.Note;
            bool Doppia = false;
            // Only higher channels are asked, so among guitars doubling a run the highest one does
            // not lose its fillers.
            if (R.Ornata)
                for (int Altro = Ch + 1; Altro < 16 && !Doppia; ++Altro)
                    Doppia = Raddoppiata(Canali[size_t(Altro)].Ornate, N[R.Note.front()].Inizio, Ctx, TempoMin);

            int PrecTasto = -1;
            int64_t PrecInizio = -1;
            for (size_t T = 0; T < R.Note.size(); ++T) {
                if (R.Togli[T]) continue;
                const TNotaCanale& Nt = N[R.Note[T]];
                const bool Vicina = PrecInizio >= 0 && MillisecondiTra(Ctx, PrecInizio, Nt.Inizio) <= 130.0;
                PrecInizio = Nt.Inizio;
                // With MezzoBeat 240, tick 470 leaves 230, so the nearest half beat is 10 ticks
                // away.
                const int64_t Resto = Nt.Inizio % MezzoBeat;
                const bool SullaGriglia = std::min(Resto, MezzoBeat - Resto) <= TickDaMs(Ctx, Nt.Inizio, 50);
                const bool Salto = PrecTasto >= 0 && std::abs(Nt.Tasto - PrecTasto) > 2;
                // The first note, notes near a half beat and leaps of more than 2 semitones are
                // spared; the rest are fillers.
                if (R.Ornata && T != 0 && !SullaGriglia && !Salto) {
                    if (Doppia) {
                        R.Togli[T] = true;
                        continue;
                    }
                    if (Vicina) {
                        TEventoMidi& On = Track[size_t(Nt.On)];
                        // Velocity 100 becomes 60 and 40 becomes 28; one of 28 or less stays,
                        // since the floor must not make a note louder.
                        const int Nuova = std::max(28, On.Dato2 * 6 / 10);
                        if (Nuova < On.Dato2) On.Dato2 = uint8_t(Nuova);
                    }
                }
                // A filler removed above skips this line, so a leap is measured from the last note
                // kept.
                PrecTasto = Nt.Tasto;
            }

            // Legato between the notes that stay.
            size_t A = R.Note.size();
            for (size_t T = 0; T < R.Note.size(); ++T) {
                if (R.Togli[T]) continue;
                if (A < R.Note.size()) {
                    const TNotaCanale& Na = N[R.Note[A]];
                    const TNotaCanale& Nb = N[R.Note[T]];
                    // A repeated key ends one tick before it sounds again, or its note-off would
                    // fall into the new note; different keys overlap by 15 ms.
                    const int64_t Fine =
                        Na.Tasto == Nb.Tasto ? Nb.Inizio - 1 : Nb.Inizio + TickDaMs(Ctx, Nb.Inizio, 15);
                    TEventoMidi& Off = Track[size_t(Na.Off)];
                    if (Off.Tick < Fine) {
                        Off.Tick = Fine;
                        Cambiata = true;
                    }
                }
                A = T;
            }

            for (size_t T = 0; T < R.Note.size(); ++T) {
                if (!R.Togli[T]) continue;
                Cancella[size_t(N[R.Note[T]].On)] = 1;
                Cancella[size_t(N[R.Note[T]].Off)] = 1;
                ++Count;
                Cambiata = true;
            }
        }
    }
    // Softened velocities are already written in place and need no rebuild.
    if (!Cambiata) return;
    TArrayEventi Nessuno;
    // The note-offs moved for the legato may now be out of time order, hence the sort.
    RicostruisciTraccia(Track, Cancella, Nessuno, true);
}

} // namespace kiv
