#include "scan/directory_walk.h"

#include "ntfs/attribute.h"
#include "ntfs/file_name.h"
#include "ntfs/index.h"
#include "ntfs/recycle_companion.h"
#include "ntfs/reparse_point.h"
#include "ntfs/walk_bounds.h"
#include "scan/record_pass.h"

#include <algorithm>

namespace {

// The event loop runs at most this often while rows are made: once per row
// would cost more than making the rows.
constexpr qint64 kEventIntervalMs = 8;

// A child as its directory's index names it. A file with several names
// (hard links) has one entry per name; the entry's name says which of the
// record's names this row stands for.
struct IndexChild {
    std::uint32_t reference = 0;
    QString name;
};

}  // namespace

QString recycleBinName() { return QStringLiteral("回收站"); }

bool isLinkRecord(const FixedUpView& record) {
    const auto reparse = ntfs::recordReparsePoint(record);
    return reparse && (reparse->kind == ntfs::ReparseKind::SymbolicLink || reparse->kind == ntfs::ReparseKind::Junction);
}

// ---- Names ---------------------------------------------------------------

QString DirectoryWalk::shownName(const NameFacts& facts, int flags, ListingCaller caller) {
    const QString& name = facts.name;
    // The walk knows the recycle bin of current systems by its exact name;
    // an entry row also takes the older ones (RECYCLER, Recycled).
    const bool recycleBin = caller == ListingCaller::Builder
                                ? name == QLatin1String("$RECYCLE.BIN")
                                : ntfs::namesRecycleBin(name);
    renamedFrom_.clear();
    if (recycleBin) {
        renamedFrom_ = name;
        return recycleBinName();
    }
    if (name.startsWith(QLatin1String("$R"))) {
        const QString former = formerRecycledName(context.scan, volume, name, flags, facts.parent);
        if (!former.isEmpty()) {
            renamedFrom_ = name;
            return former;
        }
    }
    return name;
}

QString formerRecycledName(const ScanState& scan, const Volume& volume, const QString& name, int flags,
                           std::int64_t parentRecord) {
    QString companion = name;
    companion.replace(QLatin1String("$R"), QLatin1String("$I"));
    if (flags == 1 || flags == 3) {
        const std::int64_t n = volume.findIndexEntry(companion, parentRecord);
        return n > 0 ? volume.recycledFormerName(n, companion) : QString();
    }
    QString text;
    if (flags == 0 || flags == 2) {
        // The companions the deleted-file pass found; the last one that
        // carries the companion's name decides.
        for (int n : scan.recycleInfoRecords)
            if (n > 0 && scan.recordTable.nameView(n) == companion) text = volume.recycledFormerName(n, companion);
    }
    return text;
}

// ---- Walk path -----------------------------------------------------------

DirectoryWalk::PathGuard DirectoryWalk::enterDirectory(std::int64_t record, NodeId ownRow) {
    const std::size_t before = path_.size();
    const NodeStore& tree = context.tree;
    // A walk that starts at a row of the tree (a folder load) has the rows
    // above that row on its path too.
    if (path_.empty() && ownRow != kTreeRoot && tree.valid(ownRow)) {
        for (NodeId row = tree.parent(ownRow); row != kTreeRoot && row != kNoNode; row = tree.parent(row)) {
            const std::int64_t n = tree.node(row).record();
            if (n >= 0) path_.push_back(n);
        }
    }
    for (std::int64_t n : path_) {
        if (n == record) {
            path_.resize(before);
            return PathGuard();
        }
    }
    path_.push_back(record);
    return PathGuard(&path_, before);
}

bool DirectoryWalk::isOnPath(std::int64_t record) const {
    for (std::int64_t n : path_)
        if (n == record) return true;
    return false;
}

void DirectoryWalk::noteRecordListed() {
    ++context.scan.recordsListed;
    context.ui().setScanValue(context.scan.recordsListed);
    if (!sinceEvents_.isValid() || sinceEvents_.elapsed() >= kEventIntervalMs) {
        context.ui().processEvents();
        sinceEvents_.start();
    }
}

// ---- Index walks ---------------------------------------------------------

void DirectoryWalk::handOn(const WalkPlace& inside, int depth, std::int64_t child, const QString& name) {
    if (sink.walksEntries())
        walk(inside, child, false, depth, &name);
    else
        sink.entry(*this, inside.row, child, &name);
}

void DirectoryWalk::listIndexRoot(const WalkPlace& inside, int depth, std::int64_t directoryRecord,
                                  const FixedUpView& record, std::int64_t rootOffset, IndexListing& listing) {
    std::vector<IndexChild> children;
    ntfs::forEachIndexRootEntry(record, rootOffset, [&](const ntfs::IndexEntry& e) {
        if (e.reference != 0 && !ntfs::nameFitsEntry(record, e)) {
            listing.incomplete = true;
            return false;
        }
        if (e.reference != 0 && e.reference != kRootDirectory && !e.isDosName() &&
            static_cast<std::int64_t>(e.parent) == directoryRecord)
            children.push_back({e.reference, ntfs::indexEntryName(record, e)});
        return true;
    });
    if (ntfs::indexRootContinuesInBlocks(record, rootOffset)) listing.largeIndex = true;
    for (const IndexChild& child : children) {
        listing.handedOn.push_back(child.reference);
        handOn(inside, depth, child.reference, child.name);
    }
}

