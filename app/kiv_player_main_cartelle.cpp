// Folder playlists ("Percorso"), the playlist search box and control hints
// shown in the status line.
#include "app/kiv_player_main.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/kiv_player_id3lyrics.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_main_internal.h"
#include "app/kiv_player_playlist.h"
#include "app/kiv_player_popup.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

using namespace interno;
namespace fs = std::filesystem;

// ---- Folder scan ---------------------------------------------------------------

TScansioneCartella ScanFolderForSongs(const std::string& Folder, const std::atomic<bool>* Cancel,
                                      std::atomic<int64_t>* Seen, const TSondaScansione& Probe) {
    TScansioneCartella R;
    // Asked before every entry, not only every folder: one folder of a
    // stick can hold thousands of MP3 files, each read for its lyrics.
    const auto Annullata = [&] {
        if (!Cancel || !Cancel->load(std::memory_order_relaxed)) return false;
        R.Cancelled = true;
        return true;
    };
    std::error_code Ec;
    const fs::path Radice = fs::absolute(Folder, Ec).lexically_normal();
    if (Ec) return R;
    std::unordered_set<std::string> Presi;
    // Folders by device and inode: a bind mount that leads back into the
    // tree is not scanned twice.
    std::set<std::pair<dev_t, ino_t>> Visitate;
    // Depth first with an explicit stack: deep trees cannot exhaust the stack.
    std::vector<fs::path> DaFare{Radice};
    while (!DaFare.empty()) {
        if (Annullata()) return R;
        const fs::path Dir = std::move(DaFare.back());
        DaFare.pop_back();
        struct stat St {};
        if (::stat(Dir.c_str(), &St) != 0 || !Visitate.insert({St.st_dev, St.st_ino}).second) continue;
        // One listing per folder: the CD+G companions are found in it too.
        struct TVoce {
            fs::path Path;
            bool Cartella;
        };
        std::vector<TVoce> Voci;
        std::unordered_map<std::string, fs::path> Cdg;  // lower-cased stem -> the first .cdg listed
        fs::directory_iterator It(Dir, Ec);
        if (Ec) {
            ++R.UnreadableFolders;
            Ec.clear();
            continue;
        }
        for (; It != fs::directory_iterator(); It.increment(Ec)) {
            if (Ec) break;
            if (Seen) Seen->fetch_add(1, std::memory_order_relaxed);
            const fs::path& P = It->path();
            if (Probe) Probe(P);
            if (Annullata()) return R;
            const std::string Nome = P.filename().string();
            if (Nome.empty() || Nome[0] == '.') continue;
            std::error_code E2;
            if (It->is_symlink(E2)) {
                // A linked folder is not followed; a linked file is a song.
                if (It->is_directory(E2)) continue;
            } else if (It->is_directory(E2)) {
                Voci.push_back({P, true});
                continue;
            }
            if (!It->is_regular_file(E2)) continue;
            Voci.push_back({P, false});
            if (MinuscoloAscii(P.extension().string()) == ".cdg")
                Cdg.emplace(MinuscoloAscii(P.stem().string()), P);
        }
        Ec.clear();
        std::vector<fs::path> Sotto;
        for (const TVoce& V : Voci) {
            if (Annullata()) return R;
            if (V.Cartella) {
                Sotto.push_back(V.Path);
                continue;
            }
            fs::path Brano = V.Path;
            if (!IsPlayableFile(Brano.string()) || !NomeBranoAccettabile(Brano.string())) continue;
            if (MinuscoloAscii(Brano.extension().string()) == ".mp3") {
                const auto C = Cdg.find(MinuscoloAscii(Brano.stem().string()));
                if (C != Cdg.end()) {
                    Brano = C->second;
                } else if (CaricaTestiId3(Brano.string()).empty()) {  // each read is capped by the tag reader
                    ++R.ExcludedMp3;
                    continue;
                }
            }
            std::string S = Brano.string();
            if (Presi.insert(S).second) R.Songs.push_back(std::move(S));
        }
        // Pushed in reverse so that subfolders are scanned in listing order.
        for (auto I = Sotto.rbegin(); I != Sotto.rend(); ++I) DaFare.push_back(std::move(*I));
    }
    return R;
}

