/*
 * Checks the Italian to English table as data: its size, the uniqueness of its texts, the shape
 * each translation must share with its key, and selected rows word for word. Tabella collects the
 * pairs through the registration callback in the order they arrive, so a row number is the vector
 * index plus one. Small text helpers extract placeholders, outer blanks and repeated pieces, and
 * the tests compare their results between the two columns. The additional table is collected
 * separately and checked against the main one.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "model/kiv_player_traduzioni.h"

namespace kiv {
namespace {

// Owns copies of both texts, so the rows stay valid after the registration callback returns.
struct TRiga {
    std::string Italiano, Inglese;
};

std::vector<TRiga> Tabella()
{
    std::vector<TRiga> R;
    RegistraTraduzioni([&](const std::string& I, const std::string& E) { R.push_back({I, E}); });
    return R;
}

// The printf conversions of a text, in order ("%d", "%s", "%%").
std::vector<std::string> Segnaposti(const std::string& S)
{
    std::vector<std::string> R;
    // Writing the bound as I + 1 keeps an empty string from wrapping the unsigned size, and
    // ignores a lone percent sign at the end.
    for (size_t I = 0; I + 1 < S.size(); ++I)
        if (S[I] == '%') {
            R.push_back(S.substr(I, 2));
            // Skips the conversion letter, so the second sign of "%%" does not start another
            // placeholder: "%d%%" gives "%d" and "%%".
            ++I;
        }
    return R;
}

size_t BlanchiIniziali(const std::string& S)
{
    const size_t P = S.find_first_not_of(' ');
    // A text made of blanks alone counts in full, both here and in BlanchiFinali.
    return P == std::string::npos ? S.size() : P;
}
size_t BlanchiFinali(const std::string& S)
{
    const size_t U = S.find_last_not_of(' ');
    // For "ab " the size is 3 and the last non-blank is at 1, which leaves 3 - 1 - 1 = 1 blank.
    return U == std::string::npos ? S.size() : S.size() - 1 - U;
}

size_t Conta(const std::string& S, const std::string& Pezzo)
{
    size_t N = 0;
    // Pezzo must not be empty: the search would then find the same position again and never end.
    // Matches do not overlap, since each search resumes after the last one.
    for (size_t P = S.find(Pezzo); P != std::string::npos; P = S.find(Pezzo, P + Pezzo.size())) ++N;
    return N;
}

TEST(TranslationTable, HoldsDistinctNonEmptyPairsInBothColumns)
{
    const std::vector<TRiga> T = Tabella();
    // The exact count is deliberate: adding or removing a row means updating it here and in the
    // tests that look rows up by number.
    ASSERT_EQ(T.size(), 354u);
    std::set<std::string> Italiani, Inglesi;
    for (size_t I = 0; I < T.size(); ++I) {
        EXPECT_FALSE(T[I].Italiano.empty()) << "row " << I + 1;
        EXPECT_FALSE(T[I].Inglese.empty()) << "row " << I + 1;
        // Insertion reports false for a text already in the set, so a repeated key is caught at
        // its second row.
        EXPECT_TRUE(Italiani.insert(T[I].Italiano).second) << "row " << I + 1 << ": " << T[I].Italiano;
        EXPECT_TRUE(Inglesi.insert(T[I].Inglese).second) << "row " << I + 1 << ": " << T[I].Inglese;
    }
}

TEST(TranslationTable, EnglishTextsKeepPlaceholdersBlanksAndLineBreaks)
{
    const std::vector<TRiga> T = Tabella();
    for (size_t I = 0; I < T.size(); ++I) {
        const TRiga& R = T[I];
        // The lists are compared in order, because printf takes its arguments by position:
        // swapping "%d" and "%s" in a translation would read the wrong argument.
        EXPECT_EQ(Segnaposti(R.Italiano), Segnaposti(R.Inglese)) << "row " << I + 1 << ": " << R.Italiano;
        // Some rows are fragments joined to other text, such as " crash, ", so a lost blank would
        // run words together.
        EXPECT_EQ(BlanchiIniziali(R.Italiano), BlanchiIniziali(R.Inglese)) << "row " << I + 1;
        EXPECT_EQ(BlanchiFinali(R.Italiano), BlanchiFinali(R.Inglese)) << "row " << I + 1;
        EXPECT_EQ(Conta(R.Italiano, "\r\n"), Conta(R.Inglese, "\r\n")) << "row " << I + 1;
        EXPECT_EQ(Conta(R.Italiano, "·"), Conta(R.Inglese, "·")) << "row " << I + 1;
    }
}

TEST(TranslationTable, QuotedRowsAreExactAndInPlace)
{
    struct Caso { size_t Riga; const char* Italiano; const char* Inglese; };
    const Caso Casi[] = {
        {1, "Preparazione audio...", "Preparing audio..."},
        {2, "Preparazione audio... %d%%", "Preparing audio... %d%%"},
        {7, "%d brani · ascolto al volo, non salvati in playlist",
         "%d songs · quick listening, not saved in a playlist"},
        {85, "Riarrangiamento non applicato: ", "Rearrangement not applied: "},
        {247, "  Canale %d: %s + %s", "  Channel %d: %s + %s"},
        {284, "Opzioni", "Options"},
        {307, "Attenzione: %d note fuori dal registro MIDI con questa tonalità",
         "Warning: %d notes outside the MIDI range with this key"},
        {332, " crash, ", " crashes, "},
        {335, " risposte al canto.", " answers to the vocal."},
        {349, "È disponibile la versione %s di kiv-player (la versione installata è la %s).",
         "Version %s of kiv-player is available (the installed version is %s)."},
        {354, "La versione %s è aggiornata. Non ci sono aggiornamenti disponibili.",
         "Version %s is up to date. No updates are available."},
    };
    const std::vector<TRiga> T = Tabella();
    // Stops the test before the lookups below, which would read past the end of a shorter table;
    // row 354 is index 353.
    ASSERT_EQ(T.size(), 354u);
    for (const Caso& C : Casi) {
        EXPECT_EQ(T[C.Riga - 1].Italiano, C.Italiano) << "row " << C.Riga;
        EXPECT_EQ(T[C.Riga - 1].Inglese, C.Inglese) << "row " << C.Riga;
    }
}

TEST(TranslationTable, KeysWithQuotesCurlyQuotesAndLineBreaksAreExact)
{
    struct Caso { size_t Riga; const char* Italiano; };
    // The curly quotes are written as escapes because they are easily mistaken for straight ones,
    // and a key with the wrong mark is a different string.
    const Caso Casi[] = {
        {120, "Seleziona file MIDI, KAR, MP3 o video.\r\nPuoi aggiungere più brani insieme."},
        {166, "Rileva e attenua parti duplicate all\u2019unisono o all\u2019ottava"},
        {175, "Dai ai fiati un \u201crespiro\u201d umano (soffio, vibrato naturale, legato, scoop)"},
        {202, "\u00bb è in contrasto: disattivata "},
        {258, "Periferica MIDI \""},
        {259, "\" non trovata"},
        {297, "Filtro audio non creato (plugin SoundTouch \"pitch\" non caricato; "},
    };
    const std::vector<TRiga> T = Tabella();
    ASSERT_EQ(T.size(), 354u);
    for (const Caso& C : Casi) EXPECT_EQ(T[C.Riga - 1].Italiano, C.Italiano) << "row " << C.Riga;
}

TEST(TranslationTable, OnlyTheNineNamesReadTheSameInBothLanguages)
{
    const std::set<std::string> Attesi = {"kiv-player · Mirror", "MIDI|*.mid",    "Disco / Dance",
                                          "Latin / Bossa",       "Country / Folk", "Reggae / Ska",
                                          "Chorus",              "trombone",       "oboe"};
    std::set<std::string> Uguali;
    for (const TRiga& R : Tabella())
        if (R.Italiano == R.Inglese) Uguali.insert(R.Italiano);
    // Comparing whole sets works both ways: a new untranslated row fails, and so does a listed
    // name that gains a different English text.
    EXPECT_EQ(Uguali, Attesi);
}

// A window translated twice in a row, or a menu whose title also shows on its
// own item, must not turn an English text into another English text.
TEST(TranslationTable, NoEnglishTextIsTheItalianKeyOfAnotherRow)
{
    const std::vector<TRiga> T = Tabella();
    std::set<std::string> Italiani;
    for (const TRiga& R : T) Italiani.insert(R.Italiano);
    for (size_t I = 0; I < T.size(); ++I) {
        // A row with equal texts would find its own key in the set. Translating it again changes
        // nothing, so it is left out.
        if (T[I].Inglese == T[I].Italiano) continue;
        EXPECT_EQ(Italiani.count(T[I].Inglese), 0u) << "row " << I + 1 << ": " << T[I].Inglese;
    }
}

TEST(TranslationTable, TheProgramsOwnRowsAreNewDistinctAndKeepTheirShape)
{
    std::set<std::string> Principali;
    for (const TRiga& R : Tabella()) Principali.insert(R.Italiano);
    std::vector<TRiga> Extra;
    RegistraTraduzioniAggiuntive([&](const std::string& I, const std::string& E) { Extra.push_back({I, E}); });
    // With no additional rows the loop below would check nothing and still pass.
    ASSERT_FALSE(Extra.empty());
    std::set<std::string> Visti;
    for (const TRiga& R : Extra) {
        // A key present in both tables would have two competing translations.
        EXPECT_EQ(Principali.count(R.Italiano), 0u) << R.Italiano << " is in the main table already";
        EXPECT_TRUE(Visti.insert(R.Italiano).second) << R.Italiano;
        EXPECT_NE(R.Italiano, R.Inglese);
        EXPECT_EQ(Segnaposti(R.Italiano), Segnaposti(R.Inglese)) << R.Italiano;
        EXPECT_EQ(Conta(R.Italiano, "·"), Conta(R.Inglese, "·")) << R.Italiano;
    }
}

} // namespace
} // namespace kiv
