#include "app/app_setup.h"

#include <QCoreApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

void loadAppResources() { Q_INIT_RESOURCE(resources); }

void installCjkFontSubstitutes() {
    // First found wins: a brush face for 楷体 where one is installed, else
    // the serif CJK face, which is closer to it than a sans face.
    QFont::insertSubstitutions(QStringLiteral("楷体"),
                               {QStringLiteral("AR PL UKai CN"), QStringLiteral("Noto Serif CJK SC"),
                                QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")});
    QFont::insertSubstitutions(QStringLiteral("黑体"),
                               {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei"),
                                QStringLiteral("Droid Sans Fallback")});
}

bool installQtTranslations() {
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList folders = {QLibraryInfo::location(QLibraryInfo::TranslationsPath),
                                 appDir + QStringLiteral("/translations"), appDir};
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) &&
            QCoreApplication::installTranslator(translator))
            return true;
        delete translator;
    }
    return false;
}
