#include "scan/deleted_files.h"

#include "core/size_text.h"
#include "ntfs/attribute.h"
#include "ntfs/attribute_list.h"
#include "ntfs/data_pieces.h"
#include "ntfs/file_name.h"
#include "ntfs/named_streams.h"
#include "ntfs/record_check.h"
#include "ntfs/run_list.h"
#include "scan/event_pump.h"
#include "scan/file_state.h"
#include "scan/tree_rows.h"
#include "tree/columns.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <climits>
#include <vector>

using ntfs::AttributeAt;

namespace {

// A non-resident attribute list longer than this is damaged: NTFS keeps the
// list of one file within 256 KiB.
constexpr std::int64_t kMaxAttributeListBytes = 256 * 1024;

std::uint16_t low16(std::uint32_t type) { return static_cast<std::uint16_t>(type & 0xFFFF); }

bool isFileFlags(int flags) { return flags == 0 || flags == 1; }
bool isDeletedFlags(int flags) { return flags == 0 || flags == 2; }

// What the table may hold: the counts of the map's extents, each cut to what
// the drive can hold from the extent's start on. A damaged run list can name
// billions of records; none of those past the drive's end can be read, so
// they get no entry either.
int tableSizeFor(const Volume& volume) {
    const auto& source = volume.reader().driveHandle();
    const std::int64_t driveSectors =
        source ? static_cast<std::int64_t>(source->sizeBytes() / 512) : std::int64_t(INT_MAX) * 2;
    std::int64_t total = 0;
    for (const DataRun& run : volume.mftMap()) {
        std::int64_t count = std::max<std::int64_t>(run.count, 0);
        if (!run.sparse && run.startSector >= 0)
            count = std::min(count, std::max<std::int64_t>((driveSectors - run.startSector) / volume.sectorsPerRecord(), 0));
        total += count;
        if (total >= INT_MAX / 2) return INT_MAX / 2;
    }
    return static_cast<int>(total);
}

// ---- Pass 1 -----------------------------------------------------------------

class RecordReader {
public:
    RecordReader(RecoverySession& s, const Volume& volume)
        : volume_(volume), table_(s.recordTable), partitionStart_(volume.partitionStart()),
          sectorsPerCluster_(volume.sectorsPerCluster()) {}

    void fileRecord(const MftRecord& record);

private:
    void takeNameDirectly(const FixedUpView& v, RecordInfo& info, std::int64_t first);
    void followResidentList(const FixedUpView& v, std::int64_t listAttribute, RecordInfo& info);
    void followNonResidentList(const FixedUpView& v, std::int64_t listAttribute, RecordInfo& info);
    template <class View>
    void walkListEntries(const View& list, std::int64_t start, std::int64_t end, RecordInfo& info,
                         bool residentRules);
    void nameStep(std::int64_t holder, RecordInfo& info);
    void sizeStep(std::int64_t holder, int attributeId, RecordInfo& info);

