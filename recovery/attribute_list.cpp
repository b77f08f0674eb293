/*
 * Lists, copies or previews a file or directory whose attributes are spread over several MFT
 * records. followAttributeList reads the base record, has readAttributeList collect where the
 * names, data and index pieces lie, picks a name and then branches: a file goes to writeRecordData
 * or gets its row directly, a directory has its index pieces listed one after another. The
 * session's modes steer this: with copyMode or clickMode set, file data goes to extraction,
 * otherwise the file becomes a row in the tree. A record or list that cannot be read ends its step
 * without a message.
 */
#include "recovery/attribute_list.h"

#include "core/size_text.h"
#include "ntfs/attribute.h"
#include "ntfs/attribute_list.h"
#include "ntfs/file_name.h"
#include "ntfs/run_list.h"
#include "recovery/copy_account.h"
#include "recovery/extraction.h"
#include "tree/columns.h"
#include "core/time_text.h"
#include "recovery/tree_builder.h"
#include "scan/mft_ops.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr std::int64_t kRootDirectory = 5;
// A list in clusters of its own is read up to this size: far more entries
// than any record can have attributes, and a damaged size cannot make us
// read the drive for long.
constexpr std::uint64_t kMaxListBytes = 256 * 1024;

// Begins with the very first attribute, where a rule with `examineStart` false begins behind it.
// `maxSteps` bounds the walk through a damaged record.
ntfs::WalkRule anyAttribute(int maxSteps = ntfs::kAnySteps) {
    ntfs::WalkRule rule;
    rule.examineStart = true;
    rule.maxOffset = ntfs::kLastRecordByte;
    rule.maxSteps = maxSteps;
    return rule;
}

// The attribute of `type` with attribute id `id` (any id when -1), looking
// at every attribute of the record, the first one too: an extension record
// has no $STANDARD_INFORMATION in front.
std::int64_t findListedAttribute(const FixedUpView& record, std::uint32_t type, int id) {
    ntfs::WalkRule rule = anyAttribute();
    std::int64_t start = ntfs::firstAttributeOffset(record);
    // One record can hold several attributes of a type, so a hit with the wrong id moves the
    // search behind it. With $DATA ids 2 and 4 and id 4 wanted, the first round finds 2, and the
    // second starts after it and returns the offset of 4.
    for (int guard = 0; guard < ntfs::kAnySteps; ++guard) {
        const ntfs::WalkResult r = ntfs::findAttribute(record, type, rule, start);
        if (!r.found()) return -1;
        if (id < 0 || ntfs::AttributeAt{record, r.offset}.id() == id) return r.offset;
        const std::uint16_t length = ntfs::AttributeAt{record, r.offset}.length();
        // A zero length would start the next search at the same attribute again.
        if (length == 0) return -1;
        start = r.offset + length;
    }
    return -1;
}

// The record that holds a listed attribute: the base record itself, or an
// extension record that names the base record as its own (at 0x20), so that
// a stale list cannot lead into a record since given to another file.
bool readHolder(RecoverySession& s, std::int64_t holder, std::int64_t baseNumber, const MftRecord& base,
                MftRecord& out) {
    // The base record is at hand and needs no second read. It also has no base of its own to name
    // at 0x20, so the test below is meant for extension records alone.
    if (holder == baseNumber) {
        out = base;
        return true;
    }
    if (holder < 0 || !readRecord(s, holder, out)) return false;
    return ntfs::referencedRecord(out.view().u64(0x20)) == baseNumber;
}

