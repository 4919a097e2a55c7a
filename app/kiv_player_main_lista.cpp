// The song list of the main window: which files join it, the sort order,
// the rows, the selection, adding, dropping and removing songs, playlist
// files opened and saved, and the list's context menu.
#include "app/kiv_player_main.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QCursor>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_main_internal.h"
#include "app/kiv_player_playlist.h"
#include "app/kiv_player_popup.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

using namespace interno;

// ---- Song list editing and selection ----------------------------------------


std::string FindCompanionFile(const std::string& Path, const std::vector<std::string>& Exts) {
    // Stems are compared in ASCII lower case, but the result keeps the spelling found on disk: for
    // /m/Song.mp3 with {".cdg"}, a file SONG.CDG comes back as /m/SONG.CDG. The entries of Exts
    // must therefore be lower case and begin with the dot.
    const std::filesystem::path P(Path);
    const std::string Nome = MinuscoloAscii(P.stem().string());
    std::error_code Ec;
    // A bare file name has an empty parent path, which cannot be opened as a folder, so the
    // current directory is searched instead. With the error_code form a missing or unreadable
    // folder gives an empty result, not an exception.
    std::filesystem::directory_iterator It(P.parent_path().empty() ? "." : P.parent_path(), Ec);
    if (Ec) return {};
    for (const auto& Voce : It) {
        std::error_code E2;
        if (!Voce.is_regular_file(E2)) continue;
        const std::filesystem::path& F = Voce.path();
        if (MinuscoloAscii(F.stem().string()) != Nome) continue;
        const std::string Est = MinuscoloAscii(F.extension().string());
        // Exts is a set, not a ranking: the first entry the directory yields with a listed
        // extension wins, and directory order is unspecified.
        if (std::find(Exts.begin(), Exts.end(), Est) != Exts.end()) return F.string();
    }
    return {};
}

bool IsPlayableFile(const std::string& Path) {
    // Only the name is judged, so a path can pass here without existing; AddSongPath checks the
    // file itself. "SONG.MID" becomes ".mid" and passes, a name without an extension gives an
    // empty string and fails.
    const std::string E = MinuscoloAscii(std::filesystem::path(Path).extension().string());
    for (const char* X : {".mid", ".midi", ".kar", ".mp3", ".cdg", ".mp4", ".mov", ".avi"})
        if (E == X) return true;
    return false;
}

