// The one application object that widget tests need.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

namespace kiv::test {

inline void AssicuraApp()
{
    if (QApplication::instance() == nullptr) {
        static int Argc = 1;
        static char Nome[] = "kiv_tests_app";
        static char* Argv[] = {Nome, nullptr};
        new QApplication(Argc, Argv);
    }
}

// Runs F on the modal dialog as soon as it is on screen (gives up after
// about two seconds).
inline void AlProssimoModale(std::function<void(QDialog*)> F)
{
    auto* T = new QTimer;
    T->setInterval(5);
    auto Tentativi = std::make_shared<int>(0);
    QObject::connect(T, &QTimer::timeout, [T, F, Tentativi] {
        auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!D && ++*Tentativi < 400) return;
        T->stop();
        T->deleteLater();
        if (D) F(D);
    });
    T->start();
}

// The button of D with the caption Testo, or null.
inline QPushButton* Pulsante(QWidget* D, const QString& Testo)
{
    for (QPushButton* B : D->findChildren<QPushButton*>())
        if (B->text() == Testo) return B;
    return nullptr;
}

// Answers the next modal dialog by clicking the button Testo, after typing
// Campo into its input field when given.
inline void Rispondi(const QString& Testo, const QString* Campo = nullptr)
{
    const QString Valore = Campo ? *Campo : QString();
    const bool ConCampo = Campo != nullptr;
    AlProssimoModale([Testo, Valore, ConCampo](QDialog* D) {
        if (ConCampo)
            if (auto* E = D->findChild<QLineEdit*>()) E->setText(Valore);
        if (QPushButton* B = Pulsante(D, Testo)) B->click();
        else D->reject();
    });
}

} // namespace kiv::test