    const Volume& volume_;
    RecordTable& table_;
    std::int64_t partitionStart_;
    int sectorsPerCluster_;
};

void RecordReader::fileRecord(const MftRecord& record) {
    const ByteView raw = record.view();
    if (!ntfs::passesRecordAtSectorCheck(raw)) return;
    const std::int64_t number = raw.u32(0x2C);
    if (!table_.contains(number)) return;
    const FixedUpView v = FixedUpView::record(raw);
    RecordInfo& info = table_[static_cast<int>(number)];
    info.flags = v.u16(0x16);

    const std::int64_t first = v.u16(0x14);
    if (first < 1 || first > ntfs::boundFor(ntfs::kLastWholeType, v.size())) return;

    // An extension record holds attributes of the file its base record
    // (0x20, non-zero here) stands for: what it says is learnt through that
    // record's attribute list, and it must not turn up as a file of its own.
    if (v.u64(0x20) != 0) return;

    ntfs::WalkRule listRule;
    listRule.examineStart = false;
    listRule.maxOffset = ntfs::kDeletedListBound;
    const ntfs::WalkResult list = ntfs::findAttribute(v, ntfs::AttrAttributeList, listRule, first);
    if (list.found()) {
        if (AttributeAt{v, list.offset}.isResident())
            followResidentList(v, list.offset, info);
        else
            followNonResidentList(v, list.offset, info);
        return;
    }
    takeNameDirectly(v, info, first);
}

// $STANDARD_INFORMATION (0x10) and an attribute list (0x20) are the only
// attributes sorted before $FILE_NAME, so the name is the first attribute
// after them or there is none.
void RecordReader::takeNameDirectly(const FixedUpView& v, RecordInfo& info, std::int64_t first) {
    const std::int64_t last = ntfs::boundFor(ntfs::kLastRecordByte, v.size());
    std::int64_t b = first;
    const std::uint16_t firstType = low16(v.u32(first));
    const bool stepped = firstType == 0x10 || firstType == 0x20;
    if (stepped) {
        do {
            const std::uint16_t length = AttributeAt{v, b}.length();
            if (length == 0) return;
            b += length;
        } while (b <= last && (low16(v.u32(b)) == 0x10 || low16(v.u32(b)) == 0x20));
    }
    if (b > last || v.u32(b) != ntfs::AttrFileName) return;

    info.parentRecord = static_cast<int>(v.u32(AttributeAt{v, b}.valueStart()));
    info.name = ntfs::fileNameFromAttribute(v, b);

    if (!isFileFlags(info.flags)) return;
    if (info.flags == 0) info.namedStreams = !ntfs::namedDataStreams(v).empty();
    // Data size: the first $DATA, looked for only past the attributes that
    // come before the name (a record starting with its name has none).
    std::int64_t c = first;
    bool found = low16(v.u32(c)) == 0x80;
    if (!found && stepped) {
        for (;;) {
            const std::uint16_t length = AttributeAt{v, c}.length();
            if (length == 0) break;
            c += length;
            if (c > ntfs::boundFor(ntfs::kLastWholeType, v.size())) break;
            const std::uint32_t type = v.u32(c);
            if (type == ntfs::AttrEnd) break;
            if (low16(type) == 0x80) {
                found = true;
                break;
            }
        }
    }
    std::uint64_t size = 0;
    if (found) {
        const AttributeAt data{v, c};
        if (!data.isResident()) {
            if (data.hasSaneRunListOffset()) size = data.realSize();
        } else {
            size = data.valueLength();
        }
    }
    info.dataSize = size;
}

// A resident list: entries of $STANDARD_INFORMATION and of the list itself
// come first, then the $FILE_NAME entry, then, further on, the $DATA entry.
void RecordReader::followResidentList(const FixedUpView& v, std::int64_t listAttribute, RecordInfo& info) {
    const AttributeAt list{v, listAttribute};
    const std::int64_t start = list.valueStart();
    const std::int64_t end = std::min<std::int64_t>(start + list.valueLength(), v.size());
    walkListEntries(v, start, end, info, true);
}

// A non-resident list is read from its clusters, through its run list, as
// one stretch of bytes up to its real size, so that an entry crossing a
// 4096-byte block is read whole.
void RecordReader::followNonResidentList(const FixedUpView& v, std::int64_t listAttribute, RecordInfo& info) {
    const AttributeAt list{v, listAttribute};
    const std::int64_t wanted =
        std::min<std::int64_t>(static_cast<std::int64_t>(list.realSize()), kMaxAttributeListBytes);
    if (wanted <= 0 || sectorsPerCluster_ <= 0) return;
    const ntfs::RunListDecode decoded = ntfs::decodeRunList(v, list.runListStart());

    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(wanted));
    const std::int64_t clusterBytes = std::int64_t(sectorsPerCluster_) * 512;
    std::uint8_t block[4096];
    for (const ntfs::ClusterRun& run : decoded.runs) {
        if (static_cast<std::int64_t>(bytes.size()) >= wanted) break;
        // A list has no holes: a sparse run means the rest is not there.
        if (run.sparse) break;
        // Past 2^40 clusters lies no volume this program can read; the bound
        // keeps the sector arithmetic below from overflowing.
        if (run.lcn > (std::int64_t(1) << 40)) break;
        const std::int64_t firstSector = partitionStart_ + run.lcn * sectorsPerCluster_;
        const std::int64_t runBytes = static_cast<std::int64_t>(
            std::min<std::uint64_t>(run.length, static_cast<std::uint64_t>(kMaxAttributeListBytes)) * clusterBytes);
        for (std::int64_t k = 0; k * 4096 < runBytes && static_cast<std::int64_t>(bytes.size()) < wanted; ++k) {
            std::fill(std::begin(block), std::end(block), 0);
            volume_.reader().read4096(static_cast<std::uint64_t>(firstSector) * 512 + static_cast<std::uint64_t>(k) * 4096,
                               block);
            const std::int64_t take = std::min<std::int64_t>(
                {std::int64_t(4096), runBytes - k * 4096, wanted - static_cast<std::int64_t>(bytes.size())});
            bytes.insert(bytes.end(), block, block + take);
        }
    }
    // The list's clusters are plain data: no update sequence to undo.
    walkListEntries(ByteView(bytes.data(), bytes.size()), 0, static_cast<std::int64_t>(bytes.size()), info, false);
}

