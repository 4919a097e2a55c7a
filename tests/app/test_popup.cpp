// Message dialogs: button captions and answers, placement beside the main
// window, the non-blocking message that replaces the previous one, modal
// questions answered by click, Esc and the close box, and plain-text display.
#include <gtest/gtest.h>

#include <ostream>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/kiv_player_popup.h"
#include "model/kiv_player_i18n.h"
#include "tests/app/kiv_test_qt.h"

namespace kiv {

// Readable rectangles in failure messages.
inline void PrintTo(const TRett& R, std::ostream* O) {
    *O << "{" << R.Left << ", " << R.Top << ", " << R.Right << ", " << R.Bottom << "}";
}

namespace {

using test::AssicuraApp;

using test::AlProssimoModale;
using test::Pulsante;

// findChildren makes no promise about screen order, so the buttons are sorted by x before their
// captions are collected, and tests can compare the list as it reads from left to right. x() is
// relative to the parent widget, so the order holds for buttons that share one parent.
QStringList Didascalie(QWidget* D) {
    QList<QPushButton*> B = D->findChildren<QPushButton*>();
    std::sort(B.begin(), B.end(), [](QPushButton* A, QPushButton* C) { return A->x() < C->x(); });
    QStringList L;
    for (QPushButton* P : B) L << P->text();
    return L;
}

// Delivers one key press directly to W and returns when it has been handled, so no window needs
// the focus or an active desktop. sendEvent does not take ownership, which is why the event can
// live on the stack. No key release follows.
void Tasto(QWidget* W, int Key) {
    QKeyEvent E(QEvent::KeyPress, Key, Qt::NoModifier);
    QApplication::sendEvent(W, &E);
}

// The language, the popup owner and the current non-blocking message are global to the program, so
// the fixture resets them on both sides of a test. Without that, a message left open or a changed
// language would alter the captions and dialogs the next test sees.
class PopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because no widget can exist before the QApplication does.
        AssicuraApp();
        // Language 0 is Italian; the tests look buttons up by captions such as "Sì" and "Annulla",
        // so they depend on it.
        ImpostaLingua(0);
        ImpostaPopupOwner(nullptr);
    }
    void TearDown() override {
        // A test may leave its message open. Closing it only schedules the deletion, so the next
        // line has to deliver the deferred delete by hand: no event loop is running here to do it.
        // The owner is cleared after that, once the dialog is gone.
        if (ModelessPopup()) ModelessPopup()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ImpostaPopupOwner(nullptr);
        ImpostaLingua(0);
    }
};

// Captions depend on the current language at the moment of the call, while the answers do not.
// "No" and "OK" read the same in both languages.
TEST(PopupButtons, CaptionsTranslateExceptOkAndAnswersFollowTheButton) {
    ImpostaLingua(0);
    EXPECT_EQ(TestoPulsante(TPulsante::Yes), "Sì");
    EXPECT_EQ(TestoPulsante(TPulsante::Cancel), "Annulla");
    ImpostaLingua(1);
    EXPECT_EQ(TestoPulsante(TPulsante::Yes), "Yes");
    EXPECT_EQ(TestoPulsante(TPulsante::No), "No");
    EXPECT_EQ(TestoPulsante(TPulsante::Cancel), "Cancel");
    EXPECT_EQ(TestoPulsante(TPulsante::OK), "OK");
    // This is a plain TEST with no fixture to restore the language, so it goes back to Italian
    // here.
    ImpostaLingua(0);
    EXPECT_EQ(RisultatoPulsante(TPulsante::Yes), TRisultatoModale::Yes);
    EXPECT_EQ(RisultatoPulsante(TPulsante::No), TRisultatoModale::No);
    EXPECT_EQ(RisultatoPulsante(TPulsante::Cancel), TRisultatoModale::Cancel);
    EXPECT_EQ(RisultatoPulsante(TPulsante::OK), TRisultatoModale::OK);
}

// Cancel wins when present, then No. With neither, the answer is OK even if no OK button is shown:
// {Yes} alone gives OK, not Yes, and so does the empty set.
TEST(PopupButtons, EscAnswersCancelThenNoThenOk) {
    struct Caso { TPulsanti P; TRisultatoModale Atteso; };
    const Caso Casi[] = {
        {{TPulsante::OK, TPulsante::Cancel}, TRisultatoModale::Cancel},
        {{TPulsante::Yes, TPulsante::No}, TRisultatoModale::No},
        {{TPulsante::Yes, TPulsante::No, TPulsante::Cancel}, TRisultatoModale::Cancel},
        {{TPulsante::Yes}, TRisultatoModale::OK},
        {{}, TRisultatoModale::OK},
    };
    for (const Caso& C : Casi) EXPECT_EQ(EscResult(C.P), C.Atteso);
}

