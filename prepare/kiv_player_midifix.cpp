/*
 * Prepares a song for playback by passing it through a fixed chain of MIDI file transformations.
 * Rows of a table pair a condition on the options with an action, and a runner walks them in
 * order, handing over one context that holds the working path, the guide channel and the report
 * strings. An adopted output becomes the input of the next row, while a row that fails or throws
 * leaves the working path as it was. The input path is kept apart from the working path because
 * some steps go back to the original song, and because the two being equal at the end means that
 * nothing was adopted.
 */
#include "prepare/kiv_player_midifix.h"

#include "model/kiv_player_passo.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "passes/kiv_player_batteria.h"
#include "passes/famiglie/kiv_player_famiglie.h"
#include "passes/kiv_player_groove.h"
#include "passes/kiv_player_limitapunte.h"
#include "passes/kiv_player_midicorrector.h"
#include "model/kiv_player_profilofamiglia.h"
#include "passes/kiv_player_pulizia.h"
#include "passes/kiv_player_rumoretasti.h"
#include "passes/kiv_player_smussa.h"
#include "passes/kiv_player_stile.h"
#include "model/kiv_player_random.h"
#include "model/kiv_player_tempfile.h"
#include "prepare/kiv_player_distorte.h"
#include "arrange/kiv_player_midianalysis.h"
#include "arrange/kiv_player_riarrangia.h"
#include "arrange/kiv_player_ritocco.h"
#include "arrange/kiv_player_stili.h"
#include "prepare/kiv_player_midifix_passi.h"
#include "prepare/kiv_player_ottave.h"
#include "prepare/kiv_player_programmi.h"
#include "prepare/kiv_player_respiro.h"
#include "prepare/kiv_player_riduciraddoppi.h"
#include "prepare/kiv_player_silenzia.h"
#include "prepare/kiv_player_umanizza.h"

