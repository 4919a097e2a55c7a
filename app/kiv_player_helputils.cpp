/*
 * Finds the files installed beside the program, registers the lyrics font, opens help pages in the
 * system browser and ties popup menus to controls. A help request goes from the localised file
 * name to a small redirect page in the temporary folder, then to the page itself if that fails,
 * and ends in a message when neither opens. The opener and the message routine are function
 * objects held in statics, so a replacement takes effect for all later calls. Menus rely on
 * dynamic properties: a control holds its menu, and the menu holds the control it was last opened
 * on, which a menu action's handler can then look up.
 */
#include "app/kiv_player_helputils.h"

#include "app/kiv_player_popup.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_sistema.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QRawFont>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace kiv {

namespace {

namespace fs = std::filesystem;

// Dynamic properties behind the popup menu of a control and the control a
// menu was last opened on.
constexpr const char* ProprietaMenu = "kivMenuPopup";
constexpr const char* ProprietaControllo = "kivControlloPopup";

// Cuts every byte up to the space character, control characters included. The unsigned cast keeps
// UTF-8 bytes above 0x7F from comparing as negative where char is signed. A blank string leaves A
// equal to B and gives an empty result.
std::string Trim(const std::string& S)
{
    size_t A = 0, B = S.size();
    while (A < B && static_cast<unsigned char>(S[A]) <= ' ')
        ++A;
    while (B > A && static_cast<unsigned char>(S[B - 1]) <= ' ')
        --B;
    return S.substr(A, B - A);
}

bool ApriUrlDiSistema(const QUrl& Url) { return QDesktopServices::openUrl(Url); }

// Returns a reference to the static, which is built at the first call, so ImpostaApriUrl can
// assign through it and ApriUrl sees the change.
TApriUrl& Opener()
{
    static TApriUrl Apri = ApriUrlDiSistema;
    return Apri;
}

void MessaggioDialogo(const std::string& Testo) { MostraMessaggio(Testo); }

TMostraMessaggioHelp& Messaggio()
{
    static TMostraMessaggioHelp Mostra = MessaggioDialogo;
    return Mostra;
}

// write may accept only part of the data, so the loop goes on from Fatti until all bytes are out.
// A call interrupted by a signal is repeated; any other error gives false with the file possibly
// half written.
bool ScriviTutto(int Fd, const std::string& Dati)
{
    size_t Fatti = 0;
    while (Fatti < Dati.size()) {
        ssize_t N = ::write(Fd, Dati.data() + Fatti, Dati.size() - Fatti);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        Fatti += static_cast<size_t>(N);
    }
    return true;
}

TFontRegistrato FaceDa(const fs::path& File)
{
    // Qt's font database needs a QGuiApplication, so without one the result is empty and no font
    // call is made.
    if (!QGuiApplication::instance())
        return {};
    std::error_code Ec;
    if (!fs::is_regular_file(File, Ec))
        return {};
    const QString Nome = QString::fromStdString(File.string());
    int Id = QFontDatabase::addApplicationFont(Nome);
    if (Id < 0)
        return {};
    const QStringList Famiglie = QFontDatabase::applicationFontFamilies(Id);
    if (Famiglie.isEmpty())
        return {};
    TFontRegistrato R;
    R.Famiglia = Famiglie.front().toStdString();
    // The style name and weight come from the file itself: the database
    // lists every face of the family, the system's ones included.
    const QRawFont Raw(Nome, 12);
    // When the raw font can't be read the family is still returned, with an empty style and the
    // default weight of 400.
    if (Raw.isValid()) {
        R.Stile = Raw.styleName().toStdString();
        R.Peso = Raw.weight();
    }
    return R;
}

} // namespace

std::string CercaCartellaApp(const std::string& Name)
{
    std::string Dir;
    try {
        Dir = CartellaProgramma().string();
    } catch (const EKivPiattaforma&) {
        // Without a known program folder the search falls back to the current directory.
        Dir = ".";
    }
    if (Dir.empty() || Dir.back() != '/')
        Dir += '/';
    std::string Result = Dir + Name;
    std::error_code Ec;
    fs::path P = fs::absolute(fs::path(Result), Ec);
    if (Ec)
        return Result;
    // Normalising works on the text alone: "/opt/kiv/./help" becomes "/opt/kiv/help", and symbolic
    // links are not resolved.
    P = P.lexically_normal();
    if (fs::exists(P, Ec))
        Result = P.string();
    return Result;
}

std::string CartellaHelp()
{
    std::string D = CercaCartellaApp("help");
    if (D.empty() || D.back() != '/')
        D += '/';
    return D;
}