// The strip is laid out from the right edge inwards, and the result lists the buttons in that
// order, not in the order asked for. In a width of 380 the first button ends at 380 - 16 = 364 and
// is 84 wide, so it starts at 280. Another one starts 92 further left, 84 plus a gap of 8: 188,
// then 96, then 4.
TEST(PopupButtons, StripReadsYesNoCancelOkFromLeftToRight) {
    const auto P = PosizioniPulsanti({TPulsante::Yes, TPulsante::No, TPulsante::OK, TPulsante::Cancel}, 380);
    ASSERT_EQ(P.size(), 4u);
    EXPECT_EQ(P[0].Pulsante, TPulsante::OK);
    EXPECT_EQ(P[0].Rett, (TRett{280, 10, 364, 40}));
    EXPECT_EQ(P[1].Pulsante, TPulsante::Cancel);
    EXPECT_EQ(P[1].Rett, (TRett{188, 10, 272, 40}));
    EXPECT_EQ(P[2].Pulsante, TPulsante::No);
    EXPECT_EQ(P[3].Pulsante, TPulsante::Yes);
    EXPECT_EQ(P[3].Rett.Left, 4);
    // A missing button leaves no gap.
    const auto Q = PosizioniPulsanti({TPulsante::Yes, TPulsante::OK}, 380);
    ASSERT_EQ(Q.size(), 2u);
    EXPECT_EQ(Q[1].Pulsante, TPulsante::Yes);
    // Yes moves into the second slot, at 188, where Cancel stood in the full set.
    EXPECT_EQ(Q[1].Rett.Left, 188);
}

// The dialog is 380 wide and keeps a gap of 8 from its owner. It tries the right side first: 100 +
// 600 + 8 = 708. An owner at 1000 leaves no room there, so it goes left: 1000 - 8 - 380 = 612. If
// neither side fits, it sits against the right edge of the work area, 1600 - 380 = 1220, but never
// before the left edge.
TEST(PopupPlacement, BesideTheOwnerOrCentredOnThePrimaryMonitor) {
    const TRett Area{0, 0, 1600, 1000};
    struct Caso {
        const char* Nome;
        bool Visibile;
        TRett Owner;
        TRett AreaOwner;
        TRett Atteso;
    };
    // The height follows the owner, raised to 280 and cut to the work area. The top follows it
    // too, then moves up until the dialog fits: an owner at 900 and 300 high gives 1000 - 300 =
    // 700. The second monitor starts at 1600, so its cases show that the limits are those of the
    // owner's own area and not of the primary one.
    const Caso Casi[] = {
        {"no owner: centred, at most 520 high", false, {}, Area, RettDaDimensioni(610, 240, 380, 520)},
        {"room on the right", true, RettDaDimensioni(100, 50, 600, 500), Area, RettDaDimensioni(708, 50, 380, 500)},
        {"owner at the right edge goes left", true, RettDaDimensioni(1000, 50, 600, 500), Area,
         RettDaDimensioni(612, 50, 380, 500)},
        {"no room on either side: against the right edge", true, RettDaDimensioni(100, 0, 1400, 500), Area,
         RettDaDimensioni(1220, 0, 380, 500)},
        {"work area narrower than the dialog: its left edge", true, RettDaDimensioni(0, 0, 300, 400),
         TRett{0, 0, 300, 1000}, RettDaDimensioni(0, 0, 380, 400)},
        {"short owner still gives 280", true, RettDaDimensioni(100, 100, 400, 200), Area,
         RettDaDimensioni(508, 100, 380, 280)},
        {"owner low on the screen: pulled up", true, RettDaDimensioni(100, 900, 400, 300), Area,
         RettDaDimensioni(508, 700, 380, 300)},
        {"owner taller than the work area", true, RettDaDimensioni(100, -50, 400, 1200), Area,
         RettDaDimensioni(508, 0, 380, 1000)},
        {"second monitor", true, RettDaDimensioni(1650, 100, 300, 300), TRett{1600, 0, 2400, 600},
         RettDaDimensioni(1958, 100, 380, 300)},
        {"second monitor, no room: its own right edge", true, RettDaDimensioni(1700, 100, 400, 300),
         TRett{1600, 0, 2400, 600}, RettDaDimensioni(2020, 100, 380, 300)},
    };
    for (const Caso& C : Casi) EXPECT_EQ(PosizionePopup(C.Visibile, C.Owner, C.AreaOwner, Area), C.Atteso) << C.Nome;
    // A low primary work area caps the centred dialog.
    EXPECT_EQ(PosizionePopup(false, {}, {}, TRett{0, 0, 801, 401}), RettDaDimensioni(210, 0, 380, 401));
}

