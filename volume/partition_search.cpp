#include "volume/partition_search.h"

#include "bitlocker/decrypted_source.h"
#include "core/bar_value.h"
#include "core/byte_view.h"
#include "disk/sector_sweep.h"
#include "ntfs/attribute.h"
#include "ntfs/boot_sector.h"
#include "ntfs/record_check.h"
#include "volume/mft_search.h"
#include "volume/volume_kind.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <optional>

const QString kFreeSpaceSearchDone = QStringLiteral("从硬盘空闲空间寻找丢失分区完毕");
const QString kWholeDiskQuickSearch = QStringLiteral("急速查找数据中。。");
const QString kWholeDiskSampling = QStringLiteral("全盘查找数据中");

QString lostPartitionsFoundText(int count) {
    return QStringLiteral("已找到的分区数:") + QString::number(count) + QStringLiteral(",正在寻找下个分区请稍等...");
}


namespace {

// Gaps of this many sectors (5 GiB) or fewer are not searched; above it the
// sweeps of the free-space and whole-disk passes go on below a find.
constexpr std::int64_t kGapThreshold = 10485759;
constexpr std::int64_t kBackwardSweepReads = 20000;
constexpr std::int64_t kMftLookReads = 19999;
// About 3 GiB: far enough to meet the MFT of a partition starting in the gap.
constexpr std::int64_t kForwardPassReads = 6391456;
constexpr std::int64_t kTailReads = 10000;
constexpr std::int64_t kSampleFirst = 10485759;
constexpr std::int64_t kSampleStep = 9999;
// After a partition found by sampling, about 5 GiB of samples are skipped.
constexpr std::int64_t kSamplesSkippedAfterFind = 1000;
constexpr std::int64_t kAroundSweepReads = 19999;
constexpr std::int64_t kAroundMinTotal = 10000;
constexpr std::int64_t kAroundMinLeft = 10485760;
// The MFT signs assume 4 KiB clusters, also on volumes of 4096-byte sectors.
constexpr int kAssumedSectorsPerCluster = 8;
constexpr std::uint64_t kLow48 = (std::uint64_t(1) << 48) - 1;

struct Sector {
    std::array<std::uint8_t, 512> bytes{};
    ByteView view() const { return ByteView(bytes.data(), bytes.size()); }
};

// A sector that cannot be read (below 0, past the end of the drive, a read
// error) holds no sign: the buffer of an earlier read is never judged again.
bool readSector(PartitionSearch& s, std::int64_t sector, Sector& out) {
    if (sector < 0 || sector > INT64_MAX / 512) return false;
    return s.reader.read512(static_cast<std::uint64_t>(sector) * 512, out.bytes.data());
}

// The record test on the first 512 bytes of a record: "FILE" and the first
// sector's trailer equal to the update sequence number; with a number, the
// record's own number too.
bool isRecord(const ByteView& v) { return ntfs::passesRecordAtSectorCheck(v); }
bool isRecordNumber(const ByteView& v, std::int64_t number) { return ntfs::passesFullRecordCheck(v, number); }

bool recordAt(PartitionSearch& s, std::int64_t sector, std::int64_t number) {
    Sector buf;
    return readSector(s, sector, buf) && isRecordNumber(buf.view(), number);
}

// Our sectors per MFT record, as the record's own header gives its size
// (1024 bytes unless it says 2048 or 4096): the records of an MFT are found
// from one another by it.
std::int64_t sectorsPerRecord(const ByteView& record) {
    const int own = ownRecordSize(record);
    return (own ? own : MftRecord::kSize) / 512;
}

// Where record `number` of the MFT whose record 0 lies at `recordZero` is,
// its records being `perRecord` of our sectors.
std::optional<std::int64_t> recordSector(std::int64_t recordZero, std::int64_t number, std::int64_t perRecord) {
    std::int64_t sector = 0;
    if (__builtin_mul_overflow(number, perRecord, &sector) || __builtin_add_overflow(recordZero, sector, &sector))
        return std::nullopt;
    return sector;
}

bool recordAt(PartitionSearch& s, std::optional<std::int64_t> sector, std::int64_t number) {
    return sector && recordAt(s, *sector, number);
}

// a + b × c, or nothing when it does not fit in 64 bits.
std::optional<std::int64_t> addProduct(std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t product = 0, sum = 0;
    if (__builtin_mul_overflow(b, c, &product) || __builtin_add_overflow(a, product, &sum)) return std::nullopt;
    return sum;
}

// The real end of the drive, which may lie past the geometry's whole cylinders.
std::int64_t driveSectors(PartitionSearch& s, std::int64_t geometrySectors) {
    std::int64_t real = 0;
    if (const auto& source = s.reader.driveHandle())
        real = static_cast<std::int64_t>(std::min<std::uint64_t>(source->sizeBytes() / 512, INT64_MAX));
    return std::max(real, geometrySectors);
}

// The fields of an NTFS boot sector or its copy that the search uses.
struct BootFields {
    std::uint64_t total = 0;          // sectors in the volume minus one: the copy lies at start + total
    std::int64_t sectorsPerCluster = 0;
    // MFT start counted from the volume's first sector; none when the
    // cluster field names no sector.
    std::optional<std::int64_t> mftOffset;
};

BootFields bootFields(const ByteView& v, bool low48Total) {
    BootFields f;
    // The count is in the volume's own sectors; ours are 512 bytes. A count
    // that does not fit once scaled reaches below any sector.
    const auto counted = static_cast<std::uint64_t>(ntfs::volumeSectors(v));
    const std::uint64_t own = low48Total ? (counted & kLow48) : counted;
    if (__builtin_mul_overflow(own, static_cast<std::uint64_t>(ntfs::bytesPerSector(v) / 512), &f.total))
        f.total = UINT64_MAX;
    f.sectorsPerCluster = ntfs::sectorsPerCluster(v);
    std::int64_t offset = 0;
    if (ntfs::mftOffsetSectors(v, offset)) f.mftOffset = offset;
    return f;
}

// The MFT's first sector for a volume starting at `start`, or nothing when
// it names none or leaves 64 bits.
std::optional<std::int64_t> mftSectorOf(std::int64_t start, const BootFields& f) {
    return f.mftOffset ? addProduct(start, 1, *f.mftOffset) : std::nullopt;
}

// The start of the volume whose boot-sector copy lies at `copySector`, or
// nothing when the length reaches below sector 0.
std::optional<std::int64_t> startBelowCopy(std::int64_t copySector, std::uint64_t total) {
    if (copySector < 0 || total > static_cast<std::uint64_t>(copySector)) return std::nullopt;
    return copySector - static_cast<std::int64_t>(total);
}

// The end (copy sector) of the volume starting at `bootSector`, or nothing
// when it lies past the last sector of the drive.
std::optional<std::int64_t> endAboveBoot(std::int64_t bootSector, std::uint64_t total, std::int64_t driveEnd) {
    if (bootSector < 0 || bootSector >= driveEnd) return std::nullopt;
    if (total >= static_cast<std::uint64_t>(driveEnd - bootSector)) return std::nullopt;
    return bootSector + static_cast<std::int64_t>(total);
}

void showFoundCount(PartitionSearch& s) {
    s.ui().setStatus(lostPartitionsFoundText(s.foundPartitions.size() + s.foundEncrypted.size()));
}

// Lets the event loop run; true when the person stopped the search.
bool stopAsked(PartitionSearch& s) {
    s.ui().processEvents();
    return s.stopRequested();
}

// Sectors [first, end) one at a time, in `direction`, through one sweep
// of large reads; `visit` returns false to end it.
SweepEnd eachSector(PartitionSearch& s, std::int64_t first, std::int64_t end, SweepDirection direction,
                    const std::function<bool(std::int64_t, const ByteView&)>& visit) {
    SweepOptions options;
    options.direction = direction;
    return sweepEachSector(s.reader, s.task, first, end, visit, options);
}

// Decodes the MFT of a partition found into a map of its own, files it
// among the partitions found, and tells the user how many there are now.
void takePartition(PartitionSearch& s, std::int64_t start, std::int64_t mftSector, std::int64_t sectorsPerCluster) {
    RunList map;
    const int recordSize = recordSizeAt(s.reader, mftSector);
    decodeMftMap(s.reader, start, mftSector, static_cast<int>(sectorsPerCluster), map, recordSize);
    if (!map.isEmpty()) s.foundPartitions.append(VolumeMap{start, sectorsPerCluster, map, recordSize});
    showFoundCount(s);
}

// A partition whose boot sector (or its copy) was found but whose MFT's
// record 0 was not: its records are looked for where they lie when its
// tree is built.
//
// Without a record 0 to confirm it, a boot sector alone could be the copy of
// one read as a first sector: only a volume whose boot sector and its copy
// (`sectors` further on) both hold, saying the same, is taken.
bool bootSectorAndCopyAgree(PartitionSearch& s, std::int64_t start, std::int64_t sectors) {
    Sector first, copy;
    std::int64_t copyAt = 0;
    if (__builtin_add_overflow(start, sectors, &copyAt) || !readSector(s, start, first) ||
        !readSector(s, copyAt, copy) || !ntfs::isNtfsBootSector(first.view()) || !ntfs::isNtfsBootSector(copy.view()))
        return false;
    return ntfs::sameParameterBlock(first.view(), copy.view());
}

bool takeMapLostPartition(PartitionSearch& s, std::int64_t start, std::int64_t sectors,
                          std::int64_t sectorsPerCluster) {
    if (!bootSectorAndCopyAgree(s, start, sectors)) return false;
    for (const VolumeMap& v : s.foundPartitions)
        if (v.partitionStart == start) return false;
    for (const PartitionEntry& p : s.listedPartitions)
        if (p.startSector == start) return false;
    VolumeMap lost{start, sectorsPerCluster, RunList(), MftRecord::kSize};
    lost.sectors = sectors;
    s.foundPartitions.append(lost);
    showFoundCount(s);
    return true;
}

// A BitLocker volume whose first sector lies at `start`: its FVE metadata
// (read with the drive's rest as the volume's bound) gives its size, which
// is cut to the drive's end. One already listed or found, or starting inside
// a listed partition, is not taken again; nor one whose metadata cannot be
// read, whose first sector alone says too little to size it.
bool insideListedPartition(const PartitionSearch& s, std::int64_t start);

bool takeEncryptedVolume(PartitionSearch& s, int diskNumber, std::int64_t start, std::int64_t driveEnd) {
    const auto& drive = s.reader.driveHandle();
    if (!drive || start < 0 || start >= driveEnd || insideListedPartition(s, start)) return false;
    for (const PartitionEntry& p : s.foundEncrypted)
        if (p.startSector == start) return false;
    for (const PartitionEntry& p : s.listedPartitions)
        if (p.startSector == start) return false;
    const std::uint64_t rest = static_cast<std::uint64_t>(driveEnd - start) * 512;
    const auto metadata = bitlocker::readMetadata(*drive, static_cast<std::uint64_t>(start) * 512, rest);
    if (!metadata || metadata->encryptedBytes < 512) return false;
    const std::uint64_t bytes = std::min(metadata->encryptedBytes, rest);
    s.foundEncrypted.append(PartitionEntry{diskNumber, start, static_cast<std::int64_t>(bytes / 512)});
    showFoundCount(s);
    return true;
}

bool isEncryptedBootSector(const ByteView& v) { return isBitLockerBootSector(v); }

// Partition start from an MFT record 0 at `recordZero`: its $DATA's first
// cluster is the MFT's own position in the volume.
std::optional<std::int64_t> startFromMft(PartitionSearch& s, std::int64_t recordZero, std::int64_t sectorsPerCluster) {
    auto start = addProduct(recordZero, -sectorsPerCluster, firstRunCluster(s.reader, recordZero));
    if (!start || *start < 0) return std::nullopt;
    return start;
}

// ---- Free-space pass ---------------------------------------------------------

struct SweepResult {
    bool found = false;
    std::int64_t start = 0;
};

// Below an MFT position that a boot-sector copy names but that holds no
// record 0: the first record within 19999 sectors below gives, through its
// own number, where record 0 of its MFT lies.
std::optional<std::int64_t> recordZeroBelow(PartitionSearch& s, std::int64_t mftSector) {
    std::optional<std::int64_t> result;
    eachSector(s, mftSector - kMftLookReads, mftSector, SweepDirection::Backward,
               [&](std::int64_t r, const ByteView& v) {
                   if (!isRecord(v)) return true;
                   const std::int64_t number = ntfs::ownRecordNumber(v);
                   const auto recordZero = recordSector(r, -number, sectorsPerRecord(v));
                   if (recordZero && *recordZero > 0 && recordAt(s, *recordZero, 0)) result = recordZero;
                   return false;
               });
    return result;
}

// One backward sweep of 20000 sectors from p down, looking for boot-sector
// copies (last sectors of partitions).
SweepResult backwardSweep(PartitionSearch& s, std::int64_t p, std::int64_t& found) {
    SweepResult result;
    eachSector(s, p - kBackwardSweepReads + 1, p + 1, SweepDirection::Backward, [&](std::int64_t sector, const ByteView& v) {
        if (!ntfs::isNtfsBootSector(v)) return true;
        const BootFields f = bootFields(v, false);
        const auto start = startBelowCopy(sector, f.total);
        if (!start) return true;
        const auto mft = mftSectorOf(*start, f);
        if (!mft) return true;
        const std::int64_t total = static_cast<std::int64_t>(f.total);
        if (recordAt(s, *mft, 0)) {
            takePartition(s, *start, *mft, f.sectorsPerCluster);
            found += total;
            s.ui().setScanValue(barValue(found));
            result = {true, *start};
            return false;
        }
        // The copy names an MFT place that holds no record 0 (the MFT moved
        // or the copy is stale): look for the MFT just below it.
        const auto recordZero = recordZeroBelow(s, *mft);
        if (!recordZero) {
            if (!takeMapLostPartition(s, *start, total, f.sectorsPerCluster)) return true;
            found += total;
            s.ui().setScanValue(barValue(found));
            result = {true, *start};
            return false;
        }
        const auto mftStart = startFromMft(s, *recordZero, f.sectorsPerCluster);
        if (!mftStart) return true;
        takePartition(s, *mftStart, *recordZero, f.sectorsPerCluster);
        found += total;
        s.ui().setScanValue(barValue(found));
        result = {true, *mftStart};
        return true;
    });
    return result;
}

// Sweeps down from the gap's end as long as each sweep finds a partition
// well above the gap's start. True when the gap is done (something found).
bool backwardPass(PartitionSearch& s, const FreeGap& gap, std::int64_t& found) {
    std::int64_t p = gap.end;
    for (;;) {
        const SweepResult sweep = backwardSweep(s, p, found);
        if (s.stopRequested()) return true;
        if (!sweep.found) return false;
        // A start at or above p would sweep the same sectors again.
        if (sweep.start - gap.start > kGapThreshold && sweep.start < p) {
            p = sweep.start;
            continue;
        }
        return true;
    }
}

// A partition that the forward pass found: where it ends and how many
// sectors it adds to the progress.
struct ForwardFind {
    std::int64_t end = 0;
    std::int64_t size = 0;
};

std::optional<ForwardFind> forwardBootSector(PartitionSearch& s, std::int64_t sector, const ByteView& v,
                                             std::int64_t driveEnd) {
    const BootFields f = bootFields(v, false);
    const auto end = endAboveBoot(sector, f.total, driveEnd);
    const auto mft = mftSectorOf(sector, f);
    if (!end || !mft) return std::nullopt;
    if (!recordAt(s, *mft, 0)) {
        if (!takeMapLostPartition(s, sector, static_cast<std::int64_t>(f.total), f.sectorsPerCluster))
            return std::nullopt;
        return ForwardFind{*end, static_cast<std::int64_t>(f.total)};
    }
    takePartition(s, sector, *mft, f.sectorsPerCluster);
    return ForwardFind{*end, static_cast<std::int64_t>(f.total)};
}

std::optional<ForwardFind> forwardRecordZero(PartitionSearch& s, std::int64_t sector, const ByteView& recordZero) {
    const std::int64_t perRecord = sectorsPerRecord(recordZero);
    std::int64_t start = 0, mft = 0;
    if (recordAt(s, recordSector(sector, 5, perRecord), 5)) {
        // The MFT itself: records 0 and 5 in place.
        const auto fromMft = startFromMft(s, sector, kAssumedSectorsPerCluster);
        if (!fromMft) return std::nullopt;
        start = *fromMft;
        mft = sector;
    } else if (recordAt(s, sector + perRecord, 1)) {
        // The mirror: its record 1 ($MFTMirr) gives the mirror's own cluster,
        // its copy of record 0 the MFT's.
        const auto mirrorStart =
            addProduct(sector, -kAssumedSectorsPerCluster, firstRunCluster(s.reader, sector + perRecord));
        if (!mirrorStart || *mirrorStart < 0) return std::nullopt;
        const auto mftSector = addProduct(*mirrorStart, kAssumedSectorsPerCluster, firstRunCluster(s.reader, sector));
        if (!mftSector || !recordAt(s, *mftSector, 0)) return std::nullopt;
        start = *mirrorStart;
        mft = *mftSector;
    } else {
        return std::nullopt;
    }
    takePartition(s, start, mft, kAssumedSectorsPerCluster);
    const std::int64_t size = bitmapVolumeSectors(s, mft);
    return ForwardFind{start + size, size};
}

// Reads forward from the gap's start, at most 6391456 sectors per pass, for a
// boot sector or an MFT; after a find the pass starts again behind the
// partition while more than 5 GiB of the gap remain.
void forwardPass(PartitionSearch& s, int diskNumber, const FreeGap& gap, std::int64_t& found, std::int64_t driveEnd) {
    std::int64_t p = gap.start;
    for (;;) {
        std::optional<ForwardFind> find;
        std::int64_t at = p;
        const std::int64_t end = std::min(p + kForwardPassReads, gap.end + 1);
        const SweepEnd how = eachSector(s, p, end, SweepDirection::Forward, [&](std::int64_t sector, const ByteView& v) {
            at = sector;
            if (isEncryptedBootSector(v) && takeEncryptedVolume(s, diskNumber, sector, driveEnd))
                find = ForwardFind{std::min(driveEnd, sector + s.foundEncrypted.last().sectorCount - 1),
                                   s.foundEncrypted.last().sectorCount};
            else if (ntfs::isNtfsBootSector(v))
                find = forwardBootSector(s, sector, v, driveEnd);
            else if (isRecordNumber(v, 0))
                find = forwardRecordZero(s, sector, v);
            return !find;
        });
        if (how == SweepEnd::Stopped || !find || s.stopRequested()) return;
        found += find->size;
        s.ui().setScanValue(barValue(found));
        // A partition whose size is unknown (no $Bitmap) ends, as far as the
        // pass can tell, where it was found: the pass never steps backwards.
        const std::int64_t next = std::max(find->end, at + 1);
        if (gap.end - next <= kGapThreshold) return;
        p = next;
    }
}

// ---- Whole-disk pass -----------------------------------------------------------

// Reads the sectors past the geometry's last whole cylinder, where the copy of
// the last partition's boot sector often lies. Returns where the backward
// chain is to begin.
std::int64_t searchTail(PartitionSearch& s, std::int64_t geometrySectors, std::int64_t driveEnd, std::int64_t& found) {
    std::int64_t chainStart = geometrySectors;
    const std::int64_t end = std::min(geometrySectors + kTailReads, driveEnd);
    eachSector(s, geometrySectors, end, SweepDirection::Forward, [&](std::int64_t sector, const ByteView& v) {
        const std::int64_t i = sector - geometrySectors;
        if (i % 1000 == 99) s.ui().setScanValue(barValue(i));
        if (!ntfs::isNtfsBootSector(v)) return true;
        const BootFields f = bootFields(v, true);
        const auto start = startBelowCopy(sector, f.total);
        if (!start) return true;
        // Even a partition already known moves the chain below it.
        chainStart = *start;
        const auto mft = mftSectorOf(*start, f);
        if (mft && isNewVolume(s, *start, *mft)) {
            takePartition(s, *start, *mft, f.sectorsPerCluster);
            found = static_cast<std::int64_t>(f.total);
            s.ui().setScanValue(barValue(found));
            return false;
        }
        return true;
    });
    return chainStart;
}

// From P down, in sweeps of 20000 sectors, one partition under the other:
// each copy found starts the next sweep below its partition.
void backwardChain(PartitionSearch& s, std::int64_t chainStart, std::int64_t& found) {
    s.ui().setScanRange(0, static_cast<int>(kBackwardSweepReads));
    std::int64_t p = chainStart;
    while (p > 0) {
        const std::int64_t top = p;
        bool again = false;
        const SweepEnd how = eachSector(s, top - kBackwardSweepReads, top, SweepDirection::Backward,
                                        [&](std::int64_t sector, const ByteView& v) {
            const std::int64_t i = top - 1 - sector;
            if (i % 1000 == 99) s.ui().setScanValue(barValue(i));
            if (!ntfs::isNtfsBootSector(v)) return true;
            const BootFields f = bootFields(v, true);
            const auto start = startBelowCopy(sector, f.total);
            if (!start) return true;
            const auto mft = mftSectorOf(*start, f);
            if (!mft || !isNewVolume(s, *start, *mft)) return true;
            takePartition(s, *start, *mft, f.sectorsPerCluster);
            found += static_cast<std::int64_t>(f.total);
            s.ui().setScanValue(barValue(found));
            if (*start <= kGapThreshold) return false;
            p = *start;
            again = true;
            return false;
        });
        if (how == SweepEnd::Stopped || !again) return;
    }
}

// One sector every 9999 above 5 GiB: a hit in an MFT gives record 0 through
// the record's own number.
void sampleDisk(PartitionSearch& s, int diskNumber, std::int64_t geometrySectors) {
    const std::int64_t count = geometrySectors > kSampleFirst ? (geometrySectors - kSampleFirst) / kSampleStep : 0;
    s.ui().setScanRange(0, barValue(count));
    Sector buf;
    for (std::int64_t k = 0; k < count;) {
        const std::int64_t g = kSampleFirst + kSampleStep * k;
        if (readSector(s, g, buf) && isRecord(buf.view())) {
            const std::int64_t perRecord = sectorsPerRecord(buf.view());
            const std::int64_t recordZero = g - perRecord * static_cast<std::int64_t>(ntfs::ownRecordNumber(buf.view()));
            if (recordZero >= 0 && recordAt(s, recordZero, 0) && recordAt(s, recordZero + 5 * perRecord, 5)) {
                const auto start = startFromMft(s, recordZero, kAssumedSectorsPerCluster);
                if (start && isNewVolume(s, *start, recordZero)) {
                    takePartition(s, *start, recordZero, kAssumedSectorsPerCluster);
                    k += kSamplesSkippedAfterFind;
                    searchAroundVolume(s, diskNumber, *start, bitmapVolumeSectors(s, recordZero));
                }
            }
        }
        ++k;
        // Samples are random reads: on a spinning disk a hundred take a
        // second, so a stop is looked for more often than that.
        if (k % 20 == 19) {
            s.ui().setScanValue(barValue(k));
            if (stopAsked(s)) return;
        }
    }
}

// Partitions made since 2007 start and end on 1 MiB boundaries: the sector
// at every 2048-sector boundary may be a boot sector, the one just before it
// a boot-sector copy. Reading these alone finds partitions whose MFT is too
// small for the sampling and ones beyond the forward pass's reach. Each is a
// single isolated read: read-ahead would fetch 2047 sectors for nothing.
// A volume starting inside a listed partition is the remains of one that
// partition was formatted over, not a lost partition: such starts are not
// offered (the free-space pass does not search listed space either).
bool insideListedPartition(const PartitionSearch& s, std::int64_t start) {
    for (const PartitionEntry& p : s.listedPartitions)
        if (start >= p.startSector && start - p.startSector < p.sectorCount) return true;
    return false;
}

void searchAlignedBootSectors(PartitionSearch& s, int diskNumber, std::int64_t driveEnd) {
    constexpr std::int64_t kBoundary = 2048;
    const std::int64_t boundaries = driveEnd / kBoundary;
    s.ui().setScanRange(0, barValue(boundaries));
    Sector buf;
    auto readAlone = [&](std::int64_t sector) {
        return sector >= 0 && sector < driveEnd &&
               s.reader.readUncached(static_cast<std::uint64_t>(sector) * 512, buf.bytes.data(), buf.bytes.size());
    };
    for (std::int64_t j = 1; j <= boundaries; ++j) {
        // Two isolated reads a boundary: see the sampling above.
        if (j % 25 == 24) {
            s.ui().setScanValue(barValue(j));
            if (stopAsked(s)) return;
        }
        const std::int64_t boundary = j * kBoundary;
        if (readAlone(boundary - 1) && ntfs::isNtfsBootSector(buf.view())) {
            const BootFields f = bootFields(buf.view(), true);
            const auto start = startBelowCopy(boundary - 1, f.total);
            const auto mft = start ? mftSectorOf(*start, f) : std::nullopt;
            if (mft && !insideListedPartition(s, *start) && isNewVolume(s, *start, *mft))
                takePartition(s, *start, *mft, f.sectorsPerCluster);
        }
        if (!readAlone(boundary)) continue;
        if (ntfs::isNtfsBootSector(buf.view())) {
            const BootFields f = bootFields(buf.view(), true);
            const auto mft = mftSectorOf(boundary, f);
            if (endAboveBoot(boundary, f.total, driveEnd) && mft && !insideListedPartition(s, boundary) &&
                isNewVolume(s, boundary, *mft))
                takePartition(s, boundary, *mft, f.sectorsPerCluster);
        } else if (isEncryptedBootSector(buf.view())) {
            takeEncryptedVolume(s, diskNumber, boundary, driveEnd);
        }
    }
}

// Sector count of disk d from the disk list: the entry that stands for that
// disk, whatever its position (numbers may have gaps).
std::int64_t listedDiskSectors(PartitionSearch& s, int diskNumber) {
    for (const DiskRow& row : s.diskRows)
        if (row.kind == DiskRowKind::PhysicalDrive && row.diskNumber == diskNumber) return row.sectorCount;
    return wholeCylinderSectors(s.reader);
}

// Below X: boot-sector copies of the partitions just under it.
void searchBelow(PartitionSearch& s, std::int64_t x) {
    std::int64_t next = x - 1;
    bool again = true;
    while (again && next >= 0) {
        again = false;
        // Each round reads at most so many sectors, the ones stepped over
        // inside partitions already known not counted.
        std::int64_t budget = kAroundSweepReads;
        bool roundOver = false;
        while (!roundOver && budget > 0 && next >= 0) {
            const std::int64_t top = next;
            const SweepEnd how = eachSector(s, top - budget + 1, top + 1, SweepDirection::Backward,
                                            [&](std::int64_t sector, const ByteView& v) {
                if (!ntfs::isNtfsBootSector(v)) return true;
                const BootFields f = bootFields(v, true);
                const auto start = startBelowCopy(sector, f.total);
                if (!start) return true;
                budget -= top - sector + 1;
                const auto mft = mftSectorOf(*start, f);
                if (mft && isNewVolume(s, *start, *mft)) {
                    takePartition(s, *start, *mft, f.sectorsPerCluster);
                    if (static_cast<std::int64_t>(f.total) > kAroundMinTotal && *start > kAroundMinLeft) {
                        next = *start - 1;
                        again = true;
                    }
                    roundOver = true;
                    return false;
                }
                // A partition already known: step over it.
                next = *start - 1;
                return false;
            });
            if (how != SweepEnd::Visitor) {
                if (how == SweepEnd::Stopped) return;
                break;
            }
        }
    }
}

// Above X + L: boot sectors of the partitions just after it.
void searchAbove(PartitionSearch& s, int diskNumber, std::int64_t end, std::int64_t driveEnd) {
    const std::int64_t diskSectors = listedDiskSectors(s, diskNumber);
    std::int64_t next = end;
    for (;;) {
        bool success = false;
        std::int64_t budget = kAroundSweepReads;
        bool roundOver = false;
        while (!roundOver && budget > 0 && next < driveEnd) {
            const std::int64_t from = next;
            const SweepEnd how = eachSector(s, from, std::min(from + budget, driveEnd), SweepDirection::Forward,
                                            [&](std::int64_t sector, const ByteView& v) {
                if (!ntfs::isNtfsBootSector(v)) return true;
                const BootFields f = bootFields(v, true);
                const auto partitionEnd = endAboveBoot(sector, f.total, driveEnd);
                if (!partitionEnd) return true;
                budget -= sector - from + 1;
                // Known or not, the reading goes on behind this partition.
                end = *partitionEnd;
                next = end + 1;
                const auto mft = mftSectorOf(sector, f);
                if (mft && isNewVolume(s, sector, *mft)) {
                    takePartition(s, sector, *mft, f.sectorsPerCluster);
                    success = static_cast<std::int64_t>(f.total) > kAroundMinTotal;
                    roundOver = true;
                }
                return false;
            });
            if (how != SweepEnd::Visitor) {
                if (how == SweepEnd::Stopped) return;
                break;
            }
        }
        if (!success || diskSectors - end <= kAroundMinLeft) return;
    }
}

}  // namespace