std::string VersioneApp()
{
    std::string V;
    // The version is trimmed before the test, so one made only of blanks counts as not set.
    if (QCoreApplication::instance())
        V = Trim(QCoreApplication::applicationVersion().toStdString());
    return V.empty() ? std::string("1.0.0.0") : V;
}

std::string CodificaUrl(const std::string& Path)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string R;
    R.reserve(Path.size());
    // The unsigned type keeps the shift below within 0..15. Byte 0xC3 gives Hex[12] and Hex[3], so
    // "%C3". A "%" is encoded too, as "%25", so a path must be passed through here only once.
    for (unsigned char C : Path) {
        bool Tieni = (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z')
                     || C == '-' || C == '.' || C == '/' || C == ':' || C == '_' || C == '~';
        if (Tieni) {
            R += static_cast<char>(C);
        } else {
            R += '%';
            R += Hex[C >> 4];
            R += Hex[C & 0x0F];
        }
    }
    return R;
}

TFontRegistrato RegistraFontDaCartella(const fs::path& Cartella)
{
    const char* No = std::getenv("KIV_NOFONT");
    if (No && No[0] != '\0')
        return {};
    std::error_code Ec;
    fs::path Utente = Cartella / NomeFontUtente;
    // The choice rests on the file being there, not on its loading: a user font that Qt refuses
    // gives an empty result and the shipped one is not tried.
    if (fs::is_regular_file(Utente, Ec))
        return FaceDa(Utente);
    return FaceDa(Cartella / NomeFontIncluso);
}

std::string CaricaFontDaCartella(const fs::path& Cartella) { return RegistraFontDaCartella(Cartella).Famiglia; }

TFontRegistrato FontIncluso()
{
    // Registered once per run: the program's start and the lyrics windows
    // both ask for it. A failed attempt is tried again next time.
    static TFontRegistrato Font;
    if (!Font.Vuoto())
        return Font;
    try {
        Font = RegistraFontDaCartella(CartellaProgramma());
    } catch (const EKivPiattaforma&) {
        return {};
    }
    return Font;
}

std::string CaricaFontIncluso() { return FontIncluso().Famiglia; }

TApriUrl ImpostaApriUrl(TApriUrl Apri)
{
    // The old opener is copied before it is overwritten; handing the returned value back later
    // restores it.
    TApriUrl Vecchio = Opener();
    Opener() = Apri ? std::move(Apri) : TApriUrl(ApriUrlDiSistema);
    return Vecchio;
}

bool ApriUrl(const QUrl& Url)
{
    // An opener that throws counts as a failed opening, which lets ApriPaginaHelp go on to its
    // next attempt.
    try {
        return Opener()(Url);
    } catch (...) {
        return false;
    }
}

TMostraMessaggioHelp ImpostaMessaggioHelp(TMostraMessaggioHelp Mostra)
{
    TMostraMessaggioHelp Vecchio = Messaggio();
    Messaggio() = Mostra ? std::move(Mostra) : TMostraMessaggioHelp(MessaggioDialogo);
    return Vecchio;
}

QUrl UrlFileLocale(const fs::path& Path, const std::string& Anchor)
{
    // The path is taken as a file name, not parsed as a URL, so a "#" in a folder name stays in
    // the path and only Anchor becomes the fragment.
    QUrl U = QUrl::fromLocalFile(QString::fromStdString(Path.string()));
    if (!Anchor.empty())
        U.setFragment(QString::fromStdString(Anchor));
    return U;
}

