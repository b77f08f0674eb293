// The window on the Windows-made volume with two shadow copies: the disk
// list shows a row per snapshot under its volume, scanning one shows the
// volume as it was then, and scanning the volume shows the branch of what
// only a snapshot holds.

#include "support/gui_application.h"
#include "app/main_window.h"
#include "scan/session.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QListWidget>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

QStringList childNames(const RecoverySession& s, NodeId row) {
    QStringList names;
    for (int r = 0; r < s.tree.childCount(row); ++r) names << s.tree.node(s.tree.child(row, r)).name;
    return names;
}

TEST(ShadowCopyWindow, TheSnapshotRowsScanAsTheVolumeThenAndTheVolumeGetsTheBranch) {
    testsupport::guiApplication();
    const QString image = testsupport::rawOfContainer(QStringLiteral("vss/vsstest.qcow2"));
    ASSERT_FALSE(image.isEmpty());
    qputenv("QUORVANE_DISKS", image.toLocal8Bit());
    MainWindow window;
    auto* list = window.findChild<QListWidget*>(QStringLiteral("listWidget"));
    auto* scan = window.findChild<QAbstractButton*>(QStringLiteral("ScanButton"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(scan, nullptr);
    ASSERT_EQ(list->count(), 4);
    const QString first = QStringLiteral("卷影副本 1（2013-12-03 14:35）");
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("    ") + first);

    RecoverySession& s = window.session();
    list->setCurrentRow(1);
    scan->click();
    ASSERT_GT(s.tree.childCount(kTreeRoot), 0);
    const NodeId then = s.tree.child(kTreeRoot, 0);
    EXPECT_EQ(s.tree.node(then).name, QStringLiteral("vsstest ") + first);
    EXPECT_TRUE(childNames(s, then).contains(QStringLiteral("syslog")));
    EXPECT_FALSE(childNames(s, then).contains(QStringLiteral("password.txt")));

    list->setCurrentRow(0);
    scan->click();
    const QStringList top = childNames(s, kTreeRoot);
    ASSERT_EQ(top.last(), QStringLiteral("卷影副本中的文件")) << top.join(QLatin1Char('|')).toStdString();
    const NodeId branch = s.tree.child(kTreeRoot, top.size() - 1);
    ASSERT_EQ(childNames(s, branch).size(), 2);
    const NodeId folder = s.tree.child(branch, 0);
    EXPECT_EQ(s.tree.node(folder).name, first);
    EXPECT_EQ(childNames(s, folder), QStringList{QStringLiteral("syslog")});
    EXPECT_FALSE(childNames(s, s.tree.child(kTreeRoot, 0)).contains(QStringLiteral("syslog")));
}

}  // namespace
