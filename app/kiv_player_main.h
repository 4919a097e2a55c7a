// The program's main window: header, song panels, the audio panel, the
// playlist and the transport (Play, Pause, Stop, position, progress).
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kiv_player_lyrictypes.h"
#include "app/kiv_player_settings.h"
#include "engine/kiv_player_dsp.h"
#include "platform/kiv_player_fileatomico.h"
#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QAction;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

namespace kiv {

class TCdgDecoder;
class TFluidSynthEngine;
class TGstPlayer;
class TKivListBox;
class TTextDisplayForm;

// Minutes and seconds "mm:ss" of Ms (negative counts as 0); minutes grow
// past 99 without limit.
std::string FormatMinSec(int64_t Ms);
// True for ".mp4", ".mov", ".avi", ".mp3", ".cdg" in any case.
bool IsMediaFile(const std::string& Path);
// True for ".mid", ".midi", ".kar" in any case.
bool IsMidiFile(const std::string& Path);
// The status line after a successful Play: Base followed by every non-empty
// extra text, joined with " · ".
std::string UnisciStato(const std::string& Base, const std::vector<std::string>& Extra);
// A regular file in Path's folder with Path's name (extension dropped) and one
// of Exts (lower case, with the dot); ASCII case ignored on both. Empty when
// none; the first one the folder listing returns wins.
std::string FindCompanionFile(const std::string& Path, const std::vector<std::string>& Exts);
// True for the extensions a song may have (".mid", ".kar", ".mp3", ...), any case.
bool IsPlayableFile(const std::string& Path);
// Sorts song paths by file name, ASCII letters upper-cased, byte by byte;
// equal names keep their order.
void SortSongPaths(std::vector<std::string>& Paths);
// One row of the main help page's anchor table: a control whose object name
// equals one of Nomi (with Contiene: holds one of them, case-sensitive)
// opens the page at Ancora.
struct TRegolaAncoraHelp {
    bool Contiene = false;
    std::vector<std::string> Nomi;
    std::string Ancora;
};
// The table in the order it is tried; the first matching row wins.
const std::vector<TRegolaAncoraHelp>& AncoreHelpPrincipale();
// The anchor of the main help page for the control the help menu was opened
// on (by its object name); empty for none.
std::string MainHelpAnchor(const QWidget* Control);
// The pixel height of the selected-song title font: the first of 15..11 at
// which 10 x the text's width <= 18 x (label width - 12); else 10. Width
// gives the text's width at a pixel height.
int AltezzaFontTitolo(const std::function<int(int)>& Width, int LabelWidth);
// The transposition range of a song: 3 semitones for media songs, else 12.
int TransposeLimit(const std::string& Path);
// N with a leading "+" when positive ("+2", "-3", "0").
std::string SignedSemitones(int N);
// Prefix + ": nessuno" for no channel, else Prefix + ": canale " + Channel.
std::string MuteCaption(const std::string& Prefix, int Channel);
// True when B differs from A in an option that the song's preparation reads
// (the sound-chain switches, Reverb and Chorus need no new preparation).
bool OptionsNeedRepreparation(const TPlayerOptions& A, const TPlayerOptions& B);
// A dialog filter written as "Text|pattern;pattern|..." in Qt's form.
QString FiltroDialogo(const std::string& Filtro);
// The General MIDI drum program of each row of the drum kit list; -1 is the
// song's own kit.
extern const std::array<int, 9> DrumKitPrograms;
// The impulse responses in Folder: its ".wav" files (extension in any case,
// folders skipped), sorted by name ignoring case; none for a missing folder.
std::vector<std::string> ElencoRisposteIr(const std::string& Folder);
// The index in IrFiles of the response Name chooses: the file of exactly
// that name, else the last one equal to it ignoring case; -1 for none.
int IndiceRispostaIr(const std::vector<std::string>& IrFiles, const std::string& Name);
// Replaces Target with a copy of Source, written whole through a temporary
// file beside it; Source is read first, so a Target that is Source is left
// as it is. False with the error text; Target is then as it was.
bool CopiaMidiElaborato(const std::string& Source, const std::string& Target, std::string& Errore,
                        const TGuastoScrittura& Guasto = {});

// What a folder scan found: the songs in the order met (absolute, an MP3
// with a CD+G companion given as its CD+G file, each once), the MP3 files
// left out for want of lyrics, and the subfolders that could not be read.
struct TScansioneCartella {
    std::vector<std::string> Songs;
    int32_t ExcludedMp3 = 0;
    int32_t UnreadableFolders = 0;
    bool Cancelled = false;
};
// Called on the scanning thread with each entry a folder scan looks at,
// once it is counted and before it is handled (tests hold a scan there).
using TSondaScansione = std::function<void(const std::filesystem::path& Entry)>;
// Scans Folder and its subfolders for songs. Names beginning with "." are
// never entered or added, linked folders are not followed, and a folder met
// again through a mount is scanned once. Cancel is polled between entries;
// Seen (when given) counts the entries looked at, for a progress text. Safe
// off the window's thread.
TScansioneCartella ScanFolderForSongs(const std::string& Folder, const std::atomic<bool>* Cancel = nullptr,
                                      std::atomic<int64_t>* Seen = nullptr, const TSondaScansione& Probe = {});
// How a folder sits on its drive, for the suggested playlist name.
enum class TTipoRadice { Cartella, Disco, Removibile };
using TChiediRadice = std::function<TTipoRadice(const std::string& Folder)>;
// The system's answer: a mount point on a removable device, another mount
// point, or a plain folder.
TTipoRadice TipoRadiceSistema(const std::string& Folder);
// Name + "_" + "usb", "hd" or "dir" for Folder.
std::string SuggestPlaylistName(const std::string& Folder, const TChiediRadice& Radice = TipoRadiceSistema);
// The row to select for a search of Text in Rows from StartIndex on
// (wrapping round, Unicode case ignored); -1 when none matches.
int CercaRiga(const std::vector<std::string>& Rows, const std::string& Text, int StartIndex);

class TFMain : public QWidget {
public:
    explicit TFMain(QWidget* Parent = nullptr);
    ~TFMain() override;