QVector<FreeGap> freeSpaceGaps(const QList<PartitionEntry>& listedSorted, std::int64_t diskSectors) {
    QVector<FreeGap> gaps;
    if (listedSorted.isEmpty()) {
        gaps.append({0, diskSectors});
        return gaps;
    }
    // A table entry with absurd numbers ends at its start, and no end wraps.
    auto endOf = [](const PartitionEntry& p) {
        std::int64_t end = 0;
        if (__builtin_add_overflow(p.startSector, std::max<std::int64_t>(p.sectorCount, 0), &end)) return INT64_MAX;
        return end;
    };
    auto farApart = [](std::int64_t from, std::int64_t to) {
        std::int64_t distance = 0;
        return !__builtin_sub_overflow(to, from, &distance) && distance > kGapThreshold;
    };
    const PartitionEntry& first = listedSorted.first();
    if (first.startSector > kGapThreshold) gaps.append({0, first.startSector - 1});
    for (int i = 0; i + 1 < listedSorted.size(); ++i) {
        const std::int64_t end = endOf(listedSorted[i]);
        const std::int64_t nextStart = listedSorted[i + 1].startSector;
        if (farApart(end, nextStart)) gaps.append({end, nextStart - 1});
    }
    const std::int64_t lastEnd = endOf(listedSorted.last());
    if (farApart(lastEnd, diskSectors)) gaps.append({lastEnd, diskSectors});
    return gaps;
}

