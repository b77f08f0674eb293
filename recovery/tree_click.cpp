#include "recovery/tree_click.h"

#include "core/data_folder.h"
#include "core/preview_state.h"
#include "recovery/file_row.h"
#include "recovery/tree_builder.h"

#include <QFile>
#include <QStandardItem>
#include <QStandardItemModel>

namespace {

QModelIndex volumeRowIndex(QModelIndex index) {
    if (!index.isValid()) return index;
    while (index.parent().isValid()) index = index.parent();
    return index.sibling(index.row(), ColName);
}

QString cellNumberText(const QModelIndex& rowIndex, int column) {
    return rowIndex.sibling(rowIndex.row(), column).data().toString();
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

void treeClicked(RecoverySession& s, const QModelIndex& index) {
    if (!s.idle) return;
    s.idle = 0;
    s.clickMode = true;
    const QModelIndex volume = volumeRowIndex(index);
    if (volume.isValid() && volume.row() < s.volumeMaps.size()) s.mftMap = s.volumeMaps.at(volume.row()).runs;
    const QModelIndex nameIndex = index.sibling(index.row(), ColName);
    const QString name = nameIndex.data().toString();
    if (index.isValid()) selectedFileName = name;
    if (index.isValid() && name.size() > 1) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        selectedExtension = (dot >= 0 ? name.mid(dot + 1) : name).toLower();
        if (volume.sibling(volume.row(), ColFileSystem).data().toString() == QLatin1String("NTFS")) {
            const QStandardItem* item = s.model->itemFromIndex(nameIndex);
            const bool folder = !item || item->isUserTristate();
            bool known = false;
            const std::int64_t record = cellNumberText(nameIndex, ColRecordNumber).toLongLong(&known);
            const PreviewKind kind = previewKindOf(selectedExtension);
            if (!folder && known && kind != PreviewKind::None) {
                // Emptied first, so a record that cannot be read leaves no
                // other file's data to show.
                QFile::remove(kind == PreviewKind::Picture ? pictureScratchPath() : textScratchPath());
                buildRecordTree(s, nullptr, cellNumber(volume, ColPartitionStart), cellNumber(volume, ColMftStart),
                                record, static_cast<int>(cellNumber(volume, ColClusterSize)), 0, 0, QString(), 0);
                s.ui.showPreview();
            } else {
                s.ui.closePreview();
            }
        }
    }
    s.clickMode = false;
    s.idle = 1;
}
