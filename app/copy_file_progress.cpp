/*
 * Shows the numbers and texts its caller pushes in, and turns a press of "取消" into a flag that the
 * caller has to poll. startTotal and startFile each set a bar's range and must come before the
 * values counted in it; finish ends the run and leaves both bars full.
 */
#include "app/copy_file_progress.h"

#include "ui_copy_file_progress.h"

#include <QLabel>
#include <QPushButton>

CopyFileProgress::CopyFileProgress(QWidget* parent) : QWidget(parent), ui(new Ui::CopyFileProgress) {
    ui->setupUi(this);
    setFixedSize(742, 300);
    // No customised title bar: the platform's own decorations apply.
    setWindowFlags(Qt::WindowMinMaxButtonsHint);
    detail_ = new QLabel(this);
    detail_->setGeometry(100, 222, 621, 24);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setGeometry(621, 82, 100, 32);
    cancel_->hide();
    // The press is only recorded: the copy goes on until its loop lets events run and then reads
    // the flag.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        cancelRequested_ = true;
        cancel_->setEnabled(false);
    });
}

CopyFileProgress::~CopyFileProgress() = default;

void CopyFileProgress::startTotal(int maximum) {
    ui->label_complete->clear();
    ui->progressBar_Total->setRange(0, maximum);
    ui->progressBar_Total->setValue(0);
}

void CopyFileProgress::setTotalValue(int value) { ui->progressBar_Total->setValue(value); }

void CopyFileProgress::startFile(int maximum) {
    ui->progressBar_File->setRange(0, maximum);
    ui->progressBar_File->setValue(0);
}

void CopyFileProgress::setFileValue(int value) { ui->progressBar_File->setValue(value); }

void CopyFileProgress::setFileName(const QString& text) { ui->label_FileName->setText(text); }

void CopyFileProgress::setFileSize(const QString& text) { ui->label_FileSize->setText(text); }

void CopyFileProgress::setSavePath(const QString& path) {
    ui->label_FileSavePath->setText(path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path);
}

void CopyFileProgress::finish() {
    ui->label_complete->setText(QStringLiteral("数据已完全复制完毕，请检查恢复出的数据！！！"));
    // A fresh range of 0 to 100 fills the bar whatever maximum it had, even 0, which Qt draws as a
    // busy bar.
    ui->progressBar_File->setRange(0, 100);
    ui->progressBar_File->setValue(100);
    ui->progressBar_Total->setRange(0, 100);
    ui->progressBar_Total->setValue(100);
    detail_->clear();
    cancel_->hide();
    setWindowFlags(Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);
    close();
}

void CopyFileProgress::setCompletionText(const QString& text) { ui->label_complete->setText(text); }

void CopyFileProgress::setDetail(const QString& text) { detail_->setText(text); }

void CopyFileProgress::allowCancel(bool on) {
    // Hiding the button forgets the press too, so cancelRequested must be read before this call.
    cancelRequested_ = false;
    cancel_->setEnabled(true);
    cancel_->setVisible(on);
}