// The name of a listed record: the long name the directory entry gives, else
// the first long name among its $FILE_NAME pieces, or its DOS name when it
// has no other.
NameFacts listedNameFacts(RecoverySession& s, std::int64_t baseNumber, const MftRecord& base,
                          const AttributeLocations& at, const QString* entryName) {
    NameFacts fallback, firstLong;
    for (const ListedAttribute& piece : at.fileNames) {
        MftRecord holder;
        if (!readHolder(s, piece.record, baseNumber, base, holder)) continue;
        const FixedUpView view = FixedUpView::record(holder.view());
        const std::int64_t offset = findListedAttribute(view, ntfs::AttrFileName, piece.attributeId);
        if (offset < 0) continue;
        const std::int64_t value = ntfs::AttributeAt{view, offset}.valueStart();
        NameFacts facts = nameFactsAt(view, offset);
        // The namespace byte lies 0x41 into the $FILE_NAME value. A file with hard links has
        // several long names, and `entryName` picks the one the directory entry uses. Without it
        // the first long name is returned at once; if no piece matches it, the first long name is
        // kept for the end.
        if (view.u8(value + 0x41) != ntfs::kDosNamespace) {
            if (!entryName || facts.name == *entryName) return facts;
            if (!firstLong.found) firstLong = facts;
        } else if (!fallback.found) {
            fallback = facts;
        }
    }
    // Both can be unset when no piece could be read. `found` is then false and the caller has to
    // supply a name.
    return firstLong.found ? firstLong : fallback;
}

NodeId appendListedFileRow(RecoverySession& s, NodeId item, const QString& name, std::uint64_t size,
                           std::int64_t recordNumber, const EntryTimes* times) {
    TreeNode row = fileRow(name, recordNumber);
    setRowSize(row, size);
    // Null means that no times are known: the row then goes without ShowsTimes.
    if (times) {
        row.set(TreeNode::ShowsTimes);
        row.created = times->created;
        row.accessed = times->accessed;
    }
    return appendEntryRow(s, item, std::move(row));
}

// The $DATA piece with lowest VCN 0 among `pieces` held by `holder`, or -1.
std::int64_t firstPieceOffset(const FixedUpView& holder, std::int64_t holderNumber,
                              const std::vector<ntfs::DataPiece>* pieces) {
    if (!pieces) return -1;
    // Several pieces can share a record, so the first one is looked up by its attribute id and not
    // by type alone. A result of -1 sends writeRecordData to a plain search for $DATA.
    for (const ntfs::DataPiece& piece : *pieces)
        if (piece.record == holderNumber && piece.lowestVcn == 0)
            return ntfs::findDataPiece(holder, piece.attributeId, 0);
    return -1;
}

// True when the product fits in 64 bits; after false, `out` must not be used.
bool multiplyFits(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// The bytes of a non-resident list, read cluster run by cluster run.
std::vector<std::uint8_t> readListClusters(RecoverySession& s, const FixedUpView& record, std::int64_t listOffset,
                                           std::int64_t partitionStart, int sectorsPerCluster) {
    std::vector<std::uint8_t> bytes;
    const ntfs::AttributeAt list{record, listOffset};
    const std::uint64_t wanted = std::min<std::uint64_t>(list.realSize(), kMaxListBytes);
    if (wanted == 0 || sectorsPerCluster <= 0) return bytes;
    const ntfs::RunListDecode decoded = ntfs::decodeRunList(record, list.runListStart());
    std::uint8_t block[4096];
    for (const ntfs::ClusterRun& run : decoded.runs) {
        if (bytes.size() >= wanted) break;
        std::uint64_t runBytes = 0;
        // A run too long to count in bytes is damage. The loop ends here and does not try the next
        // run, whose bytes would land at the wrong place in the list.
        if (!multiplyFits(run.length, static_cast<std::uint64_t>(sectorsPerCluster) * 512, runBytes)) break;
        // A sparse run has no clusters to read but still takes up room in the list, so zeros fill
        // its place and later runs keep their position.
        if (run.sparse) {
            bytes.resize(std::min<std::uint64_t>(bytes.size() + runBytes, wanted), 0);
            continue;
        }
        std::int64_t product = 0, sector = 0;
        // Clusters count from the partition start: lcn 100 with 8 sectors per cluster in a
        // partition at sector 2048 is sector 2848. The upper limit keeps the byte offset, here
        // 1458176, within a signed 64-bit number.
        if (__builtin_mul_overflow(run.lcn, static_cast<std::int64_t>(sectorsPerCluster), &product) ||
            __builtin_add_overflow(product, partitionStart, &sector) || sector < 0 ||
            sector > std::numeric_limits<std::int64_t>::max() / 512)
            break;
        for (std::uint64_t done = 0; done < runBytes && bytes.size() < wanted; done += sizeof block) {
            const std::uint64_t at = static_cast<std::uint64_t>(sector) * 512 + done;
            // `at < done` catches a byte offset that wrapped around. After a failed read the bytes
            // gathered so far are returned, and the whole entries among them still count.
            if (at < done || !s.reader.read4096(at, block)) return bytes;
            // A read brings 4096 bytes, but the run or the list may end sooner. A 5000-byte list
            // in a run of two 4096-byte clusters takes 4096 and then 904 bytes; a run of a single
            // 512-byte cluster gives 512.
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>({sizeof block, runBytes - done, wanted - bytes.size()}));
            bytes.insert(bytes.end(), block, block + take);
        }
    }
    return bytes;
}

}  // namespace

