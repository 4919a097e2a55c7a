// The one application object that widget tests need.
#pragma once

#include <QApplication>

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

} // namespace kiv::test
