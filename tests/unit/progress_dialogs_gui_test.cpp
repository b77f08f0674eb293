/*
 * Checks the two progress dialogs, for copying and for scanning: their designed look, the setters
 * that feed bars and labels, and the life of the cancel button. Both follow the same course:
 * allowCancel offers the button and clears an old request, a click is remembered and disables it,
 * and the end of the task or allowCancel(false) hides it. The last test goes through a real
 * MainWindow and its session to see that the dialog's detail line passes from one task to the
 * next. The dialogs are read through child widgets found by object name, so those names are part
 * of what is tested.
 */
#include "app/app_setup.h"
#include "app/copy_file_progress.h"
#include "app/main_window.h"
#include "app/scan_progress.h"
#include "recovery/tree_listing.h"
#include "scan/session.h"
#include "support/gui_application.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

QApplication& application() { return testsupport::guiApplication(); }

// Compared character for character with styleSheet(), so the blank line and the spaces count too.
const QString kDialogStyle = QStringLiteral(
    "background-color: rgb(255, 239, 12);\n\nfont: 75 13pt \"楷体\";\ncolor: rgb(170, 0, 255);");

// Records a failure and still returns null when the name or type does not match, so a caller that
// goes on to use the pointer should assert first. ASSERT is not possible here, since it returns
// nothing and this function has a result.
template <typename T>
T* part(QWidget& dialog, const char* name) {
    T* found = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class CopyDialog : public ::testing::Test {
protected:
    // Has to stay above the dialog: members are initialised in the order of declaration, and a
    // widget cannot be built before the application.
    QApplication& app = application();
    CopyFileProgress dialog;
    QLabel* label(const char* name) { return part<QLabel>(dialog, name); }
    QProgressBar* bar(const char* name) { return part<QProgressBar>(dialog, name); }
};

TEST_F(CopyDialog, LayoutTextsAndFixedSize) {
    EXPECT_EQ(dialog.objectName(), QStringLiteral("CopyFileProgress"));
    EXPECT_TRUE(dialog.isWindow());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("复制文件进度窗口"));
    EXPECT_EQ(dialog.styleSheet(), kDialogStyle);
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(dialog.minimumSize(), QSize(742, 300));
    EXPECT_EQ(dialog.maximumSize(), QSize(742, 300));
    EXPECT_EQ(dialog.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(dialog.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::CustomizeWindowHint);

    // The texts are plain char pointers holding UTF-8 and have to be read with fromUtf8; Latin-1
    // would garble the Chinese ones.
    struct Label {
        const char* name;
        QRect geometry;
        const char* text;
    };
    const Label labels[] = {
        {"label_3", {20, 30, 71, 16}, "保存路径"},     {"label_FileSavePath", {110, 27, 581, 21}, "TextLabel"},
        {"label_4", {20, 60, 71, 16}, "文 件 名"},     {"label_FileName", {110, 57, 581, 21}, "TextLabel"},
        {"label_5", {20, 90, 71, 16}, "文件大小"},     {"label_FileSize", {110, 87, 131, 21}, "TextLabel"},
        {"label", {20, 150, 71, 16}, "文件进度"},      {"label_2", {20, 200, 81, 16}, "总 进 度"},
        {"label_complete", {103, 250, 571, 31}, ""},
    };
    for (const Label& l : labels) {
        QLabel* w = label(l.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), l.geometry) << l.name;
        EXPECT_EQ(w->text(), QString::fromUtf8(l.text)) << l.name;
    }
    EXPECT_EQ(bar("progressBar_File")->geometry(), QRect(100, 146, 621, 23));
    // Nothing has been started yet, so 100 and 0 are the values the dialog is built with, not
    // progress. startFile and startTotal replace them.
    EXPECT_EQ(bar("progressBar_File")->value(), 100);
    EXPECT_EQ(bar("progressBar_Total")->geometry(), QRect(100, 196, 621, 23));
    EXPECT_EQ(bar("progressBar_Total")->value(), 0);
    const QFont complete = label("label_complete")->font();
    EXPECT_EQ(complete.family(), QStringLiteral("楷体"));
    EXPECT_EQ(complete.pointSize(), 13);
    // Qt's style sheet parser divides a numeric weight by 8, so the 75 in the sheet gives 9 on the
    // scale that ends at 99.
    EXPECT_EQ(complete.weight(), 9);
    EXPECT_FALSE(complete.italic());
}

