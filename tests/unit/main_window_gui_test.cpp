/*
 * Drives the real main window through its named child widgets, its session and the session's user
 * seam, and compares what the screen then shows with fixed texts, sizes and icons. Tests on the
 * Window fixture each get a freshly built window, so none sees rows, widths or tabs left by
 * another. Calls usually go in through the seam or the session and the result is read back from
 * the widget, which checks the wiring between the two. The last two tests need no main window: one
 * tries the desktop size rule on plain widgets, the other reads the source tree and rejects widget
 * includes in the listed folders.
 */
#include "unit/tree_rows.h"
#include "app/app_setup.h"
#include "app/main_window.h"
#include "app/window_size.h"
#include "core/data_folder.h"
#include "tree/columns.h"
#include "scan/session.h"
#include "support/gui_application.h"

using treetest::Row;

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QTextDocument>
#include <QLibraryInfo>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextStream>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

QApplication& application() { return testsupport::guiApplication(); }

// Members are built in declaration order, so app has to stay above window: Qt aborts when a widget
// is constructed before the QApplication exists.
class Window : public ::testing::Test {
protected:
    QApplication& app = application();  // before any widget
    MainWindow window;

    // Finds a descendant at any depth that matches both the name and the type T. A function that
    // returns a value cannot use ASSERT, so a missing widget is recorded as a failure and null
    // comes back; a caller that must not crash on it checks the pointer itself.
    template <typename T>
    T* child(const char* name) {
        T* found = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
};

// QIcon has no equality operator, so both icons are rendered at 32 by 32 and their pixels
// compared. The null check comes first because a null icon and a mistyped resource path would both
// render to a null image and count as equal.
bool sameIcon(const QIcon& icon, const char* resource) {
    return !icon.isNull() &&
           icon.pixmap(32, 32).toImage() == QIcon(QString::fromLatin1(resource)).pixmap(32, 32).toImage();
}

TEST_F(Window, EveryWidgetIsThereByItsName) {
    const char* names[] = {"centralWidget", "tabWidget", "tab", "tab_3", "listWidget", "treeView",
                           "ScanButton", "ReloadButton", "SaveFileButton", "ButtonRecord", "statusBar"};
    for (const char* name : names) EXPECT_NE(window.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(window.objectName(), QStringLiteral("MainWindow"));
    // Layouts are not widgets, so the QWidget lookup above cannot find them and they are sought as
    // QLayout.
    EXPECT_NE(window.findChild<QLayout*>(QStringLiteral("horizontalLayout_2")), nullptr);
    EXPECT_NE(window.findChild<QLayout*>(QStringLiteral("verticalLayout")), nullptr);
    EXPECT_EQ(window.centralWidget()->objectName(), QStringLiteral("centralWidget"));
}

TEST_F(Window, TitleIconAndStartingText) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvane v2.4"));
    EXPECT_TRUE(sameIcon(window.windowIcon(), ":/images/tb.ico"));
    // Only the beginning and the end of the style sheet are pinned; the gradient between them can
    // change without failing here.
    EXPECT_TRUE(window.styleSheet().startsWith(QStringLiteral("background-color: qconicalgradient(cx:0, cy:0")));
    EXPECT_TRUE(window.styleSheet().endsWith(QStringLiteral("));\ncolor: rgb(170, 0, 255);")));
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);

    auto* tabs = child<QTabWidget>("tabWidget");
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("第1步：选择需要恢复的盘扫描"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("第2步：选中数据复制出来"));

    const QList<QLabel*> labels = child<QStatusBar>("statusBar")->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), QStringLiteral("双击需要恢复的盘,开始扫描恢复数据"));
    EXPECT_EQ(labels.front()->alignment(), Qt::AlignCenter);
    // The seam's status and the label must agree, so code that reads the status through the
    // session gets the text the user sees.
    EXPECT_EQ(window.session().ui.status(), labels.front()->text());
}

