// Changes made while a song plays: the transposition buttons, the two mute
// bars with their delayed application, the options handed back by the
// options dialog, and the new preparation of the playing song that they
// share, which goes on from the same tick.
#include "app/kiv_player_main.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

#include "app/kiv_player_main_internal.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_gst.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

using namespace interno;

// In semitones each way: 3 for media files, 12 for the rest. UpdateTransposeCaption clamps to this
// and disables the buttons at the ends.
int TransposeLimit(const std::string& Path) { return IsMediaFile(Path) ? 3 : 12; }

// Only the plus has to be added, as to_string writes the minus itself: 3 gives "+3", -2 gives
// "-2", 0 gives "0".
std::string SignedSemitones(int N) { return (N > 0 ? "+" : "") + std::to_string(N); }

std::string MuteCaption(const std::string& Prefix, int Channel) {
    // Channels count from 1; a slider at 0 mutes none.
    if (Channel < 1) return Prefix + Traduci(": nessuno");
    return Prefix + Traduci(": canale ") + std::to_string(Channel);
}

// Lists the options that take effect only when the song is prepared again. A new option of that
// kind must be added here, or changing it during playback would not be heard until the next start.
bool OptionsNeedRepreparation(const TPlayerOptions& A, const TPlayerOptions& B) {
    return A.MidiCleanup != B.MidiCleanup || A.InstrumentCorrections != B.InstrumentCorrections ||
           A.Humanization != B.Humanization || A.Groove != B.Groove || A.ChannelBalance != B.ChannelBalance ||
           A.ReduceDoublings != B.ReduceDoublings || A.ChoirToStrings != B.ChoirToStrings ||
           A.GuitarLevel != B.GuitarLevel || A.PianoDynamics != B.PianoDynamics || A.DrumStereo != B.DrumStereo ||
           A.DoubleMelodic != B.DoubleMelodic || A.WindBreath != B.WindBreath || A.MidiStyle != B.MidiStyle ||
           A.MidiRearrange != B.MidiRearrange || A.MidiKeepInstr != B.MidiKeepInstr ||
           A.MidiRitocco != B.MidiRitocco || A.MidiOutDevice != B.MidiOutDevice || A.DrumKit != B.DrumKit ||
           A.DryDrums != B.DryDrums;
}

// Copies the current options into the engine and must run before Engine->Play, with Engine not
// null. The mute channels come from the two sliders, not from Options, so a change just made there
// is included.
void TFMain::ImpostaMotore() {
    Engine->SetIrFile(ReverbIrPath());
    Engine->SetDrumKit(Options.DrumKit);
    Engine->DryDrums = Options.DryDrums;
    Engine->DoubleMelodic = Options.DoubleMelodic;
    Engine->MidiOutDevice = Options.MidiOutDevice;
    Engine->MidiFixOptions = OpzioniMidiFix(Options, tbMuteGuide->value(), tbMuteAccompaniment->value());
    Engine->SetDspParams(DspOptionsFromSettings(Options));
}

// Records the settings of a start that worked, so RipristinaAvvio can repeat it. Several values
// are read back from the engine rather than from Options, because Options may change later without
// a new start.
void TFMain::RicordaAvvio(const std::string& Path) {
    FAvvio.Path = Path;
    FAvvio.SoundFont = SoundFontPath;
    FAvvio.Transpose = Transpose;
    FAvvio.Reverb = Options.Reverb;
    FAvvio.Chorus = Options.Chorus;
    FAvvio.DryDrums = Engine->DryDrums;
    FAvvio.DoubleMelodic = Engine->DoubleMelodic;
    FAvvio.MidiOutDevice = Engine->MidiOutDevice;
    FAvvio.IrFile = Engine->IrFile;
    FAvvio.DrumKit = Engine->DrumKit.load();
    FAvvio.MidiFix = Engine->MidiFixOptions;
}

