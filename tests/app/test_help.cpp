// Help pages, the bridge page, the private font and the files the build puts
// beside the program.

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_main.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_sistema.h"
#include "tests/fixtures/kiv_test_smf.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QUrl>
#include <QWidget>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace kiv {
namespace {

// Returns the process's single QApplication, creating it if no test has done so yet. It is never
// deleted, and its arguments are static because Qt keeps referring to them for as long as the
// application lives.
QApplication& App()
{
    if (auto* A = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *A;
    static int Argc = 1;
    static char Nome[] = "kiv_tests_app";
    static char* Argv[] = {Nome, nullptr};
    static QApplication* A = new QApplication(Argc, Argv);
    return *A;
}

// Reads in binary, so comparisons are byte for byte. A file that cannot be opened gives an empty
// string, which the callers' content checks then turn into a failure.
std::string Leggi(const fs::path& P)
{
    std::ifstream F(P, std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
}

// Records what the help opens and says, and gives the answers asked for.
struct Registro {
    std::vector<QUrl> Aperti;
    std::vector<std::string> Messaggi;
    std::vector<bool> Risposte;  // one per opening; true once they run out

    // Swaps in both handlers and keeps the former ones. The lambdas hold this object's address, so
    // it must stay in place until the destructor has put the old handlers back.
    Registro()
    {
        VecchioApri = ImpostaApriUrl([this](const QUrl& U) {
            Aperti.push_back(U);
            // The opening just recorded picks its own answer: the first call reads Risposte[0],
            // the second Risposte[1].
            size_t I = Aperti.size() - 1;
            return I < Risposte.size() ? static_cast<bool>(Risposte[I]) : true;
        });
        VecchioMsg = ImpostaMessaggioHelp([this](const std::string& T) { Messaggi.push_back(T); });
    }
    ~Registro()
    {
        ImpostaApriUrl(VecchioApri);
        ImpostaMessaggioHelp(VecchioMsg);
        // Tests set the language after creating a Registro; going back to 0 here keeps their
        // choice from reaching the next case.
        ImpostaLingua(0);
    }
    TApriUrl VecchioApri;
    TMostraMessaggioHelp VecchioMsg;
};

// The default form of toString decodes some escapes for display, so comparing encoded text needs
// FullyEncoded.
std::string Completo(const QUrl& U) { return U.toString(QUrl::FullyEncoded).toStdString(); }

// The input is a raw path, not a URL: a percent sign is itself encoded, a backslash is not turned
// into a slash, and a two-byte UTF-8 letter yields two escapes. '#' and '?' must be encoded
// because they would otherwise end the path.
TEST(HelpUrls, PercentEncodingKeepsOnlyUnreservedPathBytes)
{
    struct Caso { std::string In, Out; };
    const std::vector<Caso> Casi = {
        {"C:/Program Files/kiv/help/a.html", "C:/Program%20Files/kiv/help/a.html"},
        {"a\\b", "a%5Cb"},
        {"\xC3\xA8", "%C3%A8"},
        {"-._~:/09AZaz", "-._~:/09AZaz"},
        {"#?&\"<>%'", "%23%3F%26%22%3C%3E%25%27"},
        {"", ""},
    };
    for (const Caso& C : Casi)
        EXPECT_EQ(CodificaUrl(C.In), C.Out) << C.In;
}

TEST(HelpUrls, LocalFileUrlHasThreeSlashesAndEncodesOddNames)
{
    const QUrl U = UrlFileLocale("/tmp/a b/\xC3\xA8\"<x>.html", "opt-stereo");
    const std::string S = Completo(U);
    // Two slashes introduce an empty host and the third is the root of the path; a fourth would
    // mean the root slash was added twice.
    EXPECT_EQ(S.rfind("file:///tmp/", 0), 0u) << S;
    EXPECT_EQ(S.find("file:////"), std::string::npos);
    EXPECT_NE(S.find("a%20b/%C3%A8%22%3Cx%3E.html#opt-stereo"), std::string::npos) << S;
    // Decoding must give back the very path that went in, without the anchor.
    EXPECT_EQ(U.toLocalFile().toStdString(), "/tmp/a b/\xC3\xA8\"<x>.html");

    // An empty anchor leaves no trailing '#'.
    EXPECT_EQ(Completo(UrlFileLocale("/tmp/p.html", "")), "file:///tmp/p.html");
}

// One test writes the bridge page, so parallel test processes never race on it.
TEST(HelpPages, OpenLocalizedPageThroughBridgeInPrivateFolder)
{
    App();
    const fs::path Ponte = CartellaTemp() / NomePaginaPonte;

    // A link planted at the bridge name is replaced, never written through.
    test::TempDir Altrove;
    const fs::path Bersaglio = Altrove.Path() / "bersaglio.txt";
    { std::ofstream(Bersaglio) << "intatto"; }
    // The error code lets the removal pass when no bridge is there yet; a leftover one would make
    // create_symlink throw.
    std::error_code Ec;
    fs::remove(Ponte, Ec);
    fs::create_symlink(Bersaglio, Ponte);

    struct Caso { int Lingua; std::string Anchor, Pagina; };
    const std::vector<Caso> Casi = {
        {0, "opt-stereo", "opzioni.html"},
        {1, "opt-stereo", "opzioni_EN.html"},
        {1, "", "opzioni_EN.html"},
    };
    // The first round meets the planted link, the later ones the regular file written by the round
    // before, so both kinds of replacement are covered.
    for (const Caso& C : Casi) {
        Registro R;
        ImpostaLingua(C.Lingua);
        ApriPaginaHelp("opzioni.html", C.Anchor);

        ASSERT_EQ(R.Aperti.size(), 1u) << C.Pagina;
        EXPECT_TRUE(R.Messaggi.empty());
        // The bridge page is what is opened, from the private folder.
        EXPECT_EQ(R.Aperti[0], QUrl::fromLocalFile(QString::fromStdString(Ponte.string())));
        struct stat St{};
        // lstat looks at the name itself; stat would follow a link and report its target as a
        // regular file.
        ASSERT_EQ(lstat(Ponte.c_str(), &St), 0);
        EXPECT_TRUE(S_ISREG(St.st_mode));
        // No permission bit for group or others: 0600 passes, 0644 does not.
        EXPECT_EQ(St.st_mode & 0077, 0u);

        // CartellaHelp() ends with a slash, so the page name can be appended directly.
        const QUrl Atteso = UrlFileLocale(fs::path(CartellaHelp() + C.Pagina), C.Anchor);
        const std::string U = Completo(Atteso);
        EXPECT_EQ(U.find('#') != std::string::npos, !C.Anchor.empty()) << U;
        // The whole page is compared, so a change to the template has to be made here too. The
        // link text stays "Apri help" in both languages. Quotes and angle brackets arrive
        // percent-encoded, so a path cannot end the attribute or the script string early.
        const std::string Testo =
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"refresh\" content=\"0; url=" + U + "\">\n"
            "<script>location.replace(\"" + U + "\");</script>\n"
            "</head><body><a href=\"" + U + "\">Apri help</a></body></html>\n";
        EXPECT_EQ(Leggi(Ponte), Testo);
    }
    // Checked after all rounds: had any write followed the link, this text would be gone.
    EXPECT_EQ(Leggi(Bersaglio), "intatto");

    // The browser refuses the bridge: the page's own URL is tried next.
    {
        Registro R;
        // The first answer is for the bridge, the second for the direct URL. The language is back
        // to 0 here, so the Italian page is expected.
        R.Risposte = {false, true};
        ApriPaginaHelp("kiv-player.html", "playlist");
        ASSERT_EQ(R.Aperti.size(), 2u);
        EXPECT_EQ(R.Aperti[1], UrlFileLocale(fs::path(CartellaHelp() + "kiv-player.html"), "playlist"));
        EXPECT_TRUE(R.Messaggi.empty());
    }
    // Nothing can open it: the user is told, with the URL on its own line.
    {
        Registro R;
        R.Risposte = {false, false};
        ImpostaLingua(1);
        ApriPaginaHelp("kiv-player.html", "");
        // Both attempts come before the single message.
        ASSERT_EQ(R.Aperti.size(), 2u);
        ASSERT_EQ(R.Messaggi.size(), 1u);
        EXPECT_EQ(R.Messaggi[0], "Cannot open the help page in the system browser.\r\n"
                                     + Completo(UrlFileLocale(fs::path(CartellaHelp() + "kiv-player_EN.html"), "")));
    }
}

// A page that does not exist is never handed to the browser: the one message names the full path
// with the language's file name, and the anchor is left out of it.
TEST(HelpPages, MissingPageIsReportedWithTheLocalizedName)
{
    struct Caso { int Lingua; std::string Atteso; };
    const std::vector<Caso> Casi = {
        {0, "Pagina di help non trovata: " + CartellaHelp() + "manca.html"},
        {1, "Help page not found: " + CartellaHelp() + "manca_EN.html"},
    };
    for (const Caso& C : Casi) {
        Registro R;
        ImpostaLingua(C.Lingua);
        ApriPaginaHelp("manca.html", "x");
        EXPECT_TRUE(R.Aperti.empty());
        ASSERT_EQ(R.Messaggi.size(), 1u);
        EXPECT_EQ(R.Messaggi[0], C.Atteso);
    }
}

TEST(HelpPages, AppFolderLookupNormalisesOnlyWhatExists)
{
    const std::string Dir = CartellaProgramma().string();
    EXPECT_EQ(CercaCartellaApp("help"), (CartellaProgramma() / "help").lexically_normal().string());
    EXPECT_EQ(CercaCartellaApp("./help/../help"), (CartellaProgramma() / "help").lexically_normal().string());
    // Nothing exists at this path, so the name is appended to the program folder as it stands,
    // dots included; normalising it would have given Dir/x.
    EXPECT_EQ(CercaCartellaApp("./manca/../x"), Dir + "/./manca/../x");
    EXPECT_EQ(CartellaHelp().back(), '/');
}

TEST(SupportFiles, BuildPutsThemBesideTheProgram)
{
    const fs::path Dir = CartellaProgramma();
    for (const char* P : {"kiv-player.html", "kiv-player_EN.html", "opzioni.html", "opzioni_EN.html"}) {
        // A missing page reads as empty, so these searches also prove that the file is there.
        const std::string Testo = Leggi(Dir / "help" / P);
        EXPECT_NE(Testo.find("<html"), std::string::npos) << P;
        EXPECT_NE(Testo.find("charset=\"utf-8\""), std::string::npos) << P;
    }
    // Every anchor the options dialog opens exists in both options pages.
    for (const char* P : {"opzioni.html", "opzioni_EN.html"}) {
        const std::string Testo = Leggi(Dir / "help" / P);
        for (const char* A : {"opt-pulizia", "opt-strumenti", "opt-stereo", "opt-alti", "opt-uscita-midi",
                              "opt-valvola", "opt-bassi-multibanda", "opt-respiro"})
            EXPECT_NE(Testo.find(std::string("id=\"") + A + "\""), std::string::npos) << P << " " << A;
    }
    // is_symlink and read_symlink examine the link itself, while is_regular_file follows it. The
    // last check therefore also needs the sound font to be installed on the machine.
    EXPECT_TRUE(fs::is_symlink(Dir / "FluidR3 GM.sf2"));
    EXPECT_EQ(fs::read_symlink(Dir / "FluidR3 GM.sf2"), fs::path("/usr/share/sounds/sf2/FluidR3_GM.sf2"));
    EXPECT_TRUE(fs::is_regular_file(Dir / "FluidR3 GM.sf2"));
    EXPECT_TRUE(fs::is_regular_file(Dir / NomeFontIncluso));
}

// The help folder the program opens, as the build fills it.
fs::path CartellaPagine() { return CartellaProgramma() / "help"; }

// Every value of Attr="..." in the tags named Tag (any tag when empty).
std::vector<std::string> Attributi(const std::string& Html, const std::string& Tag, const std::string& Attr)
{
    std::vector<std::string> Valori;
    // Matches opening tags, since a closing one has '/' after '<'. The \b keeps "a" from matching
    // <abbr>. A tag ends at the first '>', so the pages must not use that character inside an
    // attribute value.
    const std::regex Tags("<" + (Tag.empty() ? std::string("[a-zA-Z][a-zA-Z0-9]*") : Tag) + R"(\b[^>]*>)");
    // The leading \s keeps "id" from matching inside "data-id". Values must be in double quotes,
    // and a tag without the attribute adds nothing to the result.
    const std::regex Valore("\\s" + Attr + R"re(="([^"]*)")re");
    for (auto T = std::sregex_iterator(Html.begin(), Html.end(), Tags); T != std::sregex_iterator(); ++T) {
        // The match refers to positions in this string, so it needs a named copy that outlives the
        // search.
        const std::string Testo = T->str();
        std::smatch M;
        if (std::regex_search(Testo, M, Valore))
            Valori.push_back(M[1]);
    }
    return Valori;
}

// The set drops repeats; to find those, callers compare its size with that of the full list.
std::set<std::string> Ids(const std::string& Html)
{
    const std::vector<std::string> V = Attributi(Html, "", "id");
    return {V.begin(), V.end()};
}

// The Italian pages and their English twins.
const std::vector<std::pair<std::string, std::string>> Gemelle = {
    {"kiv-player.html", "kiv-player_EN.html"},
    {"opzioni.html", "opzioni_EN.html"},
};

// The anchors the options dialog opens, by the controls under its help menu.
const std::vector<std::string> AncoreOpzioni = {
    "opt-pulizia", "opt-strumenti", "opt-umanizzazione", "opt-groove", "opt-bilanciamento",
    "opt-doppi", "opt-cori-archi", "opt-piano", "opt-batteria", "opt-avviso-estensione",
    "opt-riverbero", "opt-chorus", "opt-mastering", "opt-presenza", "opt-glue",
    "opt-raddoppio", "opt-respiro", "opt-uscita-midi", "opt-bassi-multibanda", "opt-valvola",
    "opt-stereo", "opt-bassi", "opt-medio-bassi", "opt-alti", "intro-dsp", "pulsanti",
};

TEST(HelpPages, EveryAnchorTheProgramOpensIsASectionInBothLanguages)
{
    std::vector<std::string> AncoreMain;
    // Taken from the program's own table, so a new rule is tested without touching this file,
    // whereas AncoreOpzioni has to be kept up by hand.
    for (const TRegolaAncoraHelp& R : AncoreHelpPrincipale())
        AncoreMain.push_back(R.Ancora);
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(AncoreMain.empty());
    // Keyed by the Italian name. A pair added to Gemelle needs an entry here as well, or at()
    // throws.
    const std::map<std::string, std::vector<std::string>> Usate = {
        {"kiv-player.html", AncoreMain},
        {"opzioni.html", AncoreOpzioni},
    };
    for (const auto& [It, En] : Gemelle) {
        const std::string HtmlIt = Leggi(CartellaPagine() / It);
        const std::string HtmlEn = Leggi(CartellaPagine() / En);
        const std::set<std::string> IdIt = Ids(HtmlIt), IdEn = Ids(HtmlEn);
        for (const std::string& A : Usate.at(It)) {
            EXPECT_TRUE(IdIt.count(A)) << It << " has no id " << A;
            EXPECT_TRUE(IdEn.count(A)) << En << " has no id " << A;
        }
        // The twins hold the same sections, each id once.
        EXPECT_EQ(IdIt, IdEn) << It << " / " << En;
        // An id used twice counts once in the set and twice in the list, so the sizes differ.
        EXPECT_EQ(IdIt.size(), Attributi(HtmlIt, "", "id").size()) << It << " repeats an id";
        EXPECT_EQ(IdEn.size(), Attributi(HtmlEn, "", "id").size()) << En << " repeats an id";
    }
}

TEST(HelpPages, EveryPageLinksTheSharedStylesheetAndItsLinksLeadSomewhere)
{
    for (const auto& [It, En] : Gemelle) {
        for (const std::string& Pagina : {It, En}) {
            const std::string Html = Leggi(CartellaPagine() / Pagina);
            // A missing page would read as empty and have no links to check, so the test stops
            // here.
            ASSERT_FALSE(Html.empty()) << Pagina;
            const std::vector<std::string> Fogli = Attributi(Html, "link", "href");
            // Compares the complete list: a second <link> with an href, whatever its purpose,
            // fails too.
            EXPECT_EQ(Fogli, std::vector<std::string>{"kiv-help.css"}) << Pagina;
            for (const std::string& F : Fogli)
                EXPECT_TRUE(fs::is_regular_file(CartellaPagine() / F)) << Pagina << " links a missing " << F;
            EXPECT_EQ(Html.find("<style"), std::string::npos) << Pagina << " has a style of its own";

            // Links inside the help reach an existing page and one of its sections.
            for (const std::string& H : Attributi(Html, "a", "href")) {
                // "opzioni.html#opt-alti" splits into file and anchor, "#pulsanti" leaves the file
                // empty and means the page itself, and without '#' the whole value is the file.
                const size_t Cancelletto = H.find('#');
                const std::string File = H.substr(0, Cancelletto);
                const std::string Ancora = Cancelletto == std::string::npos ? "" : H.substr(Cancelletto + 1);
                const fs::path Destinazione = CartellaPagine() / (File.empty() ? Pagina : File);
                // Every href is taken as a file in the help folder, so a link to a web address
                // fails here.
                ASSERT_TRUE(fs::is_regular_file(Destinazione)) << Pagina << " -> " << H;
                if (!Ancora.empty()) {
                    EXPECT_TRUE(Ids(Leggi(Destinazione)).count(Ancora)) << Pagina << " -> " << H;
                }
                // An English page leads to English pages, an Italian one to Italian pages.
                const bool Inglese = Pagina.find("_EN.") != std::string::npos;
                // The rule holds both ways, so a page cannot link to its twin in the other
                // language.
                EXPECT_EQ(Destinazione.filename().string().find("_EN.") != std::string::npos, Inglese)
                    << Pagina << " -> " << H;
            }
        }
    }
}

TEST(PrivateFont, UserFontWinsOverShippedOneAndKivNofontSkipsBoth)
{
    App();
    test::TempDir D;
    // The link carries the shipped font's name but leads to a DejaVu face, whose family name tells
    // the tests which file was loaded. That font must be installed on the machine.
    fs::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf", D.Path() / NomeFontIncluso);

    // rfind with position 0 tests for a prefix, so both "DejaVu Sans" and "DejaVu Sans Condensed"
    // pass.
    EXPECT_EQ(CaricaFontDaCartella(D.Path()).rfind("DejaVu Sans", 0), 0u);
    EXPECT_EQ(CaricaFontIncluso().rfind("DejaVu Sans", 0), 0u);  // the build's link

    // Both names are now in the folder; the serif face shows that the user's file was chosen.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", D.Path() / NomeFontUtente);
    EXPECT_EQ(CaricaFontDaCartella(D.Path()), "DejaVu Serif");
    {
        test::Ambiente No("KIV_NOFONT", "1");
        EXPECT_EQ(CaricaFontDaCartella(D.Path()), "");
    }
    {
        // A variable that is set but empty does not switch the fonts off.
        test::Ambiente Vuoto("KIV_NOFONT", "");
        EXPECT_EQ(CaricaFontDaCartella(D.Path()), "DejaVu Serif");
    }
    // A folder named impact.ttf, or a file that is no font, registers nothing.
    test::TempDir E;
    fs::create_directory(E.Path() / NomeFontUtente);
    EXPECT_EQ(CaricaFontDaCartella(E.Path()), "");
    { std::ofstream(D.Path() / "rotto" ) << "not a font"; }
    // The shipped font's link is still in this folder, so the empty result below also shows that a
    // broken user font does not fall back to the shipped one.
    fs::remove(D.Path() / NomeFontUtente);
    fs::rename(D.Path() / "rotto", D.Path() / NomeFontUtente);
    EXPECT_EQ(CaricaFontDaCartella(D.Path()), "");

    // The files registered here go with the folders: a face left behind in
    // the database without its file would be picked for the lyrics of later
    // tests and fall back to another font.
    QFontDatabase::removeAllApplicationFonts();
    // Clearing the database also removed the build's font; this loads it again for the tests that
    // follow in the same process.
    EXPECT_EQ(CaricaFontDaCartella(CartellaProgramma()).rfind("DejaVu Sans", 0), 0u);
}

TEST(HelpMenu, EveryControlGetsItAndTheMenuKnowsWhereItWasOpened)
{
    App();
    QWidget Finestra;
    // Declared after its parent window, so it is destroyed first and the window does not try to
    // delete a stack object.
    QMenu Aiuto(&Finestra);
    QAction* Voce = Aiuto.addAction("Aiuto");
    QWidget* Pannello = new QWidget(&Finestra);
    QMenu Proprio;
    // Set before AssegnaMenuHelp runs, to show that an existing menu is not overwritten.
    ImpostaMenuPopup(Pannello, &Proprio);
    QLabel* Dentro = new QLabel("x", Pannello);
    QLabel* Fuori = new QLabel("y", &Finestra);

    AssegnaMenuHelp(&Finestra, &Aiuto);
    EXPECT_EQ(MenuPopup(&Finestra), &Aiuto);
    EXPECT_EQ(MenuPopup(Pannello), &Proprio);  // kept its own
    EXPECT_EQ(MenuPopup(Dentro), &Aiuto);      // but the controls inside get help
    EXPECT_EQ(MenuPopup(Fuori), &Aiuto);
    EXPECT_EQ(MenuPopup(&Aiuto), nullptr);     // the menu is no control of the window
    // A null window must be accepted without a crash; there is no result to check.
    AssegnaMenuHelp(nullptr, &Aiuto);

    EXPECT_EQ(ControlloDelMenu(Voce), nullptr);  // never opened yet
    ApriMenuPopup(&Aiuto, Dentro, 10, 10);
    Aiuto.hide();
    // The control is still known once the menu is hidden.
    EXPECT_EQ(ControlloDelMenu(Voce), Dentro);
    // An object that is not an entry of the menu gives null, as does a null pointer.
    EXPECT_EQ(ControlloDelMenu(&Finestra), nullptr);
    EXPECT_EQ(ControlloDelMenu(nullptr), nullptr);

    // Deleting the label by hand is allowed: Qt removes it from its parent, which will not delete
    // it again.
    delete Dentro;  // a control that goes away is not handed out afterwards
    EXPECT_EQ(ControlloDelMenu(Voce), nullptr);
}

TEST(AppVersion, ApplicationVersionTrimmedElseDefault)
{
    App();
    // The version belongs to the whole process, so it is put back at the end. The checks are
    // EXPECT rather than ASSERT, so a failed one does not skip that last step.
    const QString Prima = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion("");
    EXPECT_EQ(VersioneApp(), "1.0.0.0");
    QCoreApplication::setApplicationVersion(" \t2.3.1\n");
    EXPECT_EQ(VersioneApp(), "2.3.1");
    QCoreApplication::setApplicationVersion(Prima);
}

} // namespace
} // namespace kiv
