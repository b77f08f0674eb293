// The window's slots enter the work door: a double click on the disk list
// while the copy writes (its dialog is not modal, so the click reaches the
// list) starts no scan under the copy; the status bar says why, and the copy
// writes every ticked file.

#include "app/main_window.h"
#include "recovery/check_state.h"
#include "scan/scan_driver.h"
#include "scan/session.h"
#include "scan/work_door.h"
#include "support/gui_application.h"
#include "support/test_support.h"
#include "unit/scan_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A double click on row `row` as the window system delivers one: press,
// release, the double click, release.
void doubleClick(QListWidget& list, int row) {
    list.doItemsLayout();
    const QPoint at = list.visualItemRect(list.item(row)).center();
    QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

TEST(WorkDoorWindow, ADoubleClickOnTheDiskListWhileTheCopyWritesIsRefusedAndTheCopyComesOutWhole) {
    QApplication& app = testsupport::guiApplication();
    (void)app;
    const QString image = testsupport::listFixtureAsDisk(QStringLiteral("populated"));
    ASSERT_FALSE(image.isEmpty());
    MainWindow window;
    window.show();
    RecoverySession& s = window.session();
    ASSERT_TRUE(runWork(s, WorkKind::Scan, [&] { scanDiskRow(s, 0); }));
    const NodeId volume = s.tree.child(kTreeRoot, 0);
    tickRow(s, volume);

    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    auto* disks = window.findChild<QListWidget*>(QStringLiteral("listWidget"));
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("treeView"));
    QWidget* copyDialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("CopyFileProgress")) copyDialog = w;
    ASSERT_TRUE(tabs && disks && tree && copyDialog);

    // A person answers the box and the folder dialog, and once the copy
    // writes its first files goes back to the disk tab and double-clicks
    // the volume's row.
    const QString destination = testsupport::makeTempDir();
    bool clicked = false;
    QString told;
    int treeRowsThen = -1;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->accept();
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                dialog->setDirectory(destination);
                dialog->selectFile(destination);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        }
        if (clicked || !copyDialog->isVisible() || !QDir(destination + QStringLiteral("/Populated/Docs")).exists())
            return;
        clicked = true;
        tabs->setCurrentIndex(0);
        doubleClick(*disks, 0);
        told = s.ui.status();
        treeRowsThen = s.tree.childCount(kTreeRoot);
    });
    person.start(0);

    // The copy as its menu entry starts it.
    QAction* copy = tree->actions().value(0);
    ASSERT_TRUE(copy && copy->text() == QStringLiteral("复制勾选的文件"));
    copy->trigger();
    person.stop();

    ASSERT_TRUE(clicked) << "the copy never let the event loop run while writing";
    EXPECT_EQ(told.toStdString(), "正在复制，请等待完成或取消");
    EXPECT_EQ(treeRowsThen, s.tree.childCount(kTreeRoot));
    EXPECT_EQ(s.tree.child(kTreeRoot, 0), volume);
    EXPECT_EQ(s.tree.node(volume).check(), Qt::Checked) << "no scan reset the tree";
    EXPECT_EQ(s.ui.status().toStdString(), "复制数据完毕，请检查恢复出来的数据");

    // Every live file of the volume, byte for byte.
    const QString mirror = image.left(image.size() - 4) + QStringLiteral(".d/");
    QStringList notWhole;
    int files = 0;
    for (const auto& e : scantest::readManifest(image)) {
        if (e.kind != QLatin1String("file")) continue;
        ++files;
        const QString shown = scantest::populatedShownPath(e.path);
        if (contentOf(destination + QStringLiteral("/Populated/") + shown) != contentOf(mirror + e.path))
            notWhole << e.path;
    }
    EXPECT_GT(files, 400);
    EXPECT_TRUE(notWhole.isEmpty()) << notWhole.size() << " of " << files << " files not whole, "
                                    << notWhole.value(0).toStdString() << " first";

    // Idle again, the same double click scans.
    s.ui.setStatus(QString());
    doubleClick(*disks, 0);
    EXPECT_EQ(s.tree.node(s.tree.child(kTreeRoot, 0)).check(), Qt::Unchecked) << "the scan made a new tree";
    copyDialog->close();
}

}  // namespace
