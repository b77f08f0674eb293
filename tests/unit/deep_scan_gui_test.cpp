// The window's deep scan: "按文件内容深度扫描" in the disk list's context
// menu with its option "也搜索已使用的簇", run on the carve-volume fixture as
// a person would (the row chosen, the action triggered), and the branch
// "按内容找到的文件" it shows in the tree.

#include "support/gui_application.h"
#include "app/main_window.h"
#include "app/widget_seam.h"
#include "scan/session.h"
#include "support/test_support.h"
#include "tree/columns.h"
#include "tree/tree_model.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QTabWidget>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// Compares the whole text exactly and takes the first match among the widget's own actions. No
// match gives null, which SetUp asserts against, so a reworded menu entry fails there and not as a
// crash inside a test.
QAction* actionNamed(QWidget* widget, const QString& text) {
    for (QAction* action : widget->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Each test gets a new window, and with it a new session, while the image path is shared by the
// suite. The raw pointers are looked up inside that window and are not deleted here; they must not
// be used once it is gone.
class DeepScanWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt needs its application object before any widget is made, so this runs before the first
        // SetUp builds a window.
        testsupport::guiApplication();
        image = new QString(testsupport::fixtureImage(QStringLiteral("carve-volume")));
    }
    static void TearDownTestSuite() { delete image; }
    void SetUp() override {
        ASSERT_FALSE(image->isEmpty());
        // Has to come before the window is made: no test refreshes the disk list afterwards.
        qputenv("QUORVANE_DISKS", image->toLocal8Bit());
        window.reset(new MainWindow);
        list = window->findChild<QListWidget*>(QStringLiteral("listWidget"));
        tree = window->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(tree, nullptr);
        // Only after the asserts above, since actionNamed calls through the pointer it is given.
        deepScan = actionNamed(list, QStringLiteral("按文件内容深度扫描"));
        allClusters = actionNamed(list, QStringLiteral("也搜索已使用的簇"));
        ASSERT_NE(deepScan, nullptr);
        ASSERT_NE(allClusters, nullptr);
    }

    static QString* image;
    std::unique_ptr<MainWindow> window;
    QListWidget* list = nullptr;
    QTreeView* tree = nullptr;
    QAction* deepScan = nullptr;
    QAction* allClusters = nullptr;
};
QString* DeepScanWindow::image = nullptr;

TEST_F(DeepScanWindow, TheActionShowsTheBranchOfTheScannedVolumeWithItsTypeFolders) {
    EXPECT_EQ(list->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_TRUE(allClusters->isCheckable());
    EXPECT_FALSE(allClusters->isChecked()) << "only free clusters unless asked";

    // The volume scanned first, as a double click does; then the deep scan of that row.
    list->setCurrentRow(0);
    auto* scan = window->findChild<QAbstractButton*>(QStringLiteral("ScanButton"));
    ASSERT_NE(scan, nullptr);
    // The session is read on the next lines without waiting, so the scan must be over when the
    // click returns; the same holds for the trigger below.
    scan->click();
    RecoverySession& s = window->session();
    ASSERT_GT(s.tree.childCount(kTreeRoot), 0);
    // Taken before the deep scan, so the parent check below proves that the branch went under this
    // row and not under a new one.
    const NodeId volume = s.tree.child(kTreeRoot, 0);
    // The fixture's files are live and lie in used clusters, so a sweep of free clusters alone
    // could not be expected to fill the type folders.
    allClusters->setChecked(true);
    deepScan->trigger();

    const QModelIndex current = tree->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(current.data().toString(), QStringLiteral("按内容找到的文件"));
    EXPECT_EQ(s.model->nodeOf(current.parent()), volume);
    EXPECT_TRUE(tree->isExpanded(current));
    EXPECT_TRUE(tree->isExpanded(current.parent()));
    QStringList types;
    for (int r = 0; r < s.model->rowCount(current); ++r) types << s.model->index(r, 0, current).data().toString();
    // Only presence is checked; other types and the order of the folders are left open.
    for (const char* type : {"JPEG", "PNG", "PDF", "ZIP"}) EXPECT_TRUE(types.contains(QLatin1String(type))) << type;
    EXPECT_EQ(window->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->currentIndex(), 1);
    EXPECT_TRUE(s.ui.status().startsWith(QStringLiteral("深度扫描结束：按文件内容找到")));
}

TEST_F(DeepScanWindow, WithoutTheOptionTheFilesInUseAreLeftAlone) {
    list->setCurrentRow(0);
    deepScan->trigger();
    RecoverySession& s = window->session();
    // The fixture's JPEGs are all live, so one found here would mean a used cluster was searched.
    // Finding nothing at all is a valid result too.
    for (const CarvedFile& file : s.scan.carvedFiles) EXPECT_NE(file.type, QStringLiteral("JPEG"));
    EXPECT_FALSE(s.ui.status().isEmpty());
}

TEST_F(DeepScanWindow, APhysicalDriveRowGetsARowOfItsOwn) {
    // The drive comes after the volumes in the list; the assert on the text confirms the right row
    // was chosen.
    list->setCurrentRow(list->count() - 1);
    ASSERT_TRUE(list->currentItem()->text().startsWith(QStringLiteral("物理盘")));
    deepScan->trigger();
    RecoverySession& s = window->session();
    // No ordinary scan ran first, so the single top row can only come from the deep scan.
    ASSERT_EQ(s.tree.childCount(kTreeRoot), 1);
    EXPECT_EQ(s.tree.node(s.tree.child(kTreeRoot, 0)).name, QStringLiteral("物理盘0"));
    const QModelIndex current = tree->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(current.data().toString(), QStringLiteral("按内容找到的文件"));
    EXPECT_EQ(current.parent().data().toString(), QStringLiteral("物理盘0"));
}

// Once the deep scan ends, the 状态 column is as wide as its carved rows'
// notes ("偏移 …"), within its bound; names too long for theirs are cut in
// the middle, so their ends still tell them apart.
TEST_F(DeepScanWindow, TheStateColumnFitsTheCarvedRowsNotes) {
    EXPECT_EQ(tree->textElideMode(), Qt::ElideMiddle);
    // Read before the scan, as the column is expected to grow from this width.
    const int before = tree->columnWidth(ColState);
    list->setCurrentRow(0);
    allClusters->setChecked(true);
    deepScan->trigger();
    const QModelIndex branch = tree->currentIndex();
    ASSERT_TRUE(branch.isValid());
    const QAbstractItemModel* model = tree->model();
    const int width = tree->columnWidth(ColState);
    EXPECT_GT(width, before);
    EXPECT_LE(width, kStateColumnWidest);
    int notes = 0;
    for (int t = 0; t < model->rowCount(branch); ++t) {
        const QModelIndex type = model->index(t, ColName, branch);
        for (int r = 0; r < model->rowCount(type); ++r) {
            const QModelIndex state = model->index(r, ColState, type);
            const QString note = state.data().toString();
            ASSERT_TRUE(note.contains(QStringLiteral("偏移"))) << note.toStdString();
            ++notes;
            // The size hint is the width the cell asks for, so no note may need more than the
            // column has. As the column stays within its bound, the longest note has to fit that
            // bound as well.
            EXPECT_LE(tree->sizeHintForIndex(state).width(), width) << note.toStdString();
        }
    }
    // Without a carved row the loops above would check nothing and still pass.
    EXPECT_GT(notes, 0);
}

}  // namespace
