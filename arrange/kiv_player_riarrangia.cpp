/*
 * Turns a song into a re-arranged one: it reads the source for melody, bars and chords, loads the
 * working copy as editable tracks, and writes that copy back with one new track added. All phases
 * share one state object, so their order matters: channels are classified before new ones are
 * chosen, and parts are set up before the bar loop. Song events are flagged as cancelled rather
 * than erased, which lets the step after the loop give notes back to bars that received nothing
 * new. The working file is written once, at the very end, so a failure in an earlier phase leaves
 * it untouched.
 */
#include "arrange/kiv_player_riarrangia.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "arrange/kiv_player_accordi.h"
#include "arrange/kiv_player_armonia.h"
#include "arrange/kiv_player_battuta_ritmica.h"
#include "arrange/kiv_player_bilanciamento.h"
#include "arrange/kiv_player_emissione.h"
#include "arrange/kiv_player_melodia_grid.h"
#include "arrange/kiv_player_midianalysis.h"
#include "arrange/kiv_player_pattern.h"
#include "arrange/kiv_player_scansioni.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_midifile.h"

namespace kiv {

namespace {

using S_ = TStileRiarrangiamento;
constexpr int CanaleBatteria = 9;
const char* const FineRiga = "\r\n";


// Bit n of the mask stands for channel index n, so a mask of 8 marks channel 3 alone.
bool Melodia(const TStatoRiarrangiamento& S, int Ch) { return (S.MelodyMask >> Ch) & 1; }

// A channel with a melody candidate's program: anything but guitars and basses.
bool NonChitarraNeBasso(int32_t Programma) { return Programma < 24 || Programma > 39; }

// Brings a detection result to a usable melody channel or -1: 3 stays 3, while 9, 16 and any
// negative value become -1.
int32_t CanaleDaMaschera(int32_t C) { return C >= 0 && C <= 15 && C != CanaleBatteria ? C : -1; }

// The set-up of one new part at tick 0, after the note-offs and before the
// note-ons of that tick.
void Imposta(TTracciaR& T, int32_t Ch, int32_t Programma, int32_t Volume, int32_t Pan)
{
    // The channel goes in the low four bits of the status byte: on channel 3 the program change is
    // 0xC3 and the controllers are 0xB3. Controller 7 is volume and 10 is pan. A negative Pan
    // sends no pan event at all.
    const uint8_t C = uint8_t(Ch);
    AggiungiEvento(T, 0, PrioritaImpostazione, {uint8_t(0xC0 | C), uint8_t(Programma)});
    AggiungiEvento(T, 0, PrioritaImpostazione, {uint8_t(0xB0 | C), 7, uint8_t(Volume)});
    if (Pan >= 0) AggiungiEvento(T, 0, PrioritaImpostazione, {uint8_t(0xB0 | C), 10, uint8_t(Pan)});
}

} // namespace

// Works on the cancelled flags left in S.Tracks, so it can give back just what is still stored
// there. It relies on a note-on coming before its note-off within a track, because a note-off is
// restored against a count of note-ons already restored.
void RipristinaBattuteVuote(TStatoRiarrangiamento& S, const std::vector<uint8_t>& Bars)
{
    // What the re-arrangement took away: the replaced drums, bass and rhythm
    // chords (in the bars it replaces them), and the strummed guitars muted
    // by the style (anywhere). A channel a new part took over stays as it is.
    std::array<bool, 16> Sostituito{}, Chitarra{};
    for (int Ch = 0; Ch < 16; ++Ch) {
        const TRuoloCanale R = S.Classificazione.Ruoli[size_t(Ch)];
        Sostituito[size_t(Ch)] = R == TRuoloCanale::Basso || R == TRuoloCanale::AccordiRitmici;
        const int32_t P = S.FirstProgram[size_t(Ch)];
        // FirstProgram holds program + 1, so 25..32 here means programs 24..31, the General MIDI
        // guitars. A channel with no program change holds 0 and is not taken for a guitar.
        Chitarra[size_t(Ch)] = Ch != CanaleBatteria && P >= 25 && P <= 32;
    }
    Sostituito[CanaleBatteria] = !S.Classificazione.BatteriaMantenuta;
    // On a channel taken by a new part, old notes given back would sound with the new instrument
    // and mix with its notes, so both flags are cleared there.
    for (int32_t Ch : {S.BassChannel, S.PianoChannel, S.GuitarChannel, S.StringsChannel, S.BrassChannel})
        if (Ch >= 0) Sostituito[size_t(Ch)] = Chitarra[size_t(Ch)] = false;

    for (TTracciaR& Tr : S.Tracks) {
        // Each note given back gives back the next removed note-off of its
        // key (its own, or one that ends it a little sooner), so none is
        // left sounding.
        std::array<std::array<int32_t, 128>, 16> Riprende{};
        for (size_t I = 0; I < EventiInUso(Tr); ++I) {
            TEvR& E = Tr.Eventi[I];
            // Live events need nothing, and type 0 events stay cancelled: those removed from the
            // new parts' channels must not return with the notes.
            if (!E.Cancellato || E.Tipo == 0 || E.Canale < 0 || E.Canale > 15) continue;
            const size_t Ch = size_t(E.Canale);
            int32_t& R = Riprende[Ch][E.Nota & 0x7F];
            if (E.Tipo == 1) {
                // The bar is that of the note-on. A negative result counts as bar 0, and a bar
                // beyond the list counts as re-arranged, so nothing is given back there.
                const size_t B = size_t(std::max(BattutaDelTick(S, E.Tick), 0));
                const uint8_t Stato = B < Bars.size() ? Bars[B] : BattutaResa;
                if ((Stato == BattutaVuota && (Sostituito[Ch] || Chitarra[Ch])) ||
                    (Stato == BattutaMantenuta && Chitarra[Ch])) {
                    E.Cancellato = false;
                    ++R;
                }
            } else if (R > 0) {
                // The note-off is matched by count and not by its own bar. A note restored in an
                // empty bar may end in the next, re-arranged one, and would hang if its end were
                // judged by that bar.
                E.Cancellato = false;
                --R;
            }
        }
    }
}

std::array<int32_t, 16> ProgrammiIniziali(const TTracceR& Tracks)
{
    std::array<int32_t, 16> P{};
    for (const TTracciaR& Tr : Tracks)
        for (size_t I = 0; I < EventiInUso(Tr); ++I) {
            const TEvR& E = Tr.Eventi[I];
            // A program change has two bytes, status and program. Cancelled ones are skipped, so
            // the result depends on when this runs: after ScegliCanaliNuovi the taken channels
            // would have lost theirs.
            if (E.Cancellato || E.Dati.size() != 2 || (E.Dati[0] & 0xF0) != 0xC0) continue;
            int32_t& X = P[E.Dati[0] & 0x0F];
            // The first one met in storage order wins, track after track, which need not be the
            // earliest tick when a channel is spread over several tracks. Program 0 is stored as 1
            // to keep it apart from "none".
            if (X == 0) X = (E.Dati[1] & 0x7F) + 1;
        }
    return P;
}

bool ArchiVoluti(const TStatoRiarrangiamento& S)
{
    switch (S.Style) {
    case S_::PopVeloce: case S_::Ballad: case S_::Latin: case S_::Country: case S_::RnB: case S_::BossaNova:
        break;
    default:
        return false;
    }
    // Counts the notes still live, so a part whose notes were cancelled as replaced does not stand
    // in the way of new strings.
    std::array<int32_t, 16> Note{};
    for (const TTracciaR& Tr : S.Tracks)
        for (size_t I = 0; I < EventiInUso(Tr); ++I) {
            const TEvR& E = Tr.Eventi[I];
            if (!E.Cancellato && E.Tipo == 1 && E.Canale >= 0 && E.Canale <= 15) ++Note[size_t(E.Canale)];
        }
    for (int Ch = 0; Ch < 16; ++Ch) {
        // Below 20 live notes a channel is too sparse to count as a string or pad part; 19 notes
        // of program 48 still let the style add strings.
        if (Ch == CanaleBatteria || Melodia(S, Ch) || Note[size_t(Ch)] < 20) continue;
        // Back to the plain program number. A channel without a program change gives -1, which
        // falls outside both ranges below.
        const int32_t P = S.FirstProgram[size_t(Ch)] - 1;
        if ((P >= 40 && P <= 51) || (P >= 88 && P <= 95)) return false;  // strings or pads already
    }
    return true;
}

// Needs FirstProgram and the classification filled in. Free channels are handed out in ascending
// order and the chain of tests sets the priority, so when channels run short the later parts are
// dropped. In Disco with 2, 4, 5 and 6 free, bass gets 2, piano 4, guitar 5 and strings 6, and
// brass stays at -1.
bool ScegliCanaliNuovi(TStatoRiarrangiamento& S)
{
    const bool Archi = ArchiVoluti(S);
    const bool Disco = S.Style == S_::Disco;
    const bool Latino = StileLatinoRun(S.Style);
    S.BassChannel = S.PianoChannel = S.GuitarChannel = S.StringsChannel = S.BrassChannel = -1;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (Ch == CanaleBatteria || Melodia(S, Ch) || !S.Classificazione.CanaliLiberi[size_t(Ch)]) continue;
        if (S.BassChannel < 0)
            S.BassChannel = Ch;
        else if (S.PianoChannel < 0)
            S.PianoChannel = Ch;
        else if ((Disco || S.Style == S_::Rock) && S.GuitarChannel < 0)
            S.GuitarChannel = Ch;
        else if ((Disco || Archi) && S.StringsChannel < 0)
            S.StringsChannel = Ch;
        else if (Disco && S.BrassChannel < 0)
            S.BrassChannel = Ch;
        else if (Latino && S.GuitarChannel < 0)
            S.GuitarChannel = Ch;
    }
    // Bass and piano are the minimum. With one free channel the bass would already hold it, so all
    // five are reset and no event of the song has been cancelled yet.
    if (S.BassChannel < 0 || S.PianoChannel < 0) {
        S.BassChannel = S.PianoChannel = S.GuitarChannel = S.StringsChannel = S.BrassChannel = -1;
        return false;
    }

