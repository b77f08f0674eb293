#include "scan/session.h"

#include "recovery/file_row.h"

QStringList treeHeaderLabels() {
    return {QStringLiteral("文件名"),     QStringLiteral("文件大小"),  QStringLiteral("创建时间"),
            QStringLiteral("文件系统"),   QStringLiteral("分区起始扇区"), QStringLiteral("MFT起始扇区"),
            QStringLiteral("MFT索引号"),  QStringLiteral("簇大小"),    QStringLiteral("读取"),
            QStringLiteral("最后访问时间")};
}

RecoverySession::RecoverySession(UserSeam& seam) : ui(seam), model(new QStandardItemModel) {
    model->setColumnCount(ColumnCount);
    model->setHorizontalHeaderLabels(treeHeaderLabels());
}

RecoverySession::~RecoverySession() = default;

void RecoverySession::resetTree() {
    model->clear();
    model->setColumnCount(ColumnCount);
    model->setHorizontalHeaderLabels(treeHeaderLabels());
    ui.treeReset();
}
