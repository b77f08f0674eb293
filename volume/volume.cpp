#include "volume/volume.h"

#include "ntfs/attribute.h"
#include "ntfs/data_attribute.h"
#include "ntfs/file_name.h"
#include "ntfs/index.h"
#include "ntfs/record_check.h"
#include "ntfs/recycle_companion.h"
#include "ntfs/run_list.h"
#include "ntfs/walk_bounds.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

// No directory holds an index of 4 GiB; a run list claiming more is damaged
// and must not turn a lookup into hours of reads.
constexpr std::int64_t kMaxIndexBlocks = std::int64_t(1) << 20;

// Reads a record of `size` bytes into `out`; on a failed read `out` keeps
// its bytes and size.
bool readRawRecord(SectorReader& reader, std::int64_t sector, int size, MftRecord& out) {
    if (!readBytesAtSector(reader, sector, out.bytes.data(), static_cast<std::size_t>(size))) return false;
    out.size = size;
    return true;
}

// Appends the runs of a file's $DATA piece to `runs` (counts in clusters,
// sparse runs kept as holes); returns the clusters appended. Stops at a run
// whose place does not fit in a sector number.
std::int64_t appendFileRuns(RunList& runs, const ntfs::RunListDecode& decoded, std::int64_t partitionStart,
                            int sectorsPerCluster) {
    std::int64_t clusters = 0;
    for (const ntfs::ClusterRun& run : decoded.runs) {
        if (run.length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - clusters)) break;
        const auto length = static_cast<std::int64_t>(run.length);
        if (run.sparse) {
            runs.append(DataRun{0, length, true});
        } else {
            std::int64_t start = 0;
            if (!clusterToSector(partitionStart, run.lcn, sectorsPerCluster, start)) break;
            runs.append(DataRun{start, length, false});
        }
        clusters += length;
    }
    return clusters;
}

// One extent of an index allocation, in sectors.
struct SectorExtent {
    std::int64_t start = 0;
    std::int64_t sectors = 0;
    bool sparse = false;
};

// The allocation as a stream of sectors, read block by block in order.
class IndexStream {
public:
    IndexStream(SectorReader& reader, std::vector<SectorExtent> extents) : reader_(reader), extents_(std::move(extents)) {
        const auto& drive = reader.driveHandle();
        driveSectors_ = drive ? static_cast<std::int64_t>(drive->sizeBytes() / 512) : 0;
    }

    // Reads the 4096-byte block that begins `streamSector` sectors into the
    // allocation (called with rising positions). Blocks are addressed through
    // the runs, so a block split over two runs (small clusters, a fragmented
    // index) reads whole. When the block lies in a hole or off the drive,
    // `next` is set to the first stream sector worth trying after it: a
    // damaged run list may claim millions of such blocks.
    bool read(std::int64_t streamSector, std::array<std::uint8_t, ntfs::kIndexBlockSize>& block,
              std::int64_t& next) {
        constexpr std::int64_t kBlockSectors = ntfs::kIndexBlockSize / 512;
        next = streamSector + kBlockSectors;
        std::int64_t done = 0;
        while (done < kBlockSectors) {
            const std::int64_t want = streamSector + done;
            while (current_ < extents_.size() && want >= base_ + extents_[current_].sectors)
                base_ += extents_[current_++].sectors;
            if (current_ == extents_.size()) return false;
            const SectorExtent& e = extents_[current_];
            const std::int64_t sector = e.start + (want - base_);
            // Holes read as zeros, which are no index block.
            if (e.sparse || sector >= driveSectors_) {
                next = std::max(next, base_ + e.sectors);
                return false;
            }
            const std::int64_t take = std::min(kBlockSectors - done, base_ + e.sectors - want);
            if (!readBytesAtSector(reader_, sector, block.data() + done * 512, static_cast<std::size_t>(take * 512)))
                return false;
            done += take;
        }
        return true;
    }

private:
    SectorReader& reader_;
    std::vector<SectorExtent> extents_;
    std::size_t current_ = 0;
    std::int64_t base_ = 0;
    std::int64_t driveSectors_ = 0;
};

