// The search bar of the window (offscreen): typing a pattern shows the
// matching files with the folders on their paths, the state column beside
// the size, and clearing it shows the whole tree again with the ticks kept.

#include "app/main_window.h"
#include "recovery/check_state.h"
#include "scan/scan_driver.h"
#include "scan/session.h"
#include "support/gui_application.h"
#include "support/test_support.h"
#include "tree/columns.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

QStringList shownNames(const QAbstractItemModel* model, const QModelIndex& parent = QModelIndex(),
                       const QString& prefix = QString()) {
    QStringList names;
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex index = model->index(r, 0, parent);
        const QString path = prefix + index.data().toString();
        names << path;
        names << shownNames(model, index, path + QLatin1Char('/'));
    }
    return names;
}

TEST(SearchBar, TypingAPatternShowsTheMatchingFilesAndClearingItShowsAllWithTheirTicks) {
    QApplication& app = testsupport::guiApplication();
    const QString image = testsupport::fixtureImage(QStringLiteral("deleted-reuse"));
    ASSERT_FALSE(image.isEmpty());
    qputenv("QUORVANE_DISKS", image.toLocal8Bit());
    MainWindow window;
    window.show();
    scanDiskRow(window.session(), 0);
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* pattern = window.findChild<QLineEdit*>(QStringLiteral("searchPattern"));
    auto* result = window.findChild<QLabel*>(QStringLiteral("searchResult"));
    ASSERT_TRUE(tree && pattern && result);
    const QAbstractItemModel* model = tree->model();
    const int topRows = model->rowCount();
    EXPECT_EQ(topRows, 3);  // the volume and the two branches

    // A tick given before the search.
    RecoverySession& s = window.session();
    const NodeId deletedBranch = s.tree.child(kTreeRoot, 1);
    ASSERT_EQ(s.tree.node(deletedBranch).name, deletedFilesBranchName());
    tickRow(s, deletedBranch);

    QTest::keyClicks(pattern, QStringLiteral("KEPT"));
    QTest::keyClick(pattern, Qt::Key_Return);
    app.processEvents();
    const QString kept = deletedFilesBranchName() + QStringLiteral("/Reuse/kept.bin");
    EXPECT_EQ(shownNames(model), (QStringList{deletedFilesBranchName(), deletedFilesBranchName() + "/Reuse", kept}));
    EXPECT_EQ(result->text(), QStringLiteral("找到1个文件"));
    const QModelIndex file = model->index(0, 0, model->index(0, 0, model->index(0, 0)));
    EXPECT_EQ(file.sibling(file.row(), ColState).data().toString(), QStringLiteral("完好"));
    EXPECT_EQ(model->headerData(ColState, Qt::Horizontal).toString(), QStringLiteral("状态"));
    EXPECT_TRUE(tree->isExpanded(file.parent()));
    EXPECT_GT(tree->columnWidth(ColState), 0);

    // The intact-only box narrows a wider search.
    pattern->clear();
    QTest::keyClicks(pattern, QStringLiteral("*.bin"));
    QTest::keyClick(pattern, Qt::Key_Return);
    window.findChild<QCheckBox*>(QStringLiteral("searchIntact"))->setChecked(true);
    app.processEvents();
    EXPECT_EQ(shownNames(model), (QStringList{deletedFilesBranchName(), deletedFilesBranchName() + "/Reuse", kept}));

    window.findChild<QCheckBox*>(QStringLiteral("searchIntact"))->setChecked(false);
    pattern->clear();
    QTest::keyClick(pattern, Qt::Key_Return);
    app.processEvents();
    EXPECT_EQ(model->rowCount(), topRows);
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(s.tree.node(deletedBranch).check(), Qt::Checked);
}

}  // namespace