void DirectoryWalk::listIndexAllocation(const WalkPlace& inside, int depth, std::int64_t directoryRecord,
                                        const FixedUpView& record, std::int64_t allocationOffset,
                                        IndexListing& listing) {
    listing.allocationListed = true;
    int unparsed = 0;
    // Blocks are read through the runs, so that one split over two runs
    // (small clusters, a fragmented index) is read whole.
    const auto listBlock = [&](const FixedUpView& view) {
        std::vector<IndexChild> children;
        bool broken = false;
        const bool whole = ntfs::forEachIndexBlockEntry(view, [&](const ntfs::IndexEntry& e) {
            // Record 0 is named in the root's index as $MFT; any other entry
            // without a reference, or whose name runs past it, is damage: the
            // block is not read on.
            if (e.reference == 0 && ntfs::indexEntryName(view, e).startsWith(QLatin1String("$M"))) return true;
            if (e.reference == 0 || !ntfs::nameFitsEntry(view, e)) {
                broken = true;
                return false;
            }
            if (e.reference > kLastSystemRecord && !e.isDosName() &&
                static_cast<std::int64_t>(e.parent) == directoryRecord)
                children.push_back({e.reference, ntfs::indexEntryName(view, e)});
            return true;
        });
        // A block whose update sequence fails is counted by the block walk.
        if ((broken || !whole) && ntfs::indexBlockFixupsHold(view.raw())) ++unparsed;
        // The children are handed on after the block's walk: they read
        // blocks of their own into buffers of their own.
        for (const IndexChild& child : children) {
            listing.handedOn.push_back(child.reference);
            handOn(inside, depth, child.reference, child.name);
        }
        return !context.stopRequested();
    };
    const int lost = volume.forEachIndexBlock(record, allocationOffset, listBlock) + unparsed;
    listing.lostBlocks += lost;
    if (lost > 0) listing.incomplete = true;
}

// ---- Children from the MFT -------------------------------------------------

void forEachChildFromMft(const WalkContext& walk, std::int64_t directoryRecord,
                         int directorySequence, std::vector<std::uint32_t> listed,
                         const std::function<void(std::int64_t child, const QString& name)>& visit) {
    const Volume& volume = walk.volume;
    const std::shared_ptr<const ParentMap> parents = parentMapOf(walk.scan, walk.task, volume);
    std::sort(listed.begin(), listed.end());
    for (const std::uint32_t child : parents->childrenOf(directoryRecord)) {
        // The volume's own files are not listed from the index either.
        if (child <= kLastSystemRecord || child == directoryRecord) continue;
        if (std::binary_search(listed.begin(), listed.end(), child)) continue;
        QString name;
        if (nameInDirectory(volume, child, directoryRecord, directorySequence, name)) visit(child, name);
    }
}

// After a directory's index: its lost blocks counted (once a directory), and,
// when the index could not be read whole, the children only the MFT names.
// A deleted directory keeps no children in use, so none are looked for.
void DirectoryWalk::completeFromMft(const WalkPlace& inside, int depth, std::int64_t directoryRecord,
                                   const MftRecord& record, IndexListing& listing) {
    if (context.stopRequested()) return;
    if (listing.lostBlocks > 0 && context.scan.parentMaps.firstDamageOf(volume, directoryRecord))
        context.scan.damagedIndexBlocks += listing.lostBlocks;
    if (listing.largeIndex && !listing.allocationListed) listing.incomplete = true;
    if (!listing.incomplete || !ntfs::recordInUse(record.view())) return;
    forEachChildFromMft(context, directoryRecord, ntfs::recordSequence(record.view()), std::move(listing.handedOn),
                        [&](std::int64_t child, const QString& name) { handOn(inside, depth, child, name); });
}

// The root directory whose record cannot be read: the volume's row still
// lists the records whose parent is the root.
bool DirectoryWalk::listUnreadableRoot(const WalkPlace& at, bool inPlace, int depth) {
    // The name the root's own $FILE_NAME carries.
    const QString name = QStringLiteral(".");
    NodeId row = kNoNode;
    if (!sink.directoryRow(*this, at, kRootDirectory, name, inPlace, row)) return false;
    const PathGuard guard = enterDirectory(kRootDirectory, row);
    if (!guard) return true;
    const WalkPlace inside{row, sink.directoryFolder(*this, at, name)};
    forEachChildFromMft(context, kRootDirectory, -1, {}, [&](std::int64_t child, const QString& childName) {
        handOn(inside, depth + 1, child, childName);
    });
    return true;
}

// ---- The walk ------------------------------------------------------------

