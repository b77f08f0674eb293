#include "recovery/selected_size.h"

#include "core/size_text.h"
#include "ntfs/attribute.h"
#include "ntfs/data_attribute.h"
#include "ntfs/data_pieces.h"
#include "ntfs/index.h"
#include "recovery/attribute_list.h"
#include "recovery/check_state.h"
#include "tree/columns.h"
#include "scan/mft_ops.h"

#include <limits>
#include <set>

namespace {

constexpr int kMaxDepth = 200;
constexpr std::int64_t kRootDirectory = 5;
// Records 0 to 20 are the volume's own files ($MFT, $Bitmap, ...).
constexpr std::uint32_t kLastSystemRecord = 20;

// Directories measured in the current computation. NTFS gives a directory
// one parent, so a directory met twice comes from a damaged index; walking
// it again could multiply the work without end.
std::set<std::int64_t>& measuredDirectories() {
    static std::set<std::int64_t> directories;
    return directories;
}

bool isSpecialBranch(const QString& name) { return name == deletedFilesBranchName() || name == lostPathBranchName(); }

// The record a row stands for as the walk takes it: 0 for a row without one.
int rowRecord(const TreeNode& row) {
    return row.record >= 0 && row.record <= std::numeric_limits<int>::max() ? static_cast<int>(row.record) : 0;
}

void showRunningTotal(RecoverySession& s) {
    if (s.selectedCount % 17 != 8) return;
    s.ui.setStatus(QStringLiteral("正在计算选中的文件大小：") + formatByteSize(s.selectedBytes) +
                   QStringLiteral(" 文件个数:") + QString::number(s.selectedCount));
    s.ui.processEvents();
}

// The entries of every INDX block of the $INDEX_ALLOCATION at `offset`.
template <typename Visit>
void forEachAllocationEntry(RecoverySession& s, const FixedUpView& record, std::int64_t offset,
                            std::int64_t partitionStart, int sectorsPerCluster, Visit visit) {
    forEachIndexBlock(s, record, offset, partitionStart, sectorsPerCluster, [&](const FixedUpView& block) {
        ntfs::forEachIndexBlockEntry(block, [&](const ntfs::IndexEntry& e) {
            visit(e);
            return s.sizeCalcAllowed != 0;
        });
        return s.sizeCalcAllowed != 0;
    });
}

// A folder row of the branches without rows of its own that stands for a
// directory record (a recycled folder under its former path): measured from
// its record, as the copy writes it from there.
bool isRowlessDirectory(RecoverySession& s, NodeId row, std::int64_t recordNumber) {
    if (s.tree.childCount(row) != 0 || recordNumber <= 0) return false;
    MftRecord record;
    return readRecord(s, recordNumber, record) && (record.flags() == 2 || record.flags() == 3);
}

ntfs::WalkRule afterFirstUpTo(std::int64_t bound) {
    ntfs::WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = bound;
    return rule;
}

void addDirectoryChildren(RecoverySession& s, const FixedUpView& record, std::int64_t recordNumber,
                          std::int64_t partitionStart, int sectorsPerCluster, int depth) {
    if (!measuredDirectories().insert(recordNumber).second) return;
    const ntfs::WalkResult allocation = ntfs::findAttribute(record, ntfs::AttrIndexAllocation);
    if (allocation.found())
        forEachAllocationEntry(s, record, allocation.offset, partitionStart, sectorsPerCluster,
                               [&](const ntfs::IndexEntry& e) {
                                   if (e.reference > kLastSystemRecord && e.parent == recordNumber && !e.isDosName())
                                       addRecordSize(s, e.reference, partitionStart, sectorsPerCluster, depth + 1);
                               });
    const ntfs::WalkResult root = ntfs::findAttribute(record, ntfs::AttrIndexRoot);
    if (root.found())
        ntfs::forEachIndexRootEntry(record, root.offset, [&](const ntfs::IndexEntry& e) {
            if (e.reference != kRootDirectory && !e.isDosName() && e.parent == recordNumber)
                addRecordSize(s, e.reference, partitionStart, sectorsPerCluster, depth + 1);
            return s.sizeCalcAllowed != 0;
        });
}

// A record whose attributes are spread over extension records: the size of
// its data, or the children of its index, wherever the list says they are.
void addThroughAttributeList(RecoverySession& s, const FixedUpView& record, std::int64_t listOffset,
                             std::int64_t partitionStart, int sectorsPerCluster, int depth) {
    AttributeLocations at;
    if (!readAttributeList(s, record, listOffset, partitionStart, sectorsPerCluster, at)) return;
    if (at.data.record >= 0) {
        MftRecord holder;
        if (readRecord(s, at.data.record, holder))
            s.selectedBytes += ntfs::listedDataSize(FixedUpView::record(holder.view()), at.data.attributeId);
        return;
    }
    // A directory: every piece of its allocation and its root; each holds
    // entries of its own.
    std::set<std::int64_t> done;
    for (const ListedAttribute& piece : at.indexAllocations)
        if (done.insert(piece.record).second)
            addAllocationEntries(s, piece.record, partitionStart, sectorsPerCluster, depth);
    if (at.indexRoot.record >= 0) addRootEntries(s, at.indexRoot.record, partitionStart, sectorsPerCluster, depth);
}

}  // namespace