std::int64_t searchIndexRoot(const FixedUpView& record, std::int64_t attributeOffset, const QString& name) {
    std::int64_t found = -1;
    ntfs::forEachIndexRootEntry(record, attributeOffset, [&](const ntfs::IndexEntry& e) {
        if (!e.isDosName() && ntfs::indexEntryName(record, e) == name) found = e.reference;
        return found < 0;
    });
    return found;
}

}  // namespace

bool clusterToSector(std::int64_t partitionStart, std::int64_t lcn, std::int64_t sectorsPerCluster,
                     std::int64_t& sector) {
    std::int64_t offset = 0;
    return !__builtin_mul_overflow(lcn, sectorsPerCluster, &offset) &&
           !__builtin_add_overflow(partitionStart, offset, &sector);
}

bool readBytesAtSector(SectorReader& reader, std::int64_t sector, void* buffer, std::size_t count) {
    if (sector < 0 || sector > std::numeric_limits<std::int64_t>::max() / 512) return false;
    return reader.read(static_cast<std::uint64_t>(sector) * 512, buffer, count);
}

std::optional<RecordPlace> locateRecordPlace(const RunList& mftMap, std::int64_t recordNumber, int recordSize) {
    if (recordNumber < 0 || !MftRecord::isRecordSize(recordSize)) return std::nullopt;
    const std::int64_t sectorsPerRecord = recordSize / 512;
    std::int64_t base = 0;
    for (int i = 0; i < mftMap.size(); ++i) {
        const DataRun& run = mftMap[i];
        if (run.count > 0 && recordNumber - base < run.count) {
            if (!run.sparse) {
                // Records whose place is not known (a map rebuilt from the
                // records found where they lie has gaps) are nowhere.
                if (run.startSector < 0) return std::nullopt;
                std::int64_t sector = 0;
                if (!clusterToSector(run.startSector, recordNumber - base, sectorsPerRecord, sector))
                    return std::nullopt;
                return RecordPlace{sector, sector + 1};
            }
            // A record split over two runs (see appendMftRuns): its first
            // half follows the whole records of the run before, its second
            // half comes just before the records of the run after. Only
            // 1024-byte records lie in clusters smaller than themselves.
            if (sectorsPerRecord != 2 || run.count != 1 || i == 0 || i + 1 >= mftMap.size()) return std::nullopt;
            const DataRun& before = mftMap[i - 1];
            const DataRun& after = mftMap[i + 1];
            std::int64_t first = 0;
            if (before.sparse || after.sparse || after.startSector < 1 ||
                !clusterToSector(before.startSector, before.count, sectorsPerRecord, first))
                return std::nullopt;
            return RecordPlace{first, after.startSector - 1};
        }
        if (run.count > 0) base += run.count;
    }
    return std::nullopt;
}

std::optional<std::int64_t> locateRecord(const RunList& mftMap, std::int64_t recordNumber, int recordSize) {
    const std::optional<RecordPlace> place = locateRecordPlace(mftMap, recordNumber, recordSize);
    if (!place || !place->whole()) return std::nullopt;
    return place->first;
}

Volume::Volume(SectorReader& source, VolumeLayout layout)
    : reader_(&source), partitionStart_(layout.partitionStart), sectorsPerCluster_(layout.sectorsPerCluster),
      mftMap_(std::move(layout.mftMap)),
      recordSize_(MftRecord::isRecordSize(layout.recordSize) ? layout.recordSize : MftRecord::kSize) {}

bool Volume::readRecordAt(const RecordPlace& place, MftRecord& out) const {
    if (place.whole()) return readRawRecord(*reader_, place.first, recordSize_, out);
    // Into a copy first: a failed read leaves `out` as it was.
    MftRecord halves;
    if (!readBytesAtSector(*reader_, place.first, halves.bytes.data(), 512) ||
        !readBytesAtSector(*reader_, place.second, halves.bytes.data() + 512, 512))
        return false;
    out.bytes = halves.bytes;
    out.size = MftRecord::kSize;
    return true;
}

bool Volume::readRecord(std::int64_t recordNumber, MftRecord& out) const {
    const std::optional<RecordPlace> place = locateRecordPlace(mftMap_, recordNumber, recordSize_);
    if (!place || !readRecordAt(*place, out)) return false;
    return ntfs::passesFullRecordCheck(out.view(), recordNumber);
}