fs::path ScriviPaginaPonte(const QUrl& Url)
{
    fs::path B;
    try {
        B = CartellaTemp() / NomePaginaPonte;
    } catch (const EKivPiattaforma&) {
        return {};
    }
    // Fully encoded, the URL holds no quote or angle bracket that could end
    // the attribute or the script string it is written into.
    const std::string U = Url.toString(QUrl::FullyEncoded).toStdString();
    const std::string Testo =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"0; url=" + U + "\">\n"
        "<script>location.replace(\"" + U + "\");</script>\n"
        "</head><body><a href=\"" + U + "\">Apri help</a></body></html>\n";

    std::error_code Ec;
    fs::remove(B, Ec);  // the page of an earlier opening; a link is removed, not followed
    // O_EXCL makes the opening fail if something took the name again after the removal. The page
    // is readable by its owner only, and the descriptor is not inherited by programs started
    // later.
    int Fd = ::open(B.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        return {};
    bool Ok = ScriviTutto(Fd, Testo);
    // Some write errors are reported only on closing, so a failed close also discards the page.
    if (::close(Fd) != 0)
        Ok = false;
    if (!Ok) {
        fs::remove(B, Ec);
        return {};
    }
    return B;
}

void ApriPaginaHelp(const std::string& FileName, const std::string& Anchor)
{
    const std::string L = NomeFileLocalizzato(FileName);
    const std::string P = CartellaHelp() + L;
    std::error_code Ec;
    if (!fs::exists(fs::path(P), Ec)) {
        Messaggio()(Traduci("Pagina di help non trovata: ") + P);
        return;
    }
    const QUrl U = UrlFileLocale(fs::path(P), Anchor);
    const fs::path B = ScriviPaginaPonte(U);
    // The system is handed the bridge file without a fragment; the target and its anchor travel
    // inside the page's text.
    if (!B.empty() && ApriUrl(UrlFileLocale(B, std::string())))
        return;
    if (ApriUrl(U))
        return;
    Messaggio()(Traduci("Impossibile aprire la pagina di help nel browser di sistema.") + "\r\n"
                + U.toString(QUrl::FullyEncoded).toStdString());
}

QMenu* MenuPopup(const QWidget* Control)
{
    if (!Control)
        return nullptr;
    // An unset property yields null here. The property is a bare pointer, so a menu must stay
    // alive for as long as it is set on a control.
    return qobject_cast<QMenu*>(Control->property(ProprietaMenu).value<QObject*>());
}

void ApriMenuPopup(QMenu* Menu, QWidget* Control, int X, int Y)
{
    if (!Menu)
        return;
    // Stored before the menu opens, because popup returns at once and the chosen action fires
    // later.
    Menu->setProperty(ProprietaControllo, QVariant::fromValue<QObject*>(Control));
    if (Control) {
        // Forget a control that goes away before the menu is used again.
        // Qt refuses a unique connection to a lambda, so the one made at an
        // earlier opening is dropped by hand instead.
        QPointer<QMenu> M(Menu);
        QObject::disconnect(Control, &QObject::destroyed, Menu, nullptr);
        // By the time destroyed is emitted the widget part of Control is gone, so the pointer is
        // only compared. If the menu has since been opened on another control, the values differ
        // and that one is kept.
        QObject::connect(Control, &QObject::destroyed, Menu, [M, Control]() {
            if (M && M->property(ProprietaControllo).value<QObject*>() == Control)
                M->setProperty(ProprietaControllo, QVariant::fromValue<QObject*>(nullptr));
        });
    }
    Menu->popup(QPoint(X, Y));
}

void ImpostaMenuPopup(QWidget* Control, QMenu* Menu)
{
    if (!Control)
        return;
    Control->setProperty(ProprietaMenu, QVariant::fromValue<QObject*>(Menu));
    if (!Menu) {
        Control->setContextMenuPolicy(Qt::DefaultContextMenu);
        return;
    }
    // Qt emits customContextMenuRequested only under this policy.
    Control->setContextMenuPolicy(Qt::CustomContextMenu);
    // One handler per control: it looks the menu up at each click, so a
    // later change of menu needs no new connection.
    if (!Control->property("kivMenuCollegato").toBool()) {
        Control->setProperty("kivMenuCollegato", true);
        QObject::connect(Control, &QWidget::customContextMenuRequested, Control,
                         [Control](const QPoint& Pos) {
                             QMenu* M = MenuPopup(Control);
                             if (!M)
                                 return;
                             // The signal gives a position relative to the control, while the menu
                             // is placed in screen coordinates.
                             const QPoint G = Control->mapToGlobal(Pos);
                             ApriMenuPopup(M, Control, G.x(), G.y());
                         });
    }
}

void AssegnaMenuHelp(QWidget* Control, QMenu* Menu)
{
    if (!Control)
        return;
    // Only the assignment is conditional, the descent below is not. A second call with a different
    // menu leaves the controls served by the first one unchanged.
    if (!MenuPopup(Control))
        ImpostaMenuPopup(Control, Menu);
    for (QObject* O : Control->children()) {
        QWidget* Figlio = qobject_cast<QWidget*>(O);
        // Menus and separate windows owned by Control are not its controls.
        if (!Figlio || Figlio->isWindow() || qobject_cast<QMenu*>(Figlio))
            continue;
        AssegnaMenuHelp(Figlio, Menu);
    }
}

QWidget* ControlloDelMenu(QObject* Sender)
{
    QAction* A = qobject_cast<QAction*>(Sender);
    if (!A)
        return nullptr;
    for (QObject* O : A->associatedObjects()) {
        QMenu* M = qobject_cast<QMenu*>(O);
        if (!M)
            continue;
        QVariant V = M->property(ProprietaControllo);
        // A valid property may hold null, once its control has been destroyed; the search ends
        // there too and the caller gets null.
        if (V.isValid())
            return qobject_cast<QWidget*>(V.value<QObject*>());
    }
    return nullptr;
}

} // namespace kiv
