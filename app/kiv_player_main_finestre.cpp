// The main window's help menu and about box, the selected song's title, and
// (with the lyrics windows) the monitors and the SoundFont choice.
#include "app/kiv_player_main.h"

#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <string>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_main_internal.h"
#include "app/kiv_player_popup.h"
#include "app/kiv_player_textdisplay.h"
#include "platform/kiv_player_widgets.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

using namespace interno;

namespace {

// Who publishes the program, for the about box.
constexpr const char* Editore = "kiv-player developers";
constexpr const char* ContattoEditore = "dev@kiv-player.local";

// Case-sensitive: "Mute" is found in "tbMuteGuide" but not in a name with "mute".
bool Contiene(const std::string& S, const char* Parte) { return S.find(Parte) != std::string::npos; }

} // namespace

// Each row has a match mode, names and a help anchor: true looks for the text anywhere in the
// object name, false wants the whole name. The first matching row wins, so a specific row must
// stand before a broader one that also fits. The table is built on the first call and then shared.
const std::vector<TRegolaAncoraHelp>& AncoreHelpPrincipale() {
    static const std::vector<TRegolaAncoraHelp> Tabella = {
        {true, {"Transpose"}, "tonalita"},
        {true, {"Mute"}, "mute"},
        {false, {"cbMainStyle", "lblMainStyle"}, "stile"},
        {false, {"cbReverbIr", "lblReverbIrTitle"}, "riverbero-ir"},
        {false, {"cbDrumKit", "lblDrumKitTitle", "chkDrumDry"}, "batteria-kit"},
        {false, {"pbProgress", "lblPlaybackPosition", "lblDuration"}, "seek"},
        {false, {"btnPlay", "btnPause", "btnStop"}, "riproduzione"},
        {false, {"lbPlaylist", "btnChooseFiles"}, "playlist"},
        {true, {"Playlist", "Import"}, "playlist"},
        {true, {"Lyrics"}, "testi"},
        {false, {"btnMirror", "btnMirrorMain"}, "finestre"},
        {true, {"SoundFont"}, "soundfont"},
        {false, {"btnOptions"}, "opzioni-rimando"},
        {false, {"lblFormatTitle", "lblFormatValue"}, "formati"},
    };
    return Tabella;
}

// Works on object names, so renaming a control in CreaControlli can cut it off from its help
// topic. A null control or an unmatched name gives an empty anchor. "btnTransposeUp" contains
// "Transpose" and leads to "tonalita".
std::string MainHelpAnchor(const QWidget* Control) {
    if (Control == nullptr) return {};
    const std::string N = Control->objectName().toStdString();
    for (const TRegolaAncoraHelp& R : AncoreHelpPrincipale())
        for (const std::string& X : R.Nomi)
            if (R.Contiene ? Contiene(N, X.c_str()) : N == X) return R.Ancora;
    return {};
}

// Picks the largest size from 15 down to 11 at which the text, measured on one line, fills at most
// 1.8 lines of the label less 12 pixels; the slack allows for uneven wrapping. A label 352 wide
// admits 612 pixels: a title measuring 650 at 15 and 610 at 14 gets 14. If none fits the result is
// 10, unmeasured. The long long factors keep the products from overflowing.
int AltezzaFontTitolo(const std::function<int(int)>& Width, int LabelWidth) {
    for (int H = 15; H >= 11; --H)
        if (10LL * Width(H) <= 18LL * (LabelWidth - 12)) return H;
    return 10;
}

void TFMain::OpenMainHelp(QObject* Sender) {
    ApriPaginaHelp("kiv-player.html", MainHelpAnchor(ControlloDelMenu(Sender)));
}

void TFMain::ShowAbout() {
    MostraPopup("kiv-player",
                "kiv-player " + VersioneApp() + "\r\n\r\n" + Editore + "\r\n" + ContattoEditore,
                TTipoDialogo::Informazione, {TPulsante::OK});
}

void TFMain::SetSelectedTitle(const std::string& Text) {
    const QString T = Q(Text);
    lblSelectedTitle->setText(T);
    // The tooltip carries the whole title, for when the label cannot show all of it.
    lblSelectedTitle->setToolTip(T);
    QFont F = lblSelectedTitle->font();
    const auto Larghezza = [&F, &T](int H) {
        // Each trial uses a copy, so measuring leaves F as it was until the chosen size is set.
        QFont Prova = F;
        Prova.setPixelSize(H);
        return QFontMetrics(Prova).horizontalAdvance(T);
    };
    F.setPixelSize(AltezzaFontTitolo(Larghezza, lblSelectedTitle->width()));
    lblSelectedTitle->setFont(F);
}

// ---- Monitors and the lyrics windows ------------------------------------------

bool TFMain::SingleMonitor() const { return QGuiApplication::screens().size() <= 1; }

// The result is an index into screens(). With only the primary screen it is that screen's own
// index, and 0 if the list does not contain it.
int TFMain::SecondMonitorIndex() const {
    const QList<QScreen*> Schermi = QGuiApplication::screens();
    QScreen* Primario = QGuiApplication::primaryScreen();
    for (int I = 0; I < Schermi.size(); ++I)
        if (Schermi[I] != Primario) return I;
    const int P = static_cast<int>(Schermi.indexOf(Primario));
    return P < 0 ? 0 : P;
}

// Can be called repeatedly: the mirror is put into the playlist panel only if it is not there yet,
// while the button's visibility follows the current number of monitors.
void TFMain::DockMirror() {
    btnMirrorMain->setVisible(!SingleMonitor());
    if (MirrorWindow && !MirrorWindow->IsIncorporata()) MirrorWindow->IncorporaIn(pnlPlaylist);
}

