#include "scan/path_repair.h"

#include "core/size_text.h"
#include "recovery/file_row.h"
#include "scan/deleted_files.h"
#include "scan/event_pump.h"
#include "scan/mft_ops.h"

#include <QHash>
#include <QStandardItem>
#include <QVector>
#include <QStringList>

namespace {

// The column-0 children of the rows the repair walks through, by name. The
// first child of a name counts, as in row order; the index of a row is made
// the first time the repair passes it and then kept up with the rows it adds.
class ChildIndex {
public:
    explicit ChildIndex(EventPump& pump) : pump_(pump) {}

    QStandardItem* find(QStandardItem* parent, const QString& name) { return of(parent).value(name, nullptr); }
    void add(QStandardItem* parent, QStandardItem* child) { of(parent).insert(child->text(), child); }

private:
    QHash<QString, QStandardItem*>& of(QStandardItem* parent) {
        auto it = index_.find(parent);
        if (it != index_.end()) return *it;
        QHash<QString, QStandardItem*> names;
        for (int row = parent->rowCount() - 1; row >= 0; --row) {
            pump_.maybeRun();
            if (QStandardItem* child = parent->child(row, 0)) names.insert(child->text(), child);
        }
        return *index_.insert(parent, names);
    }

    EventPump& pump_;
    QHash<QStandardItem*, QHash<QString, QStandardItem*>> index_;
};

// Adds the rows of one former path below the deleted-files branch. The path
// comes from a file on the disk: its parts become row names exactly as they
// are (an empty part, "..", anything), and nothing else is derived from them;
// making them safe as folder names is the copy's business.
void restoreAtFormerPath(RecoverySession& s, QStandardItem* branch, int dataRecord, const QString& path,
                         ChildIndex& children) {
    QStringList parts = path.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    if (parts.size() < 2) return;
    parts.removeFirst();  // the drive, such as C:
    const RecordInfo& data = s.recordTable.at(dataRecord);
    const bool dataIsFile = data.flags == 0 || data.flags == 1;
    QStandardItem* current = branch;
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (QStandardItem* existing = children.find(current, part)) {
            current = existing;
            continue;
        }
        const bool last = i == parts.size() - 1;
        const bool file = last && dataIsFile;
        const std::uint64_t size = file ? data.dataSize : 0;
        QStandardItem* row = appendBranchRow(current, file ? s.ui.fileTypeIcon(part) : s.ui.folderIcon(), part, !last,
                                             size != 0 ? formatByteSize(size) : QString(), dataRecord);
        children.add(current, row);
        current = row;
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
        // The companions by name, each name's in list order.
        QHash<QString, QVector<int>> companions;
        for (const int m : qAsConst(s.recycleInfoRecords)) companions[s.recordTable.at(m).name].append(m);
        ChildIndex children(pump);
        for (const int d : qAsConst(s.recycleDataRecords)) {
            QString companion = s.recordTable.at(d).name;
            companion.replace(QLatin1String("$R"), QLatin1String("$I"));
            // Every companion of that name counts: two users' bins may each
            // hold a file recycled under the same name.
            for (const int m : companions.value(companion)) {
                const QString path = recycledFormerName(s, m, companion);
                restoreAtFormerPath(s, branch, d, path, children);
            }
        }
    }
    s.fullPathMode = false;
    s.ui.setStatus(QStringLiteral("修复文件路径和文件名结束"));
}