    // A free channel may still carry the song's programs and controllers
    // (a part that never played, or one whose notes were all replaced):
    // they would change the new part's sound and level later in the song.
    std::array<bool, 16> Presi{};
    for (int32_t Ch : {S.BassChannel, S.PianoChannel, S.GuitarChannel, S.StringsChannel, S.BrassChannel})
        if (Ch >= 0) Presi[size_t(Ch)] = true;
    for (TTracciaR& Tr : S.Tracks)
        for (size_t I = 0; I < EventiInUso(Tr); ++I) {
            TEvR& E = Tr.Eventi[I];
            if (E.Tipo == 0 && E.Canale >= 0 && E.Canale <= 15 && Presi[size_t(E.Canale)]) E.Cancellato = true;
        }
    return true;
}

// Must follow a successful ScegliCanaliNuovi: bass and piano are used without a test for -1, while
// the optional parts are tested.
void ImpostaNuoveParti(TStatoRiarrangiamento& S)
{
    const S_ St = S.Style;
    const bool Latino = StileLatinoRun(St);
    TTracciaR& T = S.NewTrack;
    Imposta(T, S.BassChannel, ProgrammaBasso(St), Latino ? 48 : 118, St == S_::Jazz ? 46 : 64);
    Imposta(T, S.PianoChannel, ProgrammaAccompagnamento(St), St == S_::BossaNova ? 100 : 127,
            St == S_::Jazz ? 72 : 58);
    if (S.GuitarChannel >= 0)
        Imposta(T, S.GuitarChannel, St == S_::Rock ? 29 : Latino ? 24 : 27, Latino ? 96 : 100, 82);
    if (S.StringsChannel >= 0) {
        const int32_t Volume = St == S_::Disco ? 95 : St == S_::Ballad ? 88 : St == S_::BossaNova ? 110 : 96;
        Imposta(T, S.StringsChannel, St == S_::Disco ? 48 : 49, Volume, 46);
    }
    if (S.BrassChannel >= 0) Imposta(T, S.BrassChannel, 61, 105, 72);
    // When the song keeps its drums, channel 9 gets no new program or volume, which would alter
    // the kept kit. The pan of -1 leaves the drums' pan alone.
    if (!S.Classificazione.BatteriaMantenuta) Imposta(T, CanaleBatteria, St == S_::BossaNova ? 40 : 0, 112, -1);

    // The piano's patterns brought to a mean velocity of 90, then the style's own level.
    TPattern Batteria, Basso, Comp;
    // The 4/4 set, 48 steps, is measured whatever the song's meter, so one scale holds for the
    // whole song.
    CostruisciPattern(St, 48, Batteria, Basso, Comp);
    S.CompScale = 1.0;
    if (!Comp.empty()) {
        double Somma = 0.0;
        for (const TNotaPat& N : Comp) Somma += N.Velocita;
        const double Media = Somma / double(Comp.size());
        // A mean of 60 gives 1.5; a mean of 40 would give 2.25 and is held at 1.9; a mean of 120
        // would give 0.75 and is raised to 0.8. A mean of zero takes the upper limit instead of
        // dividing by it.
        S.CompScale = Media > 0.0 ? std::clamp(90.0 / Media, 0.8, 1.9) : 1.9;
    }
    // Applied after the clamp, so the result may fall below 0.8: a Rock scale of 1.0 ends at 0.72.
    switch (St) {
    case S_::Disco: S.CompScale *= 0.82; break;
    case S_::Rock: S.CompScale *= 0.72; break;
    case S_::RnB: S.CompScale *= 0.7; break;
    case S_::BossaNova: S.CompScale *= 0.71; break;
    default: break;
    }
    S.BaseCompScale = S.CompScale;
}

