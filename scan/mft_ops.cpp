#include "scan/mft_ops.h"

#include "ntfs/attribute.h"
#include "ntfs/data_attribute.h"
#include "ntfs/data_pieces.h"
#include "ntfs/file_name.h"
#include "ntfs/index.h"
#include "ntfs/record_check.h"
#include "ntfs/recycle_companion.h"
#include "ntfs/run_list.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr std::int64_t kSectorsPerRecord = 2;
// The MFT search takes 4 KiB clusters everywhere: it runs exactly when the
// boot sector that would say otherwise cannot be trusted.
constexpr std::int64_t kSearchSectorsPerCluster = 8;
// Where an MFT is usually placed: cluster 786432 of 4 KiB, 3 GiB in.
constexpr std::int64_t kUsualMftSector = 6291456;
constexpr int kQuickProbeStride = 200;  // sectors, 100 records
constexpr int kFullSearchStride = 99;   // sectors: odd, so probes fall on both halves of records
constexpr int kFullSearchProbes = 64559;
constexpr int kFullSearchRange = 64560;
// No directory holds an index of 4 GiB; a run list claiming more is damaged
// and must not turn a lookup into hours of reads.
constexpr std::int64_t kMaxIndexBlocks = std::int64_t(1) << 20;

bool readBytesAtSector(RecoverySession& s, std::int64_t sector, void* buffer, std::size_t count) {
    if (sector < 0 || sector > std::numeric_limits<std::int64_t>::max() / 512) return false;
    return s.reader.read(static_cast<std::uint64_t>(sector) * 512, buffer, count);
}

bool readRawRecord(RecoverySession& s, std::int64_t sector, MftRecord& out) {
    return readBytesAtSector(s, sector, out.bytes.data(), out.bytes.size());
}