// HideIfShown tells a button press, which toggles, from an automatic call, which may only show the
// mirror.
void TFMain::ToggleMirror(bool HideIfShown) {
    DockMirror();
    if (!MirrorWindow || !MirrorWindow->IsIncorporata()) return;
    if (!MirrorWindow->isVisible()) {
        MirrorWindow->show();
        MirrorWindow->raise();
    } else if (HideIfShown) {
        MirrorWindow->hide();
    }
}

void TFMain::btnMirrorClick() {
    if (MirrorWindow) ToggleMirror(true);
}

void TFMain::btnMirrorMainClick() {
    if (!LyricsWindow) return;
    // With one monitor the full lyrics window is not opened; the docked mirror takes its place.
    if (SingleMonitor()) {
        ToggleMirror(true);
        return;
    }
    DockMirror();
    if (LyricsWindow->isVisible()) {
        LyricsWindow->hide();
    } else {
        // Placed before it is shown, so that it does not appear first on another screen.
        LyricsWindow->PosizionaSuMonitor(SecondMonitorIndex());
        LyricsWindow->show();
        LyricsWindow->raise();
    }
}

void TFMain::MonitorWatchTick() {
    const int32_t N = static_cast<int32_t>(QGuiApplication::screens().size());
    if (N == MonitorCount) return;
    MonitorCount = N;
    DockMirror();
    // Once a single monitor is left, the lyrics window would cover the main window's screen.
    if (N <= 1 && LyricsWindow && LyricsWindow->isVisible()) LyricsWindow->hide();
}

void TFMain::PlaceLyricsWindows() {
    DockMirror();
    if (SingleMonitor()) {
        ToggleMirror(false);
        return;
    }
    if (!LyricsWindow || LyricsWindow->isVisible()) return;
    QScreen* M = screen() ? screen() : QGuiApplication::primaryScreen();
    // A maximised, full-screen or minimised window keeps its state and is not moved.
    if (M && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) {
        const QRect WA = M->availableGeometry();
        const QRect F = frameGeometry();
        // Puts the window 8 pixels from the top right corner: an area 1920 wide from 0 and a frame
        // of 1000 give x 912. A frame too wide for the area starts at its left edge, so the title
        // bar stays within reach.
        move(std::max(WA.left(), WA.left() + WA.width() - F.width() - 8), WA.top() + 8);
    }
    LyricsWindow->PosizionaSuMonitor(SecondMonitorIndex());
    LyricsWindow->show();
}

// ---- SoundFont choice and its warning blink ---------------------------------------

void TFMain::btnChooseSoundFontClick() {
    const QString Scelto =
        QFileDialog::getOpenFileName(this, Q(Traduci("Scegli SoundFont")), QString(),
                                     FiltroDialogo(Traduci("SoundFont 2 (*.sf2)|*.sf2|Tutti i file|*.*")));
    if (Scelto.isEmpty()) return;
    SoundFontPath = Scelto.toStdString();
    lblSoundFontName->setText(Q(NomeFile(SoundFontPath)));
    AggiornaLampeggioSf();
    GlobalSettings.SoundFont = SoundFontPath;
    bool Ok = SaveSettings(GlobalSettings);
    ProfileDirty = true;
    if (!ActiveSongPath.empty()) {
        SaveActiveTrackProfile();
        // The profile save is judged by the dirty mark: raised above, it must be down again after
        // a successful save.
        Ok = Ok && !ProfileDirty;
    }
    SetStatus(Ok ? Traduci("SoundFont salvato · motore audio da collegare")
                 : Traduci("SoundFont selezionato, ma non è stato possibile salvare tutte le impostazioni"));
}

void TFMain::AggiornaLampeggioSf() {
    // An empty path means no choice was made and gives no warning; only a chosen file that is
    // absent does.
    SoundFontMissing = !SoundFontPath.empty() && !FileEsistente(SoundFontPath);
    // Starts in the lit phase, so a warning shows at once instead of at the next tick.
    BlinkPhase = true;
    ApplicaLampeggio();
}

void TFMain::SfBlinkTick() {
    BlinkPhase = !BlinkPhase;
    ApplicaLampeggio();
}

void TFMain::ApplicaLampeggio() {
    if (!BlinkTimer) return;
    // The normal colours are taken once, before the first orange is applied. Read later, they
    // could be the warning colour itself, and the labels would never return to normal.
    if (!BlinkColoursSaved) {
        SavedSoundFontColor = lblSoundFontName->palette().color(QPalette::WindowText);
        SavedStatusColor = lblPlayerStatus->palette().color(QPalette::WindowText);
        BlinkColoursSaved = true;
    }
    const QColor Arancio = ColoreQt(0x00A5FF);
    const auto Colora = [](QLabel* L, const QColor& C, bool Grassetto) {
        ColoraWidget(L, QPalette::WindowText, C);
        QFont F = L->font();
        F.setBold(Grassetto);
        L->setFont(F);
    };
    // Colour alternates with the phase, while bold lasts as long as the warning does.
    Colora(lblSoundFontName, SoundFontMissing && BlinkPhase ? Arancio : SavedSoundFontColor, SoundFontMissing);
    Colora(lblPlayerStatus, StatusSoundFontMissing && BlinkPhase ? Arancio : SavedStatusColor,
           StatusSoundFontMissing);
    if (SoundFontMissing || StatusSoundFontMissing) {
        // Both warnings share one timer. Starting it while active would restart its interval, so a
        // running one is left alone; it stops only when neither warning remains.
        if (!BlinkTimer->isActive()) BlinkTimer->start();
    } else {
        BlinkTimer->stop();
    }
}

} // namespace kiv
