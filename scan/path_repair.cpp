#include "scan/path_repair.h"

#include "core/size_text.h"
#include "scan/deleted_files.h"
#include "core/event_pump.h"
#include "scan/file_state.h"
#include "scan/tree_rows.h"

#include <QHash>
#include <QVector>
#include <QStringList>

namespace {

// The column-0 children of the rows the repair walks through, by name. The
// first child of a name counts, as in row order; the index of a row is made
// the first time the repair passes it and then kept up with the rows it adds.
class ChildIndex {
public:
    ChildIndex(const NodeStore& tree, EventPump& pump) : tree_(tree), pump_(pump) {}

    NodeId find(NodeId parent, const QString& name) { return of(parent).value(name, kNoNode); }
    void add(NodeId parent, NodeId child) { of(parent).insert(tree_.node(child).name, child); }

private:
    QHash<QString, NodeId>& of(NodeId parent) {
        auto it = index_.find(parent);
        if (it != index_.end()) return *it;
        QHash<QString, NodeId> names;
        for (int row = tree_.childCount(parent) - 1; row >= 0; --row) {
            pump_.maybeRun();
            const NodeId child = tree_.child(parent, row);
            names.insert(tree_.node(child).name, child);
        }
        return *index_.insert(parent, names);
    }

    const NodeStore& tree_;
    EventPump& pump_;
    QHash<NodeId, QHash<QString, NodeId>> index_;
};

// Adds the rows of one former path below the deleted-files branch. The path
// comes from a file on the disk: its parts become row names exactly as they
// are (an empty part, "..", anything), and nothing else is derived from them;
// making them safe as folder names is the copy's business.
void restoreAtFormerPath(RecoverySession& s, const Volume& volume, NodeId branch, int dataRecord,
                         const QString& path, ChildIndex& children) {
    QStringList parts = path.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    if (parts.size() < 2) return;
    parts.removeFirst();  // the drive, such as C:
    const RecordSummary& data = s.scan.recordTable.at(dataRecord);
    const bool dataIsFile = data.flags() == 0 || data.flags() == 1;
    NodeId current = branch;
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (const NodeId existing = children.find(current, part); existing != kNoNode) {
            current = existing;
            continue;
        }
        const bool last = i == parts.size() - 1;
        const bool file = last && dataIsFile;
        TreeNode row = file ? fileRow(part, dataRecord) : folderRow(part, dataRecord, ListMark::Listed);
        row.size = file ? data.dataSize : 0;
        row.set(TreeNode::ShowsSize, row.size != 0);
        // The folders above the last part are the path's, not records': only
        // the recycled file or folder itself shows times.
        MftRecord record;
        const bool read = last && volume.readRecord(dataRecord, record);
        if (read) setRowTimes(row, FixedUpView::record(record.view()));
        // A recycled file emptied from the bin is a deleted file like any other.
        if (file && data.flags() == 0) {
            row.set(TreeNode::Deleted);
            row.state = read ? deletedFileState(s.clusterBitmap(volume), volume, dataRecord, record) : FileState::Unknown;
        }
        const NodeId added = appendBranchRow(s.tree, current, std::move(row), !last);
        children.add(current, added);
        current = added;
    }
}

}  // namespace

void repairPathsAndNames(RecoverySession& s, const Volume& volume) {
    s.ui.setStatus(QStringLiteral("正在修复文件路径和文件名"));
    const NodeId branch = s.scan.recordTable.item(5);
    EventPump pump(s.ui);
    if (branch != kNoNode) {
        // The companions by name, each name's in list order.
        QHash<QString, QVector<int>> companions;
        for (const int m : qAsConst(s.scan.recycleInfoRecords)) companions[s.scan.recordTable.name(m)].append(m);
        ChildIndex children(s.tree, pump);
        for (const int d : qAsConst(s.scan.recycleDataRecords)) {
            if (s.stopRequested()) break;
            QString companion = s.scan.recordTable.name(d);
            companion.replace(QLatin1String("$R"), QLatin1String("$I"));
            // Every companion of that name counts: two users' bins may each
            // hold a file recycled under the same name.
            for (const int m : companions.value(companion)) {
                const QString path = volume.recycledFormerPath(m, companion);
                restoreAtFormerPath(s, volume, branch, d, path, children);
            }
        }
    }
    s.ui.setStatus(QStringLiteral("修复文件路径和文件名结束"));
}