    // Header.
    QWidget* pnlHeader = nullptr;
    QLabel* lblBrand = nullptr;
    QLabel* lblBrandTagline = nullptr;
    QLabel* lblStatusDot = nullptr;
    QLabel* lblTopStatus = nullptr;
    QComboBox* cbLanguage = nullptr;
    QPushButton* btnOptions = nullptr;
    QPushButton* btnMirror = nullptr;
    QPushButton* btnMirrorMain = nullptr;
    // Import and selected-song panels.
    QWidget* pnlImport = nullptr;
    QLabel* lblImportTitle = nullptr;
    QLabel* lblImportHint = nullptr;
    QPushButton* btnChooseFiles = nullptr;
    QWidget* pnlSelected = nullptr;
    QLabel* lblSelectedTitle = nullptr;
    QLabel* lblSelectedSubtitle = nullptr;
    QLabel* lblFormatTitle = nullptr;
    QLabel* lblFormatValue = nullptr;
    QLabel* lblMainStyle = nullptr;
    QComboBox* cbMainStyle = nullptr;
    QCheckBox* chkMainRearrange = nullptr;
    QCheckBox* chkMainKeep = nullptr;
    QCheckBox* chkMainRitocco = nullptr;
    QLabel* lblMainKeep = nullptr;
    QLabel* lblMainRitocco = nullptr;
    QPushButton* btnExportMidi = nullptr;
    // Playlist.
    QWidget* pnlPlaylist = nullptr;
    QLabel* lblPlaylistTitle = nullptr;
    QLabel* lblPlaylistSubtitle = nullptr;
    QPushButton* btnAddToPlaylist = nullptr;
    QPushButton* btnNewPlaylist = nullptr;
    QPushButton* btnOpenPlaylist = nullptr;
    QPushButton* btnSavePlaylist = nullptr;
    QPushButton* btnRemoveFromPlaylist = nullptr;
    QLineEdit* edSearchPl = nullptr;
    TKivListBox* lbPlaylist = nullptr;
    // Audio panel.
    QWidget* pnlAudio = nullptr;
    QLabel* lblAudioSubtitle = nullptr;
    QLabel* lblSoundFontTitle = nullptr;
    QLabel* lblSoundFontName = nullptr;
    QPushButton* btnChooseSoundFont = nullptr;
    QLabel* lblMuteGuide = nullptr;
    QSlider* tbMuteGuide = nullptr;
    QLabel* lblMuteAccompaniment = nullptr;
    QSlider* tbMuteAccompaniment = nullptr;
    QLabel* lblLyricsTitle = nullptr;
    QRadioButton* rbLyricsWord = nullptr;
    QRadioButton* rbLyricsPhrase = nullptr;
    QRadioButton* rbLyricsRoll = nullptr;
    QLabel* lblLyricsWord = nullptr;
    QLabel* lblLyricsPhrase = nullptr;
    QLabel* lblLyricsRoll = nullptr;
    QCheckBox* chkLyricsCountdown = nullptr;
    QLabel* lblLyricsCountdown = nullptr;
    QLabel* lblTransposeTitle = nullptr;
    QPushButton* btnTransposeDown = nullptr;
    QLabel* lblTransposeValue = nullptr;
    QPushButton* btnTransposeUp = nullptr;
    QPushButton* btnTransposeReset = nullptr;
    QLabel* lblReverbIrTitle = nullptr;
    QComboBox* cbReverbIr = nullptr;
    QLabel* lblDrumKitTitle = nullptr;
    QComboBox* cbDrumKit = nullptr;
    QCheckBox* chkDrumDry = nullptr;
    QLabel* lblDrumDry = nullptr;
    // Transport.
    QWidget* pnlPlayer = nullptr;
    QLabel* lblPlayerStatus = nullptr;
    QProgressBar* pbProgress = nullptr;
    QLabel* lblPlaybackPosition = nullptr;
    QLabel* lblDuration = nullptr;
    QPushButton* btnPlay = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnStop = nullptr;

