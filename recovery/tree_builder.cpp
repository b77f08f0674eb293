#include "recovery/tree_builder.h"

#include "core/size_text.h"
#include "ntfs/attribute.h"
#include "ntfs/file_name.h"
#include "ntfs/index.h"
#include "ntfs/run_list.h"
#include "recovery/attribute_list.h"
#include "recovery/copy_account.h"
#include "recovery/extraction.h"
#include "tree/columns.h"
#include "recovery/index_listing.h"
#include "core/time_text.h"
#include "scan/mft_ops.h"

#include <QElapsedTimer>

#include <limits>
#include <vector>

namespace {

// Nested directories deeper than this are not listed, whatever else holds.
constexpr int kMaxDepth = 200;
// Records 0 to 20 are the volume's own files ($MFT, $Bitmap, $Extend, ...).
constexpr std::uint32_t kLastSystemRecord = 20;
constexpr std::int64_t kRootDirectory = 5;
// The event loop runs at most this often while rows are made: once per row
// would cost more than making the rows.
constexpr qint64 kEventIntervalMs = 8;

QString recycleBinName() { return QStringLiteral("回收站"); }

// The directories being listed, outermost first (see WalkPathGuard).
std::vector<std::int64_t>& walkPath() {
    static std::vector<std::int64_t> path;
    return path;
}


ntfs::WalkRule afterFirstAttribute(int maxSteps = ntfs::kAnySteps) {
    ntfs::WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = ntfs::kLastRecordByte;
    rule.maxSteps = maxSteps;
    return rule;
}

// An $ATTRIBUTE_LIST that comes before the $FILE_NAME (within `maxSteps`
// attributes after the first): the record's attributes are spread over
// extension records and the list is where to find them.
bool hasAttributeList(const FixedUpView& record, int maxSteps) {
    const ntfs::WalkResult list = ntfs::findAttribute(record, ntfs::AttrAttributeList, afterFirstAttribute(maxSteps));
    if (!list.found()) return false;
    const std::int64_t name = ntfs::recordFileNameAttribute(record);
    return name < 0 || list.offset < name;
}

// Size of the record's first $DATA: the real size of a non-resident one,
// the value length of a resident one, 0 without one.
std::uint64_t dataSize(const FixedUpView& record) {
    const ntfs::WalkResult data = ntfs::findAttribute(record, ntfs::AttrData, afterFirstAttribute());
    if (!data.found()) return 0;
    const ntfs::AttributeAt a{record, data.offset};
    return a.isResident() ? a.valueLength() : a.realSize();
}

// A child as its directory's index names it. A file with several names
// (hard links) has one entry per name; the entry's name says which of the
// record's names this row stands for.
struct IndexChild {
    std::uint32_t reference = 0;
    QString name;
};

void buildRecordTreeNamed(RecoverySession& s, NodeId item, std::int64_t partitionStart,
                          std::int64_t mftStart, std::int64_t recordNumber, int sectorsPerCluster, int expandAll,
                          int inPlace, const QString& targetPath, int depth, const QString* entryName);
void addEntryRowNamed(RecoverySession& s, NodeId item, std::int64_t partitionStart, std::int64_t mftStart,
                      std::int64_t recordNumber, int sectorsPerCluster, int expandAll, int inPlace,
                      const QString& targetPath, const QString* entryName);

void handOnEntry(RecoverySession& s, const ListingContext& c, const IndexChild& child) {
    if (s.copyMode) {
        buildRecordTreeNamed(s, c.givenItem, c.partitionStart, c.mftStart, child.reference, c.sectorsPerCluster,
                             c.expandAll, c.inPlace, c.targetPath, c.depth, &child.name);
    } else if (c.expandAll) {
        buildRecordTreeNamed(s, c.directoryItem, c.partitionStart, c.mftStart, child.reference, c.sectorsPerCluster,
                             c.expandAll, c.inPlace, QString(), c.depth, &child.name);
    } else {
        addEntryRowNamed(s, c.directoryItem, c.partitionStart, c.mftStart, child.reference, c.sectorsPerCluster, 0,
                         c.inPlace, QString(), &child.name);
    }
}

}  // namespace

// ---- Walk path -----------------------------------------------------------

WalkPathGuard::~WalkPathGuard() { walkPath().resize(restoreSize_); }