bool Volume::readRecordAtSector(std::int64_t sector, MftRecord& out) const {
    return readRawRecord(*reader_, sector, recordSize_, out) && ntfs::passesRecordAtSectorCheck(out.view());
}

QString Volume::recordFileName(std::int64_t recordNumber) const {
    MftRecord record;
    if (!readRecord(recordNumber, record)) return QString();
    return ntfs::recordName(FixedUpView::record(record.view()));
}

RunList Volume::fileRuns(const FixedUpView& view) const {
    RunList runs;
    appendFileRuns(runs, ntfs::recordDataRuns(view), partitionStart_, sectorsPerCluster_);
    return runs;
}

RunList Volume::attributeRuns(const FixedUpView& view, std::int64_t offset) const {
    RunList runs;
    appendFileRuns(runs, ntfs::decodeRunList(view, ntfs::AttributeAt{view, offset}.runListStart()), partitionStart_,
                   sectorsPerCluster_);
    return runs;
}

int Volume::dataPieceRuns(std::int64_t baseRecord, const std::vector<ntfs::DataPiece>& pieces, RunList& runs) const {
    runs.clear();
    int missing = 0;
    std::int64_t next = 0;  // the file cluster the next piece must start at
    for (const ntfs::DataPiece& piece : ntfs::orderedDataPieces(pieces)) {
        // A piece inside what earlier pieces already mapped is stale.
        if (piece.lowestVcn > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            static_cast<std::int64_t>(piece.lowestVcn) < next)
            continue;
        // The holder: the base record itself or an extension record naming
        // it as its base (at 0x20), so that a stale attribute list cannot
        // pull in a record since given to another file.
        MftRecord holder;
        if (piece.record < 0 || !readRecord(piece.record, holder) ||
            (piece.record != baseRecord && ntfs::baseRecord(holder.view()) != baseRecord)) {
            ++missing;
            continue;
        }
        const FixedUpView view = FixedUpView::record(holder.view());
        const std::int64_t offset = ntfs::findDataPiece(view, piece.attributeId, piece.lowestVcn);
        if (offset < 0) {
            ++missing;
            continue;
        }
        // The clusters between the last piece read and this one are known to
        // exist but not where: they are read as unreadable, never guessed.
        const auto vcn = static_cast<std::int64_t>(piece.lowestVcn);
        if (vcn > next) runs.append(DataRun{kUnlocatedSector, vcn - next, false});
        next = vcn;
        const ntfs::AttributeAt attribute{view, offset};
        next += appendFileRuns(runs, ntfs::decodeRunList(view, attribute.runListStart()), partitionStart_,
                               sectorsPerCluster_);
    }
    // A lost piece at the end must not be made up from the clusters that
    // happen to follow the last run found.
    if (missing > 0) runs.append(DataRun{kUnlocatedSector, std::numeric_limits<std::int64_t>::max(), false});
    return missing;
}

