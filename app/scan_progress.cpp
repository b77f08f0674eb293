#include "app/scan_progress.h"

#include "ui_scan_progress.h"

ScanProgress::ScanProgress(QWidget* parent) : QWidget(parent), ui(new Ui::ScanProgress) {
    ui->setupUi(this);
    setFixedSize(813, 300);
    setAttribute(Qt::WA_ShowModal, true);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowMinMaxButtonsHint);
}

ScanProgress::~ScanProgress() = default;

void ScanProgress::setScanRange(int minimum, int maximum) {
    ui->progressBar_Scan->setRange(minimum, maximum);
    ui->progressBar_Scan->setValue(minimum);
}

void ScanProgress::setScanValue(int value) { ui->progressBar_Scan->setValue(value); }