void StopFileSize(RecoverySession& s) { s.sizeCalcAllowed = 0; }

void SelectedFileSize(RecoverySession& s) {
    if (s.idle == 0 || s.selectedBytes != 0) return;
    s.idle = 0;
    s.inSpecialBranch = 0;
    s.ui.setStatus(QStringLiteral("正在计算文件大小"));
    s.selectedCount = 0;
    measuredDirectories().clear();
    const NodeStore& tree = s.tree;
    for (int i = 0; i < tree.childCount(kTreeRoot); ++i) {
        if (i < s.volumeMaps.size()) s.mftMap = s.volumeMaps[i].runs;
        const NodeId item = tree.child(kTreeRoot, i);
        if (!tree.node(item).has(TreeNode::Tristate)) continue;
        const QString name = tree.node(item).name;
        const VolumeDescription& volume = tree.volumeOf(item);
        // Only NTFS volumes are measured: their records start from the root.
        if (volume.fileSystem != QLatin1String("NTFS")) continue;
        const std::int64_t partitionStart = volume.partitionStart.value_or(0);
        const int sectorsPerCluster = static_cast<int>(volume.sectorsPerCluster.value_or(0));
        const int state = static_cast<int>(tree.node(item).check);
        if (state == 1) {
            if (isSpecialBranch(name)) s.inSpecialBranch = 1;
            sumTickedChildren(s, item);
        } else if (state == 2) {
            if (isSpecialBranch(name)) {
                s.inSpecialBranch = 1;
                sumTickedChildren(s, item);
            } else if (volume.scanMark == QLatin1String("格")) {
                // A volume formatted again: its former root is the rows listed.
                for (int r = 0; r < tree.childCount(item); ++r)
                    addRecordSize(s, rowRecord(tree.node(tree.child(item, r))), partitionStart, sectorsPerCluster, 1);
            } else {
                addRecordSize(s, kRootDirectory, partitionStart, sectorsPerCluster, 1);
            }
        }
    }
    measuredDirectories().clear();
    s.ui.setStatus(QStringLiteral("计算完毕,选中的文件大小：") + formatByteSize(s.selectedBytes) +
                   QStringLiteral(" 文件个数:") + QString::number(s.selectedCount));
    s.idle = 1;
    s.sizeCalcAllowed = 1;
}

void sumTickedChildren(RecoverySession& s, NodeId item) {
    const NodeStore& tree = s.tree;
    if (s.sizeCalcAllowed == 0 || !tree.valid(item)) return;
    for (int r = 0; r < tree.childCount(item) && s.sizeCalcAllowed != 0; ++r) {
        s.ui.processEvents();
        const NodeId child = tree.child(item, r);
        const VolumeDescription& volume = tree.volumeOf(tree.topLevel(child));
        const bool ntfs = volume.fileSystem == QLatin1String("NTFS");
        const std::int64_t partitionStart = volume.partitionStart.value_or(0);
        const int sectorsPerCluster = static_cast<int>(volume.sectorsPerCluster.value_or(0));
        const int recordNumber = ntfs ? rowRecord(tree.node(child)) : 0;
        const int state = static_cast<int>(tree.node(child).check);
        if (tree.node(child).has(TreeNode::Tristate)) {
            if (state == 1) sumTickedChildren(s, child);
            else if (state == 2 && s.inSpecialBranch == 1 && !isRowlessDirectory(s, child, recordNumber))
                sumTickedChildren(s, child);
            else if (state == 2) addRecordSize(s, recordNumber, partitionStart, sectorsPerCluster, 1);
        } else if (state == 2) {
            addRecordSize(s, recordNumber, partitionStart, sectorsPerCluster, 1);
        }
    }
}