    QTimer* MonitorTimer = nullptr;
    QTimer* PlaybackTimer = nullptr;
    QTimer* BlinkTimer = nullptr;
    QTimer* MuteTimer = nullptr;

    std::vector<std::string> PlaylistPaths;
    std::string OpenPlaylistPath;
    std::unique_ptr<TFluidSynthEngine> Engine;
    int32_t MonitorCount = 0;
    TTrackProfile GlobalSettings;
    TPlayerOptions Options;
    std::string SoundFontPath;
    int32_t Transpose = 0;
    bool ApplyingProfile = false;
    bool PendingPause = false;
    int32_t PendingPauseTick = 0;
    std::string ActiveSongPath;
    bool MediaPlaying = false;
    // Media songs (MP3, video, CD+G) play through the media player; a CD+G
    // song's pictures come from the decoder. VideoFrame is the picture both
    // lyrics windows show (0 x 0 when no media plays).
    bool CdgPlaying = false;
    std::unique_ptr<TGstPlayer> MediaPlayer;
    std::unique_ptr<TCdgDecoder> CdgDecoder;
    QImage VideoFrame;
    // Milliseconds of the steady clock at the last seek by the mouse.
    int64_t LastSeekTime = 0;
    int32_t LyricIndex = -1;
    bool ProfileDirty = false;
    std::string ReportShownFor;
    // The SoundFont warning blink.
    bool SoundFontMissing = false;
    bool StatusSoundFontMissing = false;
    bool BlinkPhase = false;
    bool BlinkColoursSaved = false;
    QColor SavedSoundFontColor, SavedStatusColor;