// The resident rule demands that the first entry after those of
// $STANDARD_INFORMATION and the list be the $FILE_NAME one and looks for
// $DATA only after it; the non-resident rule takes the first of each kind.
// Entries are sorted by type, so on a sound list both find the same two.
template <class View>
void RecordReader::walkListEntries(const View& list, std::int64_t start, std::int64_t end, RecordInfo& info,
                                   bool residentRules) {
    ntfs::AttributeListEntry nameEntry, dataEntry;
    bool haveName = false, haveData = false;
    // Entries count from their header on: the id of the $DATA entry may lie
    // past the list's end and is read as it stands there.
    const auto visit = [&](const ntfs::AttributeListEntry& e) {
        if (!haveName) {
            if (e.type == ntfs::AttrFileName) {
                nameEntry = e;
                haveName = true;
            } else if (residentRules && e.type != ntfs::AttrStandardInformation &&
                       e.type != ntfs::AttrAttributeList) {
                return false;  // out of order before any name: the list names nothing
            }
        }
        // The size is in the unnamed $DATA that starts the file (lowest VCN
        // 0), not in the later pieces of a $DATA split over records.
        const bool startsData = e.nameLength == 0 && e.lowestVcn == 0;
        if (!haveData && e.type == ntfs::AttrData && startsData && (haveName || !residentRules)) {
            dataEntry = e;
            haveData = true;
        }
        return !(haveName && haveData);
    };
    ntfs::forEachAttributeListEntry(list, start, end, ntfs::kListEntryHeaderBytes, visit);
    // The pass numbers holders by the low 32 bits of their references (the
    // tree's reader takes 48): on a sound volume both are the same.
    if (haveName) nameStep(static_cast<std::uint32_t>(nameEntry.holderReference), info);
    if (haveData) sizeStep(static_cast<std::uint32_t>(dataEntry.holderReference), dataEntry.attributeId, info);
}

// The name and the parent from the record that holds the $FILE_NAME.
// Everything learnt through the list is filed under the record the list
// belongs to: that is the record the tree shows, copies and previews.
void RecordReader::nameStep(std::int64_t holder, RecordInfo& info) {
    MftRecord record;
    if (!table_.contains(holder) || !volume_.readRecord(holder, record)) {
        info.name.clear();
        return;
    }
    const FixedUpView v = FixedUpView::record(record.view());
    ntfs::WalkRule rule;
    rule.examineStart = true;
    rule.maxOffset = ntfs::kLastRecordByte;
    rule.maxSteps = ntfs::kHolderNameSteps;
    const ntfs::WalkResult found = ntfs::findAttribute(v, ntfs::AttrFileName, rule);
    if (!found.found()) return;
    info.parentRecord = static_cast<int>(v.u32(AttributeAt{v, found.offset}.valueStart()));
    info.name = ntfs::fileNameFromAttribute(v, found.offset);
}

void RecordReader::sizeStep(std::int64_t holder, int attributeId, RecordInfo& info) {
    MftRecord record;
    if (!table_.contains(holder) || !volume_.readRecord(holder, record)) return;
    info.dataSize = ntfs::listedDataSize(FixedUpView::record(record.view()), attributeId);
}

// ---- Pass 2 -----------------------------------------------------------------

// Rows of the two branches by record number. Records 5 and 0 stand for the
// branch rows themselves. Numbers outside the table (a damaged parent
// reference) never index it; their rows are kept aside.
class RowIndex {
public:
    explicit RowIndex(RecordTable& table) : table_(table) {}

