#include "scan/record_pass.h"

#include "ntfs/attribute.h"
#include "ntfs/attribute_list.h"
#include "ntfs/data_pieces.h"
#include "ntfs/file_name.h"
#include "ntfs/named_streams.h"
#include "ntfs/record_check.h"
#include "ntfs/run_list.h"
#include "volume/parent_map.h"
#include "volume/mft_pass.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <vector>

using ntfs::AttributeAt;

namespace {

// A non-resident attribute list longer than this is damaged: NTFS keeps the
// list of one file within 256 KiB.
constexpr std::int64_t kMaxAttributeListBytes = 256 * 1024;

bool isFileFlags(int flags) { return flags == 0 || flags == 1; }

// What the table may hold: the counts of the map's extents, each cut to what
// the drive can hold from the extent's start on. A damaged run list can name
// billions of records; none of those past the drive's end can be read, so
// they get no entry either.
// The namespace of the name fileNameFromAttribute() gives for the
// $FILE_NAME at `attribute` (a DOS name gives way to the long one after it).
std::uint8_t nameSpaceOfName(const FixedUpView& v, std::int64_t attribute) {
    return ntfs::FileNameValue(v, ntfs::preferredFileNameAttribute(v, attribute)).nameSpace();
}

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
    RecordReader(RecordTable& table, const Volume& volume)
        : volume_(volume), table_(table), partitionStart_(volume.partitionStart()),
          sectorsPerCluster_(volume.sectorsPerCluster()) {}

    void fileRecord(const MftRecord& record);

private:
    void takeNameDirectly(const FixedUpView& v, int number, std::int64_t first);
    void followResidentList(const FixedUpView& v, std::int64_t listAttribute, int number);
    void followNonResidentList(const FixedUpView& v, std::int64_t listAttribute, int number);
    template <class View>
    void walkListEntries(const View& list, std::int64_t start, std::int64_t end, int number,
                         bool residentRules);
    void nameStep(std::int64_t holder, int number);
    void sizeStep(std::int64_t holder, int attributeId, int number);

    const Volume& volume_;
    RecordTable& table_;
    std::int64_t partitionStart_;
    int sectorsPerCluster_;
};

void RecordReader::fileRecord(const MftRecord& record) {
    const ByteView raw = record.view();
    if (!ntfs::passesRecordAtSectorCheck(raw)) return;
    const std::int64_t own = ntfs::ownRecordNumber(raw);
    if (!table_.contains(own)) return;
    const int number = static_cast<int>(own);
    const FixedUpView v = FixedUpView::record(raw);
    RecordSummary& info = table_[number];
    info.setFlags(ntfs::recordFlags(v));
    info.sequence = ntfs::recordSequence(v);

    const std::int64_t first = ntfs::firstAttributeAt(v);
    if (first < 1 || first > ntfs::boundFor(ntfs::kLastWholeType, v.size())) return;

    // An extension record holds attributes of the file its base record
    // (0x20, non-zero here) stands for: what it says is learnt through that
    // record's attribute list, and it must not turn up as a file of its own.
    info.base = static_cast<std::uint32_t>(ntfs::baseReference(v));
    if (ntfs::baseReference(v) != 0) return;

    ntfs::WalkRule listRule;
    listRule.examineStart = false;
    listRule.maxOffset = ntfs::kDeletedListBound;
    const ntfs::WalkResult list = ntfs::findAttribute(v, ntfs::AttrAttributeList, listRule, first);
    info.setBit(RecordSummary::kAttributeList, list.found());
    if (list.found()) {
        if (AttributeAt{v, list.offset}.isResident())
            followResidentList(v, list.offset, number);
        else
            followNonResidentList(v, list.offset, number);
        return;
    }
    takeNameDirectly(v, number, first);
}

// The name and, for a file, the size, from the record itself.
void RecordReader::takeNameDirectly(const FixedUpView& v, int number, std::int64_t first) {
    RecordSummary& info = table_[number];
    const std::int64_t name = ntfs::leadingFileName(v, first);
    if (name < 0) return;
    info.parent = static_cast<std::int32_t>(ntfs::fileNameParentLow(v, AttributeAt{v, name}.valueStart()));
    info.nameSpace = nameSpaceOfName(v, name);
    table_.setName(number, ntfs::fileNameFromAttribute(v, name));

    if (!isFileFlags(info.flags())) return;
    if (info.flags() == 0) info.setBit(RecordSummary::kNamedStreams, !ntfs::namedDataStreams(v).empty());
    const std::int64_t dataAt = ntfs::leadingData(v, first);
    std::uint64_t size = 0;
    if (dataAt >= 0) {
        const AttributeAt data{v, dataAt};
        if (!data.isResident()) {
            if (data.hasSaneRunListOffset()) {
                size = data.realSize();
                std::int64_t lcn = 0;
                if (ntfs::firstRunLcn(v, data.runListStart(), lcn)) info.firstCluster = lcn;
            }
        } else {
            size = data.valueLength();
        }
    }
    info.dataSize = size;
}