bool readAttributeList(RecoverySession& s, const FixedUpView& record, std::int64_t listOffset,
                       std::int64_t partitionStart, int sectorsPerCluster, AttributeLocations& out) {
    out = AttributeLocations();
    const ntfs::AttributeAt list{record, listOffset};
    std::vector<std::uint8_t> bytes;
    if (list.isResident()) {
        const std::int64_t start = list.valueStart();
        // The copy stops at the end of the record, whatever length a damaged attribute claims.
        for (std::int64_t i = 0; i < list.valueLength() && record.contains(start + i); ++i)
            bytes.push_back(record.u8(start + i));
    } else {
        bytes = readListClusters(s, record, listOffset, partitionStart, sectorsPerCluster);
    }

    ListedAttribute firstData;
    bool any = false;
    // Only whole entries count: the list ends at the end marker or at an
    // entry too short to hold an attribute id.
    const auto take = [&](const ntfs::AttributeListEntry& e) {
        if (e.type == ntfs::AttrEnd || e.length < ntfs::kListEntryMinimumBytes) return false;
        ListedAttribute piece;
        piece.record = e.holderRecord();
        piece.attributeId = e.attributeId;
        const bool unnamed = e.nameLength == 0;
        const bool firstPiece = e.lowestVcn == 0;
        switch (e.type) {
        case ntfs::AttrFileName: out.fileNames.append(piece); break;
        case ntfs::AttrData:
            // The first $DATA of any name or position is remembered as a last resort, while
            // `out.data` takes an unnamed piece that begins at VCN 0. A negative record number
            // means not set yet.
            if (firstData.record < 0) firstData = piece;
            if (unnamed && firstPiece && out.data.record < 0) out.data = piece;
            if (unnamed) out.dataPieces.push_back(ntfs::DataPiece{piece.record, piece.attributeId, e.lowestVcn});
            break;
        case ntfs::AttrIndexRoot:
            // Only the first index root is kept, whereas every index allocation piece is, in the
            // order of the list.
            if (out.indexRoot.record < 0) out.indexRoot = piece;
            break;
        case ntfs::AttrIndexAllocation: out.indexAllocations.append(piece); break;
        default: break;
        }
        // Set for types that are not collected as well: true says that the list had a usable
        // entry, not that `out` holds something.
        any = true;
        return true;
    };
    ntfs::forEachAttributeListEntry(ByteView(bytes.data(), bytes.size()), 0, static_cast<std::int64_t>(bytes.size()),
                                    ntfs::kListEntryMinimumBytes, take);
    // A list whose only $DATA is a named stream in record 40 gets record 40 here, while
    // `dataPieces` stays empty.
    if (out.data.record < 0) out.data = firstData;
    return any;
}

