// The song's style and its refining boxes, the reverb's impulse response,
// the drum kit and dry drums, and the export of the prepared MIDI file.
#include "app/kiv_player_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_main_internal.h"
#include "app/kiv_player_popup.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_midiaudiobalance.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_midifile.h"
#include "platform/kiv_player_sistema.h"

namespace kiv {

using namespace interno;
namespace fs = std::filesystem;

namespace {

// Sets a flag for a scope and gives it back its earlier value on every exit.
class TBandieraRipristinata {
public:
    // Reads the old value before setting the flag, so guards can nest: an inner guard that finds
    // the flag already true puts true back, and the outer scope stays guarded until its own end.
    explicit TBandieraRipristinata(bool& Flag) : Flag_(Flag), Prima_(Flag) { Flag_ = true; }
    ~TBandieraRipristinata() { Flag_ = Prima_; }
    // A copy would restore the flag twice, the second time perhaps over a value set in between.
    TBandieraRipristinata(const TBandieraRipristinata&) = delete;
    TBandieraRipristinata& operator=(const TBandieraRipristinata&) = delete;

private:
    // Held by reference, so the flag must outlive the guard.
    bool& Flag_;
    bool Prima_;
};

// Compares the files behind the paths, not the spelling, so a link or a relative path to the same
// file matches. A path that cannot be examined, such as a target not yet created, counts as a
// different file.
bool StessoFile(const std::string& A, const std::string& B) {
    std::error_code Ec;
    return fs::equivalent(A, B, Ec) && !Ec;
}

} // namespace

// Parallel to the rows of cbDrumKit: row 3, "Power (rock)", is program 16. Row 0 holds -1, which
// leaves the song's own kit. A kit added to one must go in the same place in the other.
const std::array<int, 9> DrumKitPrograms = {-1, 0, 8, 16, 24, 25, 32, 40, 48};

// Returns bare file names, without the folder. A folder that is missing or cannot be read gives an
// empty list rather than an exception.
std::vector<std::string> ElencoRisposteIr(const std::string& Folder) {
    std::vector<std::string> Nomi;
    std::error_code Ec;
    fs::directory_iterator It(Folder, Ec), Fine;
    // The error code form of increment does not throw: a failure ends the loop and keeps the names
    // found so far.
    for (; !Ec && It != Fine; It.increment(Ec)) {
        std::error_code EcTipo;
        // Uses its own error code, so one entry whose type cannot be read does not stop the scan.
        // A folder called "x.wav" is left out here.
        if (It->is_directory(EcTipo)) continue;
        const std::string Nome = It->path().filename().string();
        if (EstensioneMinuscola(Nome) == ".wav") Nomi.push_back(Nome);
    }
    // Names equal but for their case keep a fixed order between them.
    std::sort(Nomi.begin(), Nomi.end(), [](const std::string& A, const std::string& B) {
        // Letter case counts only between names that are otherwise equal: "b.wav", "a.wav",
        // "A.wav" come out as "A.wav", "a.wav", "b.wav".
        const std::string a = MinuscoloAscii(A), b = MinuscoloAscii(B);
        return a != b ? a < b : A < B;
    });
    return Nomi;
}

// Gives the position in IrFiles, or -1 for an empty or unknown name. The combo has "Nessuno" in
// front, so its row is this result plus 1.
int IndiceRispostaIr(const std::vector<std::string>& IrFiles, const std::string& Name) {
    if (Name.empty()) return -1;
    // Linux names are case-sensitive: the file of exactly that name is the
    // one loaded, so it is the one shown.
    for (size_t I = 0; I < IrFiles.size(); ++I)
        if (IrFiles[I] == Name) return static_cast<int>(I);
    // Reached only without an exact match. The loop runs to the end, so the last candidate wins:
    // with "Hall.wav" at 0 and "hall.wav" at 1, a search for "HALL.WAV" gives 1.
    int Trovato = -1;
    const std::string Cercato = MinuscoloAscii(Name);
    for (size_t I = 0; I < IrFiles.size(); ++I)
        if (MinuscoloAscii(IrFiles[I]) == Cercato) Trovato = static_cast<int>(I);
    return Trovato;
}

// Returns true with Errore empty, or false with the reason in Errore. Only the two exception types
// caught below become a message; others go on to the caller.
bool CopiaMidiElaborato(const std::string& Source, const std::string& Target, std::string& Errore,
                        const TGuastoScrittura& Guasto) {
    Errore.clear();
    try {
        // Read whole before anything is written: the target may be the source.
        const std::vector<uint8_t> Bytes = LeggiFileIntero(Source);
        // Source and target are one file, so the content is already in place. The read above still
        // comes first, so an unreadable source is reported in this case too.
        if (StessoFile(Source, Target)) return true;
        ScriviFileAtomico(Target, std::string(Bytes.begin(), Bytes.end()), Guasto);
        return true;
    } catch (const EKivErrore& E) {
        Errore = E.what();
    } catch (const EKivPiattaforma& E) {
        Errore = E.what();
    }
    return false;
}

bool TFMain::BranoMedia() const { return MediaPlaying || IsMediaFile(ActiveSongPath); }

bool TFMain::MotoreInRiproduzione() const { return Engine && (Engine->IsPlaying() || Engine->IsPaused()); }

// The dirty mark goes up before the save. With no active song nothing is written, and the change
// stays in Options with the mark still set.
void TFMain::SalvaPerBrano() {
    ProfileDirty = true;
    if (!ActiveSongPath.empty()) SaveActiveTrackProfile();
}

// With an active song the choice goes into its profile; without one it becomes a default. Imposta
// changes just the field it is about, so the other values now in Options do not leak into the
// defaults.
void TFMain::SalvaPerBranoOPredefiniti(const std::function<void(TPlayerOptions&)>& Imposta) {
    ProfileDirty = true;
    if (!ActiveSongPath.empty()) {
        SaveActiveTrackProfile();
    } else {
        Imposta(GlobalSettings.Options);
        SaveSettings(GlobalSettings);
    }
}

// The status after a change that prepares a playing song again: Aggiornato
// with the new preparation's reports, Salvato when nothing plays; a failed
// preparation leaves the reason its caller wrote.
void TFMain::StatoDopoRipreparazione(const std::string& Aggiornato, const std::string& Salvato) {
    // This call does the work as well as the test. It must run before RipreparazioneFallita and
    // RapportiRipreparazione are read, since they describe its outcome.
    if (!ReapplyDuringPlayback())
        SetStatus(Salvato);
    else if (!RipreparazioneFallita)
        SetStatus(UnisciStato(Aggiornato, RapportiRipreparazione));
}

// Row 0 is "Originale", where no style is applied and there is nothing for the box to refine.
void TFMain::AggiornaKeepAbilitato() {
    const bool Stile = cbMainStyle->currentIndex() > 0;
    chkMainKeep->setEnabled(Stile);
    if (lblMainKeep) lblMainKeep->setEnabled(Stile);
}

void TFMain::cbMainStyleChange() {
    // Comes before the ApplyingProfile test, so the box is also enabled or disabled when a
    // profile, not the user, sets the style.
    AggiornaKeepAbilitato();
    if (ApplyingProfile) return;
    // A combo without a selection reports -1, which is stored as 0, the original style.
    Options.MidiStyle = std::max(0, cbMainStyle->currentIndex());
    // Once on, the treble boost of "R&B" stays when another style is chosen.
    if (cbMainStyle->currentText().replace("&&", "&").contains("R&B")) Options.TrebleBoost = true;
    SalvaPerBrano();
    if (BranoMedia()) {
        SetStatus(Traduci("Lo stile riguarda solo i file MIDI/KAR"));
        return;
    }
    StatoDopoRipreparazione(Traduci("Stile aggiornato durante la riproduzione"),
                            Traduci("Stile salvato per il brano"));
}

// The choice is saved in any case, but the song is prepared again only with a style selected,
// because in row 0 the box changes nothing.
void TFMain::chkMainRearrangeChange() {
    if (ApplyingProfile) return;
    Options.MidiRearrange = chkMainRearrange->isChecked();
    SalvaPerBrano();
    if (BranoMedia() || cbMainStyle->currentIndex() <= 0) return;
    StatoDopoRipreparazione(Traduci("Riarrangiamento aggiornato durante la riproduzione"),
                            Traduci("Riarrangiamento salvato per il brano"));
}

void TFMain::chkMainKeepChange() {
    if (ApplyingProfile) return;
    Options.MidiKeepInstr = chkMainKeep->isChecked();
    SalvaPerBrano();
    if (BranoMedia() || cbMainStyle->currentIndex() <= 0) return;
    StatoDopoRipreparazione(Traduci("Stile aggiornato durante la riproduzione"),
                            Traduci("Stile salvato per il brano"));
}

// Unlike the two boxes above, this one does not look at the style: the touches are prepared again
// with "Originale" too.
void TFMain::chkMainRitoccoChange() {
    if (ApplyingProfile) return;
    Options.MidiRitocco = chkMainRitocco->isChecked();
    SalvaPerBrano();
    if (BranoMedia()) return;
    StatoDopoRipreparazione(Traduci("Ritocco aggiornato durante la riproduzione"),
                            Traduci("Ritocco salvato per il brano"));
}

void TFMain::chkDrumDryChange() {
    if (ApplyingProfile) return;
    Options.DryDrums = chkDrumDry->isChecked();
    const bool Dry = Options.DryDrums;
    SalvaPerBranoOPredefiniti([Dry](TPlayerOptions& O) { O.DryDrums = Dry; });
    if (BranoMedia()) {
        SetStatus(Traduci("La batteria riguarda solo i file MIDI/KAR"));
        return;
    }
    // The branches depend on this order: the call prepares the song again, and only then do
    // RipreparazioneFallita and DryDrumsActive tell how it went.
    if (!ReapplyDuringPlayback())
        SetStatus(Traduci("Batteria salvata per il brano"));
    else if (RipreparazioneFallita)
        return;  // the status says why the song goes on as it was
    else if (Options.DryDrums && Engine && !Engine->DryDrumsActive)
        SetStatus(Traduci("Batteria senza riverbero non attiva (serve il sintetizzatore interno)"));
    else
        SetStatus(Traduci("Batteria aggiornata durante la riproduzione"));
}

void TFMain::cbDrumKitChange() {
    if (ApplyingProfile) return;
    const int Riga = cbDrumKit->currentIndex();
    // Keeps -1, the index of an empty selection, and rows beyond the table from being used as an
    // array index.
    if (Riga < 0 || Riga >= static_cast<int>(DrumKitPrograms.size())) return;
    Options.DrumKit = DrumKitPrograms[static_cast<size_t>(Riga)];
    const int Kit = Options.DrumKit;
    SalvaPerBranoOPredefiniti([Kit](TPlayerOptions& O) { O.DrumKit = Kit; });
    if (BranoMedia()) {
        SetStatus(Traduci("La batteria riguarda solo i file MIDI/KAR"));
        return;
    }
    if (!Engine) return;
    // The kit changes in the running song at once, without a new preparation.
    Engine->SetDrumKit(Options.DrumKit);
    if (MotoreInRiproduzione()) SetStatus(Traduci("Batteria: ") + cbDrumKit->currentText().toStdString());
}

void TFMain::cbReverbIrChange() {
    if (ApplyingProfile) return;
    const int Riga = cbReverbIr->currentIndex();
    // Row 0 is "Nessuno" and becomes an empty name; the others are shifted by one, so row 3 takes
    // IrFiles[2].
    Options.ReverbIr = Riga <= 0 || Riga > static_cast<int>(IrFiles.size()) ? std::string()
                                                                          : IrFiles[static_cast<size_t>(Riga - 1)];
    const std::string Ir = Options.ReverbIr;
    SalvaPerBranoOPredefiniti([Ir](TPlayerOptions& O) { O.ReverbIr = Ir; });
    if (BranoMedia()) {
        SetStatus(Traduci("Il riverbero riguarda solo i file MIDI/KAR"));
        return;
    }
    if (!Engine) return;
    // ReverbIrPath reads Options.ReverbIr, so the option has to be set before this call. An empty
    // path stands for no reverb.
    Engine->SetIrFile(ReverbIrPath());
    if (!MotoreInRiproduzione()) return;
    // A response was chosen but the engine did not activate it, so its own error text is shown.
    if (!Options.ReverbIr.empty() && !Engine->IrActive)
        SetStatus(Engine->LastError);
    else if (Options.ReverbIr.empty())
        SetStatus(Traduci("Riverbero: nessuno"));
    else
        SetStatus(Traduci("Riverbero: ") + cbReverbIr->currentText().toStdString());
}

// Returns an empty string both when no response is chosen and when the chosen file does not exist.
std::string TFMain::ReverbIrPath() const {
    if (Options.ReverbIr.empty()) return {};
    // The file the list shows for the choice, so that the response heard is
    // the one selected, whatever the letter case stored in the profile.
    const int I = IndiceRispostaIr(IrFiles, NomeFile(Options.ReverbIr));
    // A name not in the list is still tried as it is, which finds a file added to the folder after
    // the list was filled.
    const std::string Nome = I >= 0 ? IrFiles[static_cast<size_t>(I)] : NomeFile(Options.ReverbIr);
    std::string Cartella = CartellaIr;
    if (Cartella.empty() || Cartella.back() != '/') Cartella += '/';
    const std::string Path = Cartella + Nome;
    return FileEsistente(Path) ? Path : std::string();
}

void TFMain::FillReverbIrList() {
    IrFiles = ElencoRisposteIr(CartellaIr);
    {
        // Clearing and refilling moves the current row. Without the blocker cbReverbIrChange would
        // take that for a choice and save it.
        const QSignalBlocker Blocco(cbReverbIr);
        cbReverbIr->clear();
        cbReverbIr->addItem(Q(Traduci("Nessuno")));
        // Rows show the name without its extension, so a choice is traced back to its file by
        // position, not by text.
        for (const std::string& F : IrFiles) cbReverbIr->addItem(Q(fs::path(F).stem().string()));
    }
    ReverbIrToUi();
}

void TFMain::ReverbIrToUi() {
    const TBandieraRipristinata Guardia(ApplyingProfile);
    // An unknown or empty name gives -1, and the added 1 turns that into row 0, "Nessuno".
    cbReverbIr->setCurrentIndex(IndiceRispostaIr(IrFiles, NomeFile(Options.ReverbIr)) + 1);
}

void TFMain::DrumKitToUi() {
    const TBandieraRipristinata Guardia(ApplyingProfile);
    int Riga = 0;
    // Starts at 1 because row 0 is already the result for -1 and for a program not in the table.
    // Program 25 gives row 5.
    for (size_t I = 1; I < DrumKitPrograms.size(); ++I)
        if (DrumKitPrograms[I] == Options.DrumKit) Riga = static_cast<int>(I);
    cbDrumKit->setCurrentIndex(Riga);
    chkDrumDry->setChecked(Options.DryDrums);
}

void TFMain::btnExportMidiClick() {
    const std::string Sorgente = LastProcessedMidiPath();
    // The prepared file exists only once a MIDI song has been played.
    if (!FileEsistente(Sorgente)) {
        MostraMessaggio(Traduci("Nessun MIDI elaborato: avvia prima la riproduzione di un brano MIDI."));
        return;
    }
    QFileDialog Dialogo(this);
    Dialogo.setAcceptMode(QFileDialog::AcceptSave);
    Dialogo.setNameFilter(FiltroDialogo(Traduci("MIDI|*.mid")));
    Dialogo.setDefaultSuffix("mid");
    // The window asks itself, in the program's language.
    Dialogo.setOption(QFileDialog::DontConfirmOverwrite);
    if (!ActiveSongPath.empty()) Dialogo.setDirectory(Q(fs::path(ActiveSongPath).parent_path().string()));
    Dialogo.selectFile(Q(LastProcessedName()));
    if (Dialogo.exec() != QDialog::Accepted || Dialogo.selectedFiles().isEmpty()) return;
    const std::string Destinazione = Dialogo.selectedFiles().first().toStdString();
    std::error_code Ec;
    // Choosing the source itself asks nothing, as nothing would be replaced. symlink_status looks
    // at the link, not its destination, so even a link that leads nowhere prompts the question.
    if (!StessoFile(Sorgente, Destinazione) && fs::exists(fs::symlink_status(Destinazione, Ec)) &&
        MostraPopup("kiv-player", Traduci("Il file esiste già. Vuoi sostituirlo?"), TTipoDialogo::Conferma,
                    {TPulsante::Yes, TPulsante::No}) != TRisultatoModale::Yes)
        return;
    std::string Errore;
    if (!CopiaMidiElaborato(Sorgente, Destinazione, Errore, GuastoEsportazione)) {
        SetStatus(Traduci("Impossibile salvare il MIDI elaborato: ") + Errore);
        return;
    }
    SetStatus(Traduci("MIDI elaborato salvato: ") + Destinazione);
}

} // namespace kiv