// Channels are printed from 1 to 16, one above their index, but the melody mask is printed as its
// raw number: channel index 3 alone shows as 8.
std::string RapportoRiarrangiamento(const TStatoRiarrangiamento& S)
{
    std::string R = "Riarrangiamento \"" + NomeStile(S.Style) + "\": ";
    R += std::to_string(S.BarsWithNotes) + " battute, " + std::to_string(S.NotesAdded) +
         " note nuove su accordi riconosciuti (tonalita' " + NomeTonalita(S.Key) + ")." + FineRiga;
    R += "Nuovi canali: batteria 10, basso " + std::to_string(S.BassChannel + 1) + ", pianoforte " +
         std::to_string(S.PianoChannel + 1);
    if (S.StringsChannel >= 0 && S.Style != S_::Disco) R += ", archi " + std::to_string(S.StringsChannel + 1);
    if (S.RefinedBars >= 1) R += " (accordi ricalcolati su " + std::to_string(S.RefinedBars) + " battute)";
    R += ". Melodia (canali con maschera " + std::to_string(S.MelodyMask) +
         "), testo, struttura, introduzione, riff e controcanti invariati; sostituita solo la sezione ritmica (" +
         std::to_string(S.Classificazione.Sostituite) + " note tolte):" + FineRiga + S.Classificazione.Rapporto;
    return R;
}