bool isNewVolume(PartitionSearch& s, std::int64_t startSector, std::int64_t mftSector) {
    for (const PartitionEntry& p : s.listedPartitions)
        if (p.startSector == startSector) return false;
    for (const VolumeMap& v : s.foundPartitions)
        if (v.partitionStart == startSector) return false;
    return recordAt(s, mftSector, 0);
}

std::int64_t bitmapVolumeSectors(PartitionSearch& s, std::int64_t mftSector) {
    Sector buf;
    const auto bitmapRecord = readSector(s, mftSector, buf) ? recordSector(mftSector, 6, sectorsPerRecord(buf.view()))
                                                            : std::nullopt;
    if (!bitmapRecord || !readSector(s, *bitmapRecord, buf)) return 0;
    const ByteView v = buf.view();
    if (!isRecordNumber(v, 6)) return 0;
    // The data size of $Bitmap (8 bytes at 0x30 of its non-resident $DATA,
    // read to 48 bits) counts bytes of one bit a cluster.
    const std::int64_t data = ntfs::findAttributeInBytes(v, ntfs::AttrData, 0x36);
    if (data < 0) return 0;
    const FixedUpView record = FixedUpView::record(v);
    return static_cast<std::int64_t>(ntfs::AttributeAt{record, data}.realSize()) * 64;
}

