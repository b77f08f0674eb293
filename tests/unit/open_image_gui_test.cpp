// The window's way to open disk images: "打开磁盘镜像…" in the disk list's
// context menu (its file dialog answered as a person would) and image files
// dropped on the disk list. The list gains each image's rows.

#include "support/gui_application.h"
#include "app/main_window.h"
#include "disk/platform.h"
#include "scan/session.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QListWidget>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Drives a real main window through its two ways of opening an image, the list's first context
// action and a file drop, and reads the result back from the list's row texts. The fixture
// configures one bare disk as drive 0 through an environment variable before a window exists, then
// gives each test a fresh window whose list holds that one row. An image opened by a test
// therefore becomes drive 1.
QApplication& application() { return testsupport::guiApplication(); }

// Chooses `path` in the file dialog once it is up, as a person would; an
// empty path cancels it.
void answerFileDialog(const QString& path, int triesLeft = 200) {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
        if (triesLeft > 0) QTimer::singleShot(10, [=] { answerFileDialog(path, triesLeft - 1); });
        return;
    }
    if (path.isEmpty()) {
        dialog->reject();
        return;
    }
    dialog->selectFile(path);
    // QFileDialog declares accept() protected while QDialog has it public, so the cast makes the
    // virtual call reachable.
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as its open button calls it
}

QStringList rowsOf(const QListWidget& list) {
    QStringList rows;
    for (int r = 0; r < list.count(); ++r) rows << list.item(r)->text();
    return rows;
}

class OpenImageWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        application();
        bare = new QString(testsupport::fixtureImage(QStringLiteral("disk-bare")));
        qputenv("QUORVANE_DISKS", bare->toLocal8Bit());
    }
    static void TearDownTestSuite() { delete bare; }
    void SetUp() override {
        ASSERT_FALSE(bare->isEmpty());
        // Must come before the window is built: an image left over from an earlier test would add
        // rows and take number 1.
        platform::forgetAddedDrives();
        window.reset(new MainWindow);
        list = window->findChild<QListWidget*>(QStringLiteral("listWidget"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 1);
    }
    void TearDown() override { platform::forgetAddedDrives(); }

    static QString* bare;
    std::unique_ptr<MainWindow> window;
    // Belongs to the window, so it is valid only as long as the window is.
    QListWidget* list = nullptr;
};
QString* OpenImageWindow::bare = nullptr;

TEST_F(OpenImageWindow, TheContextMenuOpensAnImageChosenInTheFileDialog) {
    const QList<QAction*> actions = list->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("打开磁盘镜像…"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("创建磁盘镜像…"));
    EXPECT_EQ(list->contextMenuPolicy(), Qt::ActionsContextMenu);

    const QString image = testsupport::fixtureImage(QStringLiteral("populated"));
    ASSERT_FALSE(image.isEmpty());
    // Queued before trigger(), which does not return until the dialog is closed; the timer fires
    // inside the dialog's own event loop.
    QTimer::singleShot(0, [&] { answerFileDialog(image); });
    actions[0]->trigger();

    const QStringList rows = rowsOf(*list);
    // One physical row for the bare disk, plus a partition row and a physical row for the image: 1
    // + 2 = 3.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("disk1:    Populated 64.00MB"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("物理盘0 ")));
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("物理盘1 ")));
    EXPECT_EQ(window->session().ui.status(), QStringLiteral("已打开磁盘镜像：populated.img（磁盘1）"));

    // A cancelled dialog leaves the list as it is.
    QTimer::singleShot(0, [] { answerFileDialog(QString()); });
    actions[0]->trigger();
    EXPECT_EQ(rowsOf(*list), rows);
}

TEST_F(OpenImageWindow, ImageFilesDroppedOnTheListAreOpened) {
    const QString image = testsupport::fixtureImage(QStringLiteral("deleted"));
    ASSERT_FALSE(image.isEmpty());
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(image)});
    // A scroll area such as QListWidget receives its drag and drop events through the viewport, so
    // they are sent there.
    QWidget* target = list->viewport();
    const QPoint at(20, 20);

    QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());

    const QStringList rows = rowsOf(*list);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("disk1:"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("物理盘1 ")));

    // A drag without files is not taken.
    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    QDragEnterEvent other(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    other.setAccepted(false);
    QApplication::sendEvent(target, &other);
    EXPECT_EQ(rowsOf(*list), rows);
}

}  // namespace