// ---- Suggested names -----------------------------------------------------------

namespace {

// The "removable" flag of the block device under Dev (a partition asks its disk).
bool DispositivoRemovibile(dev_t Dev) {
    const fs::path Base =
        fs::path("/sys/dev/block") / (std::to_string(major(Dev)) + ":" + std::to_string(minor(Dev)));
    std::error_code Ec;
    const fs::path Reale = fs::canonical(Base, Ec);
    if (Ec) return false;
    for (const fs::path& P : {Reale / "removable", Reale.parent_path() / "removable"}) {
        std::ifstream F(P);
        char C = 0;
        if (F.get(C)) return C == '1';
    }
    return false;
}

} // namespace

TTipoRadice TipoRadiceSistema(const std::string& Folder) {
    struct stat Qui {}, Su {};
    const fs::path P = fs::path(Folder).lexically_normal();
    if (::stat(P.c_str(), &Qui) != 0) return TTipoRadice::Cartella;
    const fs::path Padre = P / "..";
    if (::stat(Padre.c_str(), &Su) != 0) return TTipoRadice::Cartella;
    const bool Radice = Qui.st_dev != Su.st_dev || Qui.st_ino == Su.st_ino;
    if (!Radice) return TTipoRadice::Cartella;
    return DispositivoRemovibile(Qui.st_dev) ? TTipoRadice::Removibile : TTipoRadice::Disco;
}

std::string SuggestPlaylistName(const std::string& Folder, const TChiediRadice& Radice) {
    std::string S = Folder;
    while (S.size() > 1 && (S.back() == '/' || S.back() == '\\')) S.pop_back();
    std::string Nome;
    TTipoRadice Tipo = TTipoRadice::Cartella;
    if (S.size() == 2 && S[1] == ':') {
        // A drive letter, as a dialog of the other platform returns it.
        Tipo = Radice(S + "\\") == TTipoRadice::Removibile ? TTipoRadice::Removibile : TTipoRadice::Disco;
        Nome = S.substr(0, 1);
    } else {
        Tipo = Radice ? Radice(S) : TTipoRadice::Cartella;
        const size_t Barra = S.find_last_of("/\\");
        Nome = Barra == std::string::npos ? S : S.substr(Barra + 1);
    }
    if (Nome.empty()) Nome = "musica";
    const char* Tipi[] = {"dir", "hd", "usb"};
    return Nome + "_" + Tipi[static_cast<int>(Tipo)];
}

// ---- The "Percorso" button -----------------------------------------------------

void TFMain::ResetSongList() {
    PendingPause = false;
    PlaybackTimer->stop();
    if (Engine) Engine->Stop();
    btnPause->setEnabled(false);
    btnPause->setText(Q(Traduci("Pausa")));
    btnStop->setEnabled(false);
    btnRemoveFromPlaylist->setEnabled(false);
    PlaylistPaths.clear();
    OpenPlaylistPath.clear();
    ActiveSongPath.clear();
    lbPlaylist->SetItems({});
    ForgetRemovedPrefetch();
    GlobalSettings.Options.MidiStyle = 0;
    ApplyProfileToUi(GlobalSettings);
    SetSelectedTitle(Traduci("Nessun brano selezionato"));
    lblSelectedSubtitle->setText(Q(Traduci("Scegli o trascina un file per iniziare")));
    TestoEtichetta(lblFormatValue, "—");
    TestoEtichetta(lblPlaylistSubtitle, Traduci("Ascolto al volo · puoi salvare i brani in una playlist"));
}

