/*
 * Asks for a BitLocker secret, typed or read from a startup key file, and lets the user try until
 * one opens or they give up. Both tryTyped and tryKeyFile end in tryOpen, which runs the
 * constructor's callback on a worker thread while a nested event loop keeps the dialog painting.
 * An empty answer from the callback closes the dialog as accepted; other text is shown as the
 * problem. Meanwhile working_ bars a second try and a dismissal.
 */
#include "app/secret_dialog.h"

#include <openssl/crypto.h>

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <thread>

namespace {

// A startup key file is a few hundred bytes; a larger file is none.
constexpr qint64 kLargestKeyFile = 64 * 1024;

}  // namespace

SecretDialog::SecretDialog(const QString& prompt, SecretTry tryOpen, QWidget* parent)
    : QDialog(parent), tryOpen_(std::move(tryOpen)) {
    setWindowTitle(QStringLiteral("BitLocker"));
    setObjectName(QStringLiteral("secretDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(prompt, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("secretField"));
    field_->setEchoMode(QLineEdit::Password);
    field_->setMinimumWidth(420);
    layout->addWidget(field_);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("secretProblem"));
    problem_->setStyleSheet(QStringLiteral("color: #c00000;"));
    problem_->hide();
    layout->addWidget(problem_);
    busy_ = new QProgressBar(this);
    busy_->setRange(0, 0);  // moving to and fro: at work, length unknown
    busy_->setFormat(QStringLiteral("正在验证，请稍候…"));
    busy_->setTextVisible(true);
    busy_->hide();
    layout->addWidget(busy_);

    auto* buttons = new QHBoxLayout;
    keyFile_ = new QPushButton(QStringLiteral("选择启动密钥文件(.BEK)…"), this);
    open_ = new QPushButton(QStringLiteral("确定"), this);
    open_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    buttons->addWidget(keyFile_);
    buttons->addStretch(1);
    buttons->addWidget(open_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    connect(open_, &QPushButton::clicked, this, &SecretDialog::tryTyped);
    connect(field_, &QLineEdit::returnPressed, this, &SecretDialog::tryTyped);
    connect(keyFile_, &QPushButton::clicked, this, &SecretDialog::tryKeyFile);
    connect(cancel_, &QPushButton::clicked, this, &SecretDialog::reject);
}

// Esc and the window's close button end here too, so disabling "取消" alone would not keep the
// dialog open during a try.
void SecretDialog::reject() {
    // The key being made is waited for: its thread uses the dialog's try.
    if (!working_) QDialog::reject();
}

void SecretDialog::tryTyped() {
    // Enter in the field may arrive twice, as returnPressed and as a click of the default button;
    // the second call finds the field already cleared by tryOpen and returns.
    if (working_ || field_->text().isEmpty()) return;
    QByteArray utf8 = field_->text().toUtf8();
    secret::KeyBytes secret(reinterpret_cast<const std::uint8_t*>(utf8.constData()),
                            static_cast<std::size_t>(utf8.size()));
    // A plain memset on a buffer about to be freed may be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
    tryOpen(SecretKind::Typed, std::move(secret));
}

void SecretDialog::tryKeyFile() {
    if (working_) return;
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择启动密钥文件"), QString(),
                                                      QStringLiteral("启动密钥文件 (*.BEK *.bek);;所有文件 (*)"));
    if (path.isEmpty()) return;
    QFile file(path);
    // The size is checked before readAll, so a huge file chosen by mistake is not loaded: 65536
    // bytes still pass, 65537 are refused.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestKeyFile) {
        problem_->setText(QStringLiteral("启动密钥文件无法读取"));
        problem_->show();
        return;
    }
    QByteArray bytes = file.readAll();
    secret::KeyBytes secret(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()));
    OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    tryOpen(SecretKind::KeyFile, std::move(secret));
}

void SecretDialog::tryOpen(SecretKind kind, secret::KeyBytes secret) {
    working_ = true;
    for (QWidget* w : {static_cast<QWidget*>(field_), static_cast<QWidget*>(open_), static_cast<QWidget*>(keyFile_),
                       static_cast<QWidget*>(cancel_)})
        w->setEnabled(false);
    problem_->hide();
    busy_->show();

    std::atomic<bool> done{false};
    QString problem;
    // The lambda uses this call's locals by reference, so the thread must be joined before tryOpen
    // returns. problem is written before done is set, so the answer is complete once done reads
    // true.
    std::thread worker([&] {
        problem = tryOpen_(kind, secret);
        done = true;
    });
    // Joining at once would freeze the window. The timer looks at done every 30 ms instead and
    // ends the loop on the GUI thread.
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done) loop.quit();
    });
    poll.start(30);
    loop.exec();
    worker.join();
    // Wiped only after the join, as the worker uses secret until then.
    secret.wipe();

    busy_->hide();
    for (QWidget* w : {static_cast<QWidget*>(field_), static_cast<QWidget*>(open_), static_cast<QWidget*>(keyFile_),
                       static_cast<QWidget*>(cancel_)})
        w->setEnabled(true);
    working_ = false;
    // What was typed is not kept, right or wrong.
    field_->clear();
    if (problem.isEmpty()) {
        accept();
        return;
    }
    problem_->setText(problem);
    problem_->show();
    field_->setFocus();
}
