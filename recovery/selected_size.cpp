#include "recovery/selected_size.h"

#include "core/size_text.h"
#include "ntfs/attribute.h"
#include "ntfs/data_attribute.h"
#include "ntfs/data_pieces.h"
#include "ntfs/index.h"
#include "scan/directory_walk.h"
#include "volume/listed_attributes.h"
#include "tree/columns.h"

#include <limits>
#include <set>

namespace {

constexpr int kMaxDepth = 200;

// The record a row stands for as the walk takes it: 0 for a row without one.
int rowRecord(const TreeNode& row) {
    return row.record >= 0 && row.record <= std::numeric_limits<int>::max() ? static_cast<int>(row.record) : 0;
}

ntfs::WalkRule afterFirstUpTo(std::int64_t bound) {
    ntfs::WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = bound;
    return rule;
}

// One measurement of the ticked rows. The sizes are those a copy would
// write; the walk keeps rules of its own on damaged records (how far it
// looks for a name, a list and the data), which decide the total shown.
class SizeWalk {
public:
    explicit SizeWalk(RecoverySession& s) : s_(s) {}

    void volumeRow(NodeId item);

private:
    void sumTickedChildren(NodeId item);
    void addRecordSize(const Volume& volume, std::int64_t recordNumber, int depth);
    void addDirectoryChildren(const Volume& volume, const FixedUpView& record, std::int64_t recordNumber, int depth);
    void addThroughAttributeList(const Volume& volume, const FixedUpView& record, std::int64_t listOffset, int depth);
    void addRootEntries(const Volume& volume, std::int64_t recordNumber, int depth);
    void addAllocationEntries(const Volume& volume, std::int64_t recordNumber, int depth);
    template <typename Visit>
    bool forEachAllocationEntry(const Volume& volume, const FixedUpView& record, std::int64_t offset, Visit visit);
    bool isRowlessDirectory(const Volume& volume, NodeId row, std::int64_t recordNumber) const;
    void showRunningTotal();
    bool allowed() const { return s_.sizeCalcAllowed != 0; }