    // Lyrics of the song in play: timed pieces, note-on ticks per channel,
    // the lyrics' own division and the phrase lines.
    TLyricEvents LyricEvents;
    TNoteTicks NoteTicks;
    int32_t LyricDivision = 0;
    TSrtLines SrtLines;
    int32_t LyricsMode = 1;  // 0 word by word, 1 phrase, 2 roll
    bool UpdatingLyricsMode = false;
    // The large lyrics window for a second monitor, and the mirror docked
    // in the playlist panel; both owned by this window.
    TTextDisplayForm* LyricsWindow = nullptr;
    TTextDisplayForm* MirrorWindow = nullptr;

    // Lyrics.
    void LoadMidiLyrics(const std::string& Path);
    // The MP3's timed lines, in milliseconds.
    void LoadMp3Lyrics(const std::string& Path);
    void UpdateLyrics(int32_t Tick);
    void ShowCorrectionsReport();
    void SendLyricText(const std::string& Text);
    void SendKaraokeText(const std::string& Text, int32_t Start, int32_t Length);
    void SendCountdownText(const std::string& Text);
    void SendFourLines(const std::string& Text);
    void SendFitText(const std::string& Text);
    void SetLyricsMode(int32_t Mode);
    void rbLyricsClick(QObject* Sender);
    void LyricsCountdownClick(QObject* Sender);
    // A separate clickable caption for a check box, which keeps only its box.
    QLabel* EtichettaPerCasella(QCheckBox* CheckBox, const std::string& Caption);
    void lblCheckClick(QObject* Sender);

    // Song profiles.
    TTrackProfile ProfileFromUi() const;
    void ApplyProfileToUi(const TTrackProfile& Profile);
    void SaveActiveTrackProfile();

    // Style, reverb, drum kit and export controls.
    std::vector<std::string> IrFiles;  // the responses behind rows 1.. of cbReverbIr
    std::string CartellaIr;            // the "ir" folder beside the program
    TGuastoScrittura GuastoEsportazione;  // tests: a step of the export's write fails
    void FillReverbIrList();
    void ReverbIrToUi();
    void DrumKitToUi();
    void AggiornaKeepAbilitato();
    // The chosen response's file in CartellaIr; '' for none or a missing file.
    std::string ReverbIrPath() const;
    void cbMainStyleChange();
    void chkMainRearrangeChange();
    void chkMainKeepChange();
    void chkMainRitoccoChange();
    void cbReverbIrChange();
    void cbDrumKitChange();
    void chkDrumDryChange();
    void btnExportMidiClick();

    // Transposition, mutes and the live re-preparation.
    bool MuteDragging = false;  // the left button holds a mute bar
    bool MutePending = false;   // a mute change waits to be applied
    // Prepares the active song again with the window's settings and goes on
    // from the same tick (paused again if it was); false when nothing plays.
    bool ReapplyDuringPlayback();
    // Set by ReapplyDuringPlayback when the new preparation failed and the
    // song went on as it was: its status line then says why and a caller
    // leaves it there.
    bool RipreparazioneFallita = false;
    // Aggiornato and Salvato come translated.
    void StatoDopoRipreparazione(const std::string& Aggiornato, const std::string& Salvato);
    // The re-arrangement and touch-up reports of the last new preparation,
    // for the caller's status line.
    std::vector<std::string> RapportiRipreparazione;
    void UpdateTransposeCaption(int32_t Value);
    void btnTransposeDownClick();
    void btnTransposeUpClick();
    void btnTransposeResetClick();
    void tbMuteChange(QObject* Sender);
    void tbMuteMouseDown(Qt::MouseButton Button);
    void tbMuteMouseUp(Qt::MouseButton Button);
    void MuteApplyTimerTick();
    void ApplicaMuteOra();
    // The options the options dialog closed with OK; SaveAsDefaults as the
    // dialog's box. Saves them, hands the sound chain its switches at once and
    // prepares a playing song again when its preparation reads a changed one.
    void OptionsChanged(const TPlayerOptions& NewOptions, bool SaveAsDefaults);
    // What the engine was last started with, to restore a song whose new
    // preparation fails.
    void RicordaAvvio(const std::string& Path);