    NodeId item(std::int64_t record) const {
        if (table_.contains(record)) return table_[static_cast<int>(record)].item;
        return outside_.value(record, kNoNode);
    }
    void setItem(std::int64_t record, NodeId row) {
        if (table_.contains(record))
            table_[static_cast<int>(record)].item = row;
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
        : s_(s), volume_(volume), table_(s.recordTable), rows_(table_), deletedBranch_(deletedBranch),
          lostBranch_(lostBranch), visitedBy_(static_cast<std::size_t>(table_.size()), -1) {
        rows_.setItem(5, deletedBranch);
        rows_.setItem(0, lostBranch);
    }

    void place(int k);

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
    std::int64_t p = table_.at(k).parentRecord;
    ChainEnd end = ChainEnd::Attached;
    NodeId anchor = kNoNode;
    for (;;) {
        if (p == 5 || p == 0) {
            anchor = rows_.item(p);
            break;
        }
        const int flags = table_.at(p).flags;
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
        p = table_.at(p).parentRecord;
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
        RecordInfo& info = table_[r];
        if (info.name.toUpper().contains(QLatin1String("RECYCLE"))) info.name = QStringLiteral("回收站");
        // Everything above the deleted record holds something, so it is a
        // folder whatever its flags say.
        const bool folder = r != k || !isFileFlags(info.flags);
        TreeNode row = folder ? folderRow(info.name, r, ListMark::Listed) : fileRow(info.name, r);
        if (!folder) {
            row.size = info.dataSize;
            row.set(TreeNode::ShowsSize);
            row.set(TreeNode::Deleted, isDeletedFlags(info.flags));
            if (isDeletedFlags(info.flags)) row.state = deletedFileState(s_, volume_, r);
        }
        const NodeId parent = anchor;
        anchor = appendBranchRow(s_.tree, anchor, std::move(row), folder);
        rows_.setItem(r, anchor);
        MftRecord record;
        if (!folder && info.namedStreams && volume_.readRecord(r, record))
            appendStreamRows(s_.tree, parent, info.name, r, FixedUpView::record(record.view()), false,
                             &s_.clusterBitmap(volume_), volume_);
    }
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
    row.mark = row.record >= 0 ? ListMark::Listed : ListMark::None;
    return tree.append(parent, std::move(row));
}

void addDeletedBranches(RecoverySession& s, const Volume& volume) {
    s.recycleDataRecords.clear();
    s.recycleInfoRecords.clear();
    s.recordTable.reset(tableSizeFor(volume));
    const NodeId deleted = appendBranchTop(s, Branch::DeletedFiles, volume);
    const NodeId lost = appendBranchTop(s, Branch::LostPaths, volume);
    if (s.recordTable.contains(5)) s.recordTable[5].item = deleted;
    if (s.recordTable.contains(0)) s.recordTable[0].item = lost;
}

void readAllRecords(RecoverySession& s, const Volume& volume) {
    RecordReader reader(s, volume);
    EventPump pump(s.ui);
    const auto& source = volume.reader().driveHandle();
    const std::int64_t driveSectors = source ? static_cast<std::int64_t>(source->sizeBytes() / 512) : INT64_MAX;
    MftRecord record;
    record.size = volume.recordSize();
    const std::int64_t perRecord = volume.sectorsPerRecord();
    std::int64_t budget = s.recordTable.size();
    std::int64_t number = 0;  // of the run's first record
    // The bar counts records read, for the rate and the time left.
    s.ui.setScanRange(0, static_cast<int>(budget));
    std::int64_t read = 0;
    const RunList& map = volume.mftMap();
    for (const DataRun& run : map) {
        const std::int64_t first = number;
        number += std::max<std::int64_t>(run.count, 0);
        if (run.sparse || run.startSector < 0) {
            // A record split over two runs is read from its two halves.
            const auto place = run.sparse && budget > 0 ? locateRecordPlace(map, first, volume.recordSize()) : std::nullopt;
            if (place && volume.readRecordAt(*place, record)) reader.fileRecord(record);
            record.size = volume.recordSize();
            budget -= std::max<std::int64_t>(run.count, 0);
            continue;
        }
        const std::int64_t count = std::min({std::max<std::int64_t>(run.count, 0), budget,
                                             std::max<std::int64_t>((driveSectors - run.startSector) / perRecord, 0)});
        for (std::int64_t i = 0; i < count; ++i, ++read) {
            if (pump.maybeRun()) {
                s.ui.setScanValue(static_cast<int>(read));
                if (s.stopRequested()) return;
            }
            // A read that fails is passed over: the record is not there.
            if (!volume.reader().read(static_cast<std::uint64_t>(run.startSector + perRecord * i) * 512,
                                      record.bytes.data(), static_cast<std::size_t>(record.size)))
                continue;
            reader.fileRecord(record);
        }
        budget -= count;
        if (budget <= 0) break;
    }
}

void placeDeletedRecords(RecoverySession& s) {
    RecordTable& table = s.recordTable;
    const int total = table.size();
    s.ui.setStatus(QStringLiteral("加入到目录树中"));
    s.ui.setScanRange(0, std::max(total - 1, 0));
    const NodeId deleted = table.contains(5) ? table[5].item : kNoNode;
    const NodeId lost = table.contains(0) ? table[0].item : kNoNode;
    if (deleted == kNoNode || lost == kNoNode) return;

    const Volume volume = s.volumeOfRow(deleted);
    Placer placer(s, volume, deleted, lost);
    EventPump pump(s.ui);
    for (int k = 0; k < total; ++k) {
        const RecordInfo& info = table.at(k);
        if (isDeletedFlags(info.flags) && !info.name.isEmpty()) {
            // The progress bar moves with the event loop's turns: setting it
            // for every record would repaint it for every record.
            if (pump.maybeRun()) {
                s.ui.setScanValue(k);
                if (s.stopRequested()) return;
            }
            placer.place(k);
        }
        const QString& name = table.at(k).name;
        if (name.startsWith(QLatin1String("$R")) && name != QLatin1String("$RECYCLE.BIN") && k > 20)
            s.recycleDataRecords.append(k);
        if (name.startsWith(QLatin1String("$I"))) s.recycleInfoRecords.append(k);
    }
    s.ui.setScanValue(std::max(total - 1, 0));
}