// Exactly one slash goes: "D:/out//" keeps one of its two, and "/" becomes empty. An empty path
// has no last character to look at and must come through unchanged.
TEST_F(CopyDialog, SavePathLosesOneTrailingSlashAtMost) {
    const std::pair<const char*, const char*> cases[] = {
        {"D:/out/", "D:/out"}, {"D:/out", "D:/out"}, {"D:/out//", "D:/out/"}, {"/", ""}, {"", ""},
        {"/srv/恢复/", "/srv/恢复"},
    };
    for (const auto& c : cases) {
        dialog.setSavePath(QString::fromUtf8(c.first));
        EXPECT_EQ(label("label_FileSavePath")->text(), QString::fromUtf8(c.second)) << c.first;
    }
}

TEST_F(CopyDialog, SettersFeedBarsAndLabels) {
    dialog.startFile(40);
    dialog.setFileValue(10);
    dialog.setFileName(QStringLiteral("照片.jpg"));
    dialog.setFileSize(QStringLiteral("1.50KB"));
    EXPECT_EQ(bar("progressBar_File")->maximum(), 40);
    EXPECT_EQ(bar("progressBar_File")->value(), 10);
    EXPECT_EQ(label("label_FileName")->text(), QStringLiteral("照片.jpg"));
    EXPECT_EQ(label("label_FileSize")->text(), QStringLiteral("1.50KB"));
    // A new file must start again at 0. The old value of 10 would not even fit the new range of 8.
    dialog.startFile(8);
    EXPECT_EQ(bar("progressBar_File")->value(), 0);
}

TEST_F(CopyDialog, FinishFillsBothBarsGivesACloseButtonAndClosesUntilShownAgain) {
    dialog.show();
    // Both bars are left far from full, 3 of 7 and 5 of 1000, so the 100 of 100 seen later can
    // only come from finish.
    dialog.startTotal(7);
    dialog.setTotalValue(3);
    dialog.startFile(1000);
    dialog.setFileValue(5);
    dialog.finish();
    EXPECT_EQ(label("label_complete")->text(), QStringLiteral("数据已完全复制完毕，请检查恢复出的数据！！！"));
    for (const char* name : {"progressBar_File", "progressBar_Total"}) {
        EXPECT_EQ(bar(name)->minimum(), 0) << name;
        EXPECT_EQ(bar(name)->maximum(), 100) << name;
        EXPECT_EQ(bar(name)->value(), 100) << name;
    }
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
    // finish leaves the dialog hidden, although it was on screen before. Whoever wants the user to
    // see the completion text has to show it again.
    EXPECT_FALSE(dialog.isVisible());

    // The next copy starts from an empty completion text.
    dialog.startTotal(2);
    // startTotal prepares the dialog for reuse: it clears the completion text and gives the total
    // bar a new range, which finish had set to 0 to 100.
    EXPECT_EQ(label("label_complete")->text(), QString());
    EXPECT_EQ(bar("progressBar_Total")->maximum(), 2);
    EXPECT_EQ(bar("progressBar_Total")->value(), 0);
}

