#include "recovery/tree_click.h"

#include "recovery/file_row.h"
#include "recovery/tree_builder.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace {

QModelIndex volumeRowIndex(QModelIndex index) {
    if (!index.isValid()) return index;
    while (index.parent().isValid()) index = index.parent();
    return index.sibling(index.row(), ColName);
}

std::int64_t cellNumber(const QModelIndex& rowIndex, int column) {
    return rowIndex.sibling(rowIndex.row(), column).data().toString().toLongLong();
}

}  // namespace

void treeDoubleClicked(RecoverySession& s, const QModelIndex& index) {
    if (!s.idle) return;
    s.idle = 0;
    const QModelIndex volume = volumeRowIndex(index);
    if (volume.isValid() && volume.row() < s.volumeMaps.size()) s.mftMap = s.volumeMaps.at(volume.row()).runs;
    s.fullPathMode = false;
    s.copyMode = false;
    s.checkNewRows = false;
    s.itemIcon = s.ui.folderIcon();

    QStandardItem* parent = index.isValid() ? s.model->itemFromIndex(index.parent()) : nullptr;
    QStandardItem* item = parent ? parent->child(index.row(), ColName) : nullptr;
    if (item) {
        if (item->checkState() == Qt::Checked) s.checkNewRows = true;
        if (rowCellText(item, ColMark) != QLatin1String("Y")) {
            setRowCellText(item, ColMark, QStringLiteral("Y"));
            bool ok = false;
            const std::int64_t record = rowCellText(item, ColRecordNumber).toLongLong(&ok);
            if (ok)
                buildRecordTree(s, item, cellNumber(volume, ColPartitionStart), cellNumber(volume, ColMftStart),
                                record, static_cast<int>(cellNumber(volume, ColClusterSize)), 0, 1, QString(), 0);
        }
    }
    s.idle = 1;
}