// A resident list: entries of $STANDARD_INFORMATION and of the list itself
// come first, then the $FILE_NAME entry, then, further on, the $DATA entry.
void RecordReader::followResidentList(const FixedUpView& v, std::int64_t listAttribute, int number) {
    const AttributeAt list{v, listAttribute};
    const std::int64_t start = list.valueStart();
    const std::int64_t end = std::min<std::int64_t>(start + list.valueLength(), v.size());
    walkListEntries(v, start, end, number, true);
}

// A non-resident list is read from its clusters, through its run list, as
// one stretch of bytes up to its real size, so that an entry crossing a
// 4096-byte block is read whole.
void RecordReader::followNonResidentList(const FixedUpView& v, std::int64_t listAttribute, int number) {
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
    walkListEntries(ByteView(bytes.data(), bytes.size()), 0, static_cast<std::int64_t>(bytes.size()), number, false);
}

// The resident rule demands that the first entry after those of
// $STANDARD_INFORMATION and the list be the $FILE_NAME one and looks for
// $DATA only after it; the non-resident rule takes the first of each kind.
// Entries are sorted by type, so on a sound list both find the same two.
template <class View>
void RecordReader::walkListEntries(const View& list, std::int64_t start, std::int64_t end, int number,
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
    if (haveName) nameStep(static_cast<std::uint32_t>(nameEntry.holderReference), number);
    if (haveData) sizeStep(static_cast<std::uint32_t>(dataEntry.holderReference), dataEntry.attributeId, number);
}

// The name and the parent from the record that holds the $FILE_NAME.
// Everything learnt through the list is filed under the record the list
// belongs to: that is the record the tree shows, copies and previews.
void RecordReader::nameStep(std::int64_t holder, int number) {
    MftRecord record;
    if (!table_.contains(holder) || !volume_.readRecord(holder, record)) {
        table_.clearName(number);
        return;
    }
    const FixedUpView v = FixedUpView::record(record.view());
    ntfs::WalkRule rule;
    rule.examineStart = true;
    rule.maxOffset = ntfs::kLastRecordByte;
    rule.maxSteps = ntfs::kHolderNameSteps;
    const ntfs::WalkResult found = ntfs::findAttribute(v, ntfs::AttrFileName, rule);
    if (!found.found()) return;
    RecordSummary& info = table_[number];
    info.parent = static_cast<std::int32_t>(ntfs::fileNameParentLow(v, AttributeAt{v, found.offset}.valueStart()));
    info.nameSpace = nameSpaceOfName(v, found.offset);
    table_.setName(number, ntfs::fileNameFromAttribute(v, found.offset));
}

void RecordReader::sizeStep(std::int64_t holder, int attributeId, int number) {
    MftRecord record;
    if (!table_.contains(holder) || !volume_.readRecord(holder, record)) return;
    table_[number].dataSize = ntfs::listedDataSize(FixedUpView::record(record.view()), attributeId);
}

}  // namespace

void prepareRecordTable(RecordTable& table, const Volume& volume) {
    if (table.wantedFor(volume.partitionStart(), volume.mftMap())) return;
    table.reset(tableSizeFor(volume));
    table.want(volume.partitionStart(), volume.mftMap());
}

std::shared_ptr<const ParentMap> readVolumeRecords(ScanState& scan, TaskContext& task, const Volume& volume,
                                                   bool forTable) {
    RecordTable& table = scan.recordTable;
    const bool fillTable = !table.filled() && table.wantedFor(volume.partitionStart(), volume.mftMap());
    const bool buildMap = !scan.parentMaps.find(volume);
    if (!fillTable && !buildMap) return scan.parentMaps.find(volume);

    RecordReader reader(table, volume);
    auto map = std::make_shared<ParentMap>();
    MftPassOptions options;
    // The table holds what the drive can hold of the map: the deleted-file
    // pass reads no further. The parent map reads every extent there is.
    if (fillTable && !buildMap) options.limit = table.size();
    options.showProgress = forTable;
    const bool whole = readMftInOrder(
        volume, task,
        [&](std::int64_t number, const MftRecord& record) {
            if (fillTable && number < table.size()) reader.fileRecord(record);
            if (buildMap) mapRecordNames(*map, record, number);
        },
        options);
    if (!buildMap) {
        if (whole) table.setFilled();
        return scan.parentMaps.find(volume);
    }
    map->seal();
    // A map cut short by a stop serves the walk that is ending, never a
    // later one: it would hide children.
    if (whole) {
        if (fillTable) table.setFilled();
        scan.parentMaps.store(volume, map);
    }
    return map;
}

std::shared_ptr<const ParentMap> parentMapOf(ScanState& scan, TaskContext& task, const Volume& volume) {
    if (std::shared_ptr<const ParentMap> known = scan.parentMaps.find(volume)) return known;
    return readVolumeRecords(scan, task, volume, false);
}