std::unique_ptr<WalkPathGuard> enterDirectory(const NodeStore& tree, std::int64_t record, NodeId ownRow) {
    std::vector<std::int64_t>& path = walkPath();
    const std::size_t before = path.size();
    // A walk that starts at a row of the tree (a folder load) has the rows
    // above that row on its path too.
    if (path.empty() && tree.valid(ownRow)) {
        for (NodeId row = tree.parent(ownRow); row != kTreeRoot && row != kNoNode; row = tree.parent(row)) {
            const std::int64_t n = tree.node(row).record;
            if (n >= 0) path.push_back(n);
        }
    }
    for (std::int64_t n : path) {
        if (n == record) {
            path.resize(before);
            return nullptr;
        }
    }
    path.push_back(record);
    return std::unique_ptr<WalkPathGuard>(new WalkPathGuard(before));
}

bool isOnWalkPath(std::int64_t record) {
    for (std::int64_t n : walkPath())
        if (n == record) return true;
    return false;
}

// ---- Names ---------------------------------------------------------------

NameFacts nameFactsAt(const FixedUpView& record, std::int64_t attributeOffset) {
    NameFacts facts;
    if (attributeOffset < 0) return facts;
    const std::int64_t used = ntfs::preferredFileNameAttribute(record, attributeOffset);
    const std::int64_t value = ntfs::AttributeAt{record, used}.valueStart();
    facts.found = true;
    facts.name = ntfs::fileNameFromAttribute(record, attributeOffset);
    facts.parent = record.u32(value);
    facts.created = record.u64(value + 0x08);
    facts.accessed = record.u64(value + 0x20);
    return facts;
}

NameFacts readNameFacts(const FixedUpView& record) {
    return nameFactsAt(record, ntfs::recordFileNameAttribute(record));
}

NameFacts nameFactsFor(const FixedUpView& record, const QString* entryName) {
    if (entryName) {
        ntfs::WalkRule rule = afterFirstAttribute();
        std::int64_t at = ntfs::firstAttributeOffset(record);
        for (int guard = 0; guard < ntfs::kAnySteps; ++guard) {
            const ntfs::WalkResult r = ntfs::findAttribute(record, ntfs::AttrFileName, rule, at);
            if (!r.found()) break;
            const std::int64_t value = ntfs::AttributeAt{record, r.offset}.valueStart();
            if (record.u8(value + 0x41) != ntfs::kDosNamespace) {
                NameFacts facts = nameFactsAt(record, r.offset);
                if (facts.name == *entryName) return facts;
            }
            at = r.offset;
        }
    }
    return readNameFacts(record);
}

QString shownName(RecoverySession& s, const NameFacts& facts, int flags, ListingCaller caller,
                  std::int64_t partitionStart, int sectorsPerCluster) {
    const QString& name = facts.name;
    // The worker knows the recycle bin of current systems by its exact name;
    // a folder row also takes the older ones (RECYCLER, Recycled).
    const bool recycleBin = caller == ListingCaller::Builder
                                ? name == QLatin1String("$RECYCLE.BIN")
                                : name.contains(QLatin1String("RECYCLE"), Qt::CaseInsensitive);
    if (recycleBin) return recycleBinName();
    if (name.startsWith(QLatin1String("$R"))) {
        const QString former = formerRecycledName(s, name, flags, facts.parent, partitionStart, sectorsPerCluster);
        if (!former.isEmpty()) return former;
    }
    return name;
}

// ---- Index walks ---------------------------------------------------------

void listIndexRootEntries(RecoverySession& s, const ListingContext& c, const FixedUpView& record,
                          std::int64_t rootOffset) {
    std::vector<IndexChild> children;
    ntfs::forEachIndexRootEntry(record, rootOffset, [&](const ntfs::IndexEntry& e) {
        if (e.reference != 0 && e.reference != kRootDirectory && !e.isDosName() &&
            static_cast<std::int64_t>(e.parent) == c.directoryRecord)
            children.push_back({e.reference, ntfs::indexEntryName(record, e)});
        return true;
    });
    for (const IndexChild& child : children) handOnEntry(s, c, child);
}

void listIndexAllocationEntries(RecoverySession& s, const ListingContext& c, const FixedUpView& record,
                                std::int64_t allocationOffset) {
    // Blocks are read through the runs, so that one split over two runs
    // (small clusters, a fragmented index) is read whole.
    const auto listBlock = [&](const FixedUpView& view) {
        std::vector<IndexChild> children;
        ntfs::forEachIndexBlockEntry(view, [&](const ntfs::IndexEntry& e) {
            // Record 0 is named in the root's index as $MFT; any other entry
            // without a reference closes the block.
            if (e.reference == 0) return ntfs::indexEntryName(view, e).startsWith(QLatin1String("$M"));
            if (e.reference > kLastSystemRecord && !e.isDosName() &&
                static_cast<std::int64_t>(e.parent) == c.directoryRecord)
                children.push_back({e.reference, ntfs::indexEntryName(view, e)});
            return true;
        });
        // The children are handed on after the block's walk: they read
        // blocks of their own into buffers of their own.
        for (const IndexChild& child : children) handOnEntry(s, c, child);
        return true;
    };
    forEachIndexBlock(s, record, allocationOffset, c.partitionStart, c.sectorsPerCluster, listBlock);
}