void TFMain::btnNewPlaylistClick() {
    std::string Cartella;
    if (ScegliCartella) {
        Cartella = ScegliCartella();
    } else {
        Cartella = QFileDialog::getExistingDirectory(this, Q(Traduci("Scegli una cartella o una chiavetta USB")),
                                                     Q(MusicFolder().string()))
                       .toStdString();
    }
    if (Cartella.empty()) return;
    if (!AskSaveVisibleSongs()) return;
    std::string Nome = SuggestPlaylistName(Cartella);
    for (char& C : Nome)
        if (std::string_view(":/\\*?\"<>|").find(C) != std::string_view::npos) C = '_';
    const fs::path File = PercorsoPlaylist(MusicFolder(), Nome);
    std::error_code Ec;
    if (fs::exists(fs::symlink_status(File, Ec)) &&
        MostraPopup("kiv-player", Traduci("La playlist esiste già. Vuoi sostituirla?"), TTipoDialogo::Conferma,
                    {TPulsante::Yes, TPulsante::No}) != TRisultatoModale::Yes)
        return;
    SaveActiveTrackProfile();
    ResetSongList();

    // The scan runs on its own thread; the window keeps repainting behind a
    // progress box whose button cancels it.
    const std::string Cerca = Traduci("Ricerca dei brani in corso...");
    SetStatus(Cerca);
    ExcludedMp3Count = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::atomic<bool> Annulla{false};
    std::atomic<int64_t> Visti{0};
    std::atomic<bool> Finito{false};
    TScansioneCartella Esito;
    std::thread Lavoro([&] {
        Esito = ScanFolderForSongs(Cartella, &Annulla, &Visti, SondaScansione);
        Finito = true;
    });
    {
        QProgressDialog Avanzamento(Q(Cerca), Q(Traduci("Annulla")), 0, 0, this);
        Avanzamento.setWindowTitle("kiv-player");
        Avanzamento.setWindowModality(Qt::WindowModal);
        Avanzamento.setMinimumDuration(500);
        QEventLoop Ciclo;
        QTimer Controllo;
        Controllo.setInterval(50);
        QObject::connect(&Controllo, &QTimer::timeout, &Ciclo, [&] {
            if (Finito) {
                Ciclo.quit();
                return;
            }
            Avanzamento.setLabelText(
                Q(Cerca + " " + FormatoPercento(Traduci("%d file esaminati"), static_cast<int>(Visti.load()))));
            Avanzamento.setValue(0);
        });
        QObject::connect(&Avanzamento, &QProgressDialog::canceled, &Ciclo, [&] { Annulla = true; });
        Controllo.start();
        if (!Finito) Ciclo.exec();
    }
    Lavoro.join();
    QApplication::restoreOverrideCursor();
    // A cancel that came as the scan was ending still counts: the user asked
    // for no playlist, and the old one is left as it was.
    if (Esito.Cancelled || Annulla.load()) {
        SetStatus(Traduci("Ricerca annullata"));
        return;
    }
    ExcludedMp3Count = Esito.ExcludedMp3;
    // The list was emptied above, so every song found joins it.
    PlaylistPaths = std::move(Esito.Songs);
    const int Found = static_cast<int>(PlaylistPaths.size());
    if (Found == 0) {
        SetStatus(Traduci("Nessun brano riproducibile trovato in questo percorso"));
        return;
    }
    SortPlaylist();
    ShowPlaylistRows("");
    SelectTrack();
    PrefetchFollowing(-1);
    OpenPlaylistPath = File.string();
    if (!SavePlaylist()) return;
    std::string Stato = FormatoPercento(Traduci("Playlist creata · %d brani · "), Found) + NomeFile(File.string());
    if (ExcludedMp3Count > 0)
        Stato += FormatoPercento(Traduci(" · %d MP3 senza testo esclusi"), ExcludedMp3Count);
    SetStatus(Stato);
}

// ---- Search --------------------------------------------------------------------

