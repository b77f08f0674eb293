#include "scan/deleted_files.h"

#include "core/size_text.h"
#include "ntfs/attribute.h"
#include "ntfs/attribute_list.h"
#include "ntfs/data_pieces.h"
#include "ntfs/file_name.h"
#include "ntfs/named_streams.h"
#include "ntfs/record_check.h"
#include "ntfs/recycle_companion.h"
#include "ntfs/run_list.h"
#include "core/event_pump.h"
#include "scan/file_state.h"
#include "scan/record_pass.h"
#include "scan/tree_rows.h"
#include "tree/columns.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <climits>
#include <vector>

using ntfs::AttributeAt;

namespace {

bool isFileFlags(int flags) { return flags == 0 || flags == 1; }
bool isDeletedFlags(int flags) { return flags == 0 || flags == 2; }

// ---- Pass 2 -----------------------------------------------------------------

// Rows of the two branches by record number. Records 5 and 0 stand for the
// branch rows themselves. Numbers outside the table (a damaged parent
// reference) never index it; their rows are kept aside.
class RowIndex {
public:
    explicit RowIndex(RecordTable& table) : table_(table) {}

    NodeId item(std::int64_t record) const {
        if (table_.contains(record)) return table_.item(record);
        return outside_.value(record, kNoNode);
    }
    void setItem(std::int64_t record, NodeId row) {
        if (table_.contains(record))
            table_.setItem(static_cast<int>(record), row);
        else
            outside_.insert(record, row);
    }

private:
    RecordTable& table_;
    QHash<std::int64_t, NodeId> outside_;
};

// How the walk up from a deleted record ended.
enum class ChainEnd {
    Attached,  // at a record that has a row already (or at the root)
    Reused,    // the parent number now belongs to a file: the folder is gone
    Unknown,   // the parent number names no record that was ever read
    Cycle,     // the parent references lead back into the chain
};

class Placer {
public:
    Placer(RecoverySession& s, const Volume& volume, NodeId deletedBranch, NodeId lostBranch)
        : s_(s), volume_(volume), table_(s.scan.recordTable), rows_(table_), deletedBranch_(deletedBranch),
          lostBranch_(lostBranch), visitedBy_(static_cast<std::size_t>(table_.size()), -1) {
        rows_.setItem(5, deletedBranch);
        rows_.setItem(0, lostBranch);
    }

    void place(int k);
    // A record in use whose folder's record was never read: its row goes
    // into the lost-path folder of that folder's number.
    void placeOrphan(int k, DirectoryWalk& walk, TreeRows& rows);

    // The rows placed under another name than their record's.
    RenamedRows renamed;

private:
    NodeId placeholderFor(std::int64_t record);

    RecoverySession& s_;
    const Volume& volume_;
    RecordTable& table_;
    RowIndex rows_;
    NodeId deletedBranch_;
    NodeId lostBranch_;
    // The deleted record whose walk last passed each record: a walk that
    // meets its own mark has gone round a cycle.
    std::vector<int> visitedBy_;
    // Folders named by a lost directory's record number, under the lost
    // branch. Kept apart from the rows of the records: the number's record
    // now holds another file, which may have a row of its own.
    QHash<std::int64_t, NodeId> placeholders_;
};

NodeId Placer::placeholderFor(std::int64_t record) {
    const auto known = placeholders_.constFind(record);
    if (known != placeholders_.constEnd()) return *known;
    // Parent references are 32-bit record numbers held in an int.
    const QString name = QString::number(record < 0 ? static_cast<std::uint32_t>(record) : record);
    TreeNode row = folderRow(name, -1, ListMark::None);
    const NodeId id = appendBranchRow(s_.tree, lostBranch_, std::move(row), true);
    placeholders_.insert(record, id);
    return id;
}

// Walks up the parent references from k until a row to hang the chain on is
// found, then creates the rows of the chain from the top down. Every step of
// the walk either ends it or meets a record not met before in this walk, so
// it ends after at most as many steps as the table has entries.
void Placer::place(int k) {
    std::vector<std::int64_t> chain{k};
    visitedBy_[static_cast<std::size_t>(k)] = k;
    std::int64_t p = table_.at(k).parent;
    ChainEnd end = ChainEnd::Attached;
    NodeId anchor = kNoNode;
    for (;;) {
        if (p == 5 || p == 0) {
            anchor = rows_.item(p);
            break;
        }
        const int flags = table_.at(p).flags();
        if (isFileFlags(flags)) {
            end = ChainEnd::Reused;
            break;
        }
        if (flags == -1) {
            end = ChainEnd::Unknown;
            break;
        }
        if (const NodeId row = rows_.item(p); row != kNoNode) {
            anchor = row;
            break;
        }
        int& mark = visitedBy_[static_cast<std::size_t>(p)];
        if (mark == k) {
            end = ChainEnd::Cycle;
            break;
        }
        mark = k;
        chain.push_back(p);
        p = table_.at(p).parent;
    }
    switch (end) {
    case ChainEnd::Attached: break;
    case ChainEnd::Reused:
    case ChainEnd::Unknown: anchor = placeholderFor(p); break;
    case ChainEnd::Cycle: anchor = lostBranch_; break;
    }
    if (anchor == kNoNode) return;

    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const int r = static_cast<int>(*it);
        if (const NodeId existing = rows_.item(r); existing != kNoNode) {
            anchor = existing;
            continue;
        }
        const RecordSummary& info = table_.at(r);
        // Any folder named like a recycle bin shows as one; the table keeps
        // the real name, which tells it from a sibling shown alike.
        const QString realName = table_.name(r);
        const bool recycleBin = ntfs::namesRecycleBin(realName);
        const QString name = recycleBin ? recycleBinName() : realName;
        // Everything above the deleted record holds something, so it is a
        // folder whatever its flags say.
        const bool folder = r != k || !isFileFlags(info.flags());
        TreeNode row = folder ? folderRow(name, r, ListMark::Listed) : fileRow(name, r);
        // The record is read here, once for its row, rather than its times
        // kept in the summary of every record of the volume: few records
        // get a row in these branches.
        MftRecord record;
        const bool read = volume_.readRecord(r, record);
        if (read) setRowTimes(row, FixedUpView::record(record.view()));
        if (!folder) {
            row.size = info.dataSize;
            row.set(TreeNode::ShowsSize);
            row.set(TreeNode::Deleted, isDeletedFlags(info.flags()));
            if (isDeletedFlags(info.flags()))
                row.state = read ? deletedFileState(s_.clusterBitmap(volume_), volume_, r, record) : FileState::Unknown;
        }
        const NodeId parent = anchor;
        anchor = appendBranchRow(s_.tree, anchor, std::move(row), folder);
        rows_.setItem(r, anchor);
        if (recycleBin) renamed.add(anchor, realName);
        if (!folder && info.hasNamedStreams() && read)
            appendStreamRows(s_.tree, parent, name, r, FixedUpView::record(record.view()), false,
                             &s_.clusterBitmap(volume_), volume_);
    }
}