// The first rectangle spans 700 to 1000, so it shares 100 columns with monitor 0 and 200 with
// monitor 1, and the larger overlap wins. The third touches neither monitor and goes to the closer
// one. With no monitors the index is -1, which callers must check before using it.
TEST(PopupPlacement, NearestMonitorByOverlapThenDistance) {
    const std::vector<TRett> M = {TRett{0, 0, 800, 600}, TRett{800, 0, 1600, 600}};
    EXPECT_EQ(MonitorPiuVicino(M, RettDaDimensioni(700, 0, 300, 100)), 1);
    EXPECT_EQ(MonitorPiuVicino(M, RettDaDimensioni(100, 0, 300, 100)), 0);
    EXPECT_EQ(MonitorPiuVicino(M, RettDaDimensioni(1700, 700, 100, 100)), 1);
    EXPECT_EQ(MonitorPiuVicino({}, RettDaDimensioni(0, 0, 1, 1)), -1);
}

// With no buttons requested the call does not wait: the OK it returns is a fixed value and not the
// user's answer, since the dialog is still on screen afterwards.
TEST_F(PopupTest, EmptyButtonSetShowsOneOkWithoutWaiting) {
    EXPECT_EQ(MostraPopup("Titolo", "Testo", TTipoDialogo::Errore, {}), TRisultatoModale::OK);
    QDialog* D = ModelessPopup();
    ASSERT_NE(D, nullptr);
    EXPECT_TRUE(D->isVisible());
    EXPECT_FALSE(D->isModal());
    EXPECT_EQ(Didascalie(D), QStringList{"OK"});
    // With no owner: centred on the primary work area.
    const QRect A = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(D->width(), 380);
    EXPECT_EQ(D->height(), std::min(A.height(), 520));
    EXPECT_EQ(D->x(), A.x() + (A.width() - 380) / 2);
    // Its OK button closes and frees it.
    Pulsante(D, "OK")->click();
    // The message stops being the current one as soon as it closes, before its memory is released.
    EXPECT_EQ(ModelessPopup(), nullptr);
    // D still points to a live object here, because closing has only queued the deletion. The
    // QPointer turns null when the deferred delete is delivered on the next line, which proves
    // that the dialog was freed and not merely hidden.
    QPointer<QDialog> P = D;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(P.isNull());
}

// QPointer follows the first dialog without owning it, so the test can ask whether it was deleted
// without touching freed memory.
TEST_F(PopupTest, SecondMessageReplacesTheFirst) {
    MostraMessaggio("primo");
    QPointer<QDialog> Primo = ModelessPopup();
    ASSERT_FALSE(Primo.isNull());
    EXPECT_EQ(Primo->windowTitle(), "kiv-player");
    MostraMessaggio("secondo");
    QPointer<QDialog> Secondo = ModelessPopup();
    ASSERT_FALSE(Secondo.isNull());
    // Holds whether the first dialog is only closed or already deleted, since a deleted one reads
    // as null.
    EXPECT_NE(Primo.data(), Secondo.data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Primo.isNull());
    EXPECT_TRUE(Secondo->isVisible());
    EXPECT_EQ(Secondo->findChild<QPlainTextEdit*>()->toPlainText(), "secondo");
}