int CercaRiga(const std::vector<std::string>& Rows, const std::string& Text, int StartIndex) {
    const QString T = Q(TagliaControlli(Text)).toLower();
    const int N = static_cast<int>(Rows.size());
    if (T.isEmpty() || N == 0) return -1;
    if (StartIndex < 0) StartIndex = 0;
    for (int K = 0; K < N; ++K) {
        const int R = (StartIndex + K) % N;
        if (Q(Rows[static_cast<size_t>(R)]).toLower().contains(T)) return R;
    }
    return -1;
}

void TFMain::CercaInPlaylist(int32_t StartIndex) {
    const int R = CercaRiga(lbPlaylist->Items(), edSearchPl->text().toStdString(), StartIndex);
    if (R < 0) return;
    lbPlaylist->SetItemIndex(R);
    lbPlaylistClick();
}

void TFMain::edSearchPlChange() { CercaInPlaylist(0); }

void TFMain::edSearchPlKeyDown(int& Key, Qt::KeyboardModifiers) {
    if (Key != Qt::Key_Return && Key != Qt::Key_Enter) return;
    Key = 0;
    CercaInPlaylist(lbPlaylist->ItemIndex() + 1);
}

// ---- Hints in the status line and the playlist buttons -------------------------

namespace {

// Routes a control's key presses or its pointer's entering and leaving to
// the window's handlers.
class TInstradaEventi : public QObject {
public:
    std::function<bool(QObject*, QEvent*)> Gestisci;
    using QObject::QObject;

protected:
    bool eventFilter(QObject* O, QEvent* E) override { return Gestisci && Gestisci(O, E); }
};

constexpr const char* KHintInstradato = "kivHintInStato";

} // namespace

void TFMain::AttivaHintInStato() {
    auto* Filtro = new TInstradaEventi(this);
    Filtro->Gestisci = [this](QObject* O, QEvent* E) {
        if (E->type() == QEvent::Enter) HintInStatoEnter(O);
        else if (E->type() == QEvent::Leave) HintInStatoLeave(O);
        return false;
    };
    for (QWidget* W : findChildren<QWidget*>()) {
        if (W == lblPlayerStatus || W->property(KHintInstradato).toBool()) continue;
        if (TagliaControlli(W->toolTip().toStdString()).empty()) continue;
        W->setProperty(KHintInstradato, true);
        W->installEventFilter(Filtro);
    }
    // Enter in the search box is consumed here: it finds the next match.
    auto* Tasti = new TInstradaEventi(this);
    Tasti->Gestisci = [this](QObject*, QEvent* E) {
        if (E->type() != QEvent::KeyPress) return false;
        auto* K = static_cast<QKeyEvent*>(E);
        int Key = K->key();
        edSearchPlKeyDown(Key, K->modifiers());
        return Key == 0;
    };
    edSearchPl->installEventFilter(Tasti);
}

void TFMain::HintInStatoEnter(QObject* Sender) {
    auto* W = qobject_cast<QWidget*>(Sender);
    if (!W) return;
    const std::string Hint = TagliaControlli(W->toolTip().toStdString());
    if (Hint.empty()) return;
    const std::string Ora = lblPlayerStatus->text().toStdString();
    if (StatusHintText.empty() || Ora != StatusHintText) SavedStatusText = Ora;
    StatusHintText = Hint;
    lblPlayerStatus->setText(Q(Hint));
}

void TFMain::HintInStatoLeave(QObject*) {
    if (!StatusHintText.empty() && lblPlayerStatus->text().toStdString() == StatusHintText)
        lblPlayerStatus->setText(Q(SavedStatusText));
    StatusHintText.clear();
}

void TFMain::ImpostaPulsantePlaylist(QPushButton* Button) {
    // Qt shows a widget's own tooltip whatever its parent does: only the
    // smaller font is left to set.
    QFont F = Button->font();
    F.setPointSize(10);
    Button->setFont(F);
}

} // namespace kiv