    RecoverySession& s_;
    // Inside the two branches, whose folders are re-created paths: their
    // rows are walked rather than the records of fully ticked folders.
    bool inSpecialBranch_ = false;
    // Directories measured in this computation, by volume (its start) and
    // record: every volume has its own record 5. NTFS gives a directory one
    // parent, so a directory met twice comes from a damaged index; walking
    // it again could multiply the work without end.
    bool firstVisit(const Volume& volume, std::int64_t recordNumber) {
        return measured_.insert({volume.partitionStart(), recordNumber}).second;
    }
    std::set<std::pair<std::int64_t, std::int64_t>> measured_;
};

void SizeWalk::showRunningTotal() {
    if (s_.selectedCount % 17 != 8) return;
    s_.ui.setStatus(QStringLiteral("正在计算选中的文件大小：") + formatByteSize(s_.selectedBytes) +
                    QStringLiteral(" 文件个数:") + QString::number(s_.selectedCount));
    s_.ui.processEvents();
}

// The entries of every INDX block of the $INDEX_ALLOCATION at `offset`.
// False when some block could not be read whole.
template <typename Visit>
bool SizeWalk::forEachAllocationEntry(const Volume& volume, const FixedUpView& record, std::int64_t offset,
                                      Visit visit) {
    bool whole = true;
    const int lost = volume.forEachIndexBlock(record, offset, [&](const FixedUpView& block) {
        if (!ntfs::forEachIndexBlockEntry(block, [&](const ntfs::IndexEntry& e) {
                visit(e);
                return allowed();
            }))
            whole = false;
        return allowed();
    });
    return whole && lost == 0;
}

// A folder row of the branches without rows of its own that stands for a
// directory record (a recycled folder under its former path): measured from
// its record, as the copy writes it from there.
bool SizeWalk::isRowlessDirectory(const Volume& volume, NodeId row, std::int64_t recordNumber) const {
    if (s_.tree.childCount(row) != 0 || recordNumber <= 0) return false;
    MftRecord record;
    return volume.readRecord(recordNumber, record) && (record.flags() == 2 || record.flags() == 3);
}

void SizeWalk::addDirectoryChildren(const Volume& volume, const FixedUpView& record, std::int64_t recordNumber,
                                    int depth) {
    if (!firstVisit(volume, recordNumber)) return;
    // The records the index gave, so that those only the MFT names can be
    // added when the index is not whole, as the copy adds them.
    std::vector<std::uint32_t> measured;
    bool whole = true;
    const ntfs::WalkResult allocation = ntfs::findAttribute(record, ntfs::AttrIndexAllocation);
    if (allocation.found())
        whole = forEachAllocationEntry(volume, record, allocation.offset, [&](const ntfs::IndexEntry& e) {
            if (e.reference > kLastSystemRecord && e.parent == recordNumber && !e.isDosName()) {
                measured.push_back(e.reference);
                addRecordSize(volume, e.reference, depth + 1);
            }
        });
    const ntfs::WalkResult root = ntfs::findAttribute(record, ntfs::AttrIndexRoot);
    if (root.found()) {
        ntfs::forEachIndexRootEntry(record, root.offset, [&](const ntfs::IndexEntry& e) {
            if (e.reference != kRootDirectory && !e.isDosName() && e.parent == recordNumber) {
                measured.push_back(e.reference);
                addRecordSize(volume, e.reference, depth + 1);
            }
            return allowed();
        });
        // Index header flags, bit 0: the entries go on in INDX blocks.
        const std::int64_t value = ntfs::AttributeAt{record, root.offset}.valueStart();
        if (!allocation.found() && (record.u32(value + 0x1C) & 0x01)) whole = false;
    }
    if (whole || !allowed() || !ntfs::recordInUse(record)) return;
    forEachChildFromMft(s_, volume, recordNumber, record.u16(0x10), std::move(measured),
                        [&](std::int64_t child, const QString&) { addRecordSize(volume, child, depth + 1); });
}

// A record whose attributes are spread over extension records: the size of
// its data, or the children of its index, wherever the list says they are.
void SizeWalk::addThroughAttributeList(const Volume& volume, const FixedUpView& record, std::int64_t listOffset,
                                       int depth) {
    AttributeLocations at;
    if (!readAttributeList(volume, record, listOffset, at)) return;
    if (at.data.record >= 0) {
        MftRecord holder;
        if (volume.readRecord(at.data.record, holder))
            s_.selectedBytes += ntfs::listedDataSize(FixedUpView::record(holder.view()), at.data.attributeId);
        return;
    }
    // A directory: every piece of its allocation and its root; each holds
    // entries of its own.
    std::set<std::int64_t> done;
    for (const ListedAttribute& piece : at.indexAllocations)
        if (done.insert(piece.record).second) addAllocationEntries(volume, piece.record, depth);
    if (at.indexRoot.record >= 0) addRootEntries(volume, at.indexRoot.record, depth);
}

void SizeWalk::volumeRow(NodeId item) {
    const NodeStore& tree = s_.tree;
    if (!tree.node(item).has(TreeNode::Tristate)) return;
    const bool deletedFiles = isDeletedFileBranch(tree.node(item).branch);
    const VolumeDescription& volume = tree.volumeOf(item);
    // Only NTFS volumes are measured: their records start from the root.
    if (volume.fileSystem != FileSystem::Ntfs) return;
    const Volume v = s_.volumeOfRow(item);
    const Qt::CheckState state = tree.node(item).check();
    if (state == Qt::PartiallyChecked) {
        if (deletedFiles) inSpecialBranch_ = true;
        sumTickedChildren(item);
    } else if (state == Qt::Checked) {
        if (deletedFiles) {
            inSpecialBranch_ = true;
            sumTickedChildren(item);
        } else if (volume.scanKind == ScanKind::Formatted) {
            // A volume formatted again: its former root is the rows listed.
            for (int r = 0; r < tree.childCount(item); ++r) addRecordSize(v, rowRecord(tree.node(tree.child(item, r))), 1);
        } else {
            addRecordSize(v, kRootDirectory, 1);
        }
    }
}

void SizeWalk::sumTickedChildren(NodeId item) {
    const NodeStore& tree = s_.tree;
    if (!allowed() || !tree.valid(item)) return;
    // The rows below `item` all belong to the volume of its top-level row.
    const bool ntfs = tree.volumeOf(tree.topLevel(item)).fileSystem == FileSystem::Ntfs;
    const Volume volume = s_.volumeOfRow(item);
    for (int r = 0; r < tree.childCount(item) && allowed(); ++r) {
        s_.ui.processEvents();
        const NodeId child = tree.child(item, r);
        const int recordNumber = ntfs ? rowRecord(tree.node(child)) : 0;
        const Qt::CheckState state = tree.node(child).check();
        if (tree.node(child).has(TreeNode::Tristate)) {
            if (state == Qt::PartiallyChecked) sumTickedChildren(child);
            else if (state == Qt::Checked && inSpecialBranch_ && !isRowlessDirectory(volume, child, recordNumber))
                sumTickedChildren(child);
            else if (state == Qt::Checked) addRecordSize(volume, recordNumber, 1);
        } else if (state == Qt::Checked && tree.node(child).has(TreeNode::Stream)) {
            // A stream row stands for its stream alone, as its copy does.
            ++s_.selectedCount;
            s_.selectedBytes += tree.node(child).size;
        } else if (state == Qt::Checked) {
            addRecordSize(volume, recordNumber, 1);
        }
    }
}

void SizeWalk::addRecordSize(const Volume& volume, std::int64_t recordNumber, int depth) {
    if (depth > kMaxDepth || !allowed()) return;
    s_.ui.closePreview();
    MftRecord record;
    if (!volume.readRecord(recordNumber, record)) {
        // A root whose record cannot be read still holds the records that
        // name it as their parent.
        if (recordNumber == kRootDirectory && firstVisit(volume, recordNumber))
            forEachChildFromMft(s_, volume, kRootDirectory, -1, {},
                                [&](std::int64_t child, const QString&) { addRecordSize(volume, child, depth + 1); });
    } else {
        ++s_.selectedCount;
        const FixedUpView view = FixedUpView::record(record.view());
        if (ntfs::firstAttributeOffset(view) > ntfs::boundFor(ntfs::kSizeWalkDataBound, view.size())) return;
        // The walk stops at the first $ATTRIBUTE_LIST or $FILE_NAME.
        const ntfs::WalkResult list =
            ntfs::findAttribute(view, ntfs::AttrAttributeList, afterFirstUpTo(ntfs::kSizeWalkNameBound));
        const ntfs::WalkResult name =
            ntfs::findAttribute(view, ntfs::AttrFileName, afterFirstUpTo(ntfs::kSizeWalkNameBound));
        if (list.found() && (!name.found() || list.offset < name.offset)) {
            addThroughAttributeList(volume, view, list.offset, depth);
            return;
        }
        const int flags = record.flags();
        if (flags == 0 || flags == 1) {
            // On from where the name walk stopped.
            const ntfs::WalkResult data =
                ntfs::findAttribute(view, ntfs::AttrData, afterFirstUpTo(ntfs::kSizeWalkDataBound), name.offset);
            if (data.found()) {
                const ntfs::AttributeAt a{view, data.offset};
                s_.selectedBytes += a.isResident() ? a.valueLength() : a.realSize();
            }
        } else if (flags == 2 || flags == 3) {
            addDirectoryChildren(volume, view, recordNumber, depth);
        }
    }
    showRunningTotal();
}

void SizeWalk::addRootEntries(const Volume& volume, std::int64_t recordNumber, int depth) {
    MftRecord record;
    if (depth > kMaxDepth || !allowed() || !volume.readRecord(recordNumber, record)) return;
    const FixedUpView view = FixedUpView::record(record.view());
    ntfs::WalkRule rule;
    rule.maxSteps = ntfs::kNearSteps;
    const ntfs::WalkResult root = ntfs::findAttribute(view, ntfs::AttrIndexRoot, rule);
    if (!root.found()) return;
    ntfs::forEachIndexRootEntry(view, root.offset, [&](const ntfs::IndexEntry& e) {
        if (e.reference != kRootDirectory && !e.isDosName()) addRecordSize(volume, e.reference, depth + 1);
        return allowed();
    });
}

void SizeWalk::addAllocationEntries(const Volume& volume, std::int64_t recordNumber, int depth) {
    MftRecord record;
    if (depth > kMaxDepth || !allowed() || !volume.readRecord(recordNumber, record)) return;
    const FixedUpView view = FixedUpView::record(record.view());
    const ntfs::WalkResult allocation = ntfs::findAttribute(view, ntfs::AttrIndexAllocation);
    if (!allocation.found()) return;
    forEachAllocationEntry(volume, view, allocation.offset, [&](const ntfs::IndexEntry& e) {
        if (e.reference > kLastSystemRecord && !e.isDosName()) addRecordSize(volume, e.reference, depth + 1);
    });
}

}  // namespace

void StopFileSize(RecoverySession& s) { s.sizeCalcAllowed = 0; }

SizeOutcome SelectedFileSize(RecoverySession& s) {
    SizeOutcome outcome;
    if (s.idle == 0 || s.selectedBytes != 0) return outcome;
    s.idle = 0;
    s.ui.setStatus(QStringLiteral("正在计算文件大小"));
    s.selectedCount = 0;
    SizeWalk walk(s);
    for (int i = 0; i < s.tree.childCount(kTreeRoot); ++i) walk.volumeRow(s.tree.child(kTreeRoot, i));
    outcome.measured = true;
    outcome.stopped = s.sizeCalcAllowed == 0;
    outcome.bytes = s.selectedBytes;
    outcome.count = s.selectedCount;
    outcome.status = QStringLiteral("计算完毕,选中的文件大小：") + formatByteSize(s.selectedBytes) +
                     QStringLiteral(" 文件个数:") + QString::number(s.selectedCount);
    s.ui.setStatus(outcome.status);
    s.idle = 1;
    s.sizeCalcAllowed = 1;
    return outcome;
}