bool TFMain::RipristinaAvvio(const TAvvioMotore& A, int32_t Tick) {
    // An empty path means no start has been recorded, so there is nothing to go back to.
    if (A.Path.empty()) return false;
    // The sound-chain switches stay as they are now: they never needed a
    // new preparation.
    Engine->SetIrFile(A.IrFile);
    Engine->SetDrumKit(A.DrumKit);
    Engine->DryDrums = A.DryDrums;
    Engine->DoubleMelodic = A.DoubleMelodic;
    Engine->MidiOutDevice = A.MidiOutDevice;
    Engine->MidiFixOptions = A.MidiFix;
    bool Ok = false;
    {
        const TBandieraAttiva Guardia(FInPlay);
        // All five values come from the record: Transpose and Options already hold the change that
        // could not be prepared.
        Ok = Engine->Play(A.Path, A.SoundFont, A.Transpose, A.Reverb, A.Chorus);
    }
    if (!Ok) return false;
    // At tick 0 no seek is needed, since Play begins at the start.
    if (Tick > 0) Engine->Seek(Tick);
    return true;
}

// Gathers the messages of the latest preparation, for UnisciStato to join to a status. An empty
// vector means there is nothing to tell.
std::vector<std::string> TFMain::RapportiPreparazione() const {
    std::vector<std::string> R;
    if (!UltimoErroreRiarrangiamento().empty())
        R.push_back(Traduci("Riarrangiamento non applicato: ") + UltimoErroreRiarrangiamento());
    if (!UltimoRapportoRitocco().empty()) R.push_back(UltimoRapportoRitocco());
    return R;
}

// For MIDI, true means a playing or paused song was dealt with here, even if the new preparation
// failed; RipreparazioneFallita tells that case apart, and callers then leave the status alone.
// False means nothing was playing or a preparation was already running. For media it is the result
// of SetTranspose.
bool TFMain::ReapplyDuringPlayback() {
    RipreparazioneFallita = false;
    RapportiRipreparazione.clear();
    if (MediaPlaying) {
        // For media songs only the transposition changes live.
        const bool R = MediaPlayer->SetTranspose(Transpose);
        SetStatus(R ? Traduci("Tonalità aggiornata durante la riproduzione") : MediaPlayer->LastError);
        return R;
    }
    if (!Engine || FInPlay) return false;
    // State and position have to be read before Play, which releases the current song.
    const bool WasPaused = Engine->IsPaused();
    const bool Playing = Engine->IsPlaying();
    if (!WasPaused && !Playing) return false;

    int32_t Tick = Engine->GetCurrentTick();
    const int32_t Total = Engine->GetTotalTicks();
    // Keeps the later seek inside the song: with Total 9600, a tick of 9600 becomes 9599.
    if (Total > 0 && Tick >= Total) Tick = Total - 1;
    PlaybackTimer->stop();
    PendingPause = false;

    // Copied before ImpostaMotore overwrites the engine's settings, so the last working start can
    // be restored.
    const TAvvioMotore Prima = FAvvio;
    ImpostaMotore();
    if (Options.ChannelBalance && Options.MidiOutDevice.empty()) {
        SetStatus(Traduci("Preparazione audio..."));
        // Draws the message at once instead of waiting for the event loop, which the preparation
        // below would delay.
        lblPlayerStatus->repaint();
    }
    bool Ok = false;
    {
        // While FInPlay is up, the transposition buttons and a second call of this method return
        // at once. The guard lowers it even if Play throws.
        const TBandieraAttiva Guardia(FInPlay);
        Ok = Engine->Play(ActiveSongPath, SoundFontPath, Transpose, Options.Reverb, Options.Chorus);
    }
    std::string Fallimento;
    if (Ok) {
        RicordaAvvio(ActiveSongPath);
        RapportiRipreparazione = RapportiPreparazione();
    } else {
        // The engine's Play has already released the song: it is started
        // again as it was, so a change that cannot be prepared costs only
        // the moment of silence, and the status says why.
        RipreparazioneFallita = true;
        // Copied now because RipristinaAvvio calls Play again, which may replace LastError.
        Fallimento = Engine->LastError;
        if (!RipristinaAvvio(Prima, Tick)) {
            btnPause->setEnabled(false);
            btnStop->setEnabled(false);
            SetStatus(Fallimento);
            return true;
        }
        Fallimento = UnisciStato(Fallimento, {Traduci("la riproduzione continua come prima")});
    }
    TestoEtichetta(lblTopStatus, Traduci("Motore audio: FluidSynth"));
    // After a failure RipristinaAvvio has already done the seek, so only a new start needs it
    // here. If the seek fails, Tick becomes 0 so that the lyrics follow a song playing from its
    // beginning.
    if (Ok && Tick > 0 && !Engine->Seek(Tick)) {
        SetStatus(Engine->LastError);
        Tick = 0;
    }
    LyricIndex = -1;
    UpdateLyrics(Tick);
    UpdatePlaybackCaptions();
    btnPause->setEnabled(true);
    btnPause->setText(Q(Traduci("Pausa")));
    btnStop->setEnabled(true);
    PlaybackTimer->start();

    // At tick 0 there is no position to reach, so the engine is paused at once and the timer
    // stopped again. At a later tick the pause is only noted together with its tick, and the timer
    // is left running.
    if (WasPaused && Tick == 0) {
        if (Engine->Pause()) {
            PlaybackTimer->stop();
            btnPause->setText(Q(Traduci("Continua")));
            SetStatus(Traduci("Tonalità aggiornata · riproduzione in pausa"));
        }
    } else if (WasPaused) {
        PendingPause = true;
        PendingPauseTick = Tick;
        btnPause->setText(Q(Traduci("Continua")));
        SetStatus(Traduci("Tonalità aggiornata · ripristino della pausa"));
    } else {
        SetStatus(UnisciStato(Traduci("Tonalità aggiornata durante la riproduzione"), RapportiRipreparazione));
    }
    // Comes last so that the failure replaces the success texts set just above.
    if (RipreparazioneFallita) SetStatus(Fallimento);
    return true;
}

