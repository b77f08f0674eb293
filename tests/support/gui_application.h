#pragma once
// The one QApplication of a test program that shows widgets, with the
// program's resources, CJK fonts and Qt's Chinese texts, made on first use (before any widget).

#include "app/app_setup.h"
#include "support/test_support.h"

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

// Makes the image of fixture `scenario` the one disk a window made next
// lists, and returns its path; empty when the fixture could not be built.
inline QString listFixtureAsDisk(const QString& scenario) {
    const QString image = fixtureImage(scenario);
    if (!image.isEmpty()) qputenv("QUORVANE_DISKS", image.toLocal8Bit());
    return image;
}

}  // namespace testsupport
