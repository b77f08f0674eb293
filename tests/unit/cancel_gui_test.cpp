// 取消 in the window: a scan stopped in its deleted-file pass keeps the live
// tree it made, and those rows copy byte for byte; a copy stopped in the
// middle of a file keeps the files written whole and leaves no cut-off file
// that looks whole. A record load stopped the same way (headless) keeps
// what it loaded.
#include "app/main_window.h"
#include "recovery/check_state.h"
#include "recovery/copy_out.h"
#include "records/scan_record.h"
#include "scan/scan_driver.h"
#include "scan/session.h"
#include "support/gui_application.h"
#include "support/test_support.h"
#include "tree/columns.h"
#include "unit/scan_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

QWidget* topLevel(const char* objectName) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(objectName)) return w;
    return nullptr;
}

// What a person does while the window works: answers the boxes and the
// folder dialog, and presses 取消 on the visible progress dialog once
// `when` says so. Runs on every turn of the event loop the work lets run.
class Person {
public:
    Person(QString destination, std::function<bool()> when)
        : destination_(std::move(destination)), when_(std::move(when)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { act(); });
        timer_.start(0);
    }
    bool pressed() const { return pressed_; }

private:
    void act() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->accept();
            if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
                dialog->setDirectory(destination_);
                dialog->selectFile(destination_);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        }
        if (pressed_ || !when_()) return;
        for (const char* name : {"ScanProgress", "CopyFileProgress"}) {
            QWidget* dialog = topLevel(name);
            if (!dialog || !dialog->isVisible()) continue;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() != QStringLiteral("取消") || !button->isVisible()) continue;
                button->click();
                pressed_ = true;
            }
        }
    }

    QString destination_;
    std::function<bool()> when_;
    QTimer timer_;
    bool pressed_ = false;
};

QString statusText(MainWindow& window) { return window.session().ui.status(); }

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

NodeId childNamed(const NodeStore& tree, NodeId parent, const QString& name) {
    for (int r = 0; r < tree.childCount(parent); ++r)
        if (tree.node(tree.child(parent, r)).name == name) return tree.child(parent, r);
    return kNoNode;
}

class Cancel : public ::testing::Test {
protected:
    void open(const QString& fixture) {
        image = testsupport::fixtureImage(fixture);
        ASSERT_FALSE(image.isEmpty());
        ::setenv("QUORVANE_DISKS", image.toLocal8Bit().constData(), 1);
        window.reset(new MainWindow);
        window->show();
    }
    RecoverySession& s() { return window->session(); }

    QApplication& app = testsupport::guiApplication();
    QString image;
    std::unique_ptr<MainWindow> window;
};

TEST_F(Cancel, AScanStoppedInItsDeletedPassKeepsTheLiveTreeWhichCopiesWhole) {
    open(QStringLiteral("deleted"));
    ASSERT_TRUE(window);
    const QString destination = testsupport::makeTempDir();
    Person person(destination, [this] { return statusText(*window) == QStringLiteral("正在初始化，请稍等..."); });
    const ScanOutcome scan = scanDiskRow(s(), 0);
    ASSERT_TRUE(person.pressed()) << "the deleted-file pass never let the event loop run";
    EXPECT_TRUE(scan.stopped);
    EXPECT_TRUE(scan.problem.isEmpty());
    EXPECT_EQ(statusText(*window), QStringLiteral("扫描已取消，已列出的文件仍可勾选复制"));
    EXPECT_FALSE(topLevel("ScanProgress")->isVisible());

    // The live tree is there; the branches of the pass that found nothing
    // yet are not, rather than empty.
    const NodeStore& tree = s().tree;
    ASSERT_EQ(tree.childCount(kTreeRoot), 1);
    const NodeId volume = tree.child(kTreeRoot, 0);
    const NodeId docs = childNamed(tree, volume, QStringLiteral("Docs"));
    ASSERT_NE(docs, kNoNode);

    tickRow(s(), docs);
    const CopyOutcome copy = ergodicAllItemCopy(s());
    EXPECT_FALSE(copy.stopped);
    EXPECT_EQ(copy.problems, 0) << copy.status.toStdString();
    const QString copied = destination + QLatin1Char('/') + tree.node(volume).name + QStringLiteral("/Docs/Projects/2015/plan.txt");
    EXPECT_EQ(contentOf(copied), contentOf(image + QStringLiteral(".d/Docs/Projects/2015/plan.txt")));
    EXPECT_FALSE(contentOf(copied).isEmpty());
}