void searchFreeSpace(PartitionSearch& s, int diskNumber) {
    s.ui().processEvents();
    const std::int64_t geometrySectors = wholeCylinderSectors(s.reader);
    const std::int64_t driveEnd = driveSectors(s, geometrySectors);

    // Partitions whose first sector looks like a boot sector (EB ?? 90 … 55 AA:
    // NTFS, FAT32 and the like) count as listed; their space is not searched.
    Sector buf;
    for (const DiskRow& row : s.diskRows) {
        if (!row.isVolume() || row.diskNumber != diskNumber || !readSector(s, row.startSector, buf)) continue;
        const ByteView v = buf.view();
        if (v.u8(0) == 0xEB && v.u8(2) == 0x90 && v.u8(510) == 0x55 && v.u8(511) == 0xAA)
            s.listedPartitions.append(PartitionEntry{row.diskNumber, row.startSector, row.sectorCount});
    }
    std::stable_sort(s.listedPartitions.begin(), s.listedPartitions.end(),
                     [](const PartitionEntry& a, const PartitionEntry& b) { return a.startSector < b.startSector; });

    const QVector<FreeGap> gaps = freeSpaceGaps(s.listedPartitions, geometrySectors);
    std::int64_t total = 0;
    for (const FreeGap& g : gaps)
        if (__builtin_add_overflow(total, std::max<std::int64_t>(g.end - g.start, 0), &total)) total = INT64_MAX;
    s.ui().setScanRange(0, barValue(total));
    std::int64_t found = 0;
    for (int i = 0; i < gaps.size() && !stopAsked(s); ++i) {
        if (!backwardPass(s, gaps[i], found)) forwardPass(s, diskNumber, gaps[i], found, driveEnd);
    }
    s.ui().setScanValue(barValue(total));
    s.ui().setStatus(kFreeSpaceSearchDone);
}

void searchWholeDisk(PartitionSearch& s, int diskNumber) {
    s.ui().setStatus(kWholeDiskQuickSearch);
    const std::int64_t geometrySectors = wholeCylinderSectors(s.reader);
    const std::int64_t driveEnd = driveSectors(s, geometrySectors);
    std::int64_t found = 0;
    const std::int64_t chainStart = searchTail(s, geometrySectors, driveEnd, found);
    if (s.stopRequested()) return;
    backwardChain(s, chainStart, found);
    if (s.stopRequested()) return;
    s.ui().setStatus(kWholeDiskSampling);
    searchAlignedBootSectors(s, diskNumber, driveEnd);
    if (s.stopRequested()) return;
    sampleDisk(s, diskNumber, geometrySectors);
}

void searchAroundVolume(PartitionSearch& s, int diskNumber, std::int64_t startSector, std::int64_t lengthSectors) {
    const std::int64_t driveEnd = driveSectors(s, wholeCylinderSectors(s.reader));
    searchBelow(s, startSector);
    std::int64_t end = 0;
    if (lengthSectors < 0 || __builtin_add_overflow(startSector, lengthSectors, &end)) return;
    searchAbove(s, diskNumber, end, driveEnd);
}