void addRecordSize(RecoverySession& s, std::int64_t recordNumber, std::int64_t partitionStart,
                   int sectorsPerCluster, int depth) {
    if (depth > kMaxDepth || s.sizeCalcAllowed == 0) return;
    s.ui.closePreview();
    MftRecord record;
    if (readRecord(s, recordNumber, record)) {
        ++s.selectedCount;
        const FixedUpView view = FixedUpView::record(record.view());
        if (ntfs::firstAttributeOffset(view) > ntfs::kSizeWalkDataBound) return;
        // The walk stops at the first $ATTRIBUTE_LIST or $FILE_NAME.
        const ntfs::WalkResult list = ntfs::findAttribute(view, ntfs::AttrAttributeList, afterFirstUpTo(ntfs::kSizeWalkNameBound));
        const ntfs::WalkResult name = ntfs::findAttribute(view, ntfs::AttrFileName, afterFirstUpTo(ntfs::kSizeWalkNameBound));
        if (list.found() && (!name.found() || list.offset < name.offset)) {
            addThroughAttributeList(s, view, list.offset, partitionStart, sectorsPerCluster, depth);
            return;
        }
        const int flags = record.flags();
        if (flags == 0 || flags == 1) {
            // On from where the name walk stopped.
            const ntfs::WalkResult data = ntfs::findAttribute(view, ntfs::AttrData, afterFirstUpTo(ntfs::kSizeWalkDataBound), name.offset);
            if (data.found()) {
                const ntfs::AttributeAt a{view, data.offset};
                s.selectedBytes += a.isResident() ? a.valueLength() : a.realSize();
            }
        } else if (flags == 2 || flags == 3) {
            addDirectoryChildren(s, view, recordNumber, partitionStart, sectorsPerCluster, depth);
        }
    }
    showRunningTotal(s);
}

void addRootEntries(RecoverySession& s, std::int64_t recordNumber, std::int64_t partitionStart,
                    int sectorsPerCluster, int depth) {
    MftRecord record;
    if (depth > kMaxDepth || s.sizeCalcAllowed == 0 || !readRecord(s, recordNumber, record)) return;
    const FixedUpView view = FixedUpView::record(record.view());
    ntfs::WalkRule rule;
    rule.maxSteps = ntfs::kNearSteps;
    const ntfs::WalkResult root = ntfs::findAttribute(view, ntfs::AttrIndexRoot, rule);
    if (!root.found()) return;
    ntfs::forEachIndexRootEntry(view, root.offset, [&](const ntfs::IndexEntry& e) {
        if (e.reference != kRootDirectory && !e.isDosName())
            addRecordSize(s, e.reference, partitionStart, sectorsPerCluster, depth + 1);
        return s.sizeCalcAllowed != 0;
    });
}

void addAllocationEntries(RecoverySession& s, std::int64_t recordNumber, std::int64_t partitionStart,
                          int sectorsPerCluster, int depth) {
    MftRecord record;
    if (depth > kMaxDepth || s.sizeCalcAllowed == 0 || !readRecord(s, recordNumber, record)) return;
    const FixedUpView view = FixedUpView::record(record.view());
    const ntfs::WalkResult allocation = ntfs::findAttribute(view, ntfs::AttrIndexAllocation);
    if (!allocation.found()) return;
    forEachAllocationEntry(s, view, allocation.offset, partitionStart, sectorsPerCluster,
                           [&](const ntfs::IndexEntry& e) {
                               if (e.reference > kLastSystemRecord && !e.isDosName())
                                   addRecordSize(s, e.reference, partitionStart, sectorsPerCluster, depth + 1);
                           });
}