void TFMain::UpdateTransposeCaption(int32_t Value) {
    const int L = TransposeLimit(ActiveSongPath);
    // For a media song a Value of 4 becomes 3, and the up button is then disabled.
    Transpose = std::clamp(Value, -L, L);
    btnTransposeDown->setEnabled(Transpose > -L);
    btnTransposeUp->setEnabled(Transpose < L);
    btnTransposeReset->setEnabled(Transpose != 0);
    if (Transpose == 0)
        lblTransposeValue->setText(Q(Traduci("Originale")));
    else
        lblTransposeValue->setText(
            Q(SignedSemitones(Transpose) + Traduci(std::abs(Transpose) == 1 ? " semitono" : " semitoni")));
    // While a profile is being applied the value comes from storage; saving it back would mark the
    // profile as changed.
    if (ApplyingProfile) return;
    ProfileDirty = true;
    // With an active song the value belongs to its profile; without one it becomes the global
    // default.
    if (!ActiveSongPath.empty()) {
        SaveActiveTrackProfile();
    } else {
        GlobalSettings.Transpose = Transpose;
        SaveSettings(GlobalSettings);
    }
}

namespace {

// The status of a transposition that nothing plays yet.
std::string TonalitaSalvata(const QLabel* Valore) {
    return Traduci("Tonalità salvata: ") + Valore->text().toStdString() + Traduci(" · applicata al prossimo Play");
}

} // namespace

void TFMain::btnTransposeDownClick() {
    if (FInPlay) return;
    UpdateTransposeCaption(Transpose - 1);
    // False means nothing was playing to take the change, so the status announces it for the next
    // Play.
    if (!ReapplyDuringPlayback()) SetStatus(TonalitaSalvata(lblTransposeValue));
    ShowRangeWarning();
}

void TFMain::btnTransposeUpClick() {
    if (FInPlay) return;
    UpdateTransposeCaption(Transpose + 1);
    if (!ReapplyDuringPlayback()) SetStatus(TonalitaSalvata(lblTransposeValue));
    ShowRangeWarning();
}

void TFMain::btnTransposeResetClick() {
    if (FInPlay) return;
    UpdateTransposeCaption(0);
    if (!ReapplyDuringPlayback()) SetStatus(Traduci("Tonalità originale"));
}

void TFMain::tbMuteChange(QObject* Sender) {
    lblMuteGuide->setText(Q(MuteCaption(Traduci("Muta guida"), tbMuteGuide->value())));
    lblMuteAccompaniment->setText(Q(MuteCaption(Traduci("Muta accomp."), tbMuteAccompaniment->value())));
    // The captions are refreshed in each case, but only a change with a Sender, outside profile
    // loading and once the timer exists, is queued.
    if (ApplyingProfile || Sender == nullptr || MuteTimer == nullptr) return;
    MutePending = true;
    if (!MuteDragging) {
        // Restarting the delay merges a quick series of steps into one preparation of the song.
        MuteTimer->stop();
        MuteTimer->start();
    }
}

