// Saving a scan record from the window (offscreen): a name typed without an
// extension gets ".dscn", so that the open dialog (filter *.dscn) lists it,
// and the status says where the record went; a name with an extension of
// its own keeps it.

#include "app/main_window.h"
#include "records/scan_record.h"
#include "scan/scan_driver.h"
#include "scan/session.h"
#include "support/gui_application.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Types `name` into the file-name field of the save dialog in `folder` and
// presses its save button, as a person would.
void typeIntoSaveDialog(const QString& folder, const QString& name, int triesLeft = 500) {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
        if (triesLeft > 0) QTimer::singleShot(10, [=] { typeIntoSaveDialog(folder, name, triesLeft - 1); });
        return;
    }
    dialog->setDirectory(folder);
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
    QMetaObject::invokeMethod(dialog, "accept");
}

TEST(RecordSaveWindow, ABareNameGetsTheRecordExtensionAndTheStatusSaysWhere) {
    testsupport::guiApplication();
    ASSERT_FALSE(testsupport::listFixtureAsDisk(QStringLiteral("populated")).isEmpty());
    MainWindow window;
    window.show();
    scanDiskRow(window.session(), 0);
    window.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    auto* record = window.findChild<QPushButton*>(QStringLiteral("ButtonRecord"));
    ASSERT_EQ(record->text(), QStringLiteral("保存记录"));

    const QString folder = testsupport::makeTempDir();
    struct Case {
        const char* typed;
        const char* saved;
    } cases[] = {{"rec1", "rec1.dscn"}, {"rec2.", "rec2.dscn"}, {"rec3.dscn", "rec3.dscn"}, {"rec4.txt", "rec4.txt"}};
    for (const Case& c : cases) {
        const QString typed = QString::fromLatin1(c.typed);
        QTimer::singleShot(0, [&] { typeIntoSaveDialog(folder, typed); });
        record->click();
        const QString saved = folder + QLatin1Char('/') + QString::fromLatin1(c.saved);
        EXPECT_TRUE(QFileInfo(saved).isFile()) << c.typed;
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).filter(QStringLiteral("rec")).size(),
                  static_cast<int>(&c - cases) + 1)
            << c.typed;  // nothing written under the bare name as well
        EXPECT_EQ(window.session().ui.status(), QStringLiteral("扫描记录已保存到：") + QDir::toNativeSeparators(saved));
    }
    // The open dialog's filter lists every record saved under a bare name.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.dscn")}, QDir::Files),
              (QStringList{QStringLiteral("rec1.dscn"), QStringLiteral("rec2.dscn"), QStringLiteral("rec3.dscn")}));
}

}  // namespace
