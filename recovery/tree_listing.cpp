#include "recovery/tree_listing.h"

#include "recovery/file_row.h"
#include "recovery/tree_builder.h"
#include "recovery/tree_click.h"

#include <QStandardItem>
#include <QStandardItemModel>

#include <vector>

namespace {

QString cell(const QStandardItemModel& model, const QModelIndex& parent, int row, int column) {
    return model.index(row, column, parent).data().toString();
}

void appendLines(const QStandardItemModel& model, const QModelIndex& parent, const QString& prefix,
                 QStringList& lines) {
    const int rows = model.rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QString path = prefix + cell(model, parent, row, ColName);
        lines << QStringList{path,
                             cell(model, parent, row, ColRecordNumber),
                             cell(model, parent, row, ColSize),
                             cell(model, parent, row, ColMark),
                             cell(model, parent, row, ColCreated),
                             cell(model, parent, row, ColAccessed)}
                     .join(QLatin1Char('\t'));
        const QModelIndex child = model.index(row, ColName, parent);
        if (model.hasChildren(child)) appendLines(model, child, path + QLatin1Char('/'), lines);
    }
}

}  // namespace

QStringList treeLines(const RecoverySession& s) {
    QStringList lines;
    appendLines(*s.model, QModelIndex(), QString(), lines);
    return lines;
}

void expandAllFolders(RecoverySession& s) {
    QStandardItemModel& model = *s.model;
    // Depth first, in tree order; a loaded folder's new rows are visited
    // right after it. Rows are only ever added, so item pointers stay valid
    // (persistent indexes would be updated on every row inserted).
    std::vector<QStandardItem*> pending;
    QStandardItem* top = model.invisibleRootItem();
    for (int row = top->rowCount() - 1; row >= 0; --row) pending.push_back(top->child(row, ColName));
    while (!pending.empty()) {
        QStandardItem* item = pending.back();
        pending.pop_back();
        if (!item) continue;
        if (item->parent() && rowCellText(item, ColMark) == QLatin1String("N")) treeDoubleClicked(s, item->index());
        for (int row = item->rowCount() - 1; row >= 0; --row) pending.push_back(item->child(row, ColName));
    }
}