// Runs the phases on the state and stops at the first that fails. The source supplies the
// analysis, while the edits go to the tracks read from WorkPath.
bool Riarrangia(const std::string& OrigPath, const std::string& WorkPath, TStileRiarrangiamento Style,
                uint16_t MelodyMask, int32_t& BassChannel, int32_t& PianoChannel, std::string& Report)
{
    Report.clear();
    BassChannel = PianoChannel = -1;
    // The state of one call, released as one block on every exit.
    const auto Stato = std::make_unique<TStatoRiarrangiamento>();
    TStatoRiarrangiamento& S = *Stato;
    S.Style = Style;
    S.RandomState = SemeRiarrangiamento;
    // The drum bit is dropped before the test for zero below, so a mask naming just channel 9
    // starts the melody search like an empty one.
    S.MelodyMask = uint16_t(MelodyMask & ~(1u << CanaleBatteria));
    const auto Fallisci = [&](const char* Testo) {
        Report = Traduci(Testo);
        return false;
    };

    // The source is read once and only looked at: the bar map, the melody
    // fallback, the riff mask, the melody's entry and the melody grid all
    // take these bytes or this copy.
    std::vector<uint8_t> BytesSorgente;
    const bool FileLetto = !OrigPath.empty() && LeggiFileBinario(OrigPath, BytesSorgente);
    TTracceR Sorgente;
    uint16_t FormatoSorgente = 1, DivisioneSorgente = 480;
    const bool SorgenteLetta = FileLetto && LeggiSmfMemoria(BytesSorgente.data(), BytesSorgente.size(),
                                                            FormatoSorgente, DivisioneSorgente, Sorgente);
    // A null Src tells the later steps that the source tracks could not be parsed; the melody grid
    // is then not built.
    const TTracceR* Src = SorgenteLetta ? &Sorgente : nullptr;

    if (S.MelodyMask == 0) {
        const std::array<int32_t, 16> Primi = PrimiProgrammi(Sorgente);
        std::vector<int32_t> Candidati;
        for (int32_t Ch = 0; Ch < 16; ++Ch)
            if (Ch != CanaleBatteria && NonChitarraNeBasso(Primi[size_t(Ch)])) Candidati.push_back(Ch);
        int32_t C = CanaleDaMaschera(CanaleMelodia(OrigPath, Candidati));
        // The reserve search runs when the melody test names no usable channel. If this also gives
        // -1 the mask stays 0 and the call fails below.
        if (C < 0) C = CanaleDaMaschera(CanaleMelodiaRiserva(Sorgente, DivisioneSorgente));
        if (C >= 0) S.MelodyMask = uint16_t(1u << C);
    }
    if (S.MelodyMask == 0)
        return Fallisci(
            "Non riesco a capire quale canale porta la melodia: impostalo con il cursore del canale da silenziare.");

    if (!FileLetto || !CostruisciMappaBattuteMemoria(BytesSorgente.data(), BytesSorgente.size(), S.Bars, 0) ||
        S.Bars.Inizi.empty())
        return Fallisci("Non riesco a leggere le battute del brano.");
    S.BarCount = int32_t(S.Bars.Inizi.size());

    int32_t Fuori = 0;
    for (int32_t B = 0; B < S.BarCount; ++B)
        if (LunghezzaBattuta(S.Bars.Numeratori[size_t(B)], S.Bars.EspDenominatori[size_t(B)]) < 1) ++Fuori;
    // A few bars in other meters are tolerated: up to 2 in songs below 30 bars, then a tenth, so
    // 10 of 100 pass and 11 fail.
    if (Fuori > std::max(2, S.BarCount / 10)) return Fallisci("Il riarrangiamento funziona sui brani in 4/4, 3/4 e 12/8.");

    // The chords come from the accompaniment, without the riffs when
    // something else plays beside them.
    std::vector<int32_t> Accompagnamento;
    for (int32_t Ch = 0; Ch < 16; ++Ch)
        if (Ch != CanaleBatteria && !Melodia(S, Ch)) Accompagnamento.push_back(Ch);
    S.RiffMask = MascheraRiff(Sorgente, DivisioneSorgente);
    if (S.RiffMask != 0) {
        std::array<bool, 16> Suona{};
        for (const TTracciaR& Tr : Sorgente)
            for (size_t I = 0; I < EventiInUso(Tr); ++I)
                if (Tr.Eventi[I].Tipo == 1 && Tr.Eventi[I].Canale >= 0 && Tr.Eventi[I].Canale <= 15)
                    Suona[size_t(Tr.Eventi[I].Canale)] = true;
        std::vector<int32_t> SenzaRiff;
        bool AltroSuona = false;
        for (int32_t Ch : Accompagnamento)
            if (!((S.RiffMask >> Ch) & 1)) {
                SenzaRiff.push_back(Ch);
                AltroSuona = AltroSuona || Suona[size_t(Ch)];
            }
        // If just the riff channels play, the full list stays, since dropping them would leave no
        // notes to find chords in.
        if (AltroSuona) Accompagnamento = SenzaRiff;
    }
    if (!RiconosciAccordiBattute(OrigPath, Accompagnamento, S.Chords, S.Key, S.RefinedBars))
        return Fallisci("Non riesco a riconoscere gli accordi: nessuna nota di accompagnamento.");
    // This variable is not part of S, so it outlives the call and is set anew from the requested
    // style.
    StileLatino = StileLatinoRun(Style);
    if (S.Chords.empty()) return Fallisci("Non riesco a riconoscere gli accordi del brano.");

    // A track cut short by damage would be written back without its tail:
    // such a song is left as it is rather than re-arranged with parts missing.
    uint16_t Formato = 1;
    TLetturaSmfR Lettura;
    if (!LeggiSmf(WorkPath, Formato, S.Division, S.Tracks, &Lettura) || Lettura.TracceDanneggiate > 0)
        return Fallisci("Non riesco a leggere il MIDI da riarrangiare.");
    // Bar starts are counted in the source's ticks and applied to the working file's events, so
    // both must divide the quarter alike.
    if (S.Division != S.Bars.Ppq)
        return Fallisci("La risoluzione del MIDI (PPQ) non coincide con quella dell'originale.");

    if (S.Style == S_::Latin) {
        const double Bpm = PrimoTempoBpm(S.Tracks);
        // Latin at 120 BPM becomes BossaNova, at 129 it stays Latin, and so it does when no tempo
        // is found. This comes before the classification because the later phases read S.Style.
        if (Bpm > 0.0 && Bpm <= 128.0) S.Style = S_::BossaNova;
    }

    ClassificaCanali(S.Tracks, S.Bars, S.Division, S.MelodyMask, S.Style, S.Classificazione);
    // Taken before ScegliCanaliNuovi cancels the program changes on the channels it picks;
    // ArchiVoluti and RipristinaBattuteVuote both depend on these values.
    S.FirstProgram = ProgrammiIniziali(S.Tracks);

    BilanciaPartiMantenute(S, Src);
    if (Src) CostruisciGrigliaMelodia(S, *Src, DivisioneSorgente);
    BilanciaSottoIlCanto(S);
    PianoAltoNellaLinea(S);

    if (!ScegliCanaliNuovi(S))
        return Fallisci("Servono due canali MIDI liberi per basso e pianoforte: il brano li usa tutti.");
    BassChannel = S.BassChannel;
    PianoChannel = S.PianoChannel;
    ImpostaNuoveParti(S);

    FrasiRisposta(S);
    RifinisciPartiMantenute(S);
    EnergieBattute(S);
    SezioniForti(S);
    PrimaBattutaCantata(S);
    MotivoIntroduzione(S);

    // A bar the new parts leave empty (no chord for them, a meter they do
    // not play, or a bar the song keeps) keeps the song's own notes instead
    // of falling silent.
    std::vector<uint8_t> Vuote(size_t(S.BarCount), BattutaResa);
    for (int32_t B = 0; B < S.BarCount; ++B) {
        // Whether the bar received notes is read from the counter: if BarsWithNotes has not moved
        // after the call, the bar stayed empty.
        const int32_t Prima = S.BarsWithNotes;
        RiarrangiaBattuta(S, B);
        // A bar beyond the end of BattuteAttive counts as not active, hence as kept by the song.
        const bool Attiva = size_t(B) < S.Classificazione.BattuteAttive.size() && S.Classificazione.BattuteAttive[size_t(B)];
        if (!Attiva)
            Vuote[size_t(B)] = BattutaMantenuta;
        else if (S.BarsWithNotes == Prima)
            Vuote[size_t(B)] = BattutaVuota;
    }
    RipristinaBattuteVuote(S, Vuote);

    if (S.NotesAdded == 0) return Fallisci("Nessuna battuta riarrangiata: gli accordi non coprono il brano.");
    // Events in a MIDI file are stored as distances from the one before, which cannot be negative,
    // so the new track is put in order once its last part has been added.
    OrdinaTraccia(S.NewTrack.Eventi, S.NewTrack.Conteggio);
    S.NewTrack.TickFine = S.LastTick;
    if (!ScriviSmf(WorkPath, S.Division, S.Tracks, S.NewTrack)) return Fallisci("Non riesco a scrivere il MIDI riarrangiato.");
    Report = RapportoRiarrangiamento(S);
    return true;
}

} // namespace kiv