// 取消 while the copy runs, with the rate and time left under the bars;
// both go with the result.
TEST_F(CopyDialog, CancelAndRateShowWhileCopyingAndGoWithTheResult) {
    dialog.show();
    QPushButton* cancel = nullptr;
    // Found by its caption, so the test does not depend on the button's object name. The detail
    // label below is found the same way, by the text just written to it.
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("取消")) cancel = b;
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->isVisible());
    dialog.startTotal(10);
    dialog.allowCancel(true);
    const QString rate = QStringLiteral("速度 85.00MB/s，剩余约 2 分");
    dialog.setDetail(rate);
    QLabel* detail = nullptr;
    for (QLabel* l : dialog.findChildren<QLabel*>())
        if (l->text() == rate) detail = l;
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->isVisible());
    // Nothing of it hides a label or a bar of the dialog.
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        // A widget's geometry is relative to its parent, so only direct children of the dialog can
        // be compared with each other. Hidden widgets cover nothing and are passed over.
        if (w == cancel || w == detail || w->parentWidget() != &dialog || !w->isVisible()) continue;
        for (QWidget* mine : {static_cast<QWidget*>(cancel), static_cast<QWidget*>(detail)}) {
            EXPECT_FALSE(w->geometry().intersects(mine->geometry())) << w->objectName().toStdString();
        }
    }
    EXPECT_TRUE(cancel->isVisible());
    cancel->click();
    EXPECT_TRUE(dialog.cancelRequested());
    // Disabled after the first press, so the user sees that the request was taken and cannot send
    // it twice.
    EXPECT_FALSE(cancel->isEnabled());
    dialog.finish();
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_TRUE(detail->text().isEmpty());
    // Offering the button for the next copy has to forget the old request, or that copy would look
    // cancelled before it began.
    dialog.allowCancel(true);
    EXPECT_FALSE(dialog.cancelRequested());
}

class ScanDialog : public ::testing::Test {
protected:
    QApplication& app = application();
    ScanProgress dialog;
    QProgressBar* bar() { return part<QProgressBar>(dialog, "progressBar_Scan"); }
};

TEST_F(ScanDialog, ModalFixedAndWithoutCloseButton) {
    EXPECT_EQ(dialog.objectName(), QStringLiteral("ScanProgress"));
    EXPECT_TRUE(dialog.isWindow());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quorvane-扫描进度"));
    EXPECT_EQ(dialog.styleSheet(), kDialogStyle);
    EXPECT_EQ(dialog.minimumSize(), QSize(813, 300));
    EXPECT_EQ(dialog.maximumSize(), QSize(813, 300));
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_ShowModal));
    // Together these flags give a title bar without a close button, so a running scan's dialog
    // cannot be dismissed from there.
    EXPECT_TRUE(dialog.windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(bar()->geometry(), QRect(20, 120, 781, 23));
    // Again a value from construction, before a range or a value was set.
    EXPECT_EQ(bar()->value(), 24);
}

TEST_F(ScanDialog, RangeStartsAtItsMinimum) {
    const struct {
        int minimum, maximum;
    } cases[] = {{0, 0}, {0, 100}, {5, 10}};
    for (const auto& c : cases) {
        // Leaves a value behind that must not survive. QProgressBar::setRange alone would keep 50
        // when the new range is 0 to 100, so setScanRange has to set the minimum itself. The range
        // 0 to 0 is Qt's busy indicator, with no percentage.
        dialog.setScanValue(50);
        dialog.setScanRange(c.minimum, c.maximum);
        EXPECT_EQ(bar()->minimum(), c.minimum);
        EXPECT_EQ(bar()->maximum(), c.maximum);
        EXPECT_EQ(bar()->value(), c.minimum);
    }
    dialog.setScanRange(0, 100);
    dialog.setScanValue(64);
    EXPECT_EQ(bar()->value(), 64);
}

