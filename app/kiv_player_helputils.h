// What ties the program to the files installed beside it and to the system
// browser: support files in the program folder, the private lyrics font, the
// program version, the local HTML help and the help popup menu of windows.
//
// User-interface thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

class QMenu;
class QObject;
class QUrl;
class QWidget;

namespace kiv {

// The bold condensed font shipped beside the program (a link to Debian's
// DejaVu Sans Condensed Bold, made by the build).
inline constexpr const char* NomeFontIncluso = "DejaVuSansCondensed-Bold.ttf";
// A font the user may put beside the program; preferred when present.
inline constexpr const char* NomeFontUtente = "impact.ttf";
// Name of the bridge page in the private temporary folder.
inline constexpr const char* NomePaginaPonte = "kiv_player_help_ponte.html";

// The full, normalised path of Name in the program folder when a file or a
// folder of that name exists there; otherwise the program folder + Name as
// it is.
std::string CercaCartellaApp(const std::string& Name);

// CercaCartellaApp("help") with a trailing "/".
std::string CartellaHelp();

// The program version: the application's version when set, else "1.0.0.0".
std::string VersioneApp();

// Percent-encoding of a path's UTF-8 bytes: "-./0-9:A-Z_a-z~" are kept,
// every other byte becomes "%XX" (upper-case hex).
std::string CodificaUrl(const std::string& Path);

// A registered font file's face: the family the font database files it
// under and the file's own style name and weight. The family alone is not
// enough: the shipped file is filed under "DejaVu Sans", whose regular face
// the system has too, so only the style name ("Condensed Bold") picks it.
struct TFontRegistrato {
    std::string Famiglia;
    std::string Stile;
    int Peso = 400;  // 100..900, 400 regular, 700 bold

    bool Vuoto() const { return Famiglia.empty(); }
};

// Registers the private font for this process: impact.ttf of Cartella when
// it is a regular file, otherwise the shipped font of Cartella. Empty when
// KIV_NOFONT is set to a non-empty value, when no file is there, the system
// refuses it or no application object exists.
TFontRegistrato RegistraFontDaCartella(const std::filesystem::path& Cartella);
// Its family name only.
std::string CaricaFontDaCartella(const std::filesystem::path& Cartella);
// The same for the program folder, registered once per run.
TFontRegistrato FontIncluso();
std::string CaricaFontIncluso();

// Opens a URL with the system's default handler; true when it was handed
// over. Every opening of the help goes through the current opener.
using TApriUrl = std::function<bool(const QUrl&)>;
// Replaces the opener (an empty one restores QDesktopServices) and returns
// the previous one. Tests use it so that no browser starts.
TApriUrl ImpostaApriUrl(TApriUrl Apri);
bool ApriUrl(const QUrl& Url);

// Shows a message to the user (the program's message dialog).
using TMostraMessaggioHelp = std::function<void(const std::string&)>;
// Replaces the message routine of the help (an empty one restores
// MostraMessaggio) and returns the previous one.
TMostraMessaggioHelp ImpostaMessaggioHelp(TMostraMessaggioHelp Mostra);

// The URL of a local file with an optional anchor (no "#" when empty).
QUrl UrlFileLocale(const std::filesystem::path& Path, const std::string& Anchor);

// Writes the bridge page that sends the browser on to Url: a new file
// created exclusively in the private temporary folder (an old one is
// replaced). Returns its path; empty on any error.
std::filesystem::path ScriviPaginaPonte(const QUrl& Url);

// Opens the help page FileName (its English twin in English) at Anchor
// (may be empty): through the bridge page, else the page's URL directly;
// a missing page or a failed opening is told to the user.
void ApriPaginaHelp(const std::string& FileName, const std::string& Anchor);

// The popup menu of a control (none when not set).
QMenu* MenuPopup(const QWidget* Control);
// Gives Control the popup menu Menu (null takes it away): a right click on
// Control opens Menu, which remembers Control as the control it was opened on.
void ImpostaMenuPopup(QWidget* Control, QMenu* Menu);
// Gives Menu to Control and to every control inside it that has no popup
// menu; a control that has one keeps it, but the controls inside it still
// get Menu.
void AssegnaMenuHelp(QWidget* Control, QMenu* Menu);
// For a menu item of a popup menu, the control on which that menu was last
// opened; null for anything else.
QWidget* ControlloDelMenu(QObject* Sender);
// Opens Menu at the global point (X, Y) as if on Control (what a right click
// on Control does).
void ApriMenuPopup(QMenu* Menu, QWidget* Control, int X, int Y);

} // namespace kiv
