/*
 * Loads a song, surveys its sixteen channels, decides what to drop, quieten or lengthen, and
 * writes a new one-track file if anything changed. Verdicts on whole channels collect in the
 * TCanale table (Tolto, Volume), and verdicts on single notes in vectors parallel to the event
 * list, so the list must keep its order and size until the final copy. The order of the steps
 * matters: muted channels go before the guitars are compared, and thin guitars before the doubled
 * ones. Only the lengthening of note-offs edits events in place; everything else is applied in the
 * last loop, which moves the events out.
 */
#include "passes/kiv_player_pulizia.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"
#include "model/kiv_player_tempfile.h"

namespace kiv {

namespace {

constexpr int CanaleBatteria = 9;
// Stands for "this key is not struck again", and is tested for before any arithmetic on it.
constexpr int64_t Mai = std::numeric_limits<int64_t>::max();

bool NotaAccesa(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }
// In MIDI a note-on with velocity 0 ends a note, so both forms count as a release.
bool NotaSpenta(const TEventoMidi& E) { return E.Stato == 0x80 || (E.Stato == 0x90 && E.Dato2 == 0); }
bool Nota(const TEventoMidi& E) { return E.Stato == 0x90 || E.Stato == 0x80; }
// The mask keeps the key below 128, the size of the per-key tables it indexes.
int Tasto(const TEventoMidi& E) { return E.Dato1 & 0x7F; }

// What is known and decided about one channel. PrimoProgramma stays -1 without a program change,
// which makes the channel neither guitar nor choir. Volume scales note-on velocities, not the
// channel volume controller.
struct TCanale {
    int64_t Note = 0;
    int64_t SommaVelocita = 0;
    int PrimoProgramma = -1;
    bool Tolto = false;
    double Volume = 1.0;
};

using TCanali = std::array<TCanale, 16>;

// A channel already removed no longer counts as a guitar, so each step sees only the survivors of
// the one before. CanaleCoro makes no such test, and its callers look at Tolto where it matters.
bool CanaleChitarra(const TCanali& Canali, int C)
{
    const TCanale& K = Canali[size_t(C)];
    return C != CanaleBatteria && K.Note >= 1 && K.PrimoProgramma >= 24 && K.PrimoProgramma <= 31 && !K.Tolto;
}

bool CanaleCoro(const TCanali& Canali, int C)
{
    const TCanale& K = Canali[size_t(C)];
    return C != CanaleBatteria && K.Note >= 10 && K.PrimoProgramma >= 52 && K.PrimoProgramma <= 54;
}

// The song's tempo changes, to turn milliseconds into ticks where a note is.
class TTempi {
public:
    // Needs events sorted by tick, as TempoAl searches the list by halves. The changes are copied,
    // so later edits to the events do not disturb it. The three bytes are big-endian microseconds
    // per quarter note: 07 A1 20 gives 500000.
    explicit TTempi(const TArrayEventi& Ev)
    {
        for (const TEventoMidi& E : Ev)
            if (E.Stato == 0xFF && E.TipoMeta == 0x51 && E.Dati.size() == 3)
                Cambi_.push_back({E.Tick, (uint32_t(E.Dati[0]) << 16) | (uint32_t(E.Dati[1]) << 8) | E.Dati[2]});
    }

    uint32_t TempoAl(int64_t Tick) const
    {
        // The list is sorted by tick: the last change at or before Tick.
        auto It = std::upper_bound(Cambi_.begin(), Cambi_.end(), Tick,
                                   [](int64_t T, const Cambio& C) { return T < C.Tick; });
        if (It == Cambi_.begin()) return 500000;
        const uint32_t V = std::prev(It)->Valore;
        // A stored tempo of zero would make Ticks divide by zero, so it falls back to the MIDI
        // default of 120 beats per minute.
        return V == 0 ? 500000 : V;
    }