    // Monitors, lyrics windows and the SoundFont.
    bool SingleMonitor() const;
    int SecondMonitorIndex() const;
    void DockMirror();
    void ToggleMirror(bool HideIfShown);
    void btnMirrorClick();
    void btnMirrorMainClick();
    void MonitorWatchTick();
    void PlaceLyricsWindows();
    void btnChooseSoundFontClick();
    void AggiornaLampeggioSf();
    void ApplicaLampeggio();
    void SfBlinkTick();

    // Opens the options dialog; the options it hands back become Options.
    void btnOptionsClick();
    void btnPlayClick();
    void btnPauseClick();
    void btnStopClick();
    void PlaybackTimerTick();
    // Media songs: start, the playback tick's media branch, and the return
    // of the transport to rest (closing the media player).
    void PlayMedia(const std::string& Path);
    void MediaTimerTick();
    void ResetTransport(bool ResetPosition);
    // Places the lyrics windows and switches them to the picture or the text.
    void ShowVideoInWindows(bool Video);
    // Seeks the playing song (media or MIDI) to F (0..1) of its length; a
    // selected song that is not playing is started first.
    void SeekToFraction(double F);
    void pbProgressMouseDown(Qt::MouseButton Button, int X);
    void pbProgressMouseMove(Qt::MouseButtons Buttons, int X);
    void UpdatePlaybackCaptions();
    void SetStatus(const std::string& Text);
    // The range warning for the active song at the current transposition
    // ('' when off or nothing to say); ShowRangeWarning writes it alone.
    std::string RangeWarning() const;
    void ShowRangeWarning();
    void PrepareProgress(int Percent);
    // Queues Path's balance measurement in the background with the settings
    // of Profile; Append False puts it first and forgets the queue.
    void PrefetchTrack(const std::string& Path, const TTrackProfile& Profile, bool Append);
    // Queues the rows after Index (at most 500) behind what is queued.
    void PrefetchFollowing(int Index);
    // Drops the queued measurements of songs no longer in the list.
    void ForgetRemovedPrefetch();
    void cbLanguageChange();
    void SyncLanguageCombo();
    // True while Play prepares a song (the playback timer is off and user
    // input is held back until it returns).
    bool InPlay() const { return FInPlay; }

    // Song list editing and selection.
    bool SelectingToPlay = false;
    void AddSongPath(const std::string& P);
    void SortPlaylist();
    void ShowPlaylistRows(const std::string& SelectPath);
    std::string SelectedSongPath() const;
    void SelectTrack();
    TTrackProfile ProfiloOPredefinito(const std::string& Path, std::string& Motivo) const;
    bool BranoInRiproduzione() const;
    void lbPlaylistClick();
    void lbPlaylistDblClick();
    void lbPlaylistKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void btnChooseFilesClick();
    void FormDropFiles(const std::vector<std::string>& FileNames);
    void btnRemoveFromPlaylistClick();
    // Makes sure the list has a playlist file, asking for a name when unsaved.
    bool AskPlaylistName();
    // Writes the list to its playlist file (asking a name first when unsaved);
    // false with its message in the status line.
    bool SavePlaylist();
    void btnSavePlaylistClick();
    // Asked before an unsaved list would be lost; false means cancel.
    bool AskSaveVisibleSongs();
    void btnOpenPlaylistClick();
    bool LoadPlaylist(const std::string& FileName);
    void FormCloseQuery(bool& CanClose);