void DirectoryWalk::walk(const WalkPlace& at, std::int64_t recordNumber, bool inPlace, int depth,
                         const QString* entryName) {
    // A stopped task walks no further; what it made so far stays.
    if (depth > kMaxWalkDepth || context.stopRequested()) return;
    MftRecord record;
    if (!volume.readRecord(recordNumber, record)) {
        if (recordNumber == kRootDirectory && listUnreadableRoot(at, inPlace, depth)) return;
        sink.unreadable(*this, at, recordNumber);
        return;
    }
    const FixedUpView view = FixedUpView::record(record.view());
    const int flags = record.flags();
    if (isDirectoryRecord(flags)) ++depth;

    if (hasAttributeList(view, ntfs::kAnySteps)) {
        walkListed(at, recordNumber, record, inPlace, depth, entryName);
        return;
    }

    const QString name = shownName(nameFactsFor(view, entryName), flags, ListingCaller::Builder);

    // A junction or a linked folder stands for another place: it is met as
    // what it is, never walked into.
    if (isFileRecord(flags) || (isDirectoryRecord(flags) && isLinkRecord(view))) {
        sink.file(*this, at, record, recordNumber, name, inPlace);
        return;
    }
    if (!isDirectoryRecord(flags)) {
        sink.otherRecord(*this, at, record, recordNumber);
        return;
    }

    NodeId directoryRow = kNoNode;
    // A listing without a row would make rows without a parent.
    if (!sink.directoryRow(*this, at, recordNumber, name, inPlace, directoryRow)) return;

    const PathGuard guard = enterDirectory(recordNumber, directoryRow);
    if (!guard) return;
    const WalkPlace inside{directoryRow, sink.directoryFolder(*this, at, name)};

    IndexListing listing;
    const ntfs::WalkResult root = ntfs::findAttribute(view, ntfs::AttrIndexRoot, ntfs::afterFirstAttribute());
    if (root.found()) {
        listIndexRoot(inside, depth, recordNumber, view, root.offset, listing);
        // The allocation follows the root directly in a directory's record.
        const std::int64_t next = root.offset + ntfs::AttributeAt{view, root.offset}.length();
        if (next != root.offset && view.u32(next) == ntfs::AttrIndexAllocation)
            listIndexAllocation(inside, depth, recordNumber, view, next, listing);
    } else {
        listing.incomplete = true;
    }
    completeFromMft(inside, depth, recordNumber, record, listing);
}

// A record whose attributes an attribute list spreads: its file handed to
// the sink, or its directory listed from every index piece.
void DirectoryWalk::walkListed(const WalkPlace& at, std::int64_t recordNumber, const MftRecord& record, bool inPlace,
                               int depth, const QString* entryName) {
    ListedRecord listed;
    if (!readListedRecord(volume, recordNumber, record, entryName, listed)) return;
    const QString shown = shownName(listed.facts, listed.flags, ListingCaller::Builder);
    if (isFileRecord(listed.flags)) {
        sink.listedFile(*this, at, listed.file(recordNumber, shown), inPlace);
        return;
    }
    if (!isDirectoryRecord(listed.flags)) return;

    NodeId directoryRow = kNoNode;
    if (!sink.directoryRow(*this, at, recordNumber, shown, inPlace, directoryRow)) return;
    const PathGuard guard = enterDirectory(recordNumber, directoryRow);
    if (!guard) return;
    // The directory's place, made once for all its pieces.
    const WalkPlace inside{directoryRow, sink.directoryFolder(*this, at, shown)};
    const AttributeLocations& located = listed.located;
    IndexListing listing;
    if (located.indexRoot.record >= 0)
        listExtensionPiece(inside, depth, recordNumber, located.indexRoot, ntfs::AttrIndexRoot, listing);
    else
        listing.incomplete = true;
    for (const ListedAttribute& piece : located.indexAllocations)
        listExtensionPiece(inside, depth, recordNumber, piece, ntfs::AttrIndexAllocation, listing);
    completeFromMft(inside, depth, recordNumber, listed.base, listing);
}

// The children of directory `directoryRecord` in the index piece of `type`
// held by extension record `piece.record` (`piece.attributeId` -1: its first).
void DirectoryWalk::listExtensionPiece(const WalkPlace& inside, int depth, std::int64_t directoryRecord,
                                       const ListedAttribute& piece, std::uint32_t type, IndexListing& listing) {
    MftRecord holder;
    std::int64_t offset = -1;
    if (piece.record >= 0 && volume.readRecord(piece.record, holder))
        offset = findListedAttribute(FixedUpView::record(holder.view()), type, piece.attributeId);
    // A piece that cannot be read leaves the index short of what it held.
    if (offset < 0) {
        listing.incomplete = true;
        return;
    }
    const FixedUpView view = FixedUpView::record(holder.view());
    if (type == ntfs::AttrIndexRoot)
        listIndexRoot(inside, depth, directoryRecord, view, offset, listing);
    else
        listIndexAllocation(inside, depth, directoryRecord, view, offset, listing);
}