namespace kiv {

namespace {

// Read by the window after a playback start; written by the pipeline only,
// on the main thread.
std::string ErroreRiarrangiamento;
// Step 14 fills this whether it succeeds or fails, whereas the string above is filled only by a
// failed re-arrangement.
std::string RapportoRitocco;

bool EsisteFile(const std::string& Path)
{
    if (Path.empty()) return false;
    std::error_code Ec;
    // The overload with an error code returns false on a failed lookup instead of throwing. A
    // directory also gives false.
    return std::filesystem::is_regular_file(std::filesystem::path(Path), Ec);
}

// Unlike EsisteFile, this accepts any kind of directory entry.
bool EsisteQualcosa(const std::string& Path)
{
    if (Path.empty()) return false;
    std::error_code Ec;
    return std::filesystem::exists(std::filesystem::path(Path), Ec);
}

// Same name, or another name for the same file.
bool StessoFile(const std::string& A, const std::string& B)
{
    // Equal text settles it without touching the disk, so it holds even for a file that does not
    // exist.
    if (A == B) return true;
    std::error_code Ec;
    // When the comparison cannot be made, for instance because a file is missing, the two names
    // count as different.
    return std::filesystem::equivalent(std::filesystem::path(A), std::filesystem::path(B), Ec) && !Ec;
}

// Deletes a file that a step left behind; never the input, never the file the
// pipeline is working on.
void EliminaUscita(const TContestoMidiFix& C, const std::string& Uscita)
{
    // The name is empty when a step failed before choosing one. A step may also hand back the file
    // it was reading, even under another spelling, and deleting that would break the chain.
    if (Uscita.empty() || StessoFile(Uscita, C.InPath) || StessoFile(Uscita, C.Corrente)) return;
    if (!EsisteQualcosa(Uscita)) return;
    std::error_code Ec;
    // A deletion that fails is ignored; the run goes on with the leftover in place.
    std::filesystem::remove(std::filesystem::path(Uscita), Ec);
}

std::string NomePasso(const TPassoMidiFix& P);

// The superseded intermediate file goes at once; the input stays.
void AccettaPasso(const TPassoMidiFix& P, TContestoMidiFix& C, const std::string& Uscita)
{
    DebugLog("EseguiMidiFix: step " + NomePasso(P) + " -> " + std::filesystem::path(Uscita).filename().string());
    // Must come before the assignment below, while Corrente still names the old file. With input
    // a.mid, adopting t1 deletes nothing, and adopting t2 later deletes t1. The output passed in
    // must not be the current file itself, or this would delete what is being adopted.
    if (C.Corrente != C.InPath && !StessoFile(C.Corrente, C.InPath) && EsisteQualcosa(C.Corrente)) {
        std::error_code Ec;
        std::filesystem::remove(std::filesystem::path(C.Corrente), Ec);
    }
    C.Corrente = Uscita;
}

std::string NomePasso(const TPassoMidiFix& P)
{
    std::string N = std::to_string(P.Numero);
    // Sotto is a char, so this appends the letter itself: 8 and 'a' give "8a". The 0 of an
    // undivided step is skipped, since it would append a NUL character.
    if (P.Sotto != 0) N += P.Sotto;
    return N;
}

// Runs one row and reports nothing to its caller: the only trace of the outcome is whether
// C.Corrente has changed, plus the log. No exception from a condition or a step leaves the row, so
// the rows after it still get their turn.
void EseguiRiga(const TPassoMidiFix& P, TContestoMidiFix& C)
{
    // Declared outside the try so that the handlers can delete a partial output. A step that names
    // its own file sets this by reference, so a name set before a throw is still known here.
    std::string Uscita;
    try {
        // Calling an empty std::function would throw, so a row without a condition or an action is
        // skipped quietly.
        if (!P.Condizione || !P.Esegui || !P.Condizione(C.Opzioni)) return;
        switch (P.Tipo) {
        case TTipoPasso::Azione:
            P.Esegui(C, Uscita);
            DebugLog("EseguiMidiFix: step " + NomePasso(P));
            return;
        case TTipoPasso::UscitaPropria: {
            const bool Ok = P.Esegui(C, Uscita);
            // Success is not yet adoption: a step may return true with an empty name or with the
            // current file, and then Corrente stays as it is.
            if (!Ok) {
                // The step should have removed it already; make sure.
                EliminaUscita(C, Uscita);
                DebugLog("EseguiMidiFix: step " + NomePasso(P) + " -> -");
            } else if (!Uscita.empty() && !StessoFile(Uscita, C.Corrente)) {
                AccettaPasso(P, C, Uscita);
            }
            return;
        }
        case TTipoPasso::UscitaPipeline: {
            // The name is fixed before the step runs, so the cleanup knows what to delete however
            // the step ends.
            Uscita = NomeFileTemp(P.Prefisso, ".mid");
            std::string Nome = Uscita;  // the step cannot rename what we adopt or delete
            const bool Ok = P.Esegui(C, Nome);
            // With SoloSeEsiste, a step that returns true without having written anything counts
            // as no change. Without it the return value is trusted alone, and a true with no file
            // behind it would leave the next step a missing path.
            if (Ok && (!P.SoloSeEsiste || EsisteQualcosa(Uscita))) {
                AccettaPasso(P, C, Uscita);
            } else {
                EliminaUscita(C, Uscita);
                DebugLog("EseguiMidiFix: step " + NomePasso(P) + " -> -");
            }
            return;
        }
        }
    } catch (const std::exception& E) {
        // A step that throws has failed like one that returns false: its
        // output goes and the next step reads the same file.
        DebugLog("EseguiMidiFix: step " + NomePasso(P) + ": " + E.what());
        // For an Azione row the name is normally still empty, and the call does nothing.
        EliminaUscita(C, Uscita);
    } catch (...) {
        DebugLog("EseguiMidiFix: step " + NomePasso(P) + ": unknown exception");
        EliminaUscita(C, Uscita);
    }
}

} // namespace

TOpzioniMidiFix OpzioniMidiFix(const TPlayerOptions& Options, int32_t GuideBar, int32_t AccompanimentBar)
{
    TOpzioniMidiFix O;
    O.MuteMask = 0;
    // While this is false a non-zero MuteMask makes step 2 rewrite the file; true turns that step
    // off.
    O.LiveMute = false;
    // Bars count from 1 and bits from 0: bars 4 and 10 give 0x0008 | 0x0200 = 0x0208. The range
    // check also keeps the shift count valid, and naming the same bar twice sets one bit.
    if (GuideBar >= 1 && GuideBar <= 16) O.MuteMask |= static_cast<uint16_t>(1u << (GuideBar - 1));
    if (AccompanimentBar >= 1 && AccompanimentBar <= 16)
        O.MuteMask |= static_cast<uint16_t>(1u << (AccompanimentBar - 1));

    O.MidiCleanup = Options.MidiCleanup;
    O.DrumStereo = Options.DrumStereo;
    O.Groove = Options.Groove;
    O.InstrumentCorrections = Options.InstrumentCorrections;
    O.Humanization = Options.Humanization;
    O.PianoDynamics = Options.PianoDynamics;
    O.ChannelBalance = Options.ChannelBalance;
    O.ReduceDoublings = Options.ReduceDoublings;
    O.GuitarLevel = Options.GuitarLevel;
    O.WindBreath = Options.WindBreath;
    O.MidiStyle = Options.MidiStyle;
    O.MidiKeepInstr = Options.MidiKeepInstr;
    O.MidiRitocco = Options.MidiRitocco;
    // A chosen style without MidiKeepInstr always re-arranges, whatever the
    // option of that name holds.
    O.MidiRearrange = true;

    // Program changes to strings make no sense on an external instrument.
    O.ChoirToStrings = Options.ChoirToStrings && Options.MidiOutDevice.empty();
    // The guide bar serves twice, in the mute mask and here as a channel counted from 0, so bar 4
    // becomes channel 3. With -1, step 17a detects the melody channel instead.
    O.GuideChannel = (GuideBar >= 1 && GuideBar <= 16) ? GuideBar - 1 : -1;
    O.Transpose = 0;
    return O;
}

// Sums up the row conditions without building the table. Step 20, which runs under any options, is
// not counted, so smoothing alone does not make a song need preparation. A row added under a new
// option needs that option here too, or this answers false for it.
bool MidiFixNecessario(const TOpzioniMidiFix& O)
{
    if (O.MuteMask != 0 && !O.LiveMute) return true;
    if (O.Transpose < 0) return true;  // octave folding; upward needs nothing
    if (O.MidiStyle > 0) return true;
    return O.MidiCleanup || O.DrumStereo || O.Groove || O.InstrumentCorrections || O.Humanization ||
           O.PianoDynamics || O.ChannelBalance || O.ReduceDoublings || O.WindBreath || O.MidiRitocco ||
           O.ChoirToStrings;
}

// Hashes the bare file name, extension included and case sensitive, and mixes in Salt, so that two
// steps can draw different sequences for the same song.
void SemeCasuale(const std::string& Name, int32_t Salt)
{
    const size_t Separatore = Name.find_last_of("\\/:");
    // Without a separator the whole name counts. A name that ends in one leaves nothing to hash,
    // and H stays 17.
    const size_t Inizio = Separatore == std::string::npos ? 0 : Separatore + 1;
    // The name "a" gives 17 * 31 + 97 = 624, and with Salt 99 the seed is 783981 + 624 = 784605.
    // The byte cast in the loop makes accented characters hash alike whether char is signed or
    // not, and the mask keeps H within 31 bits.
    uint32_t H = 17;
    for (size_t I = Inizio; I < Name.size(); ++I)
        H = (H * 31u + static_cast<uint8_t>(Name[I])) & 0x7FFFFFFFu;
    // Salt * 7919 + h wraps like a signed 32-bit sum; unsigned keeps it defined.
    const uint32_t Seme = static_cast<uint32_t>(Salt) * 7919u + H;
    ImpostaSemeRandom(static_cast<int32_t>(Seme));
}

// The row keeps a pointer to the member, not its value, so the switch is read from the options of
// each run although the table is built once.
TCondizionePasso Opzione(bool TOpzioniMidiFix::*Campo)
{
    return [Campo](const TOpzioniMidiFix& O) { return O.*Campo; };
}

TEsecuzionePasso PassoFile(bool (*Pass)(const std::string& InPath, std::string& OutPath))
{
    // Corrente is read when the step runs, so the pass gets whatever the earlier rows left. Input
    // and output are separate strings, so a pass may clear its output name first without losing
    // its input.
    return [Pass](TContestoMidiFix& C, std::string& Uscita) { return Pass(C.Corrente, Uscita); };
}

namespace {
// Fills the fields common to the three kinds of row. Prefisso and SoloSeEsiste keep their
// defaults, and only RigaUscitaPipeline sets them.
TPassoMidiFix Riga(int Numero, char Sotto, TTipoPasso Tipo, TCondizionePasso Condizione, TEsecuzionePasso Esegui)
{
    TPassoMidiFix P;
    P.Numero = Numero;
    P.Sotto = Sotto;
    P.Tipo = Tipo;
    P.Condizione = std::move(Condizione);
    P.Esegui = std::move(Esegui);
    return P;
}
} // namespace

TPassoMidiFix RigaAzione(int Numero, char Sotto, TCondizionePasso Condizione, TEsecuzionePasso Esegui)
{
    return Riga(Numero, Sotto, TTipoPasso::Azione, std::move(Condizione), std::move(Esegui));
}

TPassoMidiFix RigaUscitaPropria(int Numero, char Sotto, TCondizionePasso Condizione, TEsecuzionePasso Esegui)
{
    return Riga(Numero, Sotto, TTipoPasso::UscitaPropria, std::move(Condizione), std::move(Esegui));
}

TPassoMidiFix RigaUscitaPipeline(int Numero, char Sotto, TCondizionePasso Condizione, std::string Prefisso,
                                 TEsecuzionePasso Esegui, bool SoloSeEsiste)
{
    TPassoMidiFix P = Riga(Numero, Sotto, TTipoPasso::UscitaPipeline, std::move(Condizione), std::move(Esegui));
    P.Prefisso = std::move(Prefisso);
    P.SoloSeEsiste = SoloSeEsiste;
    return P;
}

// The table is built on the first call and shared by later runs, so rows must not capture anything
// that belongs to one run; such data travels in the context. Conditions and actions ask
// FamigliaAbilitata anew each time. The position in the vector decides the order, while Numero
// only labels log lines and may skip values, as from 11 to 13.
const std::vector<TPassoMidiFix>& PassiMidiFix()
{
    // Fret noise belongs to humanised guitars.
    const TCondizionePasso RumoreTasti = [](const TOpzioniMidiFix& O) {
        return O.Humanization && FamigliaAbilitata('C');
    };

    // One row per step (or part of a step), in the order they run.
    // The two reports are cleared when the run starts, not between steps, so a
    // run that ends early never shows the previous song's texts.
    const TCondizionePasso Sempre = [](const TOpzioniMidiFix&) { return true; };
    // A style of the list, and the song's instruments not kept.
    const TCondizionePasso Riarrangiamento = [](const TOpzioniMidiFix& O) {
        TStileRiarrangiamento Stile;
        // Style 0 means none, so list entries start at option value 1 and the index is one less.
        // The check for a positive value comes first and keeps the index from going negative.
        // Stile is discarded here, and step 13 looks it up again.
        return O.MidiRearrange && !O.MidiKeepInstr && O.MidiStyle > 0 && StileDaCombo(O.MidiStyle - 1, Stile);
    };
    const TCondizionePasso Livelli = [](const TOpzioniMidiFix& O) {
        // Must stay at least as wide as the condition of step 17c, because 17a runs under this one
        // and sets the guide channel that 17c reads.
        return O.InstrumentCorrections || O.ChannelBalance;
    };
    static const std::vector<TPassoMidiFix> Passi = {
        RigaUscitaPropria(1, 0, [](const TOpzioniMidiFix& O) { return O.Transpose < 0; },
                          [](TContestoMidiFix& C, std::string& Uscita) {
                              // Comes first because it works back from keys already shifted by
                              // Transpose. A lone guitar note at 38 with Transpose -5 was 43
                              // before, within the floor of 40, so it is raised an octave to 50. A
                              // pass that moved keys earlier would upset that sum.
                              return RipiegaOttave(C.Corrente, C.Opzioni.Transpose, Uscita);
                          }),
        RigaUscitaPropria(2, 0, [](const TOpzioniMidiFix& O) { return O.MuteMask != 0 && !O.LiveMute; },
                          [](TContestoMidiFix& C, std::string& Uscita) {
                              // Steps 13, 14, 15b and 17c receive the same mask, even under
                              // LiveMute, when this row is skipped.
                              return SilenziaCanali(C.Corrente, C.Opzioni.MuteMask, Uscita);
                          }),
        RigaUscitaPropria(3, 0, Opzione(&TOpzioniMidiFix::ChoirToStrings), PassoFile(&CoroInArchi)),
        RigaUscitaPropria(4, 0, Opzione(&TOpzioniMidiFix::MidiCleanup), PassoFile(&CorreggiMidi)),
        RigaUscitaPropria(5, 0, [](const TOpzioniMidiFix& O) { return O.MidiStyle > 0; },
                          [](TContestoMidiFix& C, std::string& Uscita) {
                              // Runs for any chosen style. With MidiKeepInstr on, step 6 follows
                              // it; with it off, step 13 may re-arrange the result.
                              return StilizzaMidi(C.Corrente, IndiceStile(C.Opzioni.MidiStyle - 1), Uscita,
                                                  C.Opzioni.MidiKeepInstr);
                          }),
        RigaUscitaPropria(6, 0, [](const TOpzioniMidiFix& O) { return O.MidiStyle > 0 && O.MidiKeepInstr; },
                          [](TContestoMidiFix& C, std::string& Uscita) {
                              std::string Rapporto;  // the clean-up report is not shown here
                              return PuliziaMidi(C.Corrente, Uscita, Rapporto);
                          }),
        RigaUscitaPropria(7, 0, Opzione(&TOpzioniMidiFix::DrumStereo), PassoFile(&CorreggiBatteria)),
        // The groove seed is set even when the groove pass itself does not run.
        RigaAzione(8, 'a', Opzione(&TOpzioniMidiFix::Groove),
                   [](TContestoMidiFix& C, std::string&) {
                       // Seeds from SeedName because Corrente may by now be a temporary file,
                       // whose name says nothing about the song. The generator is process-wide, so
                       // a row put between this and 8b that draws numbers would change the groove.
                       SemeCasuale(C.SeedName, 99);
                       return true;
                   }),
        RigaUscitaPropria(8, 'b', [](const TOpzioniMidiFix& O) { return O.Groove && FamigliaAbilitata('G'); },
                          PassoFile(&ApplicaGroove)),
        RigaUscitaPropria(9, 0, Opzione(&TOpzioniMidiFix::InstrumentCorrections), PassoFile(&CorreggiFamiglie)),
        // Seeds the generator itself, from the song as the user chose it.
        RigaUscitaPropria(10, 0, [](const TOpzioniMidiFix& O) { return O.Humanization || O.PianoDynamics; },
                          [](TContestoMidiFix& C, std::string& Uscita) {
                              // The row runs when either switch is on, so both are passed on to
                              // tell the pass which part is wanted.
                              return UmanizzaMidi(C.Corrente, C.SeedName, C.Opzioni.Humanization,
                                                  C.Opzioni.PianoDynamics, Uscita);
                          }),
        RigaUscitaPropria(11, 0, Opzione(&TOpzioniMidiFix::ReduceDoublings),
                          [](TContestoMidiFix& C, std::string& Uscita) {
                              return RiduciRaddoppi(C.Corrente, false, true, Uscita);
                          }),
        // The re-arranger rewrites a copy of the current file; chords, bars
        // and melody it reads from the song the pipeline started from.
        RigaUscitaPipeline(13, 0, Riarrangiamento, "kiv_rearr_",
                           [](TContestoMidiFix& C, std::string& Uscita) {
                               TStileRiarrangiamento Stile;
                               if (!StileDaCombo(C.Opzioni.MidiStyle - 1, Stile)) return false;
                               // Riarrangia works on the file it is given, so the output must
                               // first hold the music as the earlier steps left it. Writing to a
                               // copy keeps Corrente intact if the re-arrangement fails.
                               ScriviFileNuovo(Uscita, LeggiFileIntero(C.Corrente));
                               int32_t Basso = -1, Piano = -1;
                               std::string Messaggio;
                               if (Riarrangia(C.InPath, Uscita, Stile, C.Opzioni.MuteMask, Basso, Piano, Messaggio))
                                   return true;
                               // Keeps the first line only: "A\r\nB" becomes "A". Without a line
                               // break find returns npos, and substr then takes the whole message.
                               C.ErroreRiarrangiamento = Messaggio.substr(0, Messaggio.find("\r\n"));
                               return false;
                           }),
        // Runs with any style or none; the report says what was added, or why
        // nothing was.
        RigaUscitaPipeline(14, 0, Opzione(&TOpzioniMidiFix::MidiRitocco), "kiv_ritocco_",
                           [](TContestoMidiFix& C, std::string& Uscita) {
                               std::string Rapporto;
                               const int32_t Stile = C.Opzioni.MidiStyle;
                               // These compare the option value itself, not the list index: 7 is
                               // the entry that steps 5 and 13 look up as 6.
                               const bool Ok = Ritocco(C.Corrente, Uscita, Stile == 7, Stile == 9,
                                                       C.Opzioni.MuteMask, Rapporto);
                               if (Ok) {
                                   C.RapportoRitocco = Rapporto;
                               } else {
                                   // The new sentence brings its own heading, so the one in the
                                   // report is cut first. In the untranslated text "Ritocco: x"
                                   // becomes "Ritocco: nessuna modifica da apportare a questo
                                   // brano (x)". The heading is looked up in translated form, to
                                   // match a report written in the same language.
                                   const std::string Testa = Traduci("Ritocco: ");
                                   const size_t Dove = Rapporto.find(Testa);
                                   if (Dove != std::string::npos) Rapporto.erase(Dove, Testa.size());
                                   C.RapportoRitocco =
                                       Traduci("Ritocco: nessuna modifica da apportare a questo brano (") +
                                       Rapporto + ")";
                               }
                               return Ok;
                           }),
        RigaUscitaPipeline(15, 'a', RumoreTasti, "kiv_senzacorde_",
                           [](TContestoMidiFix& C, std::string& Uscita) {
                               int32_t Tolte = 0;
                               // Removal goes before 15b, which would otherwise have its own
                               // additions exposed to this pass.
                               return TogliRumoreTasti(C.Corrente, Uscita, Tolte);
                           }, true),
        RigaUscitaPipeline(15, 'b', RumoreTasti, "kiv_corde_",
                           [](TContestoMidiFix& C, std::string& Uscita) {
                               int32_t Canale = -1, Conta = 0;
                               std::string Stato;
                               // Only a result of exactly 1 counts as success. Turning the number
                               // into a bool would also adopt the output for any other non-zero
                               // value.
                               return AggiungiRumoreTasti(C.Corrente, Uscita, Canale, Conta, Stato,
                                                          C.Opzioni.MuteMask) == 1;
                           }, true),
        // Seeds the generator itself, from the song as the user chose it.
        RigaUscitaPropria(16, 0, Opzione(&TOpzioniMidiFix::WindBreath),
                          [](TContestoMidiFix& C, std::string& Uscita) {
                              return RespiroFiati(C.Corrente, C.SeedName, Uscita);
                          }),
        // The guide channel is chosen from the song as the user gave it, before
        // the limiter runs, and is the one the context leveller works around.
        RigaAzione(17, 'a', Livelli,
                   [](TContestoMidiFix& C, std::string&) {
                       // Channel 0 is a valid choice, hence the test for >= 0. The result goes
                       // into the context because 17c runs as a separate row.
                       C.CanaleGuida = C.Opzioni.GuideChannel >= 0 ? C.Opzioni.GuideChannel
                                                                   : RilevaCanaleMelodia(C.InPath);
                       return true;
                   }),
        RigaUscitaPipeline(17, 'b', Livelli, "kiv_punte_",
                           [](TContestoMidiFix& C, std::string& Uscita) {
                               // ChannelBalance alone also brings the run here, and then both
                               // family flags are passed as false whatever the families say.
                               const bool Ic = C.Opzioni.InstrumentCorrections;
                               return LimitaPunte(C.Corrente, Uscita, Ic && FamigliaAbilitata('A'),
                                                  Ic && FamigliaAbilitata('F'));
                           }, true),
        RigaUscitaPipeline(17, 'c', Opzione(&TOpzioniMidiFix::ChannelBalance), "kiv_ctx_",
                           [](TContestoMidiFix& C, std::string& Uscita) {
                               // CanaleGuida comes from 17a of this same run; if that row threw,
                               // it is still -1.
                               return LivellaContesto(C.Corrente, Uscita, C.CanaleGuida, C.Opzioni.MuteMask);
                           }, true),
        RigaUscitaPipeline(18, 0, Opzione(&TOpzioniMidiFix::ChannelBalance), "kiv_glob_",
                           [](TContestoMidiFix& C, std::string& Uscita) {
                               // Placed after 17b and 17c, so the overall gain is worked out on
                               // the levels they leave.
                               return GuadagnoGlobale(C.Corrente, Uscita);
                           }, true),
        RigaUscitaPropria(19, 0,
                          [](const TOpzioniMidiFix& O) { return O.InstrumentCorrections && FamigliaAbilitata('C'); },
                          [](TContestoMidiFix& C, std::string& Uscita) {
                              // Hangs on InstrumentCorrections, so it runs even when
                              // ChannelBalance is off. Coming after step 18, its changes are not
                              // rescaled by the global gain.
                              return LivellaChitarreDistorte(C.Corrente, C.Opzioni.GuitarLevel, Uscita);
                          }),
        RigaUscitaPropria(20, 0, Sempre, PassoFile(&SmussaControlli)),
        RigaUscitaPropria(21, 0, Opzione(&TOpzioniMidiFix::InstrumentCorrections), PassoFile(&AtmosferaInPad)),
    };
    return Passi;
}

// The runs share the two report strings, so they must not overlap: a second run would clear the
// texts of the first.
bool EseguiPassiMidiFix(const std::vector<TPassoMidiFix>& Passi, const std::string& InPath,
                        const std::string& SeedName, const TOpzioniMidiFix& Options, std::string& OutPath)
{
    // Copies: the caller may hand the same string for more than one argument.
    const std::string Ingresso = InPath;
    const std::string Seme = SeedName;
    const TOpzioniMidiFix Opzioni = Options;
    ErroreRiarrangiamento.clear();
    RapportoRitocco.clear();
    // Must follow the copies above: if the caller passed one string as both input and output,
    // clearing it first would lose the input path.
    OutPath.clear();
    // A directory is refused like a missing file. Both reports are already empty at this point.
    if (!EsisteFile(Ingresso)) return false;

    // The context refers to the local copies and to the file-scope reports, so steps write those
    // directly. Corrente is a string of its own that starts as the input. The values are
    // positional and must follow the order of the struct's fields.
    TContestoMidiFix C{Ingresso, Seme, Opzioni, Ingresso, -1, ErroreRiarrangiamento, RapportoRitocco};
    for (const TPassoMidiFix& P : Passi) EseguiRiga(P, C);
    // Nothing of ours reads the prepared song through the pass frame again.
    DimenticaFileScritto();

    // Comparing text is enough, since only AccettaPasso assigns Corrente and it is never called
    // with the current file.
    if (C.Corrente == Ingresso) return false;
    OutPath = C.Corrente;
    return true;
}

// Does not consult MidiFixNecessario: with every option off, step 20 still runs and may yield a
// new file.
bool EseguiMidiFix(const std::string& InPath, const std::string& SeedName, const TOpzioniMidiFix& Options,
                   std::string& OutPath)
{
    return EseguiPassiMidiFix(PassiMidiFix(), InPath, SeedName, Options, OutPath);
}

// Both getters return references to strings that the next run clears, so a caller that needs the
// text for longer must copy it.
const std::string& UltimoErroreRiarrangiamento() { return ErroreRiarrangiamento; }
const std::string& UltimoRapportoRitocco() { return RapportoRitocco; }

} // namespace kiv
