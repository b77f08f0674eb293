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
#include <QDateEdit>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// Walks the model depth first and lists each row's full path before those of its children. A
// comparison with this list therefore checks nesting and order, and also that no other row is
// shown.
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
    ASSERT_FALSE(testsupport::listFixtureAsDisk(QStringLiteral("deleted-reuse")).isEmpty());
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

// The status bar says what a search found, a search by dates finds deleted
// files by their records' times, and 清除 gives back the status the search
// replaced.
TEST(SearchBar, TheStatusSaysWhatASearchFoundAndClearingGivesBackTheStatusBefore) {
    QApplication& app = testsupport::guiApplication();
    ASSERT_FALSE(testsupport::listFixtureAsDisk(QStringLiteral("deleted")).isEmpty());
    MainWindow window;
    window.show();
    RecoverySession& s = window.session();
    scanDiskRow(s, 0);
    const QString before = s.ui.status();
    ASSERT_FALSE(before.isEmpty());
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* pattern = window.findChild<QLineEdit*>(QStringLiteral("searchPattern"));
    auto* result = window.findChild<QLabel*>(QStringLiteral("searchResult"));
    QCheckBox* dates = nullptr;
    for (QCheckBox* box : window.findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("日期")) dates = box;
    QPushButton* clear = nullptr;
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("清除")) clear = button;
    const QList<QDateEdit*> days = window.findChildren<QDateEdit*>();
    ASSERT_TRUE(tree && pattern && result && dates && clear && days.size() == 2);
    const QAbstractItemModel* model = tree->model();
    const int topRows = model->rowCount();

    // The day the fixture's deleted files were made, 2015-06-05 at UTC + 8.
    days[0]->setDate(QDate(2015, 6, 5));
    days[1]->setDate(QDate(2015, 6, 5));
    dates->setChecked(true);
    app.processEvents();
    const QStringList shown = shownNames(model);
    EXPECT_TRUE(shown.contains(deletedFilesBranchName() + QStringLiteral("/deleted-root.txt")));
    EXPECT_TRUE(shown.contains(deletedFilesBranchName() + QStringLiteral("/Projects Gone/sub/notes.txt")));
    EXPECT_FALSE(shown.contains(deletedFilesBranchName() + QStringLiteral("/Work/Old report.docx")))
        << "made on 2015-06-02";
    const std::size_t found = s.model->matchCount();
    EXPECT_GT(found, 5u);
    EXPECT_EQ(s.ui.status(), QStringLiteral("找到%1个文件").arg(found));
    EXPECT_EQ(result->text(), s.ui.status());

    // A narrower search says so too, and one that finds nothing says that.
    QTest::keyClicks(pattern, QStringLiteral("notes"));
    QTest::keyClick(pattern, Qt::Key_Return);
    app.processEvents();
    EXPECT_EQ(s.ui.status(), QStringLiteral("找到1个文件"));
    pattern->clear();
    QTest::keyClicks(pattern, QStringLiteral("no such name"));
    QTest::keyClick(pattern, Qt::Key_Return);
    app.processEvents();
    EXPECT_EQ(s.ui.status(), QStringLiteral("没有找到符合条件的文件"));

    QTest::mouseClick(clear, Qt::LeftButton);
    app.processEvents();
    EXPECT_EQ(model->rowCount(), topRows);
    EXPECT_EQ(s.ui.status(), before);

    // A new scan takes the search away with the tree: its own status stays,
    // and clearing afterwards gives nothing older back.
    QTest::keyClicks(pattern, QStringLiteral("notes"));
    QTest::keyClick(pattern, Qt::Key_Return);
    app.processEvents();
    EXPECT_EQ(s.ui.status(), QStringLiteral("找到1个文件"));
    scanDiskRow(s, 0);
    const QString rescanned = s.ui.status();
    EXPECT_EQ(rescanned, before);
    s.ui.setStatus(QStringLiteral("另一个状态"));
    QTest::mouseClick(clear, Qt::LeftButton);
    app.processEvents();
    EXPECT_EQ(s.ui.status(), QStringLiteral("另一个状态"));
}

}  // namespace