TEST_F(Window, FourButtonsInOrderWithTextIconAndColouredTip) {
    struct Face {
        const char* name;
        const char* text;
        const char* icon;
        const char* tip;
    };
    const Face faces[] = {
        {"ScanButton", "扫描恢复", ":/images/scan.png", "先选择要恢复的盘（分区），再点击扫描磁盘"},
        {"ReloadButton", "刷新磁盘", ":/images/Reload.png", "如果还看不到要恢复的盘，点击加载磁盘按钮，重新加载"},
        {"SaveFileButton", "保存文件", ":/images/save.png", "软件扫描到数据后，点击保存文件，把文件保存到其它盘里"},
        {"ButtonRecord", "打开记录", ":/images/OpenRecord.png", "软件扫描到数据后，点击保存文件，把文件保存到其它盘里"},
    };
    auto* column = window.findChild<QLayout*>(QStringLiteral("verticalLayout"));
    ASSERT_NE(column, nullptr);
    for (int i = 0; i < 4; ++i) {
        const Face& f = faces[i];
        QPushButton* b = button(f.name);
        ASSERT_NE(b, nullptr);
        // A spacer item returns null from widget(), so finding the buttons at positions 0 to 3
        // also proves that no spacer stands before or between them.
        EXPECT_EQ(column->itemAt(i)->widget(), b) << f.name;
        EXPECT_EQ(b->text(), QString::fromUtf8(f.text));
        EXPECT_TRUE(sameIcon(b->icon(), f.icon)) << f.name;
        EXPECT_EQ(b->iconSize(), QSize(32, 32));
        EXPECT_EQ(b->font().family(), QStringLiteral("楷体"));
        EXPECT_EQ(b->font().pointSize(), 12);
        EXPECT_TRUE(b->font().bold());
        EXPECT_EQ(b->styleSheet(), QStringLiteral("color: rgb(170, 0, 255);"));
        // Qt renders a tool tip as rich text only if this guess says so; otherwise the user would
        // see the span tags themselves.
        EXPECT_TRUE(Qt::mightBeRichText(b->toolTip()));
        EXPECT_TRUE(b->toolTip().contains(QStringLiteral("<span style=\" color:#ffaa00;\">") +
                                          QString::fromUtf8(f.tip) + QStringLiteral("</span>")))
            << b->toolTip().toStdString();
    }
    EXPECT_EQ(column->count(), 6);  // and the two spacers
}

TEST_F(Window, DiskListFaceAndRowsWithTheDriveIcon) {
    auto* list = child<QListWidget>("listWidget");
    EXPECT_EQ(list->iconSize(), QSize(50, 50));
    EXPECT_EQ(list->font().family(), QStringLiteral("楷体"));
    EXPECT_EQ(list->font().pointSize(), 20);
    EXPECT_EQ(list->toolTip(), QStringLiteral("双击需要恢复的盘，开始恢复数据"));

    UserSeam& seam = window.session().ui;
    seam.setDiskRows({QStringLiteral("磁盘0  8.00GB"), QStringLiteral("  C:  NTFS")});
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("  C:  NTFS"));
    EXPECT_FALSE(list->item(0)->icon().isNull());
    EXPECT_EQ(list->item(0)->icon().pixmap(50).toImage(), list->item(1)->icon().pixmap(50).toImage());
    // An empty list must clear the two rows set above, not leave them standing.
    seam.setDiskRows({});
    EXPECT_EQ(list->count(), 0);
}

TEST_F(Window, TreeHasTenHeadersAndItsWidthsAgainAfterEveryReset) {
    auto* tree = child<QTreeView>("treeView");
    EXPECT_EQ(tree->model(), window.session().model.get());
    EXPECT_EQ(tree->font().pointSize(), 11);
    EXPECT_FALSE(tree->alternatingRowColors());
    EXPECT_TRUE(tree->isSortingEnabled());
    EXPECT_EQ(tree->editTriggers(), QAbstractItemView::NoEditTriggers);

    const QStringList headers = {"文件名", "文件大小", "状态", "创建时间", "文件系统", "分区起始扇区",
                                 "MFT起始扇区", "MFT索引号", "簇大小", "读取", "最后访问时间"};
    // Run once on the new window and once after a reset. It asks the view for its model on each
    // run, so it holds whether a reset empties the model or puts another in its place.
    auto checkTree = [&] {
        const QAbstractItemModel* model = tree->model();
        ASSERT_EQ(model->columnCount(), 11);
        EXPECT_EQ(model->rowCount(), 0);
        for (int c = 0; c < 11; ++c) EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), headers[c]);
        EXPECT_EQ(tree->columnWidth(ColName), 430);
        EXPECT_GT(tree->columnWidth(ColSize), 0);
        EXPECT_EQ(tree->columnWidth(ColState), 80);
        // These columns stay in the model with their headers but take no width on screen. The loop
        // relies on the column constants from ColCreated to ColMark being consecutive.
        for (int c = ColCreated; c <= ColMark; ++c) EXPECT_EQ(tree->columnWidth(c), 0) << c;
        EXPECT_EQ(tree->columnWidth(ColAccessed), 200);
        EXPECT_EQ(tree->header()->sectionResizeMode(ColMark), QHeaderView::Fixed);
    };
    checkTree();

    // A scan fills the tree and the user drags columns open; the next scan
    // starts from the designed widths.
    window.session().tree.appendTopLevel(topLevelRow(QStringLiteral("NTFS 卷"), NodeKind::Volume), VolumeDescription());
    // Both widths differ from the designed ones, 90 against 430 and 80 against 0, so the second
    // check fails if the reset leaves either as dragged.
    tree->setColumnWidth(ColName, 90);
    tree->setColumnWidth(ColRecordNumber, 80);
    window.session().resetTree();
    checkTree();
}

