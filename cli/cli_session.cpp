#include "cli/cli_session.h"

#include "core/headless_seam.h"
#include "disk/platform.h"
#include "recovery/check_state.h"
#include "recovery/file_row.h"
#include "recovery/tree_builder.h"
#include "recovery/tree_click.h"
#include "scan/disk_refresh.h"
#include "scan/scan_driver.h"
#include "scan/session.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace {

// The rows named `name` below `parent`, loading `parent` first when its
// children are not in the tree yet.
QList<QStandardItem*> childrenNamed(RecoverySession& s, QStandardItem* parent, const QString& name) {
    if (parent != s.model->invisibleRootItem() && rowCellText(parent, ColMark) == QLatin1String("N"))
        treeDoubleClicked(s, parent->index());
    QList<QStandardItem*> found;
    for (int r = 0; r < parent->rowCount(); ++r) {
        QStandardItem* child = parent->child(r, ColName);
        if (child && child->text() == name) found << child;
    }
    return found;
}

void tick(RecoverySession& s, QStandardItem* item) {
    // The check-box logic would run for every item changed; it is held off
    // and its steps are taken once here.
    const int idle = s.idle;
    s.idle = 0;
    setCheckStateRecursive(item, true);
    updateAncestorCheckStates(item);
    s.idle = idle;
    s.selectedBytes = 0;
}

}  // namespace

int scanRowForCli(CliContext& context, const QString& rowArgument) {
    bool ok = false;
    const int row = rowArgument.toInt(&ok);
    if (!ok || row < 0)
        return cliFail(QStringLiteral("ROW must be a disk-list row number (got \"%1\")").arg(rowArgument));
    RecoverySession& s = context.session;
    refreshDiskList(s);
    if (context.seam.status() == kRefreshPermissionDenied) return cliFail(kRefreshPermissionDenied);
    if (row >= context.seam.diskRows.size())
        return cliFail(QStringLiteral("no disk-list row %1 (the list has %2 rows)").arg(row).arg(context.seam.diskRows.size()));
    scanDiskRow(s, row);
    if (!s.reader.isOpen())
        return cliFail(QStringLiteral("cannot open drive %1 of row %2 (%3)")
                           .arg(s.currentDiskNumber)
                           .arg(row)
                           .arg(QString::fromStdString(platform::drivePath(s.currentDiskNumber))));
    return 0;
}

QString tickPaths(CliContext& context, const QStringList& paths) {
    RecoverySession& s = context.session;
    QStandardItem* root = s.model->invisibleRootItem();
    if (paths.isEmpty()) {
        for (int r = 0; r < root->rowCount(); ++r)
            if (QStandardItem* item = root->child(r, ColName)) tick(s, item);
        return QString();
    }
    for (const QString& path : paths) {
        QList<QStandardItem*> level{root};
        for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            QList<QStandardItem*> next;
            for (QStandardItem* parent : level) next << childrenNamed(s, parent, name);
            level = next;
        }
        if (level.isEmpty() || level.contains(root)) return path;
        for (QStandardItem* item : level) tick(s, item);
    }
    return QString();
}
