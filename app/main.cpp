/*
 * Starts the program: application object first, then resources, fonts and Qt's texts, then the
 * window.
 */
#include "app/app_setup.h"
#include "app/main_window.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    loadAppResources();
    installCjkFontSubstitutes();
    installQtTranslations();
    MainWindow window;
    window.show();
    return app.exec();
}
