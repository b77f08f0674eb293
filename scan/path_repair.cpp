#include "scan/path_repair.h"

#include "core/size_text.h"
#include "recovery/file_row.h"
#include "scan/deleted_files.h"
#include "scan/event_pump.h"
#include "scan/mft_ops.h"

#include <QStandardItem>
#include <QStringList>

namespace {

// The first column-0 child of `parent` named exactly `name`, or null.
QStandardItem* childNamed(QStandardItem* parent, const QString& name, EventPump& pump) {
    for (int row = 0; row < parent->rowCount(); ++row) {
        pump.maybeRun();
        QStandardItem* child = parent->child(row, 0);
        if (child && child->text() == name) return child;
    }
    return nullptr;
}

// Adds the rows of one former path below the deleted-files branch. The path
// comes from a file on the disk: its parts become row names exactly as they
// are (an empty part, "..", anything), and nothing else is derived from them;
// making them safe as folder names is the copy's business.
void restoreAtFormerPath(RecoverySession& s, QStandardItem* branch, int dataRecord, const QString& path,
                         EventPump& pump) {
    QStringList parts = path.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    if (parts.size() < 2) return;
    parts.removeFirst();  // the drive, such as C:
    const RecordInfo& data = s.recordTable.at(dataRecord);
    const bool dataIsFile = data.flags == 0 || data.flags == 1;
    QStandardItem* current = branch;
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (QStandardItem* existing = childNamed(current, part, pump)) {
            current = existing;
            continue;
        }
        const bool last = i == parts.size() - 1;
        const bool file = last && dataIsFile;
        const std::uint64_t size = file ? data.dataSize : 0;
        current = appendBranchRow(current, file ? s.ui.fileTypeIcon(part) : s.ui.folderIcon(), part, !last,
                                  size != 0 ? formatByteSize(size) : QString(), dataRecord);
    }
}

}  // namespace

void repairPathsAndNames(RecoverySession& s, std::int64_t /*partitionStart*/, std::int64_t /*mftStart*/,
                         int /*sectorsPerCluster*/) {
    s.ui.setStatus(QStringLiteral("正在修复文件路径和文件名"));
    s.fullPathMode = true;
    QStandardItem* branch = s.recordTable.at(5).item;
    EventPump pump(s.ui);
    if (branch) {
        for (const int d : qAsConst(s.recycleDataRecords)) {
            QString companion = s.recordTable.at(d).name;
            companion.replace(QLatin1String("$R"), QLatin1String("$I"));
            // Every companion of that name counts: two users' bins may each
            // hold a file recycled under the same name.
            for (const int m : qAsConst(s.recycleInfoRecords)) {
                const QString& infoName = s.recordTable.at(m).name;
                if (infoName != companion) continue;
                const QString path = recycledFormerName(s, m, infoName);
                restoreAtFormerPath(s, branch, d, path, pump);
            }
        }
    }
    s.fullPathMode = false;
    s.ui.setStatus(QStringLiteral("修复文件路径和文件名结束"));
}