void Placer::placeOrphan(int k, DirectoryWalk& walk, TreeRows& rows) {
    const NodeId anchor = placeholderFor(table_.at(k).parent);
    rows.entry(walk, anchor, k, nullptr);
}

// In use, named, and in a folder whose record no pass read: the place of
// that folder's record in the MFT is lost (a map rebuilt from the records
// found where they lie), so no walk from the root reaches the record. The
// root's own children are listed under the volume row even without it.
bool isOrphan(const RecordTable& table, int k) {
    const RecordSummary& info = table.at(k);
    if (k <= static_cast<int>(kLastSystemRecord) || !info.inUse() || table.nameView(k).isEmpty()) return false;
    const std::int64_t parent = info.parent;
    // The volume's own folders ($Extend) hold its metadata files, which the
    // tree never shows.
    if (parent <= static_cast<std::int64_t>(kLastSystemRecord) || parent == k) return false;
    return !table.contains(parent) || table.at(parent).flags() == -1;
}

NodeId appendBranchTop(RecoverySession& s, Branch branch, const Volume& v) {
    VolumeDescription volume;
    volume.partitionStart = v.partitionStart();
    volume.fileSystem = FileSystem::Ntfs;
    volume.mftOffset = v.mftStart() - v.partitionStart();
    volume.sectorsPerCluster = v.sectorsPerCluster();
    volume.mftMap = v.mftMap();
    volume.recordSize = v.recordSize();
    return s.tree.appendTopLevel(branchRow(branch), std::move(volume));
}

}  // namespace

NodeId appendBranchRow(NodeStore& tree, NodeId parent, TreeNode row, bool triState) {
    row.set(TreeNode::Checkable);
    row.set(TreeNode::Tristate, triState);
    // Every row with a record has all its children already.
    row.mark = row.record() >= 0 ? ListMark::Listed : ListMark::None;
    return tree.append(parent, std::move(row));
}

void addDeletedBranches(RecoverySession& s, const Volume& volume) {
    s.scan.recycleDataRecords.clear();
    s.scan.recycleInfoRecords.clear();
    prepareRecordTable(s.scan.recordTable, volume);
    const NodeId deleted = appendBranchTop(s, Branch::DeletedFiles, volume);
    const NodeId lost = appendBranchTop(s, Branch::LostPaths, volume);
    if (s.scan.recordTable.contains(5)) s.scan.recordTable.setItem(5, deleted);
    if (s.scan.recordTable.contains(0)) s.scan.recordTable.setItem(0, lost);
}

void readAllRecords(RecoverySession& s, const Volume& volume) { readVolumeRecords(s.scan, s.task, volume, true); }

void placeDeletedRecords(RecoverySession& s) {
    RecordTable& table = s.scan.recordTable;
    const int total = table.size();
    s.ui.setStatus(QStringLiteral("加入到目录树中"));
    s.ui.setScanRange(0, std::max(total - 1, 0));
    const NodeId deleted = table.item(5);
    const NodeId lost = table.item(0);
    if (deleted == kNoNode || lost == kNoNode) return;

    const Volume volume = s.volumeOfRow(deleted);
    Placer placer(s, volume, deleted, lost);
    EventPump pump(s.ui);
    for (int k = 0; k < total; ++k) {
        const RecordSummary& info = table.at(k);
        if (isDeletedFlags(info.flags()) && !table.nameView(k).isEmpty()) {
            // The progress bar moves with the event loop's turns: setting it
            // for every record would repaint it for every record.
            if (pump.maybeRun()) {
                s.ui.setScanValue(k);
                if (s.stopRequested()) return;
            }
            placer.place(k);
        }
        const QStringView name = table.nameView(k);
        // A bin itself ($Recycle.Bin in any case, RECYCLER) is no recycled file.
        if (name.startsWith(QLatin1String("$R")) && !ntfs::namesRecycleBin(name) && k > 20)
            s.scan.recycleDataRecords.append(k);
        if (name.startsWith(QLatin1String("$I"))) s.scan.recycleInfoRecords.append(k);
    }
    TreeRows rows;
    DirectoryWalk walk(s.walkContext(volume), rows);
    for (int k = 0; k < total && !s.stopRequested(); ++k)
        if (isOrphan(table, k)) placer.placeOrphan(k, walk, rows);
    placer.renamed.distinguish(s.tree);
    rows.renamed.distinguish(s.tree);
    s.ui.setScanValue(std::max(total - 1, 0));
}
