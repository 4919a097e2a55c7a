// The main window's help menu and about box, the selected song's title, and
// (with the lyrics windows) the monitors and the SoundFont choice.
#include "app/kiv_player_main.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>

#include <string>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_main_internal.h"
#include "app/kiv_player_popup.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

using namespace interno;

namespace {

// Who publishes the program, for the about box.
constexpr const char* Editore = "kiv-player developers";
constexpr const char* ContattoEditore = "dev@kiv-player.local";

bool Contiene(const std::string& S, const char* Parte) { return S.find(Parte) != std::string::npos; }

} // namespace

std::string MainHelpAnchor(const QWidget* Control) {
    if (Control == nullptr) return {};
    const std::string N = Control->objectName().toStdString();
    const auto Uno = [&N](std::initializer_list<const char*> Nomi) {
        for (const char* X : Nomi)
            if (N == X) return true;
        return false;
    };
    if (Contiene(N, "Transpose")) return "tonalita";
    if (Contiene(N, "Mute")) return "mute";
    if (Uno({"cbMainStyle", "lblMainStyle"})) return "stile";
    if (Uno({"cbReverbIr", "lblReverbIrTitle"})) return "riverbero-ir";
    if (Uno({"cbDrumKit", "lblDrumKitTitle", "chkDrumDry"})) return "batteria-kit";
    if (Uno({"pbProgress", "lblPlaybackPosition", "lblDuration"})) return "seek";
    if (Uno({"btnPlay", "btnPause", "btnStop"})) return "riproduzione";
    if (N == "lbPlaylist" || Contiene(N, "Playlist") || Contiene(N, "Import") || N == "btnChooseFiles")
        return "playlist";
    if (Contiene(N, "Lyrics")) return "testi";
    if (Uno({"btnMirror", "btnMirrorMain"})) return "finestre";
    if (Contiene(N, "SoundFont")) return "soundfont";
    if (N == "btnOptions") return "opzioni-rimando";
    if (Uno({"lblFormatTitle", "lblFormatValue"})) return "formati";
    return {};
}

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
    lblSelectedTitle->setToolTip(T);
    QFont F = lblSelectedTitle->font();
    const auto Larghezza = [&F, &T](int H) {
        QFont Prova = F;
        Prova.setPixelSize(H);
        return QFontMetrics(Prova).horizontalAdvance(T);
    };
    F.setPixelSize(AltezzaFontTitolo(Larghezza, lblSelectedTitle->width()));
    lblSelectedTitle->setFont(F);
}

} // namespace kiv