// Esc takes the same way out as the OK button: the message is forgotten at once and freed by the
// deferred delete.
TEST_F(PopupTest, EscClosesTheNonBlockingMessage) {
    MostraMessaggio("x");
    QPointer<QDialog> D = ModelessPopup();
    Tasto(D, Qt::Key_Escape);
    EXPECT_EQ(ModelessPopup(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(D.isNull());
}

// A modal question must neither close nor replace the information message that is already open.
// The two kinds of dialog are separate, and ModelessPopup keeps naming the message while the
// question is answered.
TEST_F(PopupTest, QuestionReturnsTheChosenButtonAndLeavesTheMessageOpen) {
    MostraMessaggio("informazione");
    QPointer<QDialog> Info = ModelessPopup();
    QStringList Visti;
    bool DefaultSi = false;
    // The callback has to be registered before MostraPopup, which does not return until the dialog
    // is answered. It stores what it saw in locals and then clicks, and the checks run once the
    // call is back.
    AlProssimoModale([&](QDialog* D) {
        Visti = Didascalie(D);
        DefaultSi = Pulsante(D, "Sì")->isDefault();
        Pulsante(D, "No")->click();
    });
    EXPECT_EQ(MostraPopup("Domanda", "Salvare?", TTipoDialogo::Conferma,
                          {TPulsante::Yes, TPulsante::No, TPulsante::Cancel}),
              TRisultatoModale::No);
    EXPECT_EQ(Visti, (QStringList{"Sì", "No", "Annulla"}));
    EXPECT_TRUE(DefaultSi);
    ASSERT_FALSE(Info.isNull());
    EXPECT_TRUE(Info->isVisible());
    EXPECT_EQ(ModelessPopup(), Info.data());
}

// Esc follows the set of buttons shown, as EscResult does, whereas the close box has an answer of
// its own.
TEST_F(PopupTest, EscAndCloseBoxGiveTheDialogsOwnAnswer) {
    struct Caso { TPulsanti P; TRisultatoModale Atteso; };
    const Caso Casi[] = {
        {{TPulsante::OK, TPulsante::Cancel}, TRisultatoModale::Cancel},
        {{TPulsante::Yes, TPulsante::No}, TRisultatoModale::No},
        {{TPulsante::Yes}, TRisultatoModale::OK},
    };
    for (const Caso& C : Casi) {
        AlProssimoModale([](QDialog* D) { Tasto(D, Qt::Key_Escape); });
        EXPECT_EQ(MostraPopup("t", "m", TTipoDialogo::Avviso, C.P), C.Atteso);
    }
    // Closing the window gives Cancel even though this question offers only Yes and No; Esc on the
    // same pair gives No. Callers must therefore handle Cancel for sets that do not contain it.
    AlProssimoModale([](QDialog* D) { D->close(); });
    EXPECT_EQ(MostraPopup("t", "m", TTipoDialogo::Avviso, {TPulsante::Yes, TPulsante::No}),
              TRisultatoModale::Cancel);
}

// Enter answers Yes here. In a set with neither OK nor Yes it must press nothing, so that a stray
// Enter cannot choose No or Cancel.
TEST_F(PopupTest, EnterPressesOkOrYesAndNothingElse) {
    AlProssimoModale([](QDialog* D) { Tasto(D, Qt::Key_Return); });
    EXPECT_EQ(MostraPopup("t", "m", TTipoDialogo::Avviso, {TPulsante::Yes, TPulsante::No}),
              TRisultatoModale::Yes);
    bool NessunDefault = false;
    AlProssimoModale([&](QDialog* D) {
        // Set inside the callback and not at its declaration, so the final check also fails if the
        // callback never ran.
        NessunDefault = true;
        // Both flags matter: Qt turns autoDefault on for push buttons inside a dialog, and such a
        // button answers Enter when it has the focus even if it was never made the default.
        for (QPushButton* B : D->findChildren<QPushButton*>())
            if (B->isDefault() || B->autoDefault()) NessunDefault = false;
        // The dialog has to be answered here, or MostraPopup would not return.
        Pulsante(D, "Annulla")->click();
    });
    EXPECT_EQ(MostraPopup("t", "m", TTipoDialogo::Avviso, {TPulsante::No, TPulsante::Cancel}),
              TRisultatoModale::Cancel);
    EXPECT_TRUE(NessunDefault);
}

// File names can contain characters that look like HTML. Had the text been parsed as markup, the
// tags would be missing from what the widgets give back.
TEST_F(PopupTest, OutsideTextIsShownLiterallyNeverAsMarkup) {
    const std::string Nome = "<b>canzone</b> & <i>x</i>.mid";
    MostraPopup(Nome, "Impossibile aprire " + Nome, TTipoDialogo::Errore, {TPulsante::OK});
    QDialog* D = ModelessPopup();
    ASSERT_NE(D, nullptr);
    auto* Intestazione = D->findChild<QLabel*>("Intestazione");
    ASSERT_NE(Intestazione, nullptr);
    // A QLabel guesses the format of its text by default, and this name would be taken for rich
    // text. text() returns the source string either way, so the format needs its own check.
    EXPECT_EQ(Intestazione->textFormat(), Qt::PlainText);
    EXPECT_EQ(Intestazione->text().toStdString(), Nome);
    auto* Messaggio = D->findChild<QPlainTextEdit*>("Messaggio");
    ASSERT_NE(Messaggio, nullptr);
    EXPECT_EQ(Messaggio->toPlainText().toStdString(), "Impossibile aprire " + Nome);
    EXPECT_TRUE(Messaggio->isReadOnly());
}

TEST_F(PopupTest, LongMessageScrollsInsideAFixedDialog) {
    std::string Lungo;
    for (int i = 0; i < 400; ++i) Lungo += "riga " + std::to_string(i) + "\n";
    MostraMessaggio(Lungo);
    QDialog* D = ModelessPopup();
    const QSize Prima = D->size();
    // Gives pending layout and resize events the chance to grow the window before the size is
    // compared again.
    QCoreApplication::processEvents();
    EXPECT_EQ(D->size(), Prima);
    // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
    EXPECT_EQ(D->minimumSize(), D->maximumSize());
    auto* Messaggio = D->findChild<QPlainTextEdit*>("Messaggio");
    EXPECT_GT(Messaggio->verticalScrollBar()->maximum(), 0);
    // The buttons stay at the bottom right of the fixed window.
    QPushButton* Ok = Pulsante(D, "OK");
    // Maps the button's bottom right corner into the dialog's coordinates, whatever widgets lie
    // between them. The 16 on the right is the margin of the strip: 380 - 364.
    const QPoint BassoDestra = Ok->mapTo(D, QPoint(Ok->width(), Ok->height()));
    EXPECT_EQ(D->width() - BassoDestra.x(), 16);
    EXPECT_EQ(D->height() - BassoDestra.y(), 12);
}

// Repeats the placement with real windows: the expected rectangle comes from PosizionePopup, fed
// with the owner's frame and the work area of its screen. The primary area is left empty because a
// visible owner makes it irrelevant.
TEST_F(PopupTest, DialogGoesBesideAVisibleOwner) {
    QWidget Owner;
    Owner.setGeometry(50, 40, 300, 200);
    Owner.show();
    ImpostaPopupOwner(&Owner);
    MostraMessaggio("accanto");
    QDialog* D = ModelessPopup();
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(D->parentWidget(), &Owner);
    // The frame geometry includes the title bar and borders, so the dialog is placed beside what
    // the user sees and not beside the client area.
    const QRect F = Owner.frameGeometry();
    const QRect A = Owner.screen()->availableGeometry();
    const TRett Atteso = PosizionePopup(true, RettDaDimensioni(F.x(), F.y(), F.width(), F.height()),
                                        RettDaDimensioni(A.x(), A.y(), A.width(), A.height()), {});
    EXPECT_EQ(D->pos(), QPoint(Atteso.Left, Atteso.Top));
    EXPECT_EQ(D->size(), QSize(Atteso.Width(), Atteso.Height()));
    EXPECT_EQ(D->height(), std::min(280, A.height()));
    // The dialog is a child of Owner, which lives on this stack and is gone before TearDown runs.
    // It is closed and freed here while its parent still exists.
    D->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Valore is both input and output: it fills the field when the dialog opens and is overwritten
// only if the user confirms. After Esc or Annulla it keeps its earlier value, so callers can pass
// their current name directly.
TEST_F(PopupTest, TextRequestReturnsTypedTextOnOkOnly) {
    std::string Valore = "vecchio";
    QString Caption;
    QString Intestazione;
    AlProssimoModale([&](QDialog* D) {
        Caption = D->windowTitle();
        Intestazione = D->findChild<QLabel*>("Intestazione")->text();
        auto* Campo = D->findChild<QLineEdit*>("Campo");
        EXPECT_EQ(Campo->text(), "vecchio");
        // The angle brackets check that typed text comes back unchanged too.
        Campo->setText("nuovo <nome>");
        Tasto(Campo, Qt::Key_Return);  // Enter in the field presses OK
    });
    EXPECT_TRUE(ChiediTesto("Salva playlist", "Nome della playlist:", Valore));
    EXPECT_EQ(Valore, "nuovo <nome>");
    EXPECT_EQ(Caption, "Salva playlist");
    EXPECT_EQ(Intestazione, "kiv-player");

    AlProssimoModale([](QDialog* D) {
        auto* Campo = D->findChild<QLineEdit*>("Campo");
        Campo->setText("scartato");
        Tasto(Campo, Qt::Key_Escape);  // the dialog sees Esc before the field
    });
    EXPECT_FALSE(ChiediTesto("t", "r", Valore));
    EXPECT_EQ(Valore, "nuovo <nome>");

    AlProssimoModale([](QDialog* D) { Pulsante(D, "Annulla")->click(); });
    EXPECT_FALSE(ChiediTesto("t", "r", Valore));
    EXPECT_EQ(Valore, "nuovo <nome>");
}

} // namespace
} // namespace kiv
