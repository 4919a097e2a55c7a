/*
 * Builds small Qt windows with Italian texts and checks that they can be switched to English and
 * back in place. Setting the language does not touch existing widgets; a separate call then walks
 * a tree of components or handles one of them. Which texts are replaced depends on the kind of
 * component, so what a user typed stays as it is. The current language outlives a single test, so
 * the fixture puts it back after each one.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "model/kiv_player_i18n.h"
#include "model/kiv_player_i18n_widgets.h"
#include "platform/kiv_player_componenti.h"

namespace kiv {
namespace {

class TraduzioneFinestre : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One application for the whole program, never destroyed: other
        // suites may need it after this one.
        if (QApplication::instance() == nullptr) {
            // QApplication keeps references to argc and argv, so both must live as long as it
            // does; static storage gives them that. The count is 1 because the closing nullptr is
            // not an argument.
            static int Argc = 1;
            static char Nome[] = "kiv_tests_model";
            static char* Argv[] = {Nome, nullptr};
            new QApplication(Argc, Argv);
        }
    }
    // The language is saved here and restored in TearDown, which also runs after a failed
    // assertion, so a test that stops in English does not change the next one.
    void SetUp() override { Precedente_ = LinguaCorrente(); }
    void TearDown() override { ImpostaLingua(Precedente_); }

private:
    int32_t Precedente_ = 0;
};

// A small options window, all of it written in Italian.
struct Finestra {
    // Declared first because the initialisers below pass its address as parent. Qt parents delete
    // their children, so the raw pointers need no delete of their own.
    QWidget W;
    QPushButton* Pulsante = new QPushButton("Opzioni", &W);
    QLabel* Etichetta = new QLabel("Riverbero", &W);
    QGroupBox* Gruppo = new QGroupBox("Elaborazione MIDI", &W);
    // Child of the group box, not of the window, so a walk that stopped at the direct children
    // would miss it.
    QCheckBox* Casella = new QCheckBox("Trasforma cori in archi", Gruppo);
    QComboBox* Combo = new QComboBox(&W);
    // Same word as the button, which does get translated. If the field stays Italian, it is due to
    // its kind and not to an unknown text.
    QLineEdit* Campo = new QLineEdit("Opzioni", &W);
    QLabel* Altro = new QLabel("kivtest testo libero", &W);
    QMenu* Menu = new QMenu("Aiuto", &W);
    QAction* Voce = nullptr;

    Finestra()
    {
        W.setWindowTitle("Opzioni MIDI/KAR");
        Pulsante->setToolTip("Rimuovi il brano selezionato dalla playlist");
        Combo->addItems({"Parola per parola", "Frase per frase", "Scorrimento verticale (3 frasi)"});
        // Adding items to an empty combo box selects index 0, so 1 is chosen to make a translation
        // that resets the selection visible.
        Combo->setCurrentIndex(1);
        Combo->setToolTip("Stile");
        Campo->setToolTip("Salva");
        Voce = Menu->addAction("Informazioni su kiv-player");
    }
};

TEST_F(TraduzioneFinestre, SwitchingLanguageRetranslatesAWindowBothWays)
{
    Finestra F;
    int CambiSelezione = 0;
    // Connected after the constructor has run, so the setCurrentIndex(1) made there is not
    // counted.
    QObject::connect(F.Combo, &QComboBox::currentIndexChanged, [&] { ++CambiSelezione; });

    // Judging by the texts expected below, 1 is English and 0 is Italian.
    ImpostaLingua(1);
    TraduciAlbero(&F.W);
    EXPECT_EQ(F.W.windowTitle(), "MIDI/KAR options");
    EXPECT_EQ(F.Pulsante->text(), "Options");
    EXPECT_EQ(F.Pulsante->toolTip(), "Remove the selected song from the playlist");
    EXPECT_EQ(F.Etichetta->text(), "Reverb");
    EXPECT_EQ(F.Gruppo->title(), "MIDI processing");
    EXPECT_EQ(F.Casella->text(), "Turn choirs into strings");
    EXPECT_EQ(F.Combo->itemText(0), "Word by word");
    EXPECT_EQ(F.Combo->itemText(2), "Vertical scrolling (3 lines)");
    EXPECT_EQ(F.Combo->currentIndex(), 1);
    EXPECT_EQ(F.Combo->currentText(), "Line by line");
    EXPECT_EQ(F.Combo->toolTip(), "Stile") << "a combo box translates its items only";
    EXPECT_EQ(F.Campo->text(), "Opzioni") << "what the user typed is data";
    EXPECT_EQ(F.Campo->toolTip(), "Salva");
    EXPECT_EQ(F.Altro->text(), "kivtest testo libero");
    EXPECT_EQ(F.Menu->title(), "Help");
    EXPECT_EQ(F.Voce->text(), "About kiv-player");

    // Translating again in the same language changes nothing.
    TraduciAlbero(&F.W);
    EXPECT_EQ(F.Pulsante->text(), "Options");
    EXPECT_EQ(F.Menu->title(), "Help");

    // The widgets hold English by now, so this exercises the reverse lookup and not a text left
    // untouched.
    ImpostaLingua(0);
    TraduciAlbero(&F.W);
    EXPECT_EQ(F.W.windowTitle(), "Opzioni MIDI/KAR");
    EXPECT_EQ(F.Pulsante->text(), "Opzioni");
    EXPECT_EQ(F.Pulsante->toolTip(), "Rimuovi il brano selezionato dalla playlist");
    EXPECT_EQ(F.Etichetta->text(), "Riverbero");
    EXPECT_EQ(F.Gruppo->title(), "Elaborazione MIDI");
    EXPECT_EQ(F.Casella->text(), "Trasforma cori in archi");
    EXPECT_EQ(F.Combo->itemText(0), "Parola per parola");
    EXPECT_EQ(F.Combo->currentIndex(), 1);
    EXPECT_EQ(F.Campo->text(), "Opzioni");
    EXPECT_EQ(F.Menu->title(), "Aiuto");
    EXPECT_EQ(F.Voce->text(), "Informazioni su kiv-player");

    EXPECT_EQ(CambiSelezione, 0) << "the selection never moved, so no handler may run";
}

TEST_F(TraduzioneFinestre, OneComponentAloneCanBeRetranslated)
{
    Finestra F;
    ImpostaLingua(1);
    TraduciComponente(F.Pulsante);
    EXPECT_EQ(F.Pulsante->text(), "Options");
    EXPECT_EQ(F.Etichetta->text(), "Riverbero") << "only the component given";
    TraduciComponente(F.Combo);
    EXPECT_EQ(F.Combo->currentText(), "Line by line");
    // A null component or root must be accepted; there is nothing to compare, so returning
    // normally is the whole check.
    TraduciComponente(nullptr);
    TraduciAlbero(nullptr);
}

TEST_F(TraduzioneFinestre, ComponentsAreVisitedOwnerFirstInCreationOrder)
{
    QObject Radice;
    Radice.setObjectName("radice");
    auto* A = new QObject(&Radice);
    A->setObjectName("a");
    auto* B = new QObject(&Radice);
    B->setObjectName("b");
    (new QObject(A))->setObjectName("a1");
    (new QObject(A))->setObjectName("a2");
    (new QObject(B))->setObjectName("b1");

    std::vector<std::string> Ordine;
    // Depth first, parent before children: "a1" and "a2" come before "b". A walk by levels would
    // give radice, a, b, a1 instead.
    PercorriComponenti(&Radice, [&](QObject* C) { Ordine.push_back(C->objectName().toStdString()); });
    EXPECT_EQ(Ordine, (std::vector<std::string>{"radice", "a", "a1", "a2", "b", "b1"}));
}

TEST_F(TraduzioneFinestre, ComponentKindsDecideWhichTextsAreInterface)
{
    Finestra F;
    // On the stack with a parent, so it must be declared after the window: it is destroyed first
    // and leaves the parent's child list before the parent deletes its children.
    QTimer Timer(&F.W);
    EXPECT_EQ(GenereComponente(&F.W), TGenereComponente::Controllo);
    EXPECT_EQ(GenereComponente(F.Pulsante), TGenereComponente::Controllo);
    EXPECT_EQ(GenereComponente(F.Combo), TGenereComponente::Combo);
    EXPECT_EQ(GenereComponente(F.Campo), TGenereComponente::CampoTesto);
    // QMenu is itself a QWidget, so it has to be recognised before the general widget case.
    EXPECT_EQ(GenereComponente(F.Menu), TGenereComponente::VoceMenu);
    EXPECT_EQ(GenereComponente(F.Voce), TGenereComponente::VoceMenu);
    EXPECT_EQ(GenereComponente(&Timer), TGenereComponente::Altro);
    EXPECT_EQ(DidascaliaComponente(&Timer), "");
    EXPECT_EQ(DidascaliaComponente(F.Menu), "Aiuto") << "a menu's title, not its window title";
}

} // namespace
} // namespace kiv
