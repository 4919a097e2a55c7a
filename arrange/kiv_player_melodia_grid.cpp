/*
 * Builds the run's picture of the song over time and writes the piano answers that depend on it.
 * Melody notes become cells holding a sung flag and a top key; kept piano notes then raise the top
 * key without counting as singing. The answers, the first sung bar and, through it, the intro
 * motif rest on that grid, while the loud sections rest on the bar energies. So the grid has to
 * come before its readers, EnergieBattute before SezioniForti, and PrimaBattutaCantata before
 * MotivoIntroduzione. GridValid tells whether the cells may be used.
 */
#include "arrange/kiv_player_melodia_grid.h"

#include <algorithm>
#include <array>
#include <vector>

#include "arrange/kiv_player_armonia.h"
#include "arrange/kiv_player_emissione.h"

namespace kiv {

namespace {

using enum TStileRiarrangiamento;

// A note-on as written: status 0x9n, a key and a velocity above 0.
bool NotaAccesa(const TEvR& E)
{
    return E.Dati.size() == 3 && (E.Dati[0] & 0xF0) == 0x90 && E.Dati[2] > 0;
}

bool EventoNota(const TEvR& E)
{
    return !E.Dati.empty() && ((E.Dati[0] & 0xF0) == 0x80 || (E.Dati[0] & 0xF0) == 0x90);
}

bool Canale(const TEvR& E) { return E.Canale >= 0 && E.Canale <= 15; }

// The range is tested before the shift, since shifting by a negative count is undefined.
bool InMaschera(uint16_t Mask, int32_t Channel) { return Channel >= 0 && Channel <= 15 && (Mask >> Channel) & 1; }

// Open notes of one track: the tick of the sounding note per channel and key.
using TAperte = std::array<std::array<int64_t, 128>, 16>;

// Tick 0 is a valid start, so -1 stands for no open note.
void Svuota(TAperte& Open)
{
    for (auto& Ch : Open) Ch.fill(-1);
}

// Raises the top line (and, when Sung, marks the cells sung) from the cell
// of From to the cell of To, both included, as far as the grid goes.
void Segna(TStatoRiarrangiamento& S, int64_t From, int64_t To, int32_t Key, bool Sung)
{
    // Callers must have set Cell to at least 1. Cells past the end are dropped, and a key lower
    // than the one already in a cell changes nothing there.
    const int64_t Last = std::min<int64_t>(To / S.Cell, int64_t(S.TopLine.size()) - 1);
    for (int64_t C = std::max<int64_t>(0, From / S.Cell); C <= Last; ++C) {
        if (Sung) S.Sung[size_t(C)] = 1;
        S.TopLine[size_t(C)] = std::max(S.TopLine[size_t(C)], Key);
    }
}

// A bar outside the classification's list counts as inactive.
bool Attiva(const TStatoRiarrangiamento& S, int32_t Bar)
{
    const auto& A = S.Classificazione.BattuteAttive;
    return Bar >= 0 && size_t(Bar) < A.size() && A[size_t(Bar)];
}

} // namespace

int32_t BattutaDelTick(const TStatoRiarrangiamento& S, int64_t Tick)
{
    if (S.Bars.Inizi.empty()) return -1;
    return std::max<int32_t>(0, CercaTick(S.Bars.Inizi, Tick));
}

void CostruisciGrigliaMelodia(TStatoRiarrangiamento& S, const std::string& SourcePath)
{
    uint16_t Format = 1, Division = 480;
    TTracceR Source;
    // Cleared before the read, so a failed read also disables a grid built earlier. Its cells stay
    // in place, which is why readers test GridValid first.
    S.GridValid = false;
    if (!LeggiSmf(SourcePath, Format, Division, Source)) return;
    CostruisciGrigliaMelodia(S, Source, Division);
}

void CostruisciGrigliaMelodia(TStatoRiarrangiamento& S, const TTracceR& Source, uint16_t SourceDivision)
{
    S.GridValid = false;
    S.Sung.clear();
    S.TopLine.clear();
    // Ticks of another division would not line up with the bar map that turns cells into bars.
    if (int32_t(SourceDivision) != S.Bars.Ppq) return;

    int64_t Last = 0;
    for (const TTracciaR& T : Source)
        for (int32_t I = 0; I < T.Conteggio && size_t(I) < T.Eventi.size(); ++I)
            Last = std::max(Last, T.Eventi[size_t(I)].Tick);
    // A sixteenth, for instance 120 ticks at Division 480.
    S.Cell = std::max<int64_t>(1, SourceDivision / 4);
    // A song that would need more cells gets wider ones instead.
    if (Last / S.Cell + 8 > MaxCelleMelodia) S.Cell = Last / MaxCelleMelodia + 1;
    // The spare cells past the last event leave room for the cell in which the last note ends, as
    // Segna includes it.
    const size_t Celle = size_t(Last / S.Cell + 8);
    S.Sung.assign(Celle, 0);
    S.TopLine.assign(Celle, -1);

    TAperte Open;
    for (const TTracciaR& T : Source) {
        Svuota(Open);
        for (int32_t I = 0; I < T.Conteggio && size_t(I) < T.Eventi.size(); ++I) {
            const TEvR& E = T.Eventi[size_t(I)];
            if (!Canale(E) || !InMaschera(S.MelodyMask, E.Canale) || E.Nota > 127) continue;
            int64_t& O = Open[size_t(E.Canale)][E.Nota];
            if (E.Tipo == 1) {
                O = E.Tick;
            } else if (E.Tipo == 2 && O >= 0) {
                // Cells are marked when the note closes, so a note-on without its note-off leaves
                // no trace in the grid.
                Segna(S, O, E.Tick, E.Nota, true);
                O = -1;
            }
        }
    }

    // Rests shorter than a beat between sung cells are sung through.
    for (size_t I = 1; I < Celle;) {
        if (S.Sung[I] || !S.Sung[I - 1]) {
            ++I;
            continue;
        }
        size_t J = I;
        while (J < Celle && !S.Sung[J]) ++J;
        // One to three empty cells are filled, four are left as a rest. The filled cells keep a
        // top line of -1, so clash tests pass over them. Silence after the last sung cell stays
        // silent because J reaches Celle.
        if (J < Celle && J - I < 4) std::fill(S.Sung.begin() + ptrdiff_t(I), S.Sung.begin() + ptrdiff_t(J), 1);
        I = J;
    }
    S.GridValid = true;
}

// Has to follow CostruisciGrigliaMelodia, which resets the top line, and come before the notes
// that are tested against it.
void PianoAltoNellaLinea(TStatoRiarrangiamento& S)
{
    if (!S.GridValid || S.TopLine.empty() || S.Cell < 1) return;
    TAperte Open;
    for (const TTracciaR& T : S.Tracks) {
        Svuota(Open);
        for (int32_t I = 0; I < T.Conteggio && size_t(I) < T.Eventi.size(); ++I) {
            const TEvR& E = T.Eventi[size_t(I)];
            if (E.Cancellato || !Canale(E) || E.Canale == 9 || !EventoNota(E) || E.Dati.size() < 2) continue;
            const int32_t Key = E.Dati[1];
            const int32_t P = S.FirstProgram[size_t(E.Canale)];
            if (Key < 66 || Key > 127 || P < 1 || P > 8) continue;
            int64_t& O = Open[size_t(E.Canale)][size_t(Key)];
            // A note-on with velocity 0 fails this test and falls to the other branch, where it
            // closes the note like a note-off.
            if (NotaAccesa(E)) {
                O = E.Tick;
            } else if (O >= 0) {
                // Passing false leaves Sung alone: a high piano note blocks clashing keys, but
                // does not make the melody count as singing or shorten a rest.
                Segna(S, O, E.Tick, Key, false);
                O = -1;
            }
        }
    }
}

void FrasiRisposta(TStatoRiarrangiamento& S)
{
    std::vector<int32_t> Strumenti;
    if (S.Style == BluesShuffle) {
        Strumenti = {0, 25, 26, 27};
    } else if (int32_t(S.Style) >= 6 && int32_t(S.Style) <= 14) {
        // Both entries are the same instrument, so the draws change nothing audible. Two copies
        // are needed all the same, because with one the second draw would divide by N - 1 = 0.
        Strumenti.assign(2, ProgrammaAccompagnamento(S.Style));
    } else {
        Strumenti = {0, 24, 25, 27, 46};
    }
    const int64_t N = int64_t(Strumenti.size());
    const int64_t IndicePrimo = EstraiCasuale(S) % N;
    // Draws from one place fewer and steps over the first choice, so the two indices differ: with
    // N = 5 and a first index of 2, a draw of 1 stays 1 and a draw of 2 becomes 3.
    int64_t IndiceSecondo = EstraiCasuale(S) % (N - 1);
    if (IndiceSecondo >= IndicePrimo) ++IndiceSecondo;
    const int32_t Primo = Strumenti[size_t(IndicePrimo)];
    const int32_t Secondo = Strumenti[size_t(IndiceSecondo)];

    // Emptied before the grid test, so phrases of an earlier call do not survive when there is no
    // grid.
    S.PhraseStarts.clear();
    S.PhraseEnds.clear();
    S.PhraseEndMax.clear();
    if (!S.GridValid || S.Cell < 1) return;

    const size_t Celle = S.Sung.size();
    const uint8_t Ch = uint8_t(S.PianoChannel & 0x0F);
    int32_t Contatore = 0;
    for (size_t C = 0; C < Celle;) {
        if (!S.Sung[C]) {
            ++C;
            continue;
        }
        // The sung phrase is the cells I..J-1 and the rest after it J..K-1; K is where singing
        // resumes, or Celle if it does not.
        const size_t I = C;
        size_t J = I;
        while (J < Celle && S.Sung[J]) ++J;
        size_t K = J;
        while (K < Celle && !S.Sung[K]) ++K;
        C = J;
        // A rest long enough, after a sung phrase, before more singing.
        if (J - I < 8 || K - J < 8 || K >= Celle) continue;
        // Leaves one cell of air after the last sung cell.
        const int64_t Inizio = int64_t(J + 1) * S.Cell;
        // This is what raises the minimum to 10 cells: a rest of 9 gives 7 / 4 = 1 and is skipped,
        // a rest of 10 gives 8 / 4 = 2.
        if ((int64_t(K - J) - 2) / 4 < 2) continue;
        const int32_t Bar = BattutaDelTick(S, Inizio);
        // The denominator is stored as a power of two, so an exponent of 2 means quarter notes.
        if (Bar < 0 || Bar >= S.BarCount || !Attiva(S, Bar) || S.Bars.Numeratori[size_t(Bar)] != 4 ||
            S.Bars.EspDenominatori[size_t(Bar)] != 2)
            continue;
        const int32_t A = AccordoAlTick(S.Chords, Inizio, StileLatinoRun(S.Style));
        // Counted before the chord test, so a rest without a chord still uses up its turn.
        ++Contatore;
        if (A < 0 || Contatore % 2 == 0) continue;  // every other rest gets an answer

        const TAccordoV2& Accordo = S.Chords[size_t(A)];
        int32_t Nota1, Nota2;
        if (S.Style == BluesShuffle) {
            // The blues answer falls from the chord's fifth to a minor third, 63 being 60 + 3,
            // whatever the chord type. The root is added to both notes below.
            Nota1 = QuintaAccordo(Accordo.Tipo) + 60;
            Nota2 = 63;
        } else {
            Nota1 = 60;
            Nota2 = TerzaAccordo(Accordo.Tipo) + 60;
        }
        const int32_t Strumento = EstraiCasuale(S) % 2 == 0 ? Primo : Secondo;
        const int32_t Ottava = int32_t(12 * (EstraiCasuale(S) & 1));
        Nota1 += Ottava + Accordo.Radice % 12;
        Nota2 += Ottava + Accordo.Radice % 12;
        // The answer ends one cell before the singing returns, or earlier in a long rest. In a
        // rest of 10 cells D is 4, so it ends 1 + 4 + 4 = 9 cells in; from 14 cells on D stays at
        // 8.
        const int64_t D = std::clamp<int64_t>(int64_t(K - J) - 6, 3, 8);
        const int64_t Fine = Inizio + 4 * S.Cell + D * S.Cell;

        // Set one tick ahead so that the program is in place when the note starts. Instrument 0
        // writes no change and plays on the channel's current program.
        if (Strumento != 0)
            AggiungiEvento(S.NewTrack, Inizio - 1, PrioritaImpostazione, {uint8_t(0xC0 | Ch), uint8_t(Strumento)});
        // The phrase is recorded from the program change, not from the first note, so
        // DentroRisposta covers the whole time the channel is on the other instrument.
        AggiungiFraseRisposta(S, Inizio - 1, Fine);
        AggiungiNota(S, S.PianoChannel, Nota1, 105, Inizio, Inizio + 3 * S.Cell);
        AggiungiNota(S, S.PianoChannel, Nota2, 105, Inizio + 4 * S.Cell, Fine);
        // At tick Fine the note-off sorts before this set-up event, so the last note ends before
        // the accompaniment's program comes back.
        if (Strumento != 0)
            AggiungiEvento(S.NewTrack, Fine, PrioritaImpostazione,
                           {uint8_t(0xC0 | Ch), uint8_t(ProgrammaAccompagnamento(S.Style))});
    }
}

// Energy is the sum of note-on velocities, so it grows with both loudness and density. Replaced
// parts must already be marked Cancellato for BarTotal to leave them out.
void EnergieBattute(TStatoRiarrangiamento& S)
{
    const size_t Nb = size_t(std::max(0, S.BarCount));
    S.BarAccompaniment.assign(Nb, 0.0);
    S.BarTotal.assign(Nb, 0.0);
    S.MeanBarTotal = 0.0;
    if (Nb == 0) return;
    for (const TTracciaR& T : S.Tracks)
        for (int32_t I = 0; I < T.Conteggio && size_t(I) < T.Eventi.size(); ++I) {
            const TEvR& E = T.Eventi[size_t(I)];
            if (!Canale(E) || !NotaAccesa(E)) continue;
            const int32_t Bar = BattutaDelTick(S, E.Tick);
            if (Bar < 0 || size_t(Bar) >= Nb) continue;
            // The song's own accompaniment, before its parts were replaced.
            if (!InMaschera(S.MelodyMask, E.Canale)) S.BarAccompaniment[size_t(Bar)] += E.Dati[2];
            if (!E.Cancellato && E.Canale != 9) S.BarTotal[size_t(Bar)] += E.Dati[2];
        }
    double Somma = 0.0;
    int32_t Piene = 0;
    for (double V : S.BarTotal)
        if (V > 0) {
            Somma += V;
            ++Piene;
        }
    // Averaged over the bars that sound, so silent bars do not pull the mean down.
    S.MeanBarTotal = Piene > 0 ? Somma / Piene : 0.0;
}

void SezioniForti(TStatoRiarrangiamento& S)
{
    const int32_t Sezioni = (std::max(0, S.BarCount) + 7) / 8;
    S.LoudSection.assign(size_t(Sezioni), 0);
    std::vector<double> Medie(size_t(Sezioni), 0.0);
    std::vector<double> Sonore;
    for (int32_t Sez = 0; Sez < Sezioni; ++Sez) {
        const int32_t Da = Sez * 8, A = std::min(S.BarCount, Da + 8);
        double Somma = 0.0;
        for (int32_t B = Da; B < A; ++B)
            if (size_t(B) < S.BarAccompaniment.size()) Somma += S.BarAccompaniment[size_t(B)];
        // The last section may be short, hence the real bar count: 20 bars make three sections,
        // the last with 4 bars. Rounding up keeps the divisor at 1 or more.
        Medie[size_t(Sez)] = Somma / (A - Da);
        if (Medie[size_t(Sez)] > 0) Sonore.push_back(Medie[size_t(Sez)]);
    }
    if (Sonore.size() < 3) return;
    std::sort(Sonore.begin(), Sonore.end());
    // For an even count this is the upper of the two middle values: means of 10, 20, 30 and 40
    // give 30, so a section needs 33 and the last one alone is loud.
    const double Mediana = Sonore[Sonore.size() / 2];
    for (int32_t Sez = 0; Sez < Sezioni; ++Sez) S.LoudSection[size_t(Sez)] = Medie[size_t(Sez)] >= 1.1 * Mediana;
}

void PrimaBattutaCantata(TStatoRiarrangiamento& S)
{
    S.FirstSungBar = -1;
    if (!S.GridValid) return;
    const auto It = std::find(S.Sung.begin(), S.Sung.end(), uint8_t(1));
    if (It == S.Sung.end()) return;
    S.FirstSungBar = BattutaDelTick(S, int64_t(It - S.Sung.begin()) * S.Cell);
}

void MotivoIntroduzione(TStatoRiarrangiamento& S)
{
    const size_t Nb = size_t(std::max(0, S.BarCount));
    S.HighBar.assign(Nb, 0);
    const auto Accompagnamento = [&](const TEvR& E) {
        return !E.Cancellato && Canale(E) && E.Canale != 9 && !InMaschera(S.MelodyMask, E.Canale) && NotaAccesa(E);
    };
    for (const TTracciaR& T : S.Tracks)
        for (int32_t I = 0; I < T.Conteggio && size_t(I) < T.Eventi.size(); ++I) {
            const TEvR& E = T.Eventi[size_t(I)];
            if (!Accompagnamento(E) || E.Dati[1] < 84) continue;
            const int32_t Bar = BattutaDelTick(S, E.Tick);
            if (Bar >= 0 && size_t(Bar) < Nb) S.HighBar[size_t(Bar)] = 1;
        }

    S.MotifBar = -1;
    S.Motif.clear();
    // Bar 0 is not searched, and singing must start at bar 3 or later to leave an introduction
    // worth quoting.
    if (StileLatinoRun(S.Style) && S.FirstSungBar >= 3)
        for (int32_t B = 1; B < S.FirstSungBar && size_t(B) < Nb; ++B)
            if (S.HighBar[size_t(B)]) {
                S.MotifBar = B;
                break;
            }
    if (S.MotifBar >= 0) {
        const int64_t Inizio = S.Bars.Inizi[size_t(S.MotifBar)];
        const int64_t Lunghezza = S.Bars.Lunghezze[size_t(S.MotifBar)];
        std::vector<const TEvR*> Note;  // in track and event order
        for (const TTracciaR& T : S.Tracks)
            for (int32_t I = 0; I < T.Conteggio && size_t(I) < T.Eventi.size(); ++I) {
                const TEvR& E = T.Eventi[size_t(I)];
                // A key of 84 picks the bar, but the motif takes notes from 72 up, so the lower
                // notes of the same figure are kept.
                if (Accompagnamento(E) && E.Dati[1] >= 72 && E.Tick >= Inizio && E.Tick < Inizio + Lunghezza)
                    Note.push_back(&E);
            }
        // Stable, so among notes on one tick the first in track order is the one that enters the
        // motif.
        std::stable_sort(Note.begin(), Note.end(), [](const TEvR* A, const TEvR* B) { return A->Tick < B->Tick; });
        for (const TEvR* E : Note) {
            if (S.Motif.size() >= 8) break;
            const int64_t Offset = E->Tick - Inizio;
            if (!S.Motif.empty()) {
                if (Offset <= S.Motif.back().Offset) continue;  // one note per onset: the first
                // A gap longer than a quarter of the bar ends the motif: in a bar of 1920 ticks,
                // onsets 0, 240, 480 and 1200 give three notes.
                if (Offset - S.Motif.back().Offset > Lunghezza / 4) break;
            }
            S.Motif.push_back({Offset, E->Dati[1], E->Dati[2]});
        }
    }

    // Scales the current value in place, so a second call in the same run would halve it again.
    if (S.Classificazione.ArpeggioMantenuto) S.CompScale *= 0.5;
    S.BaseCompScale = S.CompScale;
}

} // namespace kiv