void followAttributeList(RecoverySession& s, NodeId item, std::int64_t partitionStart,
                         std::int64_t mftStart, std::int64_t recordNumber, int sectorsPerCluster, int expandAll,
                         int inPlace, const QString& targetPath, const QString& name, int depth,
                         ListingCaller caller, const QString* entryName) {
    MftRecord base;
    if (!readRecord(s, recordNumber, base)) return;
    const FixedUpView baseView = FixedUpView::record(base.view());
    ntfs::WalkRule afterFirst;
    // A base record normally starts with $STANDARD_INFORMATION, so the search for the list can
    // begin behind the first attribute.
    afterFirst.examineStart = false;
    const ntfs::WalkResult list = ntfs::findAttribute(baseView, ntfs::AttrAttributeList, afterFirst);
    if (!list.found()) return;
    AttributeLocations at;
    if (!readAttributeList(s, baseView, list.offset, partitionStart, sectorsPerCluster, at)) return;

    const int flags = base.flags();
    NameFacts facts = listedNameFacts(s, recordNumber, base, at, entryName);
    // The caller's name stands in, but `found` stays false, so that the rows below are given no
    // times.
    if (!facts.found) facts.name = name;
    const QString shown = shownName(s, facts, flags, caller, partitionStart, sectorsPerCluster);
    EntryTimes times;
    times.created = facts.created;
    times.accessed = facts.accessed;

    if (isFileRecord(flags)) {
        // Copy and preview want the data and not a row, so this is decided before asking who the
        // caller is. The 0 passed for `inPlace` has no effect in these modes.
        if (s.copyMode || s.clickMode) {
            writeRecordData(s, item, partitionStart, mftStart, at.data.record, sectorsPerCluster, expandAll, 0,
                            targetPath, shown, recordNumber, nullptr, &at.dataPieces);
            return;
        }
        if (caller == ListingCaller::EntryRow) {
            // The 1 asks writeRecordData for a row with the size read from the data. A file
            // without a $DATA entry in its list still gets a row, with size 0.
            if (at.data.record >= 0)
                writeRecordData(s, item, partitionStart, mftStart, at.data.record, sectorsPerCluster, expandAll, 1,
                                targetPath, shown, recordNumber, facts.found ? &times : nullptr, &at.dataPieces);
            else
                appendListedFileRow(s, item, shown, 0, recordNumber, facts.found ? &times : nullptr);
        } else {
            fileRowFor(s, item, recordNumber, shown, inPlace);
        }
        return;
    }
    if (!isDirectoryRecord(flags)) return;

    // For an entry row the folder is only added as Unlisted; its index pieces are not read now. A
    // directory already on the walk path is left out, or it would appear beneath itself. Copy mode
    // goes on below, because it has to enter the directory.
    if (!s.copyMode && caller == ListingCaller::EntryRow) {
        if (!s.tree.valid(item) || isOnWalkPath(recordNumber)) return;
        TreeNode row = folderRow(shown, recordNumber, ListMark::Unlisted);
        setRowTimes(row, facts);
        appendEntryRow(s, item, std::move(row));
        return;
    }

    NodeId directoryItem = kNoNode;
    if (!directoryRowFor(s, item, recordNumber, shown, inPlace, &directoryItem)) {
        return;
    }
    // The guard must stay a named variable: it then lives until the function returns and spans the
    // listing calls below. A false guard means that the directory is not entered.
    const auto guard = enterDirectory(s.tree, recordNumber, directoryItem);
    if (!guard) return;
    // Copy mode passes on the item it was given; otherwise the entries belong under the
    // directory's own row.
    const NodeId listUnder = s.copyMode ? item : directoryItem;
    // Copy mode: the directory's folder below targetPath, made once for all its pieces.
    const QString folder = s.copyMode ? makeCopyFolder(s, targetPath, shown) : targetPath;
    // Each piece is listed with `recordNumber`, the base record, as its directory, so entries from
    // different extension records end up in the same one. A list without an index root still gets
    // its allocation pieces listed.
    if (at.indexRoot.record >= 0)
        listExtensionRoot(s, listUnder, partitionStart, mftStart, at.indexRoot.record, sectorsPerCluster, expandAll,
                          inPlace, folder, shown, recordNumber, depth, at.indexRoot.attributeId);
    for (const ListedAttribute& piece : at.indexAllocations)
        listExtensionAllocation(s, listUnder, partitionStart, mftStart, piece.record, sectorsPerCluster, expandAll,
                                inPlace, folder, shown, recordNumber, depth, piece.attributeId);
}

