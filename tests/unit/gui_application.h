#pragma once
// The one QApplication of a window test program, with the program's
// resources and the CJK font substitutes the window starts with.

#include "app/app_setup.h"

#include <QApplication>

namespace guitest {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "quorvane_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        loadAppResources();
        installCjkFontSubstitutes();
        return a;
    }();
    return *app;
}

}  // namespace guitest
