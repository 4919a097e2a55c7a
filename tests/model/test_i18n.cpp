/*
 * Checks the Italian and English texts of the program, the saved language setting and the choice
 * of language at startup. The language and the table of text pairs are shared by the whole
 * process: ImpostaLingua decides what Traduci, TraduciTesto and NomeFileLocalizzato return
 * afterwards. The fixture points the configuration folder at a temporary one, so the settings are
 * read and written there and not in the user's own file. Startup combines the two sides, taking
 * the language from the setting or, on "auto", from the system locale.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "model/kiv_player_i18n.h"
#include "model/kiv_player_traduzioni.h"
#include "platform/kiv_player_sistema.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

// Sets an environment variable for the life of the object, then puts back
// what was there.
class VariabileTemporanea {
public:
    explicit VariabileTemporanea(const char* Nome) : Nome_(Nome)
    {
        // The value is copied, because the pointer from getenv may stop being valid once the
        // variable is changed.
        if (const char* V = std::getenv(Nome)) Vecchio_ = V;
    }
    ~VariabileTemporanea()
    {
        // A variable that was not set before is removed again, since an empty one is not the same
        // as a missing one.
        if (Vecchio_) setenv(Nome_, Vecchio_->c_str(), 1);
        else unsetenv(Nome_);
    }
    void Imposta(const std::string& Valore) { setenv(Nome_, Valore.c_str(), 1); }
    void Togli() { unsetenv(Nome_); }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* Nome_;
    // Empty when the variable did not exist.
    std::optional<std::string> Vecchio_;
};

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string.
std::string LeggiFile(const std::filesystem::path& P)
{
    std::ifstream In(P, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

void ScriviFile(const std::filesystem::path& P, const std::string& Testo)
{
    std::filesystem::create_directories(P.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // test reads it. Older content is replaced.
    std::ofstream(P, std::ios::binary) << Testo;
}

// Every test leaves the language and the settings folder as it found them.
class Lingua : public ::testing::Test {
protected:
    void SetUp() override
    {
        Precedente_ = LinguaCorrente();
        // Must come before a test touches the settings, because their path is built from this
        // variable.
        Config_.Imposta(Dir_.Path().string());
    }
    void TearDown() override { ImpostaLingua(Precedente_); }

    std::filesystem::path Ini() const { return Dir_.Path() / "kiv-player" / "kiv-player.ini"; }

    test::TempDir Dir_;
    // Declared after Dir_ and so destroyed before it: the variable is put back before its folder
    // is removed.
    VariabileTemporanea Config_{"XDG_CONFIG_HOME"};

private:
    int32_t Precedente_ = 0;
};

// Traduci goes from Italian to English and hands back what it does not know. Text that is already
// English passes through unchanged, so translating twice does no harm.
TEST_F(Lingua, EnglishTranslatesItalianTextsAndLeavesOthersAlone)
{
    ImpostaLingua(1);
    EXPECT_EQ(LinguaCorrente(), 1);
    EXPECT_EQ(Traduci("Opzioni"), "Options");
    EXPECT_EQ(Traduci("Brano rimosso · %d brani"), "Song removed · %d songs");
    EXPECT_EQ(Traduci(""), "");
    EXPECT_EQ(Traduci("Testo che non c'è"), "Testo che non c'è");
    EXPECT_EQ(Traduci("Options"), "Options");
    EXPECT_EQ(Traduci("opzioni"), "opzioni") << "lookups are case-sensitive";

    EXPECT_EQ(TraduciTesto("Opzioni"), "Options");
    EXPECT_EQ(TraduciTesto("Options"), "Options");
    EXPECT_EQ(TraduciTesto(""), "");
}

// Traduci leaves texts alone in Italian, while TraduciTesto looks up the English side and returns
// the Italian one. It serves texts that may already be on show in the other language.
TEST_F(Lingua, ItalianKeepsTextsAndTurnsEnglishBack)
{
    ImpostaLingua(0);
    EXPECT_EQ(LinguaCorrente(), 0);
    EXPECT_EQ(Traduci("Opzioni"), "Opzioni");
    EXPECT_EQ(Traduci("Options"), "Options");
    EXPECT_EQ(Traduci(""), "");

    EXPECT_EQ(TraduciTesto("Options"), "Opzioni");
    EXPECT_EQ(TraduciTesto("Opzioni"), "Opzioni");
    EXPECT_EQ(TraduciTesto("Unknown text"), "Unknown text");
}

// A number other than 0 is stored as 1, so LinguaCorrente does not return the 7 it was given.
TEST_F(Lingua, AnyLanguageOtherThanItalianIsEnglish)
{
    ImpostaLingua(7);
    EXPECT_EQ(LinguaCorrente(), 1);
    EXPECT_EQ(TraduciTesto("Opzioni"), "Options");
}

// This also guards the table itself. If two rows shared one English text, turning it back would
// find the first row's Italian and the second row would fail here.
TEST_F(Lingua, EveryTableRowTranslatesBothWays)
{
    std::vector<std::pair<std::string, std::string>> Righe;
    RegistraTraduzioni([&](const std::string& I, const std::string& E) { Righe.emplace_back(I, E); });
    ASSERT_FALSE(Righe.empty());
    for (const auto& [I, E] : Righe) {
        ImpostaLingua(1);
        EXPECT_EQ(Traduci(I), E);
        ImpostaLingua(0);
        EXPECT_EQ(TraduciTesto(E), I);
    }
}

// The two directions are registered separately. "Opzioni" already has a translation, so the pair
// with "Settings" is dropped whole. "kivtest Preferenze" is new and gets "Options", but "Options"
// still leads back to "Opzioni". The added pairs stay in the shared table, hence the kivtest
// prefix that keeps them clear of real texts.
TEST_F(Lingua, FirstPairForATextWinsAndEmptySidesAreIgnored)
{
    AggiungiCoppia("Opzioni", "Settings");
    AggiungiCoppia("kivtest Preferenze", "Options");
    AggiungiCoppia("kivtest vuoto", "");
    AggiungiCoppia("", "kivtest empty");

    ImpostaLingua(1);
    EXPECT_EQ(Traduci("Opzioni"), "Options");
    EXPECT_EQ(Traduci("kivtest Preferenze"), "Options") << "a later Italian text still translates";
    EXPECT_EQ(Traduci("kivtest vuoto"), "kivtest vuoto");
    EXPECT_EQ(TraduciTesto("Settings"), "Settings");

    ImpostaLingua(0);
    EXPECT_EQ(TraduciTesto("Options"), "Opzioni") << "the English text keeps its first Italian text";
    EXPECT_EQ(TraduciTesto("Settings"), "Settings");
    EXPECT_EQ(TraduciTesto("kivtest empty"), "kivtest empty");
}

// Section and key names match in any case, and control characters are trimmed along with spaces. A
// value other than "it" or "en" reads as "auto", and so does a Language key under the wrong
// section.
TEST_F(Lingua, SettingIsTrimmedLowerCasedAndLimitedToThreeValues)
{
    struct Caso { std::string Contenuto; std::string Atteso; };
    const Caso Casi[] = {
        {"[General]\nLanguage= EN \n", "en"},
        {"[General]\nLanguage=it\n", "it"},
        {"[general]\nlanguage=It\n", "it"},
        {"[General]\nLanguage=\x01it\t\x7f\n", "it"},
        {"[General]\nLanguage=fr\n", "auto"},
        {"[General]\nLanguage=\n", "auto"},
        {"[General]\nLanguage=AUTO\n", "auto"},
        {"[Playback]\nLanguage=en\n", "auto"},
        {"", "auto"},
    };
    for (const Caso& C : Casi) {
        ScriviFile(Ini(), C.Contenuto);
        EXPECT_EQ(LeggiImpostazioneLingua(), C.Atteso) << C.Contenuto;
    }
}

TEST_F(Lingua, MissingOrUnreadableSettingsReadAsAuto)
{
    EXPECT_EQ(LeggiImpostazioneLingua(), "auto");

    // A folder where the file should be cannot be read nor written.
    std::filesystem::create_directories(Ini());
    EXPECT_EQ(LeggiImpostazioneLingua(), "auto");
    // Saving must fail quietly here: no exception, and the folder is not replaced by a file.
    SalvaImpostazioneLingua("en");
    EXPECT_TRUE(std::filesystem::is_directory(Ini()));
}

TEST_F(Lingua, SettingsFileIsInTheUserConfigurationFolder)
{
    EXPECT_EQ(FileIniLingua(), Ini());
}

// The first save finds neither file nor folder and has to create both. The second must replace the
// old Language line and not add another, while the other keys and sections stay.
TEST_F(Lingua, SavingCreatesTheFolderAndKeepsTheRestOfTheFile)
{
    SalvaImpostazioneLingua("it");
    EXPECT_EQ(LeggiImpostazioneLingua(), "it");

    ScriviFile(Ini(), "[Playback]\nVolume=80\n\n[General]\nLanguage=it\nTheme=dark\n");
    SalvaImpostazioneLingua("en");
    EXPECT_EQ(LeggiImpostazioneLingua(), "en");
    const std::string Testo = LeggiFile(Ini());
    EXPECT_NE(Testo.find("[Playback]"), std::string::npos) << Testo;
    EXPECT_NE(Testo.find("Volume=80"), std::string::npos) << Testo;
    EXPECT_NE(Testo.find("Theme=dark"), std::string::npos) << Testo;
    EXPECT_EQ(Testo.find("Language=it"), std::string::npos) << Testo;
}

// An explicit setting beats the system, so each is tried against a locale of the other language.
// With "auto" an Italian locale gives 0 and a German one gives 1, since English serves whoever is
// not Italian.
TEST_F(Lingua, StartupLanguageComesFromTheSettingOrTheSystem)
{
    VariabileTemporanea LcAll("LC_ALL");
    SalvaImpostazioneLingua("it");
    LcAll.Imposta("en_US.UTF-8");
    InizializzaLingua();
    EXPECT_EQ(LinguaCorrente(), 0);

    SalvaImpostazioneLingua("en");
    LcAll.Imposta("it_IT.UTF-8");
    InizializzaLingua();
    EXPECT_EQ(LinguaCorrente(), 1);

    SalvaImpostazioneLingua("auto");
    InizializzaLingua();
    EXPECT_EQ(LinguaCorrente(), 0);
    EXPECT_EQ(SistemaNonItaliano(), 0);

    LcAll.Imposta("de_DE.UTF-8");
    InizializzaLingua();
    EXPECT_EQ(LinguaCorrente(), 1);
    EXPECT_EQ(SistemaNonItaliano(), 1);
}

// The platform layer knows no language: its errors carry an Italian template
// that the layer showing them translates before filling in paths and reasons.
TEST_F(Lingua, PlatformErrorsAreTranslatedBeforeTheirPathsAreFilledIn)
{
    test::TempDir D;
    std::ofstream(D.Path() / "file") << "x";
    // The first argument contains "%s" itself, to catch filling that scans text it has already put
    // in. A second pass would place the reason inside the path.
    const EKivPiattaforma Finta("Impossibile creare la cartella temporanea %s: %s", {"/tmp/100%s", "Permission denied"});
    try {
        // A plain file stands where the private folder should be, which makes the call throw with
        // a real path in its message.
        PreparaCartellaPrivata(D.Path() / "file");
        FAIL() << "a file is no private folder";
    } catch (const EKivPiattaforma& E) {
        const std::string Percorso = (D.Path() / "file").string();
        ImpostaLingua(0);
        // In Italian the translated error equals what(), because the template is already in that
        // language.
        EXPECT_EQ(TraduciErrore(E), E.what());
        EXPECT_NE(std::string(E.what()).find(Percorso), std::string::npos);
        ImpostaLingua(1);
        EXPECT_EQ(TraduciErrore(E), "The temporary folder " + Percorso + " is not a folder (perhaps a link): not used");
    }
    // A "%s" inside a path is not filled again.
    EXPECT_STREQ(Finta.what(), "Impossibile creare la cartella temporanea /tmp/100%s: Permission denied");
    EXPECT_EQ(TraduciErrore(Finta), "Cannot create the temporary folder /tmp/100%s: Permission denied");
    EXPECT_EQ(TraduciErrore(EKivPiattaforma("Impossibile trovare la cartella personale dell'utente")),
              "Cannot find the user's home folder");
}

// The suffix goes before the last dot of the file name. A dot in a folder name, as in
// "/opt/kiv.d/leggimi", does not count, and a name without an extension gets the suffix at its
// end. In Italian the name comes back unchanged.
TEST_F(Lingua, EnglishHelpPagesCarryEnBeforeTheExtension)
{
    struct Caso { const char* Nome; const char* Inglese; };
    const Caso Casi[] = {
        {"kiv-player.html", "kiv-player_EN.html"},
        {"/opt/kiv/help/opzioni.html", "/opt/kiv/help/opzioni_EN.html"},
        {"leggimi", "leggimi_EN"},
        {"/opt/kiv.d/leggimi", "/opt/kiv.d/leggimi_EN"},
        {"archivio.tar.gz", "archivio.tar_EN.gz"},
    };
    for (const Caso& C : Casi) {
        ImpostaLingua(1);
        EXPECT_EQ(NomeFileLocalizzato(C.Nome), C.Inglese);
        ImpostaLingua(0);
        EXPECT_EQ(NomeFileLocalizzato(C.Nome), C.Nome);
    }
}

} // namespace
} // namespace kiv
