#pragma once
// The one QApplication of a test program that shows widgets, with the
// program's resources, CJK fonts and Qt's Chinese texts, made on first use (before any widget).

#include "app/app_setup.h"

#include <QApplication>

namespace testsupport {

inline QApplication& guiApplication() {
    static int argc = 1;
    static char name[] = "quorvane_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        loadAppResources();
        installCjkFontSubstitutes();
        installQtTranslations();
        return a;
    }();
    return *app;
}

}  // namespace testsupport