    // Folder playlists, the playlist search and hints in the status line.
    int32_t ExcludedMp3Count = 0;
    std::string SavedStatusText;
    std::string StatusHintText;
    // Tests: the folder the "Percorso" dialog would return ('' = cancel),
    // and the probe its scan is given.
    std::function<std::string()> ScegliCartella;
    TSondaScansione SondaScansione;
    void btnNewPlaylistClick();
    void ResetSongList();
    void CercaInPlaylist(int32_t StartIndex);
    void edSearchPlChange();
    void edSearchPlKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void AttivaHintInStato();
    void HintInStatoEnter(QObject* Sender);
    void HintInStatoLeave(QObject* Sender);
    void ImpostaPulsantePlaylist(QPushButton* Button);

    // Popup menus: help and about on every control, and the playlist's own.
    QMenu* HelpMenu = nullptr;
    QMenu* PlaylistMenu = nullptr;
    QAction* miOpenSongFolder = nullptr;
    void PlaylistMenuPopup();
    void OpenSongFolder();
    void OpenMainHelp(QObject* Sender);
    void ShowAbout();
    // The selected song's title, its font shrunk so it takes at most about
    // 1.8 lines of the label.
    void SetSelectedTitle(const std::string& Text);

protected:
    void showEvent(QShowEvent* E) override;
    void dragEnterEvent(QDragEnterEvent* E) override;
    void dropEvent(QDropEvent* E) override;
    void closeEvent(QCloseEvent* E) override;
    bool eventFilter(QObject* O, QEvent* E) override;

private:
    void CreaControlli();
    // The active song is a media song (or one is playing).
    bool BranoMedia() const;
    // The engine plays or is paused.
    bool MotoreInRiproduzione() const;
    // A change saved to the active song's profile only.
    void SalvaPerBrano();
    // The same, or into the global settings (Imposta sets the field) when
    // no song is active.
    void SalvaPerBranoOPredefiniti(const std::function<void(TPlayerOptions&)>& Imposta);
    void FormCreate();
    // Fits the window to a screen shorter than its design height (once).
    void FormShow();
    void FormDestroy();
    // The common road of the file dialog and of dropped files.
    void AggiungiBrani(const std::vector<std::string>& Files);
    void MostraNomeSoundFont();
    // Line building after a load (milliseconds for MP3 lyrics; M-Live
    // syllables carry their own line breaks).
    void CostruisciRigheTesti(bool Millisecondi, bool DaMLive);
    template <typename F>
    void PerOgniFinestraTesti(F&& Fai);
    // Labels that act on a click (the captions of radio buttons and boxes).
    void RendiCliccabile(QLabel* Etichetta, std::function<void()> Azione);
    std::vector<std::pair<QObject*, std::function<void()>>> FClic;

    // What the position and duration captions show (milliseconds, or ticks
    // when the song has no tempo yet; a negative duration is "--:--"), kept
    // so that a language change writes them again.
    struct TDidascalia {
        int64_t Valore = 0;
        bool InTick = false;
    };
    TDidascalia FPosizione, FDurata{-1, false};
    void MostraDidascalie();
    // The folder of the songs last added through the dialog.
    std::string FCartellaBrani;

    bool FInPlay = false;
    bool FShown = false;

    // The engine's set-up of the song in play, as its last Play had it.
    struct TAvvioMotore {
        std::string Path, SoundFont;
        int32_t Transpose = 0;
        bool Reverb = false, Chorus = false;
        bool DryDrums = false, DoubleMelodic = false;
        std::string MidiOutDevice, IrFile;
        int32_t DrumKit = -1;
        TOpzioniMidiFix MidiFix;
        TDspOptions Dsp;
    };
    TAvvioMotore FAvvio;
    // The engine set-up from the window's settings (before every Play).
    void ImpostaMotore();
    // Plays A again from Tick; false when that fails too.
    bool RipristinaAvvio(const TAvvioMotore& A, int32_t Tick);
    // Reports of the last preparation (re-arrangement failure, touch-up).
    std::vector<std::string> RapportiPreparazione() const;
};

} // namespace kiv