// Orders by file name alone, ignoring the folder and ASCII letter case: /b/alfa.mid comes before
// /a/Beta.mid. Equal names keep the order they had. Bytes outside ASCII compare by value, so a
// name starting with an accented letter in UTF-8 lands after the plain ones.
void SortSongPaths(std::vector<std::string>& Paths) {
    // Keys made once and a stable sort: a folder playlist holds thousands of
    // songs, and sorting them must not stall the window.
    std::vector<std::pair<std::string, size_t>> Chiavi;
    Chiavi.reserve(Paths.size());
    // The index beside each key leads back to its path, so the sort moves only keys and numbers.
    for (size_t I = 0; I < Paths.size(); ++I) Chiavi.emplace_back(MaiuscoloAscii(NomeFile(Paths[I])), I);
    std::stable_sort(Chiavi.begin(), Chiavi.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    std::vector<std::string> Ordinati;
    Ordinati.reserve(Paths.size());
    // Each index occurs once in Chiavi, so no path is moved from twice. Paths holds moved-from
    // strings until it is replaced below.
    for (const auto& C : Chiavi) Ordinati.push_back(std::move(Paths[C.second]));
    Paths = std::move(Ordinati);
}

// Turns a "name|patterns|name|patterns" text into Qt's form: "Audio MP3|*.mp3|Video|*.mp4;*.mov"
// becomes "Audio MP3 (*.mp3);;Video (*.mp4 *.mov)".
QString FiltroDialogo(const std::string& Filtro) {
    std::vector<std::string> Parti;
    size_t Da = 0;
    for (;;) {
        const size_t Barra = Filtro.find('|', Da);
        // The last part has no bar after it and runs to the end of the text; a text that ends in a
        // bar yields a final empty part.
        Parti.push_back(Filtro.substr(Da, Barra == std::string::npos ? std::string::npos : Barra - Da));
        if (Barra == std::string::npos) break;
        Da = Barra + 1;
    }
    QStringList Voci;
    // Parts are taken in pairs, and the bound drops an unpaired tail such as the empty part left
    // by a closing bar.
    for (size_t I = 0; I + 1 < Parti.size(); I += 2) {
        std::string Schema = Parti[I + 1];
        std::replace(Schema.begin(), Schema.end(), ';', ' ');
        // Qt takes the patterns from the parentheses of the text.
        if (Parti[I].find('(') != std::string::npos)
            Voci << Q(Parti[I]);
        else
            Voci << Q(Parti[I] + " (" + Schema + ")");
    }
    return Voci.join(";;");
}

// Admits one song or leaves the list as it was, without reporting which: callers compare the size
// before and after. The rows are not touched, so the caller must sort and call ShowPlaylistRows
// once its additions are done.
void TFMain::AddSongPath(const std::string& P) {
    std::string Path = TagliaControlli(P);
    if (Path.empty()) return;
    // A CR or LF inside the name could not be written as one playlist line.
    if (!NomeBranoAccettabile(Path)) return;
    std::error_code Ec;
    // The path is made absolute and normalised before the duplicate check, so "a.mid" and
    // "./x/../a.mid" count as one song. Symbolic links are not resolved. A failure here is caught
    // by the Ec test that comes first in the next condition.
    Path = std::filesystem::absolute(Path, Ec).lexically_normal().string();
    if (Ec || !std::filesystem::is_regular_file(Path, Ec)) return;  // folders, devices, FIFOs too
    if (!IsPlayableFile(Path)) return;
    if (EstensioneMinuscola(Path) == ".mp3") {
        // The song is the CD+G file; its audio is found again at play time.
        const std::string Cdg = FindCompanionFile(Path, {".cdg"});
        // The swap comes before the duplicate check, so adding both song.mp3 and song.cdg leaves a
        // single row.
        if (!Cdg.empty()) Path = Cdg;
    }
    // Paths compare exactly: the file system tells letter cases apart.
    if (std::find(PlaylistPaths.begin(), PlaylistPaths.end(), Path) != PlaylistPaths.end()) return;
    PlaylistPaths.push_back(Path);
}

// Sorting moves paths while the list box still shows the old rows. ShowPlaylistRows must follow
// before a row number is used as an index again.
void TFMain::SortPlaylist() { SortSongPaths(PlaylistPaths); }

void TFMain::ShowPlaylistRows(const std::string& SelectPath) {
    std::vector<std::string> Righe;
    Righe.reserve(PlaylistPaths.size());
    for (const std::string& Path : PlaylistPaths) {
        std::error_code Ec;
        std::string R = NomeFile(Path);
        // A missing file keeps its row, only marked. The row text is thus not a usable name, and
        // code that needs the song goes through PlaylistPaths.
        if (!std::filesystem::exists(Path, Ec)) R += Traduci(" (non trovato)");
        Righe.push_back(std::move(R));
    }
    lbPlaylist->SetItems(std::move(Righe));
    // Clearing the selection first lets the last test tell whether SelectPath was found: an empty
    // or unknown path falls back to row 0, and an empty list stays at -1.
    lbPlaylist->SetItemIndex(-1);
    if (!SelectPath.empty()) {
        const auto It = std::find(PlaylistPaths.begin(), PlaylistPaths.end(), SelectPath);
        if (It != PlaylistPaths.end()) lbPlaylist->SetItemIndex(static_cast<int>(It - PlaylistPaths.begin()));
    }
    if (lbPlaylist->ItemIndex() < 0 && !PlaylistPaths.empty()) lbPlaylist->SetItemIndex(0);
}

std::string TFMain::SelectedSongPath() const {
    const int I = lbPlaylist->ItemIndex();
    // An empty string means no selection. The upper bound also covers a row number the path list
    // no longer reaches.
    if (I < 0 || I >= static_cast<int>(PlaylistPaths.size())) return {};
    return PlaylistPaths[static_cast<size_t>(I)];
}

bool TFMain::BranoInRiproduzione() const {
    // A paused song counts as playing, so browsing the list during a pause does not throw it away.
    // Engine may be null.
    return MediaPlaying || (Engine && (Engine->IsPlaying() || Engine->IsPaused()));
}

// The song's profile, or the global settings without a style when its file
// exists but cannot be read; Motivo then says why.
TTrackProfile TFMain::ProfiloOPredefinito(const std::string& Path, std::string& Motivo) const
{
    try {
        // Motivo is written only on failure; callers pass it in empty and test it afterwards.
        return LoadTrackProfile(Path, GlobalSettings);
    } catch (const std::exception& E) {
        TTrackProfile Profilo = GlobalSettings;
        Profilo.Options.MidiStyle = 0;
        Motivo = Traduci("Impossibile leggere il profilo del brano, uso le impostazioni predefinite") + ": " + E.what();
        return Profilo;
    }
}

// Acts on the list's current row in one of four ways. No row clears the active song; another row
// while a song plays is only browsed; another row otherwise becomes the active song; the active
// song's own row just refreshes the captions and leaves playback alone.
void TFMain::SelectTrack() {
    const int I = lbPlaylist->ItemIndex();
    if (I < 0 || I >= static_cast<int>(PlaylistPaths.size())) {
        btnRemoveFromPlaylist->setEnabled(false);
        // The save comes while ActiveSongPath still names the outgoing song and before
        // ApplyProfileToUi replaces the values on screen.
        SaveActiveTrackProfile();
        ActiveSongPath.clear();
        GlobalSettings.Options.MidiStyle = 0;
        ApplyProfileToUi(GlobalSettings);
        SetSelectedTitle(Traduci("Nessun brano selezionato"));
        lblSelectedSubtitle->setText(Q(Traduci("Scegli o trascina un file per iniziare")));
        TestoEtichetta(lblFormatValue, "—");
        return;
    }
    btnRemoveFromPlaylist->setEnabled(true);
    const std::string Path = PlaylistPaths[static_cast<size_t>(I)];
    std::string Motivo;
    if (Path != ActiveSongPath) {
        // SelectingToPlay is raised by lbPlaylistDblClick: the same selection then replaces the
        // playing song instead of browsing past it.
        if (!ActiveSongPath.empty() && !SelectingToPlay && BranoInRiproduzione()) {
            // Browsing: the playing song, its profile and captions stay.
            SetStatus(Traduci("Invio o doppio click per riprodurre: ") + NomeFile(Path));
            std::string Ignorato;  // the status keeps its hint while browsing
            PrefetchTrack(Path, ProfiloOPredefinito(Path, Ignorato), false);
            PrefetchFollowing(I);
            return;
        }
        // A playing media song is reset here once media playback exists.
        LyricEvents.clear();
        // Lyrics, a pause waiting to be restored and the playback timer all belong to the outgoing
        // song, so they are reset before ActiveSongPath changes.
        LyricIndex = -1;
        SendLyricText("");
        PendingPause = false;
        if (Engine) Engine->Stop();
        PlaybackTimer->stop();
        btnPause->setEnabled(false);
        btnStop->setEnabled(false);
        SaveActiveTrackProfile();
        ActiveSongPath = Path;
        // A profile that exists but cannot be read must not cost the list:
        // the song plays with the defaults and the status says why.
        const TTrackProfile Profilo = ProfiloOPredefinito(Path, Motivo);
        ApplyProfileToUi(Profilo);
        PrefetchTrack(Path, Profilo, false);
        PrefetchFollowing(I);
    }
    SetSelectedTitle(NomeFile(Path));
    lblSelectedSubtitle->setText(Q(Traduci("Pronto per la preparazione")));
    std::string Formato = std::filesystem::path(Path).extension().string();
    // The dot goes, so ".kar" is shown as "KAR".
    if (!Formato.empty()) Formato.erase(0, 1);
    TestoEtichetta(lblFormatValue, MaiuscoloAscii(Formato));
    // Motivo is filled only when a new song's profile could not be read.
    if (!Motivo.empty()) SetStatus(Motivo);
}

void TFMain::lbPlaylistClick() { SelectTrack(); }

void TFMain::lbPlaylistDblClick() {
    const int I = lbPlaylist->ItemIndex();
    if (I < 0 || I >= static_cast<int>(PlaylistPaths.size())) return;
    // The flag must come down on the exception path too, or later single clicks would stop the
    // playing song instead of browsing.
    SelectingToPlay = true;
    try {
        SelectTrack();
    } catch (...) {
        SelectingToPlay = false;
        throw;
    }
    SelectingToPlay = false;
    btnPlayClick();
}

void TFMain::lbPlaylistKeyDown(int& Key, Qt::KeyboardModifiers Shift) {
    // The keypad's Enter arrives with KeypadModifier set, so that bit is masked off before the
    // test. Enter with Ctrl, Shift or Alt is left alone.
    if ((Key == Qt::Key_Return || Key == Qt::Key_Enter) &&
        (Shift & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Key is a reference: the caller finds 0 after a handled Enter and the untouched code
        // otherwise.
        Key = 0;
        lbPlaylistDblClick();
    }
}

void TFMain::btnChooseFilesClick() {
    // The pieces are joined into one bar-separated text, so each translated piece but the last
    // must keep its closing bar, or the pairs in FiltroDialogo would shift.
    const std::string Filtro = Traduci("File multimediali supportati|*.mid;*.midi;*.kar;*.mp3;*.cdg;*.mp4;*.mov;*.avi|") +
                               Traduci("MIDI e karaoke|*.mid;*.midi;*.kar|Audio MP3|*.mp3|CD+G (con MP3)|*.cdg|") +
                               Traduci("Video|*.mp4;*.mov;*.avi|Tutti i file|*.*");
    // The first time in the music folder, then where the last songs were
    // chosen (for this run only).
    std::error_code Ec;
    // A remembered folder that has since been deleted or unmounted falls back to the music folder.
    const std::string Cartella =
        !FCartellaBrani.empty() && std::filesystem::is_directory(FCartellaBrani, Ec) ? FCartellaBrani
                                                                                       : MusicFolder().string();
    const QStringList Scelti = QFileDialog::getOpenFileNames(this, Q(Traduci("Scegli uno o più brani")),
                                                             Q(Cartella), FiltroDialogo(Filtro));
    // A cancelled dialog returns here, before the remembered folder is changed.
    if (Scelti.isEmpty()) return;
    FCartellaBrani = std::filesystem::path(Scelti.first().toStdString()).parent_path().string();
    std::vector<std::string> Files;
    for (const QString& F : Scelti) Files.push_back(F.toStdString());
    AggiungiBrani(Files);
}

void TFMain::FormDropFiles(const std::vector<std::string>& FileNames) { AggiungiBrani(FileNames); }

void TFMain::dragEnterEvent(QDragEnterEvent* E) {
    // Qt delivers no drop to a window that did not accept the drag on entry. Web links are let in
    // at this point too; dropEvent filters them.
    if (E->mimeData()->hasUrls()) E->acceptProposedAction();
}

void TFMain::dropEvent(QDropEvent* E) {
    // A drop made only of remote URLs leaves this list empty, and AggiungiBrani then changes
    // nothing.
    std::vector<std::string> Files;
    for (const QUrl& U : E->mimeData()->urls())
        if (U.isLocalFile()) Files.push_back(U.toLocalFile().toStdString());
    E->acceptProposedAction();
    FormDropFiles(Files);
}

void TFMain::AggiungiBrani(const std::vector<std::string>& Files) {
    // Prima serves twice: an unchanged size means nothing was admitted, and it is the index of the
    // first new song. With 5 songs and two files dropped, one a duplicate, the size becomes 6 and
    // the new song is PlaylistPaths[5].
    const size_t Prima = PlaylistPaths.size();
    std::string Tieni = SelectedSongPath();
    for (const std::string& F : Files) AddSongPath(F);
    if (PlaylistPaths.size() == Prima) return;
    // Must be read before the sort, after which index Prima may hold another song.
    if (Tieni.empty()) Tieni = PlaylistPaths[Prima];
    SortPlaylist();
    ShowPlaylistRows(Tieni);
    SelectTrack();
    PrefetchFollowing(-1);
    const int N = static_cast<int>(PlaylistPaths.size());
    if (!OpenPlaylistPath.empty()) {
        // An open playlist is written again at each addition. If that fails the songs stay in the
        // list.
        if (SavePlaylist())
            SetStatus(FormatoPercento(Traduci("Playlist salvata · %d brani"), N));
        else
            SetStatus(Traduci("Modifiche mantenute in memoria · assegna un nome per salvarle"));
        return;
    }
    TestoEtichetta(lblPlaylistSubtitle, Traduci("Ascolto al volo · brani non salvati in playlist"));
    SetStatus(FormatoPercento(Traduci("%d brani · ascolto al volo, non salvati in playlist"), N));
}

// True means OpenPlaylistPath holds a name to write to; it does not mean anything was written. A
// playlist already open is reused without a question.
bool TFMain::AskPlaylistName() {
    if (!OpenPlaylistPath.empty()) return true;
    std::string Risposta;
    if (!ChiediTesto(Traduci("Salva playlist"), Traduci("Nome della playlist:"), Risposta)) return false;
    std::string Base, Avviso;
    if (!NomePlaylistDaRisposta(Risposta, Base, Avviso)) {
        MostraPopup("kiv-player", Avviso, TTipoDialogo::Avviso, {TPulsante::OK});
        return false;
    }
    const std::filesystem::path Path = PercorsoPlaylist(MusicFolder(), Base);
    std::error_code Ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing and is not replaced without asking.
    if (std::filesystem::exists(std::filesystem::symlink_status(Path, Ec)) &&
        MostraPopup("kiv-player", Traduci("La playlist esiste già. Vuoi sostituirla?"), TTipoDialogo::Conferma,
                    {TPulsante::Yes, TPulsante::No}) != TRisultatoModale::Yes)
        return false;
    OpenPlaylistPath = Path.string();
    return true;
}

bool TFMain::SavePlaylist() {
    if (!AskPlaylistName()) {
        if (OpenPlaylistPath.empty()) TestoEtichetta(lblPlaylistSubtitle, Traduci("Nuova playlist · modifiche non salvate"));
        return false;
    }
    std::string Stato;
    // On success the status is left to the callers, which word it differently for adding, removing
    // and saving; on failure Stato gives the reason.
    if (!ScriviPlaylist(OpenPlaylistPath, PlaylistPaths, Stato)) {
        SetStatus(Stato);
        return false;
    }
    TestoEtichetta(lblPlaylistSubtitle, NomeFile(OpenPlaylistPath));
    return true;
}

void TFMain::btnSavePlaylistClick() {
    if (SavePlaylist()) SetStatus(Traduci("Playlist salvata · ") + NomeFile(OpenPlaylistPath));
}

// Tells the caller whether it may replace the list. An open playlist needs no question because
// additions and removals are written to it as they happen.
bool TFMain::AskSaveVisibleSongs() {
    if (!OpenPlaylistPath.empty() || PlaylistPaths.empty()) return true;
    switch (MostraPopup("kiv-player", Traduci("Vuoi salvare in una playlist i brani visualizzati?"),
                        TTipoDialogo::Conferma, {TPulsante::Yes, TPulsante::No, TPulsante::Cancel})) {
    // A save that fails or is cancelled gives false, so the songs stay on screen instead of being
    // replaced.
    case TRisultatoModale::Yes: return SavePlaylist();
    case TRisultatoModale::No: return true;
    default: return false;
    }
}

void TFMain::btnRemoveFromPlaylistClick() {
    const int I = lbPlaylist->ItemIndex();
    if (I < 0 || I >= static_cast<int>(PlaylistPaths.size())) return;
    // Only the active song's removal stops playback; another row can be removed while it plays on.
    if (PlaylistPaths[static_cast<size_t>(I)] == ActiveSongPath) {
        PlaybackTimer->stop();
        if (Engine) Engine->Stop();
        // A playing MP3 or video is stopped here too once media playback exists.
        btnPause->setEnabled(false);
        btnStop->setEnabled(false);
        // With no active song, SelectTrack skips its browsing branch and makes the row it lands on
        // the active one.
        ActiveSongPath.clear();
    }
    PlaylistPaths.erase(PlaylistPaths.begin() + I);
    // Called after the erase, so that it works against the shortened list.
    ForgetRemovedPrefetch();
    ShowPlaylistRows("");
    SelectTrack();
    PrefetchFollowing(-1);
    const int N = static_cast<int>(PlaylistPaths.size());
    if (!OpenPlaylistPath.empty()) {
        // When the save fails, the status already set by SavePlaylist is left standing.
        if (SavePlaylist()) SetStatus(FormatoPercento(Traduci("Brano rimosso · %d brani nella playlist"), N));
        return;
    }
    SetStatus(FormatoPercento(Traduci("Brano rimosso · %d brani"), N));
}

void TFMain::btnOpenPlaylistClick() {
    // The first text carries its pattern in parentheses and passes through FiltroDialogo
    // unchanged; "Tutti i file" gets " (*.*)" added.
    const std::string Filtro = "Playlist KIV (*" + PlaylistSuffix() + ".pli)|*" + PlaylistSuffix() +
                               Traduci(".pli|Tutti i file|*.*");
    QFileDialog Dialogo(this, Q(Traduci("Apri playlist KIV")), Q(MusicFolder().string()), FiltroDialogo(Filtro));
    Dialogo.setFileMode(QFileDialog::ExistingFile);
    Dialogo.setDefaultSuffix("pli");
    if (Dialogo.exec() != QDialog::Accepted || Dialogo.selectedFiles().isEmpty()) return;
    const std::string Scelto = Dialogo.selectedFiles().first().toStdString();
    // Asked only after a file has been chosen, so cancelling the dialog raises no question. Cancel
    // here keeps the current list.
    if (!AskSaveVisibleSongs()) return;
    SaveActiveTrackProfile();
    LoadPlaylist(Scelto);
}

// The file is read into Letta first: when reading fails, the songs on screen and OpenPlaylistPath
// stay as they were.
bool TFMain::LoadPlaylist(const std::string& FileName) {
    TPlaylistLetta Letta;
    if (!LeggiPlaylist(FileName, Letta)) {
        SetStatus(Letta.Status);
        return false;
    }
    PlaylistPaths = std::move(Letta.Paths);
    OpenPlaylistPath = Letta.File;
    ForgetRemovedPrefetch();
    // The list is shown sorted whatever order the file had; the file itself is not rewritten here.
    SortPlaylist();
    ShowPlaylistRows("");
    // A song that is still playing goes on across the change of list: row 0 is only browsed,
    // unless it is that same song.
    SelectTrack();
    PrefetchFollowing(-1);
    TestoEtichetta(lblPlaylistSubtitle, NomeFile(OpenPlaylistPath));
    // Set after SelectTrack, which may have written a status of its own.
    SetStatus(Letta.Status);
    return true;
}

// ---- Context menu ------------------------------------------------------------

void TFMain::PlaylistMenuPopup() {
    // The menu acts on the row under the pointer, so that row is selected first. A negative result
    // leaves the selection as it is.
    const int Riga = lbPlaylist->ItemAtPos(lbPlaylist->mapFromGlobal(QCursor::pos()), true);
    if (Riga >= 0) lbPlaylist->SetItemIndex(Riga);
    if (miOpenSongFolder) miOpenSongFolder->setEnabled(!SelectedSongPath().empty());
}

void TFMain::OpenSongFolder() {
    const std::string Brano = SelectedSongPath();
    if (Brano.empty()) return;
    const std::filesystem::path Dir = std::filesystem::path(Brano).parent_path();
    std::error_code Ec;
    // Only the folder is tested, so a song marked as missing can still have its folder opened.
    if (Dir.empty() || !std::filesystem::is_directory(Dir, Ec)) {
        SetStatus(Traduci("Cartella non trovata"));
        return;
    }
    // The folder goes to the system's handler as a URL, never through a shell.
    if (!ApriUrl(QUrl::fromLocalFile(Q(Dir.string() + "/")))) SetStatus(Traduci("Non riesco ad aprire la cartella"));
}

} // namespace kiv