TEST_F(Cancel, ACopyStoppedInTheMiddleOfAFileRemovesItAndKeepsWhatCameOutWhole) {
    open(QStringLiteral("populated"));
    ASSERT_TRUE(window);
    const ScanOutcome scan = scanDiskRow(s(), 0);
    ASSERT_FALSE(scan.stopped);
    const NodeId volume = s().tree.child(kTreeRoot, 0);
    tickRow(s(), volume);

    // 取消 once the 5 MiB file is being written and its first MiB is out.
    QWidget* copyDialog = topLevel("CopyFileProgress");
    ASSERT_NE(copyDialog, nullptr);
    auto* fileName = copyDialog->findChild<QLabel*>(QStringLiteral("label_FileName"));
    const QString destination = testsupport::makeTempDir();
    Person person(destination, [&] { return fileName->text() == QStringLiteral("big-5MiB.bin"); });
    const CopyOutcome copy = ergodicAllItemCopy(s());
    ASSERT_TRUE(person.pressed());
    EXPECT_TRUE(copy.stopped);

    const QString root = destination + QLatin1Char('/') + s().tree.node(volume).name;
    const QString mirror = image + QStringLiteral(".d");
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Sizes/big-5MiB.bin")));
    // Written before the stop, and whole.
    for (const char* path : {"/Docs/Projects/2015/plan.txt", "/Fragments/frag-many.bin"})
        EXPECT_EQ(contentOf(root + QLatin1String(path)), contentOf(mirror + QLatin1String(path))) << path;
    // Not reached.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Sizes/zero.dat")));

    const QString report = QString::fromUtf8(contentOf(destination + QLatin1Char('/') + copyReportName()));
    EXPECT_TRUE(report.contains(QStringLiteral("复制在完成前已取消"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("big-5MiB.bin\n    复制已取消，文件未写完，已删除"))) << report.toStdString();
    EXPECT_TRUE(copy.status.startsWith(QStringLiteral("复制已取消：已复制"))) << copy.status.toStdString();
    EXPECT_EQ(statusText(*window), copy.status);
    auto* complete = copyDialog->findChild<QLabel*>(QStringLiteral("label_complete"));
    EXPECT_EQ(complete->text(), copy.status);
    copyDialog->close();
}

TEST(CancelHeadless, ARecordLoadStoppedInItsDeletedPassKeepsTheLiveTree) {
    const QString image = testsupport::fixtureImage(QStringLiteral("deleted"));
    ASSERT_FALSE(image.isEmpty());
    scantest::ImageSession session({image});
    RecoverySession& s = session.s;
    ASSERT_FALSE(scanDiskRow(s, 0).stopped);
    const QString record = testsupport::makeTempDir() + QStringLiteral("/scan.dscn");
    ASSERT_EQ(saveScanRecordTo(s, record).outcome, RecordSaveOutcome::Saved);

    bool stop = false;
    session.seam.shouldCancel = [&] { return stop; };
    session.seam.onProcessEvents = [&] { stop = stop || s.ui.status() == QStringLiteral("正在初始化，请稍等..."); };
    const RecordLoadOutcome load = loadScanRecordFrom(s, record);
    ASSERT_TRUE(stop) << "the deleted-file pass never let the event loop run";
    EXPECT_TRUE(load.stopped);
    EXPECT_EQ(load.volumeRows, 1);
    EXPECT_EQ(s.ui.status(), QStringLiteral("加载已取消，已加载的文件仍可勾选复制"));
    ASSERT_EQ(s.tree.childCount(kTreeRoot), 1) << "no empty branch rows";
    EXPECT_NE(childNamed(s.tree, s.tree.child(kTreeRoot, 0), QStringLiteral("Docs")), kNoNode);
    EXPECT_TRUE(s.work.idle());
}

// A search of a whole disk stopped after its first find: that partition is
// listed all the same, with its root, and the status says how many there are.
TEST(CancelHeadless, ASearchStoppedAfterAFindStillListsThatPartition) {
    const QString image = testsupport::fixtureImage(QStringLiteral("lost-after-gap"));
    ASSERT_FALSE(image.isEmpty());
    scantest::ImageSession session({image});
    RecoverySession& s = session.s;
    const int physicalRow = session.volumeRows();
    session.seam.shouldCancel = [&] { return !s.scan.foundPartitions.isEmpty(); };
    const ScanOutcome scan = scanDiskRow(s, physicalRow);
    ASSERT_TRUE(scan.stopped);
    ASSERT_GE(s.tree.childCount(kTreeRoot), 1);
    const int found = s.tree.childCount(kTreeRoot);
    EXPECT_EQ(found, s.scan.foundPartitions.size());
    for (int r = 0; r < found; ++r) {
        const NodeId row = s.tree.child(kTreeRoot, r);
        EXPECT_EQ(s.tree.node(row).name, QStringLiteral("恢复的分区%1").arg(r + 1));
        EXPECT_GT(s.tree.childCount(row), 0) << "its root is listed";
    }
    EXPECT_EQ(s.ui.status(), QStringLiteral("搜索已取消，已找到的%1个分区仍可勾选复制").arg(found));
}

}  // namespace