// 取消 shows only for a task that can stop; pressing it is remembered
// until the next task offers it again.
TEST_F(ScanDialog, CancelIsOfferedOnlyWhenATaskCanStop) {
    dialog.show();
    QPushButton* cancel = dialog.findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->isVisible());
    dialog.allowCancel(true);
    dialog.setDetail(QStringLiteral("速度 1.00MB/s"));
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    EXPECT_FALSE(dialog.cancelRequested());
    cancel->click();
    EXPECT_TRUE(dialog.cancelRequested());
    EXPECT_FALSE(cancel->isEnabled());
    // Hiding the button is not enough to reuse it: the next allowCancel(true) must show it, enable
    // it and clear the request, which the checks after it cover one by one.
    dialog.allowCancel(false);
    EXPECT_FALSE(cancel->isVisible());
    dialog.allowCancel(true);
    EXPECT_FALSE(dialog.cancelRequested());
    EXPECT_TRUE(cancel->isEnabled());
    dialog.close();
}

// The line under the scan bar belongs to the task that writes it: after a
// search's listing showed its count of records there, the next task's
// dialog shows its rate and time left again.
TEST(ScanDialogLine, ASearchListingGivesTheLineBackToTheNextTask) {
    application();
    // Comes before the window is built, because row 0 is chosen right after construction with no
    // refresh in between.
    ASSERT_FALSE(testsupport::listFixtureAsDisk(QStringLiteral("populated")).isEmpty());
    MainWindow window;
    auto* list = window.findChild<QListWidget*>(QStringLiteral("listWidget"));
    ASSERT_NE(list, nullptr);
    list->setCurrentRow(0);
    // The click returns only when the scan is done: the tree is checked in the next lines without
    // running the event loop.
    window.findChild<QAbstractButton*>(QStringLiteral("ScanButton"))->click();
    RecoverySession& s = window.session();
    ASSERT_GT(s.tree.childCount(kTreeRoot), 0);
    ScanProgress* dialog = nullptr;
    // The window makes the dialog as a window of its own, so it is looked for among the
    // application's top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<ScanProgress*>(w)) dialog = d;
    ASSERT_NE(dialog, nullptr);
    QLabel* line = part<QLabel>(*dialog, "label_Detail");
    ASSERT_NE(line, nullptr);

    // The listing a search does, its dialog shown from the first folder on;
    // what the line says is read each time the event loop runs.
    QStringList seen;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        if (dialog->isVisible() && !line->text().isEmpty()) seen << line->text();
    });
    // A timer with interval 0 fires whenever the event loop gets a turn. The listing below runs on
    // this same thread, so the line is read only when the listing lets events through, as the user
    // would see it.
    reader.start(0);
    const int listedBefore = s.scan.recordsListed;
    EXPECT_TRUE(listFoldersForSearch(s, 0));
    reader.stop();
    // If the scan had already listed everything, the search would write nothing and the checks
    // after this would prove nothing.
    ASSERT_GT(s.scan.recordsListed, listedBefore) << "the scan left no folder to list";
    ASSERT_FALSE(seen.isEmpty());
    // The last text seen is the one that could be left behind for the next task, so its start is
    // what counts.
    EXPECT_TRUE(seen.last().startsWith(QStringLiteral("已读取"))) << seen.last().toStdString();
    EXPECT_FALSE(dialog->isVisible());

    // The next long task, as a scan drives the dialog: half way after a
    // second, its time left shows under the bar.
    s.ui.showScanProgress();
    // The line has to be empty as soon as the dialog opens, before the new task has reported any
    // progress.
    EXPECT_TRUE(line->text().isEmpty()) << line->text().toStdString();
    s.ui.setScanRange(0, 100);
    s.ui.setScanValue(50);
    // Time left needs elapsed time to reckon with: 50 of 100 after 1.1 seconds leaves about
    // another 1.1 at the same pace. The value was set before the wait, so the event turn after it
    // has to bring the line up to date.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    s.ui.processEvents();
    EXPECT_TRUE(line->text().contains(QStringLiteral("剩余约"))) << line->text().toStdString();
    s.ui.closeScanProgress();
    // Closing clears the line as well, so the task after this one does not start with an old
    // estimate.
    EXPECT_TRUE(line->text().isEmpty());
}

}  // namespace