// partitionStart + lcn × sectorsPerCluster, or false when it does not fit.
bool clusterToSector(std::int64_t partitionStart, std::int64_t lcn, std::int64_t sectorsPerCluster,
                     std::int64_t& sector) {
    std::int64_t offset = 0;
    return !__builtin_mul_overflow(lcn, sectorsPerCluster, &offset) &&
           !__builtin_add_overflow(partitionStart, offset, &sector);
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

// Appends the runs of record 0's $DATA to an MFT map (counts in records).
// The MFT never has holes: a sparse run ends the map.
//
// With clusters smaller than a record (512 bytes), a run of an odd number of
// sectors ends in the first half of a record whose second half begins the
// next run. That record gets a sparse entry of its own, so that the records
// after it keep their numbers and places; locateRecordPlace finds its two
// halves beside it. (A map read back from a scan record file, which keeps
// no such mark, points the entry at sector 0, where no record is.)
void appendMftRuns(RunList& map, const ntfs::RunListDecode& decoded, std::int64_t partitionStart,
                   int sectorsPerCluster) {
    bool straddling = false;  // the last run ended inside a record
    for (const ntfs::ClusterRun& run : decoded.runs) {
        if (run.length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
        const auto length = static_cast<std::int64_t>(run.length);
        if (run.sparse) break;
        std::int64_t start = 0;
        if (!clusterToSector(partitionStart, run.lcn, sectorsPerCluster, start)) break;
        std::int64_t sectors = 0;
        if (__builtin_mul_overflow(length, static_cast<std::int64_t>(sectorsPerCluster), &sectors)) break;
        if (straddling && sectors > 0) {
            map.append(DataRun{0, 1, true});
            ++start;
            --sectors;
        }
        map.append(DataRun{start, sectors / kSectorsPerRecord, false});
        straddling = sectors % kSectorsPerRecord != 0;
    }
}

// The record holding a piece of `baseRecord`'s data: the base record itself
// or an extension record naming it as its base (at 0x20), so that a stale
// attribute list cannot pull in a record since given to another file.
bool readPieceHolder(RecoverySession& s, std::int64_t holder, std::int64_t baseRecord, MftRecord& out) {
    if (holder < 0 || !readRecord(s, holder, out)) return false;
    constexpr std::uint64_t kReferenceMask = 0xFFFFFFFFFFFFULL;
    const auto base = static_cast<std::int64_t>(out.view().u64(0x20) & kReferenceMask);
    return holder == baseRecord || base == baseRecord;
}

}  // namespace

std::optional<RecordPlace> locateRecordPlace(const RunList& mftMap, std::int64_t recordNumber) {
    if (recordNumber < 0) return std::nullopt;
    std::int64_t base = 0;
    for (int i = 0; i < mftMap.size(); ++i) {
        const DataRun& run = mftMap[i];
        if (run.count > 0 && recordNumber - base < run.count) {
            if (!run.sparse) {
                std::int64_t sector = 0;
                if (!clusterToSector(run.startSector, recordNumber - base, kSectorsPerRecord, sector))
                    return std::nullopt;
                return RecordPlace{sector, sector + 1};
            }
            // A record split over two runs (see appendMftRuns): its first
            // half follows the whole records of the run before, its second
            // half comes just before the records of the run after.
            if (run.count != 1 || i == 0 || i + 1 >= mftMap.size()) return std::nullopt;
            const DataRun& before = mftMap[i - 1];
            const DataRun& after = mftMap[i + 1];
            std::int64_t first = 0;
            if (before.sparse || after.sparse || after.startSector < 1 ||
                !clusterToSector(before.startSector, before.count, kSectorsPerRecord, first))
                return std::nullopt;
            return RecordPlace{first, after.startSector - 1};
        }
        if (run.count > 0) base += run.count;
    }
    return std::nullopt;
}

std::optional<std::int64_t> locateRecord(const RunList& mftMap, std::int64_t recordNumber) {
    const std::optional<RecordPlace> place = locateRecordPlace(mftMap, recordNumber);
    if (!place || !place->whole()) return std::nullopt;
    return place->first;
}

bool readRecordAt(RecoverySession& s, const RecordPlace& place, MftRecord& out) {
    if (place.whole()) return readRawRecord(s, place.first, out);
    // Into a copy first: a failed read leaves `out` as it was.
    MftRecord halves;
    if (!readBytesAtSector(s, place.first, halves.bytes.data(), 512) ||
        !readBytesAtSector(s, place.second, halves.bytes.data() + 512, 512))
        return false;
    out.bytes = halves.bytes;
    return true;
}

bool readRecord(RecoverySession& s, std::int64_t recordNumber, MftRecord& out) {
    const std::optional<RecordPlace> place = locateRecordPlace(s.mftMap, recordNumber);
    if (!place || !readRecordAt(s, *place, out)) return false;
    return ntfs::passesFullRecordCheck(out.view(), recordNumber);
}

bool readRecordAtSector(RecoverySession& s, std::int64_t sector, MftRecord& out) {
    return readRawRecord(s, sector, out) && ntfs::passesRecordAtSectorCheck(out.view());
}

QString recordFileName(RecoverySession& s, std::int64_t recordNumber) {
    MftRecord record;
    if (!readRecord(s, recordNumber, record)) return QString();
    return ntfs::recordName(FixedUpView::record(record.view()));
}

void decodeDataRuns(RecoverySession& s, std::int64_t partitionStart, std::int64_t recordSector,
                    int sectorsPerCluster) {
    s.fileRuns.clear();
    MftRecord record;
    if (!readRecordAtSector(s, recordSector, record)) return;
    decodeRecordDataRuns(s, partitionStart, FixedUpView::record(record.view()), sectorsPerCluster);
}

void decodeRecordDataRuns(RecoverySession& s, std::int64_t partitionStart, const FixedUpView& view,
                          int sectorsPerCluster) {
    s.fileRuns.clear();
    const ntfs::WalkResult data = ntfs::findDataForRunList(view);
    if (!data.found()) return;
    const ntfs::AttributeAt attribute{view, data.offset};
    // A resident $DATA keeps its bytes in the record: it has no clusters.
    if (attribute.isResident()) return;

    const bool toFile = s.clickMode || s.copyMode;
    const ntfs::RunListDecode decoded = ntfs::decodeRunList(view, attribute.runListStart());
    if (toFile) appendFileRuns(s.fileRuns, decoded, partitionStart, sectorsPerCluster);
    else appendMftRuns(s.mftMap, decoded, partitionStart, sectorsPerCluster);
    if (!s.mftMap.isEmpty()) s.volumeMaps.append(VolumeMap{partitionStart, sectorsPerCluster, s.mftMap});
}

int decodeDataPieces(RecoverySession& s, std::int64_t partitionStart, std::int64_t baseRecord,
                     const std::vector<ntfs::DataPiece>& pieces, int sectorsPerCluster) {
    s.fileRuns.clear();
    int missing = 0;
    std::int64_t next = 0;  // the file cluster the next piece must start at
    for (const ntfs::DataPiece& piece : ntfs::orderedDataPieces(pieces)) {
        // A piece inside what earlier pieces already mapped is stale.
        if (piece.lowestVcn > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            static_cast<std::int64_t>(piece.lowestVcn) < next)
            continue;
        MftRecord holder;
        if (!readPieceHolder(s, piece.record, baseRecord, holder)) {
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
        if (vcn > next) s.fileRuns.append(DataRun{kUnlocatedSector, vcn - next, false});
        next = vcn;
        const ntfs::AttributeAt attribute{view, offset};
        next += appendFileRuns(s.fileRuns, ntfs::decodeRunList(view, attribute.runListStart()), partitionStart,
                               sectorsPerCluster);
    }
    // A lost piece at the end must not be made up from the clusters that
    // happen to follow the last run found.
    if (missing > 0) s.fileRuns.append(DataRun{kUnlocatedSector, std::numeric_limits<std::int64_t>::max(), false});
    return missing;
}

std::int64_t firstRunCluster(RecoverySession& s, std::int64_t sector) {
    MftRecord record;
    if (!readRecordAtSector(s, sector, record)) return 0;
    std::int64_t lcn = 0;
    return ntfs::dataFirstCluster(FixedUpView::record(record.view()), lcn) ? lcn : 0;
}

// ---- The MFT search ----

namespace {

// A probe hit: "FILE" and the low bytes of sequence number and trailer agree.
bool probeRecord(RecoverySession& s, std::int64_t sector, MftRecord& out) {
    return readRawRecord(s, sector, out) && ntfs::passesProbeCheck(out.view());
}

bool probeRecordNumbered(RecoverySession& s, std::int64_t sector, std::uint32_t number) {
    MftRecord record;
    return probeRecord(s, sector, record) && record.recordNumber() == number;
}

// A sound MFT, not a stray copy of one: record 0 names itself "$MFT" and
// record 5 is the root directory ".", its own parent.
bool confirmMftAt(RecoverySession& s, std::int64_t base) {
    MftRecord record0, record5;
    if (!probeRecord(s, base, record0) || !probeRecord(s, base + 5 * kSectorsPerRecord, record5)) return false;
    const FixedUpView view0 = FixedUpView::record(record0.view());
    const FixedUpView view5 = FixedUpView::record(record5.view());
    if (ntfs::recordName(view0) != QLatin1String("$MFT")) return false;
    const std::int64_t name5 = ntfs::recordFileNameAttribute(view5);
    return name5 >= 0 && ntfs::recordName(view5) == QLatin1String(".") && ntfs::fileNameParent(view5, name5) == 5;
}

// Whether the record `number` records after `mftSector` carries "FILE". A
// failed read counts as no record: the drive's end is reached.
bool fileRecordAt(RecoverySession& s, std::int64_t mftSector, std::int64_t number) {
    std::int64_t sector = 0;
    if (__builtin_mul_overflow(number, kSectorsPerRecord, &sector) ||
        __builtin_add_overflow(sector, mftSector, &sector))
        return false;
    MftRecord record;
    return readRawRecord(s, sector, record) && ntfs::hasFileSignature(record.view());
}

// The quick probe: one record every 100 from the expected place, while they
// are FILE records. The last one whose sequence number agrees with its
// trailer gives the record count. Steps of 100 alone would drop up to 99
// records at the end (on a formatted volume, former files), so behind the
// last step that met a FILE record the records are followed one by one up
// to the first that is none; the step after it, which met none, bounds them.
std::int64_t quickProbeCount(RecoverySession& s, std::int64_t mftSector) {
    std::int64_t count = 0;
    std::int64_t lastFileStep = 0;
    for (std::int64_t k = 1; k < std::numeric_limits<std::int64_t>::max() / 100; ++k) {
        MftRecord record;
        std::int64_t sector = 0;
        if (__builtin_mul_overflow(k, std::int64_t(kQuickProbeStride), &sector) ||
            __builtin_add_overflow(sector, mftSector, &sector) || !readRawRecord(s, sector, record) ||
            !ntfs::hasFileSignature(record.view()))
            break;
        lastFileStep = k;
        if (ntfs::passesProbeCheck(record.view())) count = 100 * k;
    }
    if (count == 0) return 0;
    std::int64_t number = 100 * lastFileStep + 1;
    while (number < 100 * (lastFileStep + 1) && fileRecordAt(s, mftSector, number)) ++number;
    return number;
}

std::int64_t searchMft(RecoverySession& s, std::int64_t searchStart, std::int64_t mftSector, bool nested);

// What a probe hit at `probe` leads to: the partition start when the MFT
// (or its mirror, and through it the MFT) was found and decoded.
std::optional<std::int64_t> followHit(RecoverySession& s, std::int64_t probe, const MftRecord& hit, bool nested) {
    const std::int64_t base = probe - kSectorsPerRecord * static_cast<std::int64_t>(hit.recordNumber());
    const bool record0 = probeRecordNumbered(s, base, 0);
    const bool record5 = probeRecordNumbered(s, base + 5 * kSectorsPerRecord, 5);
    const std::int64_t spc = kSearchSectorsPerCluster;
    if (record0 && record5) {
        if (!confirmMftAt(s, base)) return std::nullopt;
        const std::int64_t partitionStart = base - spc * firstRunCluster(s, base);
        decodeDataRuns(s, partitionStart, base, static_cast<int>(spc));
        return partitionStart;
    }
    if (record0) {
        // Records 0 to 3 without a record 5 behind them: the MFT mirror. Its
        // copy of record 1 (the mirror's own record) says where the mirror
        // lies in the volume, its copy of record 0 where the MFT lies.
        if (!probeRecordNumbered(s, base + 1 * kSectorsPerRecord, 1)) return std::nullopt;
        const std::int64_t partitionStart = base - spc * firstRunCluster(s, base + kSectorsPerRecord);
        const std::int64_t mft = partitionStart + spc * firstRunCluster(s, base);
        if (!probeRecordNumbered(s, mft, 0)) return std::nullopt;
        decodeDataRuns(s, partitionStart, mft, static_cast<int>(spc));
        return partitionStart;
    }
    if (record5 && !nested) {
        // Record 0 is damaged but the MFT is here: search again as if the
        // volume began 3 GiB before it. Not from within such a search, which
        // would only find this MFT again.
        const std::int64_t assumedStart = base - kUsualMftSector;
        searchMft(s, assumedStart, base, true);
        return assumedStart;
    }
    return std::nullopt;
}

std::int64_t searchMft(RecoverySession& s, std::int64_t searchStart, std::int64_t mftSector, bool nested) {
    s.volumeMaps.clear();
    s.ui.setStatus(QCoreApplication::translate("MainWindow", "MFT不正常，快速获取簇流信息"));

    const std::int64_t count = quickProbeCount(s, mftSector);
    if (count > 0) {
        // A sound record 0 where the probe started knows the MFT's real
        // extents, also where it is fragmented: believe it. Its map must
        // reach as far as the probe did, though; a formatted volume's small
        // new MFT is followed by the former one's records, and those are what
        // the probe is asked for there.
        MftRecord record0;
        if (readRawRecord(s, mftSector, record0) && ntfs::passesFullRecordCheck(record0.view(), 0)) {
            const RunList before = s.mftMap;
            const int mapsBefore = s.volumeMaps.size();
            const std::int64_t spc = kSearchSectorsPerCluster;
            std::int64_t partitionStart = 0;
            if (clusterToSector(mftSector, firstRunCluster(s, mftSector), -spc, partitionStart)) {
                decodeDataRuns(s, partitionStart, mftSector, static_cast<int>(spc));
                if (totalCount(s.mftMap) - totalCount(before) >= count) return partitionStart;
            }
            s.mftMap = before;
            s.volumeMaps.resize(mapsBefore);
        }
        s.mftMap.append(DataRun{mftSector, count, false});
        return searchStart;
    }

    s.ui.setScanRange(0, kFullSearchRange);
    MftRecord hit;
    for (int i = 1; i <= kFullSearchProbes; ++i) {
        if (i % 100 == 55) {
            s.ui.setScanValue(i);
            s.ui.processEvents();
        }
        const std::int64_t probe = searchStart + std::int64_t(kFullSearchStride) * i;
        if (!probeRecord(s, probe, hit)) continue;
        if (const std::optional<std::int64_t> start = followHit(s, probe, hit, nested)) return *start;
    }
    return searchStart;
}

}  // namespace

std::int64_t recoverMftMap(RecoverySession& s, std::int64_t searchStart, std::int64_t mftSector) {
    return searchMft(s, searchStart, mftSector, false);
}

// ---- Directory index lookups ----

namespace {

// One extent of an index allocation, in sectors.
struct SectorExtent {
    std::int64_t start = 0;
    std::int64_t sectors = 0;
    bool sparse = false;
};

// The allocation as a stream of sectors, read block by block in order.
class IndexStream {
public:
    IndexStream(RecoverySession& s, std::vector<SectorExtent> extents) : s_(s), extents_(std::move(extents)) {
        const auto& drive = s.reader.driveHandle();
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
            if (!readBytesAtSector(s_, sector, block.data() + done * 512, static_cast<std::size_t>(take * 512)))
                return false;
            done += take;
        }
        return true;
    }

private:
    RecoverySession& s_;
    std::vector<SectorExtent> extents_;
    std::size_t current_ = 0;
    std::int64_t base_ = 0;
    std::int64_t driveSectors_ = 0;
};

std::int64_t searchIndexAllocation(RecoverySession& s, const FixedUpView& record, std::int64_t attributeOffset,
                                   const QString& name, std::int64_t partitionStart, int sectorsPerCluster) {
    std::int64_t found = -1;
    forEachIndexBlock(s, record, attributeOffset, partitionStart, sectorsPerCluster, [&](const FixedUpView& block) {
        ntfs::forEachIndexBlockEntry(block, [&](const ntfs::IndexEntry& e) {
            if (!e.isDosName() && ntfs::indexEntryName(block, e) == name) found = e.reference;
            return found < 0;
        });
        return found < 0;
    });
    return found;
}

std::int64_t searchIndexRoot(const FixedUpView& record, std::int64_t attributeOffset, const QString& name) {
    std::int64_t found = -1;
    ntfs::forEachIndexRootEntry(record, attributeOffset, [&](const ntfs::IndexEntry& e) {
        if (!e.isDosName() && ntfs::indexEntryName(record, e) == name) found = e.reference;
        return found < 0;
    });
    return found;
}

}  // namespace

void forEachIndexBlock(RecoverySession& s, const FixedUpView& record, std::int64_t attributeOffset,
                       std::int64_t partitionStart, int sectorsPerCluster, const IndexBlockVisitor& visit) {
    const ntfs::AttributeAt attribute{record, attributeOffset};
    if (attribute.isResident() || sectorsPerCluster <= 0) return;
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
    // more than it are damaged.
    const std::int64_t allocatedBlocks =
        static_cast<std::int64_t>(std::min<std::uint64_t>(attribute.allocatedSize() / ntfs::kIndexBlockSize,
                                                          static_cast<std::uint64_t>(kMaxIndexBlocks)));
    const std::int64_t blocks = std::min(totalSectors / 8, allocatedBlocks);
    IndexStream stream(s, std::move(extents));
    std::array<std::uint8_t, ntfs::kIndexBlockSize> bytes{};
    for (std::int64_t b = 0; b < blocks;) {
        std::int64_t next = 0;
        const bool read = stream.read(b * 8, bytes, next);
        b = std::max(b + 1, (next + 7) / 8);
        if (!read || !ntfs::isIndexBlock(ByteView(bytes.data(), bytes.size()))) continue;
        if (!visit(FixedUpView::indexBlock(ByteView(bytes.data(), bytes.size())))) return;
    }
}

std::int64_t findIndexEntry(RecoverySession& s, const QString& name, std::int64_t directoryRecord,
                            std::int64_t partitionStart, int sectorsPerCluster) {
    MftRecord record;
    if (!readRecord(s, directoryRecord, record)) return -1;
    const FixedUpView view = FixedUpView::record(record.view());

    ntfs::WalkRule allocationRule;
    allocationRule.maxOffset = ntfs::kLastRecordByte;
    const ntfs::WalkResult allocation = ntfs::findAttribute(view, ntfs::AttrIndexAllocation, allocationRule);
    if (allocation.found()) {
        const std::int64_t hit =
            searchIndexAllocation(s, view, allocation.offset, name, partitionStart, sectorsPerCluster);
        if (hit >= 0) return hit;
    }

    ntfs::WalkRule rootRule;
    rootRule.maxOffset = ntfs::kLastWholeType;
    const ntfs::WalkResult root = ntfs::findAttribute(view, ntfs::AttrIndexRoot, rootRule);
    if (root.found()) return searchIndexRoot(view, root.offset, name);
    return -1;
}

QString recycledFormerName(RecoverySession& s, std::int64_t recordNumber, const QString& expectedName) {
    MftRecord record;
    if (!readRecord(s, recordNumber, record)) return QString();
    if (record.firstAttributeOffset() > ntfs::kLastWholeType) return QString();
    const FixedUpView view = FixedUpView::record(record.view());
    if (ntfs::recordName(view) != expectedName) return QString();

    ntfs::WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = ntfs::kCompanionDataBound;
    const ntfs::WalkResult data = ntfs::findAttribute(view, ntfs::AttrData, rule);
    if (!data.found()) return QString();
    const ntfs::AttributeAt attribute{view, data.offset};
    if (!attribute.isResident()) return QString();

    const QString path =
        ntfs::companionFormerPath(view, attribute.valueStart(), attribute.valueLength());
    return s.fullPathMode ? path : ntfs::lastPathComponent(path);
}
