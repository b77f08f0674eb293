// Qt's own texts in the window speak Chinese (offscreen): the standard
// button of the box "重要提示！！！" that a copy shows first, and the labels
// and buttons of Qt's file dialog that asks for the copy's destination,
// while the captions the program gives stay as they are.

#include "app/main_window.h"
#include "recovery/check_state.h"
#include "scan/scan_driver.h"
#include "scan/session.h"
#include "support/gui_application.h"
#include "support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// What the person saw in each dialog, read while it was up; each is then
// closed as a person would: the box with its button, the dialog cancelled.
struct Seen {
    QString boxTitle;
    QStringList boxButtons;
    QString dialogCaption;
    QStringList dialogButtons;
    QStringList dialogLabels;
};

void readAndClose(Seen& seen, int triesLeft = 500) {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.boxTitle = box->windowTitle();
        for (QAbstractButton* b : box->buttons()) seen.boxButtons << b->text();
        box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click() : box->accept();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        seen.dialogCaption = dialog->windowTitle();
        for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons()) seen.dialogButtons << b->text();
        for (QLabel* l : dialog->findChildren<QLabel*>())
            if (!l->text().isEmpty()) seen.dialogLabels << l->text();
        dialog->reject();
        return;
    }
    if (triesLeft > 0) QTimer::singleShot(10, [&seen, triesLeft] { readAndClose(seen, triesLeft - 1); });
}

TEST(QtTexts, TheCopysBoxAndFileDialogShowQtsOwnTextsInChinese) {
    testsupport::guiApplication();
    ASSERT_FALSE(testsupport::listFixtureAsDisk(QStringLiteral("populated")).isEmpty());
    MainWindow window;
    window.show();
    RecoverySession& s = window.session();
    scanDiskRow(s, 0);
    ASSERT_GT(s.tree.childCount(kTreeRoot), 0);
    tickRow(s, s.tree.child(kTreeRoot, 0));

    Seen seen;
    QTimer::singleShot(0, [&seen] { readAndClose(seen); });
    window.findChild<QPushButton*>(QStringLiteral("SaveFileButton"))->click();

    EXPECT_EQ(seen.boxTitle, QStringLiteral("重要提示！！！"));
    ASSERT_EQ(seen.boxButtons.size(), 1);
    EXPECT_TRUE(seen.boxButtons[0].startsWith(QStringLiteral("是"))) << seen.boxButtons[0].toStdString();

    // The caption is the program's; the rest is Qt's, translated.
    EXPECT_TRUE(seen.dialogCaption.startsWith(QStringLiteral("保存数据---"))) << seen.dialogCaption.toStdString();
    ASSERT_EQ(seen.dialogButtons.size(), 2);
    const QString buttons = seen.dialogButtons.join(QLatin1Char('|'));
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("选择"))) << buttons.toStdString();
    const QString labels = seen.dialogLabels.join(QLatin1Char('|'));
    EXPECT_TRUE(labels.contains(QStringLiteral("查找范围"))) << labels.toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("目录"))) << labels.toStdString();
    for (const char* english : {"Cancel", "Choose", "Look in", "Directory", "Yes"})
        EXPECT_FALSE((buttons + labels + seen.boxButtons.join(QString())).contains(QLatin1String(english))) << english;
}

}  // namespace