// ---- Rows ----------------------------------------------------------------

NodeId appendEntryRow(RecoverySession& s, NodeId parent, TreeNode row) {
    if (!s.tree.valid(parent)) return kNoNode;
    row.set(TreeNode::Checkable);
    if (row.kind == NodeKind::Directory) row.set(TreeNode::Tristate);
    if (s.checkNewRows) row.check = CheckState::Checked;
    return s.tree.append(parent, std::move(row));
}


void makeFolderCheckable(RecoverySession& s, NodeId row) {
    if (!s.tree.valid(row) || row == kTreeRoot) return;
    TreeNode& node = s.tree.edit(row);
    node.set(TreeNode::Checkable);
    node.set(TreeNode::Tristate);
    s.tree.notifyChanged(row);
}

void setRowTimes(TreeNode& row, const NameFacts& facts) {
    if (!facts.found) return;
    row.set(TreeNode::ShowsTimes);
    row.created = facts.created;
    row.accessed = facts.accessed;
}

void setRowSize(TreeNode& row, std::uint64_t size) {
    row.size = size;
    row.set(TreeNode::ShowsSize, size != 0);
}

void noteRecordListed(RecoverySession& s) {
    static QElapsedTimer sinceEvents;
    ++s.recordsListed;
    s.ui.setScanValue(s.recordsListed);
    if (!sinceEvents.isValid() || sinceEvents.elapsed() >= kEventIntervalMs) {
        s.ui.processEvents();
        sinceEvents.start();
    }
}

QString formerRecycledName(RecoverySession& s, const QString& name, int flags, std::int64_t parentRecord,
                           std::int64_t partitionStart, int sectorsPerCluster) {
    QString companion = name;
    companion.replace(QLatin1String("$R"), QLatin1String("$I"));
    if (flags == 1 || flags == 3) {
        const std::int64_t n = findIndexEntry(s, companion, parentRecord, partitionStart, sectorsPerCluster);
        return n > 0 ? recycledFormerName(s, n, companion) : QString();
    }
    QString text;
    if (flags == 0 || flags == 2) {
        // The companions the deleted-file pass found; the last one that
        // carries the companion's name decides.
        for (int n : s.recycleInfoRecords)
            if (n > 0 && s.recordTable.at(n).name == companion) text = recycledFormerName(s, n, companion);
    }
    return text;
}

// ---- The worker ----------------------------------------------------------

void fileRowFor(RecoverySession& s, NodeId item, std::int64_t recordNumber, const QString& name,
                int inPlace) {
    if (!inPlace) {
        appendEntryRow(s, item, fileRow(name, recordNumber));
    } else if (s.tree.valid(item)) {
        s.tree.edit(item).set(TreeNode::Checkable);
        s.tree.notifyChanged(item);
    }
}

bool directoryRowFor(RecoverySession& s, NodeId item, std::int64_t recordNumber, const QString& name,
                     int inPlace, NodeId* directoryItem) {
    *directoryItem = kNoNode;
    if (s.copyMode) return true;
    if (recordNumber == kRootDirectory || inPlace) {
        *directoryItem = item;
    } else {
        if (!s.tree.valid(item) || isOnWalkPath(recordNumber)) return false;
        *directoryItem = appendEntryRow(s, item, folderRow(name, recordNumber, ListMark::Listed));
    }
    // A listing without a row would make rows without a parent.
    if (!s.tree.valid(*directoryItem) || *directoryItem == kTreeRoot) return false;
    makeFolderCheckable(s, *directoryItem);
    return true;
}

void buildRecordTree(RecoverySession& s, NodeId item, std::int64_t partitionStart, std::int64_t mftStart,
                     std::int64_t recordNumber, int sectorsPerCluster, int expandAll, int inPlace,
                     const QString& targetPath, int depth) {
    buildRecordTreeNamed(s, item, partitionStart, mftStart, recordNumber, sectorsPerCluster, expandAll, inPlace,
                         targetPath, depth, nullptr);
}

void addEntryRow(RecoverySession& s, NodeId item, std::int64_t partitionStart, std::int64_t mftStart,
                 std::int64_t recordNumber, int sectorsPerCluster, int expandAll, int inPlace,
                 const QString& targetPath) {
    addEntryRowNamed(s, item, partitionStart, mftStart, recordNumber, sectorsPerCluster, expandAll, inPlace,
                     targetPath, nullptr);
}