    // Single precision, as the thresholds were tuned with it.
    int64_t Ticks(int64_t Tick, uint16_t Division, int Ms) const
    {
        // With 480 ticks per quarter and tempo 500000, 180 ms is 480 * 180 * 1000 / 500000 = 172.8
        // ticks before rounding. The tempo at the start tick is used for the whole span.
        const float X = float(Division) * float(Ms) * 1000.0f / float(TempoAl(Tick));
        return Arrotonda(double(X));
    }

private:
    struct Cambio {
        int64_t Tick;
        uint32_t Valore;
    };
    std::vector<Cambio> Cambi_;
};

void Riga(std::string& Report, const std::string& Testo) { Report += Testo + "\r\n"; }
std::string Numero(int64_t N) { return std::to_string(N); }

// Programs 52 to 54 are left out because short choir notes are dropped further on, and lengthening
// them first would hide them from that test.
bool LunghezzaMinima(int P) { return ((P >= 24 && P <= 31) || (P >= 40 && P <= 95)) && !(P >= 52 && P <= 54); }

} // namespace

bool PuliziaMidi(const std::string& InPath, std::string& OutPath, std::string& Report)
{
    OutPath.clear();
    Report.clear();

    uint16_t Division = 480;
    TArrayEventi Ev;
    if (!CaricaMidi(InPath, Division, Ev)) return false;
    // The first program of a channel, the pairing of notes and the tempo search all rely on time
    // order.
    OrdinaEventi(Ev);
    const size_t N = Ev.size();
    std::string Testo;

    TCanali Canali{};
    for (const TEventoMidi& E : Ev) {
        TCanale& K = Canali[E.Canale & 0x0F];
        // Only the first program change classifies the channel, for the whole song.
        if (E.Stato == 0xC0 && K.PrimoProgramma < 0) K.PrimoProgramma = E.Dato1;
        if (NotaAccesa(E)) {
            ++K.Note;
            K.SommaVelocita += E.Dato2;
        }
    }

    // Channels that are there but play at a whisper were muted on purpose.
    for (int C = 0; C < 16; ++C) {
        TCanale& K = Canali[size_t(C)];
        // Compares the sum with 5 * Note to avoid a division: ten notes summing to 49 are removed,
        // 50 stay. Channels with fewer than ten notes are not judged.
        if (C != CanaleBatteria && K.Note >= 10 && K.SommaVelocita < 5 * K.Note) {
            K.Tolto = true;
            Riga(Testo, "Pulizia: tolto il canale " + Numero(C + 1) + " (muto nel MIDI originale, velocity media < 5).");
        }
    }

    int Principale = -1;
    // The guitar with most notes leads; on a tie the lower channel stays.
    for (int C = 0; C < 16; ++C)
        if (CanaleChitarra(Canali, C) && (Principale < 0 || Canali[size_t(C)].Note > Canali[size_t(Principale)].Note))
            Principale = C;

    if (Principale >= 0) {
        const TCanale& P = Canali[size_t(Principale)];
        for (int C = 0; C < 16; ++C) {
            TCanale& K = Canali[size_t(C)];
            if (C == Principale || !CanaleChitarra(Canali, C)) continue;
            // Under 15% of the leader's notes: against 400, a guitar with 59 goes and one with 60
            // stays. One on the leader's own program is spared here and left to the doubling test.
            if (K.PrimoProgramma != P.PrimoProgramma && K.Note * 100 < P.Note * 15) {
                K.Tolto = true;
                Riga(Testo, "Pulizia: tolta la chitarra di contorno del canale " + Numero(C + 1) +
                                " (pochi accenti, in conflitto con l'accompagnamento).");
            }
        }
    }

    // Two guitars on the same instrument: the one with fewer notes shadows.
    for (int A = 0; A < 16; ++A)
        for (int B = 0; B < 16; ++B) {
            TCanale& Ka = Canali[size_t(A)];
            const TCanale& Kb = Canali[size_t(B)];
            if (A == B || !CanaleChitarra(Canali, A) || !CanaleChitarra(Canali, B)) continue;
            // A guitar already made a shadow is skipped, so it is lowered and reported once even
            // when several others outnumber it.
            if (Ka.PrimoProgramma != Kb.PrimoProgramma || Ka.Volume < 1.0) continue;
            if (Ka.Note < Kb.Note || (Ka.Note == Kb.Note && A > B)) {
                Ka.Volume = 0.6;
                Riga(Testo, "Pulizia: chitarra del canale " + Numero(A + 1) + " affianca quella del canale " +
                                Numero(B + 1) + " (stesso strumento): fa da ombra, volume al 60%.");
            }
        }

    // Each note-on with the note-off that ends it, and the next strike of its key.
    std::vector<int64_t> Partner(N, -1);
    std::vector<int64_t> Prossimo(N, Mai);
    {
        std::array<std::array<int64_t, 128>, 16> Aperta;
        for (auto& R : Aperta) R.fill(-1);
        for (size_t I = 0; I < N; ++I) {
            const TEventoMidi& E = Ev[I];
            int64_t& A = Aperta[E.Canale & 0x0F][size_t(Tasto(E))];
            if (NotaAccesa(E)) {
                // A second strike before the release replaces the open one, so the earlier note-on
                // keeps Partner -1 and is neither lengthened nor judged as short.
                A = int64_t(I);
            } else if (NotaSpenta(E) && A >= 0) {
                Partner[size_t(A)] = int64_t(I);
                A = -1;
            }
        }
        std::array<std::array<int64_t, 128>, 16> Successivo;
        for (auto& R : Successivo) R.fill(Mai);
        // Walking backwards, the table already holds the next strike of each key when a note-on is
        // reached.
        for (size_t I = N; I-- > 0;) {
            const TEventoMidi& E = Ev[I];
            if (!NotaAccesa(E)) continue;
            int64_t& S = Successivo[E.Canale & 0x0F][size_t(Tasto(E))];
            Prossimo[I] = S;
            S = E.Tick;
        }
    }
    const TTempi Tempi(Ev);

    // Notes too short to speak on instruments that need time to sound.
    int64_t Allungate = 0;
    for (size_t I = 0; I < N; ++I) {
        const TEventoMidi& E = Ev[I];
        const int C = E.Canale & 0x0F;
        if (!NotaAccesa(E) || Partner[I] < 0 || C == CanaleBatteria) continue;
        const TCanale& K = Canali[size_t(C)];
        if (K.Tolto || !LunghezzaMinima(K.PrimoProgramma)) continue;
        int64_t Fine = E.Tick + Tempi.Ticks(E.Tick, Division, 180);
        // Stops one tick before the key is struck again, or the late note-off would cut the new
        // note. If 960 + 173 gives 1133 but the key returns at 1080, the note ends at 1079.
        if (Prossimo[I] != Mai) Fine = std::min(Fine, Prossimo[I] - 1);
        TEventoMidi& Off = Ev[size_t(Partner[I])];
        if (Off.Tick < Fine) {
            // Ev may now be out of time order, but the indices in Partner stay valid because
            // nothing is moved.
            Off.Tick = Fine;
            ++Allungate;
        }
    }
    if (Allungate > 0)
        Riga(Testo, "Pulizia: allungate " + Numero(Allungate) +
                        " note troppo corte (minimo 180 ms) di chitarre, archi, cori e fiati.");

    // Choir notes too short to be sung are keyboard runs.
    std::vector<char> Togli(N, 0);
    int64_t Brevi = 0;
    for (size_t I = 0; I < N; ++I) {
        const TEventoMidi& E = Ev[I];
        const int C = E.Canale & 0x0F;
        if (!NotaAccesa(E) || Partner[I] < 0 || !CanaleCoro(Canali, C) || Canali[size_t(C)].Tolto) continue;
        const size_t P = size_t(Partner[I]);
        if (Ev[P].Tick - E.Tick < Tempi.Ticks(E.Tick, Division, 260)) {
            // Both halves are marked, so no note-off is left without its note-on.
            Togli[I] = Togli[P] = 1;
            ++Brevi;
        }
    }
    if (Brevi > 0)
        Riga(Testo, "Pulizia: tolte " + Numero(Brevi) +
                        " note brevi dei cori (sotto 260 ms: passaggi da tastiera, non cantabili).");

    for (int C = 0; C < 16; ++C) {
        TCanale& K = Canali[size_t(C)];
        if (!CanaleCoro(Canali, C) || K.Tolto) continue;
        if (K.SommaVelocita >= 100 * K.Note && K.Volume >= 1.0) {
            K.Volume = 0.75;
            Riga(Testo, "Pulizia: coro del canale " + Numero(C + 1) + " con velocity piatta e alta: volume al 75%.");
        }
    }

    int64_t EventiCoro = 0;
    for (const TEventoMidi& E : Ev) {
        const int C = E.Canale & 0x0F;
        if (!CanaleCoro(Canali, C) || Canali[size_t(C)].Tolto) continue;
        // Note-ons and note-offs are counted separately, so one high note adds two.
        if ((E.Stato == 0xB0 && E.Dato1 == 64) || (Nota(E) && Tasto(E) >= 80)) ++EventiCoro;
    }
    if (EventiCoro > 0)
        Riga(Testo, "Pulizia: cori senza pedale di sustain e note acute oltre il Sol5 riportate un'ottava sotto (" +
                        Numero(EventiCoro) + " eventi).");

    bool Cambia = Allungate > 0 || Brevi > 0 || EventiCoro > 0;
    for (const TCanale& K : Canali) Cambia = Cambia || K.Tolto || K.Volume < 1.0;
    // The lines gathered so far are in Testo, so Report is still empty on this return.
    if (!Cambia) return false;

    TArrayEventi Nuovi;
    Nuovi.reserve(N + 1);
    int64_t UltimoTick = 0;
    // Ev is not read again: its events move over.
    for (size_t I = 0; I < N; ++I) {
        TEventoMidi& E = Ev[I];
        const int C = E.Canale & 0x0F;
        const TCanale& K = Canali[size_t(C)];
        if (Togli[I]) continue;
        // Every old end-of-track is dropped, since a track may hold just one, at its end; a new
        // one is added after the loop.
        if (E.Stato == 0xFF && E.TipoMeta == 0x2F) continue;
        // Only notes are dropped for a removed channel here; its program changes stay.
        if (Nota(E) && K.Tolto) continue;
        const bool Coro = EventiCoro > 0 && CanaleCoro(Canali, C);
        if (Coro && E.Stato == 0xB0 && E.Dato1 == 64) continue;
        TEventoMidi Copia = std::move(E);
        // Note-on and note-off shift alike, so they still match. The shift is a single octave: 80
        // becomes 68, 100 becomes 88.
        if (Coro && Nota(Copia) && Tasto(Copia) >= 80) Copia.Dato1 = static_cast<uint8_t>(Tasto(Copia) - 12);
        // The floor of 1 matters because velocity 0 would turn the note-on into a release.
        if (NotaAccesa(Copia) && K.Volume < 1.0)
            Copia.Dato2 = static_cast<uint8_t>(std::clamp<int64_t>(Arrotonda(Copia.Dato2 * K.Volume), 1, 127));
        // A lengthened note-off may lie past the events after it.
        UltimoTick = std::max(UltimoTick, Copia.Tick);
        Nuovi.push_back(std::move(Copia));
    }
    TEventoMidi Fine;
    Fine.Tick = UltimoTick;
    Fine.Stato = 0xFF;
    Fine.TipoMeta = 0x2F;
    Fine.Ordine = ordine::Ultimo;
    Nuovi.push_back(std::move(Fine));

    TFileMidi File;
    File.Formato = 0;
    // Ticks were never rescaled, so the division read from the input must be written back.
    File.Division = Division;
    File.Chunks.emplace_back();
    File.Chunks.back().Eventi = std::move(Nuovi);
    const std::vector<uint8_t> Bytes = ComponiFileMidi(File);

    OutPath = NomeFileTemp("pulito_", ".mid");
    ScriviFileNuovo(OutPath, Bytes);  // removes what it wrote when it fails, then throws
    // Filled only after the write succeeds, so an exception leaves Report empty.
    Report = std::move(Testo);
    return true;
}

} // namespace kiv