namespace {

// Reads the holder of a directory's index piece and lists it with `list`.
template <typename List>
void listExtensionPiece(RecoverySession& s, NodeId item, std::int64_t partitionStart, std::int64_t mftStart,
                        std::int64_t extensionRecord, int sectorsPerCluster, int expandAll, int inPlace,
                        const QString& targetPath, std::int64_t directoryRecord, int depth, int attributeId,
                        std::uint32_t type, List list) {
    MftRecord holder;
    // A piece whose record cannot be read lists nothing, and followAttributeList goes on with the
    // next one.
    if (extensionRecord < 0 || !readRecord(s, extensionRecord, holder)) return;
    const FixedUpView view = FixedUpView::record(holder.view());
    // The id matters when one record holds two pieces of the same type: by type alone the first
    // would be listed twice and the second never.
    const std::int64_t offset = findListedAttribute(view, type, attributeId);
    if (offset < 0) return;
    ListingContext c;
    // Both items are the same, because the caller has already settled where the entries go.
    c.givenItem = item;
    c.directoryItem = item;
    c.partitionStart = partitionStart;
    c.mftStart = mftStart;
    c.sectorsPerCluster = sectorsPerCluster;
    c.expandAll = expandAll;
    c.inPlace = inPlace;
    c.targetPath = targetPath;  // copy mode: the directory's folder
    c.depth = depth;
    c.directoryRecord = directoryRecord;
    list(s, c, view, offset);
}

}  // namespace

// Called once for each $INDEX_ALLOCATION piece in the list; `attributeId` says which one in
// `extensionRecord` is meant.
void listExtensionAllocation(RecoverySession& s, NodeId item, std::int64_t partitionStart,
                             std::int64_t mftStart, std::int64_t extensionRecord, int sectorsPerCluster,
                             int expandAll, int inPlace, const QString& targetPath, const QString& /*name*/,
                             std::int64_t directoryRecord, int depth, int attributeId) {
    listExtensionPiece(s, item, partitionStart, mftStart, extensionRecord, sectorsPerCluster, expandAll, inPlace,
                       targetPath, directoryRecord, depth, attributeId, ntfs::AttrIndexAllocation,
                       listIndexAllocationEntries);
}

void listExtensionRoot(RecoverySession& s, NodeId item, std::int64_t partitionStart, std::int64_t mftStart,
                       std::int64_t extensionRecord, int sectorsPerCluster, int expandAll, int inPlace,
                       const QString& targetPath, const QString& /*name*/, std::int64_t directoryRecord, int depth,
                       int attributeId) {
    // The type and the lister must match, since listIndexRootEntries is handed the offset of the
    // attribute found by that type.
    listExtensionPiece(s, item, partitionStart, mftStart, extensionRecord, sectorsPerCluster, expandAll, inPlace,
                       targetPath, directoryRecord, depth, attributeId, ntfs::AttrIndexRoot,
                       listIndexRootEntries);
}

// `dataRecord` is the record that holds the $DATA piece, `baseRecord` the one that stands for the
// file; they are equal when the data never left the base record. The result is either extracted
// data or one appended row, not both.
void writeRecordData(RecoverySession& s, NodeId item, std::int64_t partitionStart,
                     std::int64_t /*mftStart*/, std::int64_t dataRecord, int sectorsPerCluster,
                     int /*expandAll*/, int inPlace, const QString& targetPath, const QString& name,
                     std::int64_t baseRecord, const EntryTimes* times, const std::vector<ntfs::DataPiece>* pieces) {
    // The copy writes the data out; so does the preview, which would
    // otherwise show what the last preview of its kind left behind.
    if (s.copyMode || s.clickMode) {
        extractExtensionRecordData(s, dataRecord, name, targetPath, partitionStart, sectorsPerCluster, baseRecord,
                                   pieces);
        return;
    }
    MftRecord record;
    if (!readRecord(s, dataRecord, record)) return;
    const FixedUpView view = FixedUpView::record(record.view());
    // The size is the first piece's: later pieces of a split $DATA carry none.
    std::int64_t offset = firstPieceOffset(view, dataRecord, pieces);
    // Without a known first piece in this record, the first $DATA within kNearSteps gives the
    // size, whatever its name. If there is none, no row is added.
    if (offset < 0) {
        const ntfs::WalkResult data = ntfs::findAttribute(view, ntfs::AttrData, anyAttribute(ntfs::kNearSteps));
        if (!data.found()) return;
        offset = data.offset;
    }
    if (!inPlace || !s.tree.valid(item)) return;
    const ntfs::AttributeAt a{view, offset};
    // A resident attribute has no real-size field; the length of its value is the size of the
    // data.
    const std::uint64_t size = a.isResident() ? a.valueLength() : a.realSize();
    // The row carries the base record's number, since an extension record is only a part of the
    // file and does not stand for it.
    appendListedFileRow(s, item, name, size, baseRecord, times);
}