namespace {

void buildRecordTreeNamed(RecoverySession& s, NodeId item, std::int64_t partitionStart,
                          std::int64_t mftStart, std::int64_t recordNumber, int sectorsPerCluster, int expandAll,
                          int inPlace, const QString& targetPath, int depth, const QString* entryName) {
    if (depth > kMaxDepth) return;
    MftRecord record;
    if (!readRecord(s, recordNumber, record)) {
        // A copy counts what it could not even find.
        if (s.copyMode) noteUnreadableRecord(s, targetPath, recordNumber);
        return;
    }
    const FixedUpView view = FixedUpView::record(record.view());
    const int flags = record.flags();
    if (isDirectoryRecord(flags)) ++depth;

    if (hasAttributeList(view, ntfs::kAnySteps)) {
        followAttributeList(s, item, partitionStart, mftStart, recordNumber, sectorsPerCluster, expandAll, inPlace,
                            targetPath, QString(), depth, ListingCaller::Builder, entryName);
        return;
    }

    const QString name =
        shownName(s, nameFactsFor(view, entryName), flags, ListingCaller::Builder, partitionStart, sectorsPerCluster);

    if (isFileRecord(flags)) {
        // Copy and preview: the file's own $DATA is written out by the data
        // extraction; such a walk makes no rows.
        if (s.copyMode || s.clickMode) {
            extractRecordData(s, record, recordNumber, name, targetPath, partitionStart, sectorsPerCluster);
            return;
        }
        fileRowFor(s, item, recordNumber, name, inPlace);
        return;
    }
    if (!isDirectoryRecord(flags)) return;

    NodeId directoryItem = kNoNode;
    if (!directoryRowFor(s, item, recordNumber, name, inPlace, &directoryItem)) {
        return;  // a listing without an item would make rows without a parent
    }

    const auto guard = enterDirectory(s.tree, recordNumber, directoryItem);
    if (!guard) return;
    ListingContext c;
    c.givenItem = item;
    c.directoryItem = directoryItem;
    c.partitionStart = partitionStart;
    c.mftStart = mftStart;
    c.sectorsPerCluster = sectorsPerCluster;
    c.expandAll = expandAll;
    c.inPlace = inPlace;
    // Copy mode: the directory's folder below targetPath.
    c.targetPath = s.copyMode ? makeCopyFolder(s, targetPath, name) : targetPath;
    c.depth = depth;
    c.directoryRecord = recordNumber;

    const ntfs::WalkResult root = ntfs::findAttribute(view, ntfs::AttrIndexRoot, afterFirstAttribute());
    if (!root.found()) return;
    listIndexRootEntries(s, c, view, root.offset);
    // The allocation follows the root directly in a directory's record.
    const std::int64_t next = root.offset + ntfs::AttributeAt{view, root.offset}.length();
    if (next != root.offset && view.u32(next) == ntfs::AttrIndexAllocation)
        listIndexAllocationEntries(s, c, view, next);
}

void addEntryRowNamed(RecoverySession& s, NodeId item, std::int64_t partitionStart, std::int64_t mftStart,
                      std::int64_t recordNumber, int sectorsPerCluster, int expandAll, int inPlace,
                      const QString& targetPath, const QString* entryName) {
    noteRecordListed(s);
    if (!s.tree.valid(item)) return;
    MftRecord record;
    if (!readRecord(s, recordNumber, record)) return;
    const FixedUpView view = FixedUpView::record(record.view());
    const int flags = record.flags();

    // The list, when there is one, sits right behind $STANDARD_INFORMATION.
    if (hasAttributeList(view, ntfs::kListSteps)) {
        followAttributeList(s, item, partitionStart, mftStart, recordNumber, sectorsPerCluster, expandAll, inPlace,
                            targetPath, QString(), 0, ListingCaller::EntryRow, entryName);
        return;
    }

    const NameFacts facts = nameFactsFor(view, entryName);
    const QString name = shownName(s, facts, flags, ListingCaller::EntryRow, partitionStart, sectorsPerCluster);

    if (isFileRecord(flags)) {
        TreeNode row = fileRow(name, recordNumber);
        setRowTimes(row, facts);
        setRowSize(row, dataSize(view));
        appendEntryRow(s, item, std::move(row));
    } else if (isDirectoryRecord(flags)) {
        if (recordNumber == kRootDirectory) {
            makeFolderCheckable(s, item);
            return;
        }
        // A folder cannot hold itself or a folder above it.
        if (isOnWalkPath(recordNumber)) return;
        TreeNode row = folderRow(name, recordNumber, ListMark::Unlisted);
        setRowTimes(row, facts);
        appendEntryRow(s, item, std::move(row));
    }
}

}  // namespace
