/*
 * Restyles a song by working through it one track chunk at a time. For each chunk it first
 * measures the notes to give every channel a role and to tell short chords from long ones, then
 * rewrites programs, velocities, ticks and bends in a single walk over the events. The measuring
 * has to come first, because that walk overwrites the values it reads. One state object passes
 * from chunk to chunk, so a channel's program set in an earlier chunk still counts when a later
 * one holds only its bends.
 */
#include "passes/kiv_player_stile.h"

#include <algorithm>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_passo.h"

namespace kiv {

// Rows are filled by position, so a change to the field order of TStile must be made here too.
// Rock reads as bass program 34, short chords 30, long chords 16, kit 16, then the bass, chord and
// drum velocity factors and the two snap flags.
const std::array<TStile, NumeroStili> TabellaStili = {{
    {34, 30, 16, 16, 1.05, 0.5, 1.3, false, false},  // Rock
    {36, 28, 17, 8, 1.1, 0.8, 1.1, true, true},      // Funk
    {33, 0, 50, 0, 1.0, 1.0, 1.0, false, false},     // Pop
    {32, 0, 11, 32, 0.95, 0.9, 0.8, false, false},   // Jazz
    {33, 0, 48, 0, 0.9, 1.05, 0.7, false, false},    // Ballad
    {38, 89, 89, 25, 1.0, 1.0, 1.0, true, true},     // Elettronica
    {32, 4, 16, 40, 0.9, 0.85, 0.9, false, false},   // Blues
    {33, 28, 50, 0, 1.0, 0.95, 1.1, true, true},     // Disco / Dance
    {32, 24, 4, 0, 0.95, 0.9, 0.85, false, false},   // Latin / Bossa
    {32, 25, 21, 0, 0.95, 0.9, 0.8, false, false},   // Country / Folk
    {33, 28, 16, 0, 1.2, 0.9, 0.85, false, false},   // Reggae / Ska
    {39, 5, 88, 25, 1.1, 0.9, 1.35, true, true},     // House
    {38, 4, 89, 8, 1.2, 0.85, 1.4, true, true},      // Hip Hop
    {39, 4, 5, 0, 1.1, 0.85, 1.25, false, true},     // R&B
}};

int IndiceStile(int Index)
{
    return (Index >= 0 && Index < NumeroStili) ? Index : 2;
}

namespace {

constexpr int CanaleBatteria = 9;

// A note-on with velocity 0 is a note-off in MIDI, so both helpers look at the velocity as well as
// the status.
bool NotaAccesa(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }
bool NotaSpenta(const TEventoMidi& E) { return E.Stato == 0x80 || (E.Stato == 0x90 && E.Dato2 == 0); }

// Programs whose bends belong to the playing: guitars, bowed strings,
// brass/reeds/pipes, ethnic instruments.
bool PiegaAmmessa(int Program)
{
    return (Program >= 24 && Program <= 31) || (Program >= 40 && Program <= 44) ||
           (Program >= 56 && Program <= 79) || (Program >= 104 && Program <= 111);
}

uint8_t Scala(uint8_t Velocity, double Fattore)
{
    // The lower bound is 1 because a velocity of 0 would turn the note-on into a note-off. At the
    // top, 100 * 1.4 = 140 becomes 127.
    return static_cast<uint8_t>(std::clamp<int64_t>(Arrotonda(Velocity * Fattore), 1, 127));
}

} // namespace

// Judges a channel by its average key and by the most notes it holds at once. A key struck again
// before its note-off counts as one more voice.
void RuoliCanali(const TArrayEventi& Events, std::array<int, 16>& Roles)
{
    std::array<int64_t, 16> SommaTasti{}, Note{};
    std::array<int, 16> Polifonia{}, PolifoniaMax{};
    for (const TEventoMidi& E : Events) {
        const int C = E.Canale & 0x0F;
        if (NotaAccesa(E)) {
            SommaTasti[C] += E.Dato1 & 0x7F;
            ++Note[C];
            PolifoniaMax[C] = std::max(PolifoniaMax[C], ++Polifonia[C]);
        } else if (NotaSpenta(E) && Polifonia[C] > 0) {
            // Reached only with a count above zero, so stray note-offs cannot push it negative and
            // hide a later chord.
            --Polifonia[C];
        }
    }
    // The average key is an integer division, so anything below 49 is bass: keys 48 and 49 give 97
    // / 2 = 48. Channel 9 is drums even when it has no notes, and the empty test must precede the
    // division.
    for (int C = 0; C < 16; ++C) {
        if (C == CanaleBatteria)
            Roles[C] = ruolo::Batteria;
        else if (Note[C] == 0)
            Roles[C] = ruolo::Nessuno;
        else if (SommaTasti[C] / Note[C] <= 48)
            Roles[C] = ruolo::Basso;  // low register decides, even for chords
        else if (PolifoniaMax[C] >= 3)
            Roles[C] = ruolo::Accordi;
        else
            Roles[C] = ruolo::Melodia;
    }
}

void RapportoNoteLunghe(const TArrayEventi& Events, uint16_t Division, std::array<int, 16>& FirstPrograms,
                        std::array<double, 16>& Ratios)
{
    // At 480 ticks per quarter the threshold is 360 ticks. The minimum of 1 keeps zero-length
    // notes from counting as long when the division is tiny.
    const int64_t Soglia = std::max<int64_t>(1, (3 * int64_t(Division)) / 4);
    std::array<std::array<int64_t, 128>, 16> Inizio;
    // -1 marks a key that is not sounding; 0 would not do, since a note may start at tick 0.
    for (auto& Riga : Inizio) Riga.fill(-1);
    std::array<int64_t, 16> Contate{}, Lunghe{};
    FirstPrograms.fill(-1);

    for (const TEventoMidi& E : Events) {
        const int C = E.Canale & 0x0F;
        if (E.Stato == 0xC0) {
            if (FirstPrograms[C] < 0) FirstPrograms[C] = E.Dato1;
        } else if (NotaAccesa(E)) {
            Inizio[C][E.Dato1 & 0x7F] = E.Tick;  // a re-strike restarts the note
        } else if (NotaSpenta(E)) {
            int64_t& S = Inizio[C][E.Dato1 & 0x7F];
            // A note-off with no open note is ignored, and notes that never end are not counted at
            // all.
            if (S < 0) continue;
            ++Contate[C];
            if (E.Tick - S >= Soglia) ++Lunghe[C];
            S = -1;
        }
    }
    for (int C = 0; C < 16; ++C)
        Ratios[C] = Contate[C] > 0 ? double(Lunghe[C]) / double(Contate[C]) : 0.0;
}

int ClasseProgramma(int Program)
{
    // Programs 8-15 and 20-23 are in none of the ranges and end up in class 3, which the style
    // does not re-voice.
    if ((Program >= 0 && Program <= 7) || (Program >= 16 && Program <= 19) || (Program >= 24 && Program <= 31))
        return 0;
    if ((Program >= 40 && Program <= 55) || (Program >= 88 && Program <= 95)) return 1;
    if (Program >= 56 && Program <= 79) return 2;
    return 3;
}

namespace {

// Per-file state: the program each channel plays, carried across chunks.
struct TStatoStile {
    TStile Stile;
    bool KeepInstr = false;
    int32_t Division = 480;
    int64_t Griglia = 120;
    // Starts at program 0, which is not a bending instrument, so bends met before any program
    // change are centred.
    std::array<int, 16> Programma{};
};

void StilizzaTraccia(TArrayEventi& Ev, TStatoStile& S)
{
    const TStile& St = S.Stile;

    std::array<int, 16> Ruoli{};
    std::array<int, 16> PrimoProgramma{};
    std::array<double, 16> QuotaLunghe{};
    RuoliCanali(Ev, Ruoli);
    RapportoNoteLunghe(Ev, static_cast<uint16_t>(S.Division), PrimoProgramma, QuotaLunghe);

    // Which chord channels the style re-voices, and how loud.
    std::array<int, 16> ProgAccordi;
    std::array<double, 16> FattoreAccordi;
    ProgAccordi.fill(-1);
    FattoreAccordi.fill(1.0);
    for (int C = 0; C < 16; ++C) {
        // Only chord channels can get a replacement; a channel left at -1 keeps its program and a
        // velocity factor of 1.0.
        if (Ruoli[C] != ruolo::Accordi) continue;
        const int P = PrimoProgramma[C];
        int Nuovo = -1;
        // A chord channel without a program change in this chunk has P = -1, falls into class 3
        // and is left alone.
        switch (ClasseProgramma(P)) {
        case 0:
            // With 3 long notes out of 8 the share is 0.375, so a Rock piano takes the short
            // program 30; at 0.5 or more it takes 16.
            if (QuotaLunghe[C] < 0.5)
                Nuovo = St.ProgAccordiCorti;
            else if (P != 4 && P != 5)  // sustained electric pianos keep their sound
                Nuovo = St.ProgAccordiLunghi;
            break;
        case 1:
            if (P < 52 || P > 54) Nuovo = St.ProgAccordiLunghi;  // voices stay voices
            break;
        default:
            break;
        }
        if (Nuovo >= 0) {
            ProgAccordi[C] = Nuovo;
            FattoreAccordi[C] = St.FattoreAccordi;
        }
    }

    // Mean velocity of each channel that plays enough notes to tell.
    std::array<int64_t, 16> SommaVel{}, ContaVel{};
    for (const TEventoMidi& E : Ev)
        if (NotaAccesa(E)) {
            SommaVel[E.Canale & 0x0F] += E.Dato2;
            ++ContaVel[E.Canale & 0x0F];
        }
    std::array<double, 16> Media{};
    double SommaMedie = 0;
    int CanaliMedia = 0;
    for (int C = 0; C < 16; ++C) {
        // Fewer than 8 note-ons leave the mean at 0, which the bass rule below reads as unknown.
        if (ContaVel[C] < 8) continue;
        Media[C] = double(SommaVel[C]) / double(ContaVel[C]);
        if (C != CanaleBatteria) {
            SommaMedie += Media[C];
            ++CanaliMedia;
        }
    }
    // A mean of channel means: a busy channel weighs no more than a sparse one, and drums are left
    // out.
    const double MediaGenerale = CanaliMedia > 0 ? SommaMedie / CanaliMedia : 0.0;

    std::array<double, 16> FattoreRuolo;
    for (int C = 0; C < 16; ++C) {
        double F = 1.0;
        if (C == CanaleBatteria) {
            F = St.FattoreBatteria;
        } else if (Ruoli[C] == ruolo::Basso) {
            // With factor 0.9, a bass averaging 100 in a song averaging 95 gets max(0.9, 0.95) =
            // 0.95 and lands on 95. A bass already at or below the average keeps its velocities.
            F = St.FattoreBasso;
            // Softening a bass stops at the song's average level.
            if (F < 1.0 && MediaGenerale > 0 && Media[C] > 0)
                F = Media[C] <= MediaGenerale ? 1.0 : std::max(F, MediaGenerale / Media[C]);
        } else if (Ruoli[C] == ruolo::Accordi) {
            F = FattoreAccordi[C];
        }
        FattoreRuolo[C] = F;
    }

    // Shift of each snapped note, so its note-off follows and the length stays.
    std::array<std::array<int64_t, 128>, 16> Spostamento{};
    std::array<std::array<bool, 128>, 16> Spostata{};

    for (TEventoMidi& E : Ev) {
        const int C = E.Canale & 0x0F;
        const bool Nota = E.Stato == 0x90 || E.Stato == 0x80;
        if (Nota && St.Quantizza && (C != CanaleBatteria || St.QuantizzaBatteria)) {
            const int K = E.Dato1 & 0x7F;
            if (NotaAccesa(E)) {
                // Rounds to the nearest grid line, halves upwards. On a grid of 120, tick 170
                // gives 230 / 120 = 1 and moves to 120, a shift of -50; its note-off at 250 then
                // moves to 200 and the length stays 80.
                const int64_t Nuovo = ((E.Tick + S.Griglia / 2) / S.Griglia) * S.Griglia;
                Spostamento[C][K] = Nuovo - E.Tick;
                Spostata[C][K] = true;
                E.Tick = Nuovo;
            } else if (Spostata[C][K]) {
                E.Tick += Spostamento[C][K];
                // Cleared so that a second note-off for the same key is not shifted by an old
                // amount.
                Spostata[C][K] = false;
            }
        }

        if (E.Stato == 0xC0) {
            if (S.KeepInstr) {
                if (C != CanaleBatteria && Ruoli[C] == ruolo::Basso && (E.Dato1 == 38 || E.Dato1 == 39))
                    E.Dato1 = 33;  // synth bass to finger bass
            } else if (C == CanaleBatteria) {
                E.Dato1 = St.KitBatteria;
            } else if (Ruoli[C] == ruolo::Basso) {
                E.Dato1 = St.ProgBasso;
            } else if (Ruoli[C] == ruolo::Accordi && ProgAccordi[C] >= 0) {
                E.Dato1 = static_cast<uint8_t>(ProgAccordi[C]);
            }
            // Stored after the rewriting, so the bend test sees the program that will really play.
            // A guitar on 25 that Funk turns into 28 no longer matches its first program, and its
            // bends are centred.
            S.Programma[C] = E.Dato1;
        } else if (NotaAccesa(E)) {
            if (FattoreRuolo[C] != 1.0) E.Dato2 = Scala(E.Dato2, FattoreRuolo[C]);
        } else if (E.Stato == 0xE0 && C != CanaleBatteria) {
            // A bend stays only on a bending instrument the style left alone.
            const bool Intatto = PrimoProgramma[C] < 0 || S.Programma[C] == PrimoProgramma[C];
            // Without a program change in this chunk there is nothing to compare, so the program
            // carried over from earlier chunks decides alone.
            if (!(PiegaAmmessa(S.Programma[C]) && Intatto)) {
                // Data bytes 0 and 64 make 64 * 128 = 8192, the centre of the 14-bit bend range.
                E.Dato1 = 0;
                E.Dato2 = 64;
            }
        }
    }
}

} // namespace

bool StilizzaMidi(const std::string& InPath, int Style, std::string& OutPath, bool KeepInstr)
{
    const TPasso Passo{"styled_"};
    return EseguiPasso(Passo, InPath, OutPath, [Style, KeepInstr](TFileMidi& File) {
        // An unknown row is an error here, unlike in IndiceStile, which falls back to a default
        // row.
        if (Style < 0 || Style >= NumeroStili) throw EKivErrore(Traduci("Stile sconosciuto"));
        TStatoStile S;
        S.Stile = TabellaStili[size_t(Style)];
        S.KeepInstr = KeepInstr;
        // Neutralises the copy of the row, not the table. Factors of exactly 1.0 make the event
        // walk skip velocity scaling altogether.
        if (KeepInstr) {
            S.Stile.Quantizza = false;
            S.Stile.QuantizzaBatteria = false;
            S.Stile.FattoreBasso = S.Stile.FattoreAccordi = S.Stile.FattoreBatteria = 1.0;
        }
        // 0 and SMPTE divisions count as 480 ticks per quarter.
        S.Division = File.DivisionEffettiva();
        // A quarter of a beat, 120 ticks at 480. The minimum of 1 prevents a division by zero when
        // the division is below 4.
        S.Griglia = std::max<int64_t>(1, S.Division / 4);
        for (TArrayEventi* T : File.Tracce()) StilizzaTraccia(*T, S);
        return true;
    });
}

} // namespace kiv
