// The window's dialog for a BitLocker volume's secret (offscreen): the text
// is masked; a recovery key with a wrong group is named in the dialog; while
// the secret is tried (on a thread of its own) the bar moves and the
// dialog's loop keeps running; a wrong secret leaves the dialog up for
// another try; the right one closes it. What was typed is not kept.

#include "app/secret_dialog.h"
#include "support/gui_application.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(SecretDialog, TriesTheSecretWhileItsLoopRunsAndStaysUpAfterAWrongOne) {
    testsupport::guiApplication();
    std::atomic<int> tries{0};
    QStringList given;
    const SecretTry tryOpen = [&](SecretKind kind, const secret::KeyBytes& bytes) {
        ++tries;
        given << QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
        EXPECT_EQ(kind, SecretKind::Typed);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a key being made
        return bytes.size() == 8 ? QString() : QStringLiteral("密码或恢复密钥不正确");
    };
    SecretDialog dialog(QStringLiteral("此卷已用BitLocker加密，请输入密码或48位恢复密钥"), tryOpen);
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("secretField"));
    auto* problem = dialog.findChild<QLabel*>(QStringLiteral("secretProblem"));
    auto* busy = dialog.findChild<QProgressBar*>();
    ASSERT_TRUE(field && problem && busy);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);

    bool busySeen = false;
    int turnsWhileBusy = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (busy->isVisible()) {
            busySeen = true;
            ++turnsWhileBusy;
        }
    });
    watch.start(20);
    int step = 0;
    QTimer script;
    QObject::connect(&script, &QTimer::timeout, [&] {
        if (busy->isVisible()) return;
        if (step == 0) QTest::keyClicks(field, QStringLiteral("wrong-secret"));
        if (step == 1) EXPECT_EQ(problem->text(), QStringLiteral("密码或恢复密钥不正确"));
        if (step == 1) EXPECT_TRUE(field->text().isEmpty());
        if (step == 1) QTest::keyClicks(field, QStringLiteral("anaconda"));
        if (step <= 1) QTest::keyClick(field, Qt::Key_Return);
        if (step == 2) dialog.reject();  // only reached when the right one did not close it
        ++step;
    });
    script.start(100);
    dialog.show();
    const int result = dialog.exec();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(tries.load(), 2);
    EXPECT_EQ(given, (QStringList{QStringLiteral("wrong-secret"), QStringLiteral("anaconda")}));
    EXPECT_TRUE(busySeen);
    EXPECT_GE(turnsWhileBusy, 5);  // the loop ran while the key was being made
    EXPECT_TRUE(field->text().isEmpty());
}

}  // namespace