void TFMain::tbMuteMouseDown(Qt::MouseButton Button) {
    if (Button != Qt::LeftButton) return;
    MuteDragging = true;
    // While the slider is held no delay runs, so dragging across channels does not prepare the
    // song for each one passed.
    MuteTimer->stop();
}

void TFMain::tbMuteMouseUp(Qt::MouseButton Button) {
    if (Button != Qt::LeftButton) return;
    MuteDragging = false;
    MuteTimer->stop();
    // The release applies the change without waiting for the timer; a click that moved nothing
    // leaves MutePending false and does nothing.
    if (MutePending) ApplicaMuteOra();
}

void TFMain::MuteApplyTimerTick() {
    // Stopping it here makes each start of the timer count for a single tick.
    MuteTimer->stop();
    if (FInPlay) {
        // A preparation is running (its progress lets timers through): the
        // change is applied once it has returned.
        if (MutePending) MuteTimer->start();
        return;
    }
    if (MutePending && !MuteDragging) ApplicaMuteOra();
}

void TFMain::ApplicaMuteOra() {
    // Lowered before the work starts: a slider change that arrives during the preparation raises
    // it again and gets its own pass.
    MutePending = false;
    ProfileDirty = true;
    if (!ActiveSongPath.empty()) {
        SaveActiveTrackProfile();
    } else {
        GlobalSettings.MuteGuideChannel = tbMuteGuide->value();
        GlobalSettings.MuteAccompanimentChannel = tbMuteAccompaniment->value();
        SaveSettings(GlobalSettings);
    }
    if (MediaPlaying || IsMediaFile(ActiveSongPath)) {
        SetStatus(Traduci("Il mute riguarda solo i file MIDI/KAR"));
    } else if (ReapplyDuringPlayback()) {
        // ReapplyDuringPlayback has just written a status about the key, which is replaced with
        // one about the mutes; after a failure its reason is kept.
        if (!RipreparazioneFallita)
            SetStatus(UnisciStato(Traduci("Mute aggiornato durante la riproduzione"), RapportiRipreparazione));
    } else {
        SetStatus(Traduci("Mute salvati per il brano"));
    }
}

void TFMain::OptionsChanged(const TPlayerOptions& NewOptions, bool SaveAsDefaults) {
    const TPlayerOptions Old = Options;
    Options = NewOptions;
    const bool Changed = OptionsNeedRepreparation(Old, Options);
    // The sound-chain settings reach the engine straight away, with no new preparation.
    if (Engine) Engine->SetDspParams(DspOptionsFromSettings(Options));
    ProfileDirty = true;
    bool Saved = true;
    if (SaveAsDefaults) {
        GlobalSettings.Options = Options;
        Saved = SaveSettings(GlobalSettings);
    }
    if (ActiveSongPath.empty()) {
        // Without an active song the options become the global ones either way; the test only
        // avoids saving them twice.
        if (!SaveAsDefaults) {
            GlobalSettings.Options = Options;
            Saved = SaveSettings(GlobalSettings);
        }
    } else {
        SaveActiveTrackProfile();
        // SaveActiveTrackProfile's outcome is read from ProfileDirty: still set means the profile
        // was not saved.
        Saved = Saved && !ProfileDirty;
    }
    if (!Saved)
        SetStatus(Traduci("Opzioni applicate, ma non è stato possibile salvarle"));
    else if (ActiveSongPath.empty() || SaveAsDefaults)
        SetStatus(Traduci("Opzioni salvate come predefinite"));
    else
        SetStatus(Traduci("Opzioni MIDI/KAR salvate per il brano"));
    // The order of the tests matters: the song is prepared again only if an option that needs it
    // has changed, and RipreparazioneFallita is read after that call has set it.
    if (Changed && !MediaPlaying && !ActiveSongPath.empty() && ReapplyDuringPlayback() && !RipreparazioneFallita)
        SetStatus(UnisciStato(Traduci("Opzioni aggiornate durante la riproduzione"), RapportiRipreparazione));
}

} // namespace kiv
