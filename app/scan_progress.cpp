/*
 * Shows how far a long job has come and takes the request to stop it. Pressing "取消" stops nothing
 * by itself: it sets a flag, which the running job has to read through cancelRequested().
 */
#include "app/scan_progress.h"

#include "ui_scan_progress.h"

#include <QLabel>
#include <QPushButton>

ScanProgress::ScanProgress(QWidget* parent) : QWidget(parent), ui(new Ui::ScanProgress) {
    ui->setupUi(this);
    setFixedSize(813, 300);
    setAttribute(Qt::WA_ShowModal, true);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMinMaxButtonsHint);
    detail_ = new QLabel(this);
    detail_->setObjectName(QStringLiteral("label_Detail"));
    detail_->setGeometry(20, 155, 781, 30);
    detail_->setAlignment(Qt::AlignCenter);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setGeometry(356, 220, 100, 36);
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, [this] {
        cancelRequested_ = true;
        cancel_->setEnabled(false);
    });
}

ScanProgress::~ScanProgress() = default;

void ScanProgress::setScanRange(int minimum, int maximum) {
    ui->progressBar_Scan->setRange(minimum, maximum);
    ui->progressBar_Scan->setValue(minimum);
}

void ScanProgress::setScanValue(int value) { ui->progressBar_Scan->setValue(value); }

void ScanProgress::setDetail(const QString& text) { detail_->setText(text); }

void ScanProgress::allowCancel(bool on) {
    // Cleared when the button is hidden as well as when it is shown, so a caller must read
    // cancelRequested() before it calls allowCancel(false).
    cancelRequested_ = false;
    cancel_->setEnabled(true);
    cancel_->setVisible(on);
    if (!on) detail_->clear();
}