TEST_F(Window, TreeMenuHasThreeActionsInOrderAndOnlyTheStopIsLiveYet) {
    auto* tree = child<QTreeView>("treeView");
    // With this policy Qt builds the context menu from the widget's own action list, so the order
    // of actions() is the order the user sees.
    EXPECT_EQ(tree->contextMenuPolicy(), Qt::ActionsContextMenu);
    const QList<QAction*> actions = tree->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("复制勾选的文件"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("计算选中文件的大小"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("终止计算文件大小"));

    // The tree is still empty here. Neither of the first two actions may raise the stop request;
    // only the third does.
    actions[0]->trigger();
    actions[1]->trigger();
    EXPECT_FALSE(window.session().work.sizeStopRequested());
    actions[2]->trigger();
    EXPECT_TRUE(window.session().work.sizeStopRequested());
}

TEST_F(Window, RecordButtonOpensOnTheDiskTabAndSavesOnTheTreeTab) {
    auto* tabs = child<QTabWidget>("tabWidget");
    QPushButton* record = button("ButtonRecord");
    window.session().ui.showTreeTab();
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(record->text(), QStringLiteral("保存记录"));
    EXPECT_TRUE(sameIcon(record->icon(), ":/images/SaveRecord.png"));
    // The tab is switched on the widget this time, not through the seam, so the button's face has
    // to follow the tab change itself and not just showTreeTab.
    tabs->setCurrentIndex(0);
    EXPECT_EQ(record->text(), QStringLiteral("打开记录"));
    EXPECT_TRUE(sameIcon(record->icon(), ":/images/OpenRecord.png"));
}

TEST_F(Window, TickingARowInTheWindowRunsTheCheckBoxLogic) {
    RecoverySession& s = window.session();
    const NodeId volume = s.tree.appendTopLevel(topLevelRow(QStringLiteral("卷"), NodeKind::Volume), VolumeDescription());
    TreeNode row = fileRow(QStringLiteral("a.txt"), 40);
    row.set(TreeNode::Checkable);
    const NodeId file = s.tree.append(volume, row);
    // The view hands a click on the box to the model.
    s.model->setData(s.model->indexOf(file), Qt::Checked, Qt::CheckStateRole);
    // The file is the volume's only child, so ticking it makes one of one ticked and the parent
    // becomes fully checked, not partially.
    EXPECT_EQ(s.tree.node(volume).check(), Qt::Checked);
}

TEST_F(Window, FinishedCopyStaysOnScreenWithItsCompletionText) {
    QWidget* dialog = nullptr;
    // The dialog is a top-level window that exists, still hidden, before any copy is shown;
    // topLevelWidgets() lists hidden windows too.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("CopyFileProgress")) dialog = top;
    ASSERT_NE(dialog, nullptr);
    auto* complete = dialog->findChild<QLabel*>(QStringLiteral("label_complete"));
    UserSeam& seam = window.session().ui;
    seam.showCopyProgress();
    seam.startTotal(3);
    // Called without a text, finishCopy shows the standard completion message; a text passed in
    // replaces it, as the second call shows. No progress is reported between startTotal(3) and
    // here, so the message does not depend on the count being reached.
    seam.finishCopy(QString());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(complete->text(), QStringLiteral("数据已完全复制完毕，请检查恢复出的数据！！！"));
    seam.finishCopy(QStringLiteral("复制已停止"));
    EXPECT_EQ(complete->text(), QStringLiteral("复制已停止"));
    dialog->close();
}

TEST_F(Window, StartUpPreparesTheDataFolder) {
    // Nothing in this body creates the files; setting up the fixture must already have done so.
    EXPECT_TRUE(QFileInfo(pictureScratchPath()).isFile());
    EXPECT_TRUE(QFileInfo(textScratchPath()).isFile());
    EXPECT_TRUE(QFileInfo(standbyPicturePath()).isFile());
    // A file that exists may still not decode, and QImage is null in that case.
    EXPECT_FALSE(QImage(standbyPicturePath()).isNull());
}

TEST(DesktopSize, WindowIsFixedToDesktopsFrom600To800PixelsWide) {
    // This test does not use the Window fixture, so it has to make sure of the QApplication before
    // it builds a widget.
    application();
    struct Case {
        int width;
        bool fixed;
    };
    // Both ends of the range are inclusive: 600 and 800 fix the window, 599 and 801 leave it
    // alone.
    for (const Case c : {Case{599, false}, Case{600, true}, Case{800, true}, Case{801, false}}) {
        const QSize desktop(c.width, 560);
        // A new widget for each case, so limits set for 800 cannot carry over to 801.
        QWidget window;
        window.resize(780, 580);
        applyDesktopSizeRule(window, desktop);
        EXPECT_EQ(fixesWindowToDesktop(c.width), c.fixed);
        if (c.fixed) {
            EXPECT_EQ(window.minimumSize(), desktop) << c.width;
            EXPECT_EQ(window.maximumSize(), desktop) << c.width;
        } else {
            EXPECT_EQ(window.size(), QSize(780, 580)) << c.width;
            // QWIDGETSIZE_MAX is Qt's default maximum, so this shows that no limit was set at all.
            EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << c.width;
        }
    }
}

// The engine, the command-line companion and the tests run without a
// display: below app/, nothing may reach for a widget, directly or through
// a header of app/.
TEST(Layers, NoFileBelowTheWindowIncludesAWidgetHeader) {
    // The forbidden names come from the installed Qt headers, so class headers such as QWidget
    // need no list kept by hand.
    QSet<QString> widgetHeaders;
    const QString headers = QLibraryInfo::location(QLibraryInfo::HeadersPath);
    QDirIterator widgets(headers + QStringLiteral("/QtWidgets"), QDir::Files);
    while (widgets.hasNext()) widgetHeaders.insert(QFileInfo(widgets.next()).fileName());
    // If the header folder were missing or laid out differently, the set would be empty and bare
    // widget includes would pass unnoticed; these two names prove it was read.
    ASSERT_TRUE(widgetHeaders.contains(QStringLiteral("QWidget")));
    ASSERT_TRUE(widgetHeaders.contains(QStringLiteral("QFileIconProvider")));

    // This source lies two folders below the project root, hence the two steps up.
    const QString root = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../..");
    // Accepts angle brackets and quotes as well as spaces around the hash, and captures just the
    // name: "# include <QLabel>" gives QLabel. A line that starts with a comment sign does not
    // match.
    const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s*[<\"]([^>\"]+)[>\"]"));
    int filesRead = 0;
    QStringList offenders;
    for (const char* folder : {"core", "disk", "ntfs", "scan", "recovery", "records", "cli"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(folder), {"*.h", "*.cpp"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
            ++filesRead;
            QTextStream in(&file);
            // Counting sits in the loop header so that the continue below still advances it and an
            // offender is reported at its true line.
            for (int line = 1; !in.atEnd(); ++line) {
                const QRegularExpressionMatch m = include.match(in.readLine());
                if (!m.hasMatch()) continue;
                const QString name = m.captured(1);
                // Three forms are refused: the module path, a header of app/, which could bring
                // widgets in indirectly, and the bare class header.
                if (name.startsWith(QStringLiteral("QtWidgets/")) || name.startsWith(QStringLiteral("app/")) ||
                    widgetHeaders.contains(name))
                    offenders << QStringLiteral("%1:%2: %3").arg(file.fileName()).arg(line).arg(name);
            }
        }
    }
    // A wrong root would yield no files and hence no offenders, so the test also demands that more
    // than ten were read.
    EXPECT_GT(filesRead, 10);
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
