// The modal dialog "Opzioni MIDI/KAR": it edits a TPlayerOptions (the MIDI
// processing steps on the left, the real-time sound and mix on the right),
// offers the MIDI output ports and the audio outputs, and carries through
// unchanged the options the main window sets with its own controls.
//
// The dialog never writes files; the only thing it applies itself is the
// choice of audio output, when it closes with "Applica" or "Salva come
// predefinite". User-interface thread only.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "app/kiv_player_popup.h"
#include "prepare/kiv_player_playeroptions.h"
#include "platform/kiv_player_widgets.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QSlider;

namespace kiv {

// The three pairs of sound options that exclude each other, by box name.
struct TConflictPair {
    const char* A;
    const char* B;
};
inline constexpr TConflictPair ConflictPairs[] = {
    {"cbBassBoost", "cbMidLowBoost"}, {"cbChorus", "cbStereoWiden"}, {"cbBassBoost", "cbBassMulti"}};
inline constexpr int ConflictPairCount = 3;

// The anchor of "opzioni.html" for the control the help menu was opened on
// (by its object name); empty for none.
std::string OptionsHelpAnchor(const QWidget* Control);

// Where a dialog of Width x Height goes in a monitor's work area: centred
// (halves rounded towards zero) and, when the area is smaller than the
// dialog, as large as the area, so it never lies partly off screen.
TRett PosizioneOpzioni(const TRett& Area, int Width, int Height);

class TFOptionsForm : public QDialog {
public:
    // Owner's monitor gives the work area the dialog is centred in (the
    // primary monitor when Owner is null).
    explicit TFOptionsForm(QWidget* Owner = nullptr);

    // Shows Opt; call it after creation and before showing.
    void LoadFromOptions(const TPlayerOptions& Opt);
    // Every field of Opt from the dialog.
    void ControlsToOptions(TPlayerOptions& Opt) const;
    // How the dialog ended: OK ("Applica"), Yes ("Salva come predefinite"),
    // Cancel (Annulla, Esc, the close box); None while open.
    TRisultatoModale ModalResult() const { return FRisultato; }

    // Set only by "Salva come predefinite".
    bool SaveAsDefaults = false;
    // "A>B": the check of box A switched box B off.
    std::vector<std::string> ConflictLog;
    // lblSoundInfo's caption after translation.
    std::string SoundInfoCaption;
    // For each entry of cbMidiOutDevice, the port name (entry 0: '' internal).
    std::vector<std::string> MidiOutNames;
    // For each entry of cbAudioOut, the output id (entry 0: '' automatic).
    std::vector<std::string> AudioOutIds;

    QLabel* lblDescription = nullptr;
    QGroupBox* gbMidi = nullptr;
    QGroupBox* gbSound = nullptr;
    QCheckBox* cbMidiCleanup = nullptr;
    QCheckBox* cbInstrumentCorrections = nullptr;
    QCheckBox* cbHumanization = nullptr;
    QCheckBox* cbGroove = nullptr;
    QCheckBox* cbChannelBalance = nullptr;
    QCheckBox* cbReduceDoublings = nullptr;
    QCheckBox* cbPianoDynamics = nullptr;
    QCheckBox* cbDrumStereo = nullptr;
    QCheckBox* cbWarnInstrumentRange = nullptr;
    QCheckBox* cbDoubleMelodic = nullptr;
    QCheckBox* cbWindBreath = nullptr;
    QCheckBox* cbChoirToStrings = nullptr;
    QLabel* lblGuitarLevel = nullptr;
    QSlider* tbGuitarLevel = nullptr;
    QLabel* lblMidiOutDevice = nullptr;
    QComboBox* cbMidiOutDevice = nullptr;
    QLabel* lblAudioOut = nullptr;
    QComboBox* cbAudioOut = nullptr;
    QLabel* lblMidiInfo = nullptr;
    QCheckBox* cbReverb = nullptr;
    QCheckBox* cbChorus = nullptr;
    QCheckBox* cbMastering = nullptr;
    QCheckBox* cbPresence = nullptr;
    QCheckBox* cbMixGlue = nullptr;
    QCheckBox* cbStereoWiden = nullptr;
    QCheckBox* cbBassBoost = nullptr;
    QCheckBox* cbTrebleBoost = nullptr;
    QCheckBox* cbMidLowBoost = nullptr;
    QCheckBox* cbBassMulti = nullptr;
    QCheckBox* cbTube = nullptr;
    QLabel* lblSoundInfo = nullptr;
    QPushButton* btnDefaults = nullptr;
    QPushButton* btnSaveDefaults = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnOk = nullptr;
    QMenu* HelpMenu = nullptr;

    void tbGuitarLevelChange();
    void btnDefaultsClick();
    void btnSaveDefaultsClick();
    void CheckConflictClick(QCheckBox* Sender);
    // A click on a check box's caption label toggles an enabled box.
    void CheckLabelClick(QObject* Sender);
    void OptionsHelpClick(QObject* Sender);

    void FillMidiOutDevices();
    void FillAudioOutDevices();
    void SelectMidiOutDevice(const std::string& Name);
    std::string SelectedMidiOutDevice() const;
    // The caption of the label bound to Control when there is one, else
    // Control's own.
    std::string ControlCaption(const QWidget* Control) const;

protected:
    bool eventFilter(QObject* O, QEvent* E) override;
    void showEvent(QShowEvent* E) override;

private:
    void FormCreate(QWidget* Owner);
    void FormClose(int Result);
    void CreaControlli();
    void OptionsToControls(const TPlayerOptions& Opt);
    void AttachCheckLabels(QWidget* Container);
    // Keeps the whole window, frame included, inside its monitor's work area.
    void AdattaAllArea();
    QCheckBox* Casella(const char* Nome) const;
    bool ConflictPartnerChecked(const QCheckBox* Box) const;

    QScrollArea* FScorri = nullptr;
    QWidget* FContenuto = nullptr;
    QWidget* FOwner = nullptr;
    bool FAggiornando = false;
    // The options the main window sets with its own controls, held as loaded.
    int32_t FMidiStyle = 0;
    bool FMidiRearrange = true;
    bool FMidiKeepInstr = false;
    bool FMidiRitocco = false;
    std::string FReverbIr;
    int32_t FDrumKit = -1;
    bool FDryDrums = true;
    TRisultatoModale FRisultato = TRisultatoModale::None;
};

// The options button's dialog in one call: a TFOptionsForm over Owner loaded
// with Current, shown modally. True when the user applied ("Applica" or
// "Salva come predefinite"): Edited then holds the dialog's options and
// SaveAsDefaults tells whether they are to become the new defaults. False
// (Edited and SaveAsDefaults untouched) on Cancel.
bool ModificaOpzioni(QWidget* Owner, const TPlayerOptions& Current, TPlayerOptions& Edited, bool& SaveAsDefaults);

} // namespace kiv