int Volume::forEachIndexBlock(const FixedUpView& record, std::int64_t attributeOffset,
                              const IndexBlockVisitor& visit) const {
    const std::int64_t partitionStart = partitionStart_;
    const int sectorsPerCluster = sectorsPerCluster_;
    const ntfs::AttributeAt attribute{record, attributeOffset};
    // An allocation kept in the record, or on a volume of no known geometry,
    // names no block that could be read: the index is not whole.
    if (attribute.isResident() || sectorsPerCluster <= 0) return 1;
    std::vector<SectorExtent> extents;
    std::int64_t totalSectors = 0;
    for (const ntfs::ClusterRun& run : ntfs::decodeRunList(record, attribute.runListStart()).runs) {
        SectorExtent e;
        e.sparse = run.sparse;
        if (run.length > static_cast<std::uint64_t>(kMaxIndexBlocks) * 8 ||
            __builtin_mul_overflow(static_cast<std::int64_t>(run.length), std::int64_t(sectorsPerCluster),
                                   &e.sectors) ||
            (!run.sparse && !clusterToSector(partitionStart, run.lcn, sectorsPerCluster, e.start)))
            break;
        extents.push_back(e);
        totalSectors += e.sectors;
        if (totalSectors / 8 >= kMaxIndexBlocks) break;
    }
    // The attribute's allocated size bounds the blocks too: runs that claim
    // more than it are damaged. Blocks it claims that the runs do not reach
    // (a run list cut short) are lost.
    const std::int64_t allocatedBlocks =
        static_cast<std::int64_t>(std::min<std::uint64_t>(attribute.allocatedSize() / ntfs::kIndexBlockSize,
                                                          static_cast<std::uint64_t>(kMaxIndexBlocks)));
    const std::int64_t blocks = std::min(totalSectors / 8, allocatedBlocks);
    int lost = static_cast<int>(allocatedBlocks - blocks);
    // An allocation of no block at all is no allocation a directory has.
    if (allocatedBlocks == 0) lost = 1;
    IndexStream stream(*reader_, std::move(extents));
    std::array<std::uint8_t, ntfs::kIndexBlockSize> bytes{};
    for (std::int64_t b = 0; b < blocks;) {
        std::int64_t next = 0;
        const bool read = stream.read(b * 8, bytes, next);
        const std::int64_t after = std::max(b + 1, (next + 7) / 8);
        const ByteView raw(bytes.data(), bytes.size());
        if (!read || !ntfs::isIndexBlock(raw)) {
            // A hole or a stretch off the drive is skipped whole.
            lost += static_cast<int>(std::min(after, blocks) - b);
            b = after;
            continue;
        }
        b = after;
        // A torn or overwritten block is still read for what it holds, but
        // what it held may not all be there.
        if (!ntfs::indexBlockFixupsHold(raw)) ++lost;
        if (!visit(FixedUpView::indexBlock(raw))) return lost;
    }
    return lost;
}

std::int64_t Volume::findIndexEntry(const QString& name, std::int64_t directoryRecord) const {
    MftRecord record;
    if (!readRecord(directoryRecord, record)) return -1;
    const FixedUpView view = FixedUpView::record(record.view());

    ntfs::WalkRule allocationRule;
    allocationRule.maxOffset = ntfs::kLastRecordByte;
    const ntfs::WalkResult allocation = ntfs::findAttribute(view, ntfs::AttrIndexAllocation, allocationRule);
    if (allocation.found()) {
        std::int64_t hit = -1;
        forEachIndexBlock(view, allocation.offset, [&](const FixedUpView& block) {
            ntfs::forEachIndexBlockEntry(block, [&](const ntfs::IndexEntry& e) {
                if (!e.isDosName() && ntfs::indexEntryName(block, e) == name) hit = e.reference;
                return hit < 0;
            });
            return hit < 0;
        });
        if (hit >= 0) return hit;
    }

    ntfs::WalkRule rootRule;
    rootRule.maxOffset = ntfs::kLastWholeType;
    const ntfs::WalkResult root = ntfs::findAttribute(view, ntfs::AttrIndexRoot, rootRule);
    if (root.found()) return searchIndexRoot(view, root.offset, name);
    return -1;
}

QString Volume::recycledFormerPath(std::int64_t recordNumber, const QString& expectedName) const {
    MftRecord record;
    if (!readRecord(recordNumber, record)) return QString();
    if (record.firstAttributeOffset() > ntfs::boundFor(ntfs::kLastWholeType, record.size)) return QString();
    const FixedUpView view = FixedUpView::record(record.view());
    if (ntfs::recordName(view) != expectedName) return QString();

    ntfs::WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = ntfs::kCompanionDataBound;
    const ntfs::WalkResult data = ntfs::findAttribute(view, ntfs::AttrData, rule);
    if (!data.found()) return QString();
    const ntfs::AttributeAt attribute{view, data.offset};
    if (!attribute.isResident()) return QString();

    return ntfs::companionFormerPath(view, attribute.valueStart(), attribute.valueLength());
}

QString Volume::recycledFormerName(std::int64_t recordNumber, const QString& expectedName) const {
    return ntfs::lastPathComponent(recycledFormerPath(recordNumber, expectedName));
}

bool mapOwnsSector(const RunList& map, std::int64_t sector, int recordSize) {
    const std::int64_t perRecord = std::max(recordSize / 512, 1);
    for (const DataRun& extent : map) {
        if (extent.sparse || extent.startSector < 0 || extent.count <= 0 || sector < extent.startSector) continue;
        if ((sector - extent.startSector) / perRecord < extent.count) return true;
    }
    return false;
}
