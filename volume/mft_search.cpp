#include "volume/mft_search.h"

#include "ntfs/attribute.h"
#include "ntfs/data_attribute.h"
#include "ntfs/file_name.h"
#include "ntfs/record_check.h"
#include "ntfs/run_list.h"
#include "volume/volume.h"

#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <limits>

namespace {

// The MFT search takes 4 KiB clusters everywhere: it runs exactly when the
// boot sector that would say otherwise cannot be trusted.
constexpr std::int64_t kSearchSectorsPerCluster = 8;
// Where an MFT is usually placed: cluster 786432 of 4 KiB, 3 GiB in.
constexpr std::int64_t kUsualMftSector = 6291456;
constexpr std::int64_t kQuickProbeRecords = 100;
constexpr int kFullSearchStride = 99;   // sectors: odd, so probes fall on both halves of records
constexpr int kFullSearchProbes = 64559;
constexpr int kFullSearchRange = 64560;

bool readRawRecord(SectorReader& reader, std::int64_t sector, MftRecord& out) {
    return readBytesAtSector(reader, sector, out.bytes.data(), static_cast<std::size_t>(out.size));
}

// Appends the runs of record 0's $DATA to an MFT map (counts in records).
// The MFT never has holes: a sparse run ends the map.
//
// With clusters smaller than a record (512 bytes), a run of an odd number of
// sectors ends in the first half of a record whose second half begins the
// next run. (Records larger than 1024 bytes come with sectors, and so
// clusters, no smaller than themselves; a map that splits one anyway gets
// the same entry, which then names no place.) That record gets a sparse entry of its own, so that the records
// after it keep their numbers and places; locateRecordPlace finds its two
// halves beside it. (A map read back from a scan record file, which keeps
// no such mark, points the entry at sector 0, where no record is.)
void appendMftRuns(RunList& map, const ntfs::RunListDecode& decoded, std::int64_t partitionStart,
                   int sectorsPerCluster, std::int64_t sectorsPerRecord) {
    std::int64_t owed = 0;  // sectors of a record the last run ended inside of, still to come
    for (const ntfs::ClusterRun& run : decoded.runs) {
        if (run.length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
        const auto length = static_cast<std::int64_t>(run.length);
        if (run.sparse) break;
        std::int64_t start = 0;
        if (!clusterToSector(partitionStart, run.lcn, sectorsPerCluster, start)) break;
        std::int64_t sectors = 0;
        if (__builtin_mul_overflow(length, static_cast<std::int64_t>(sectorsPerCluster), &sectors)) break;
        if (owed > 0 && sectors > 0) {
            if (sectors < owed) break;
            map.append(DataRun{0, 1, true});
            start += owed;
            sectors -= owed;
        }
        map.append(DataRun{start, sectors / sectorsPerRecord, false});
        owed = sectors % sectorsPerRecord == 0 ? 0 : sectorsPerRecord - sectors % sectorsPerRecord;
    }
}

}  // namespace

bool decodeMftMap(SectorReader& reader, std::int64_t partitionStart, std::int64_t recordSector, int sectorsPerCluster,
                  RunList& map, int recordSize) {
    if (!MftRecord::isRecordSize(recordSize)) return false;
    MftRecord record;
    record.size = recordSize;
    if (!readRawRecord(reader, recordSector, record) || !ntfs::passesRecordAtSectorCheck(record.view())) return false;
    appendMftRuns(map, ntfs::recordDataRuns(FixedUpView::record(record.view())), partitionStart, sectorsPerCluster,
                  recordSize / 512);
    return true;
}

std::int64_t firstRunCluster(SectorReader& reader, std::int64_t sector) {
    MftRecord record;
    record.size = recordSizeAt(reader, sector);
    if (!readRawRecord(reader, sector, record) || !ntfs::passesRecordAtSectorCheck(record.view())) return 0;
    std::int64_t lcn = 0;
    return ntfs::dataFirstCluster(FixedUpView::record(record.view()), lcn) ? lcn : 0;
}

int ownRecordSize(const ByteView& record) {
    if (!ntfs::hasFileSignature(record) || !record.contains(0x1C, 4)) return 0;
    const std::uint32_t allocated = ntfs::recordAllocatedSize(record);
    return MftRecord::isRecordSize(allocated) ? static_cast<int>(allocated) : 0;
}

int recordSizeAt(SectorReader& reader, std::int64_t sector, int fallback) {
    std::array<std::uint8_t, 512> bytes{};
    if (!readBytesAtSector(reader, sector, bytes.data(), bytes.size())) return fallback;
    const int own = ownRecordSize(ByteView(bytes.data(), bytes.size()));
    return own ? own : fallback;
}

// ---- The MFT search ----

namespace {

// What a search works with: the drive, the person watching, the map it
// fills and the size of the records it is following.
struct MftSearch {
    SectorReader& reader;
    UserSeam& ui;
    RunList& map;
    int recordSize = MftRecord::kSize;
    std::int64_t sectorsPerRecord() const { return recordSize / 512; }
};

bool readRawRecord(MftSearch& s, std::int64_t sector, MftRecord& out) {
    out.size = s.recordSize;
    return readRawRecord(s.reader, sector, out);
}
std::int64_t firstRunCluster(MftSearch& s, std::int64_t sector) { return firstRunCluster(s.reader, sector); }
void decodeMftMap(MftSearch& s, std::int64_t partitionStart, std::int64_t recordSector, int sectorsPerCluster) {
    decodeMftMap(s.reader, partitionStart, recordSector, sectorsPerCluster, s.map, s.recordSize);
}
// A probe hit: "FILE" and the low bytes of sequence number and trailer agree.
bool probeRecord(MftSearch& s, std::int64_t sector, MftRecord& out) {
    return readRawRecord(s, sector, out) && ntfs::passesProbeCheck(out.view());
}

bool probeRecordNumbered(MftSearch& s, std::int64_t sector, std::uint32_t number) {
    MftRecord record;
    return probeRecord(s, sector, record) && record.recordNumber() == number;
}

// A sound MFT, not a stray copy of one: record 0 names itself "$MFT" and
// record 5 is the root directory ".", its own parent.
bool confirmMftAt(MftSearch& s, std::int64_t base) {
    MftRecord record0, record5;
    if (!probeRecord(s, base, record0) || !probeRecord(s, base + 5 * s.sectorsPerRecord(), record5)) return false;
    const FixedUpView view0 = FixedUpView::record(record0.view());
    const FixedUpView view5 = FixedUpView::record(record5.view());
    if (ntfs::recordName(view0) != QLatin1String("$MFT")) return false;
    const std::int64_t name5 = ntfs::recordFileNameAttribute(view5);
    return name5 >= 0 && ntfs::recordName(view5) == QLatin1String(".") && ntfs::fileNameParent(view5, name5) == 5;
}

// Whether the record `number` records after `mftSector` carries "FILE". A
// failed read counts as no record: the drive's end is reached.
bool fileRecordAt(MftSearch& s, std::int64_t mftSector, std::int64_t number) {
    std::int64_t sector = 0;
    if (__builtin_mul_overflow(number, s.sectorsPerRecord(), &sector) ||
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
//
// With `present` (the map of the MFT the volume has now), only records it
// does not own count; its own places are passed over unread, so a large
// MFT costs no reads and only what lies behind it is looked at.
std::int64_t quickProbeCount(MftSearch& s, std::int64_t mftSector, const RunList* present = nullptr) {
    std::int64_t count = 0;
    std::int64_t lastFileStep = 0;
    for (std::int64_t k = 1; k < std::numeric_limits<std::int64_t>::max() / 100; ++k) {
        std::int64_t sector = 0;
        if (__builtin_mul_overflow(k, kQuickProbeRecords * s.sectorsPerRecord(), &sector) ||
            __builtin_add_overflow(sector, mftSector, &sector))
            break;
        if (present && mapOwnsSector(*present, sector, s.recordSize)) {
            lastFileStep = k;
            continue;
        }
        MftRecord record;
        if (!readRawRecord(s, sector, record) || !ntfs::hasFileSignature(record.view())) break;
        lastFileStep = k;
        if (ntfs::passesProbeCheck(record.view())) count = 100 * k;
    }
    if (count == 0) return 0;
    std::int64_t number = 100 * lastFileStep + 1;
    while (number < 100 * (lastFileStep + 1) && fileRecordAt(s, mftSector, number)) ++number;
    return number;
}

std::int64_t searchMft(MftSearch& s, std::int64_t searchStart, std::int64_t mftSector, bool nested);

// What a probe hit at `probe` leads to, its records being of the search's
// size: the partition start when the MFT (or its mirror, and through it the
// MFT) was found and decoded.
std::optional<std::int64_t> followMft(MftSearch& s, std::int64_t probe, const MftRecord& hit, bool nested) {
    const std::int64_t base = probe - s.sectorsPerRecord() * static_cast<std::int64_t>(hit.recordNumber());
    const bool record0 = probeRecordNumbered(s, base, 0);
    const bool record5 = probeRecordNumbered(s, base + 5 * s.sectorsPerRecord(), 5);
    const std::int64_t spc = kSearchSectorsPerCluster;
    if (record0 && record5) {
        if (!confirmMftAt(s, base)) return std::nullopt;
        const std::int64_t partitionStart = base - spc * firstRunCluster(s, base);
        decodeMftMap(s, partitionStart, base, static_cast<int>(spc));
        return partitionStart;
    }
    if (record0) {
        // Records 0 to 3 without a record 5 behind them: the MFT mirror. Its
        // copy of record 1 (the mirror's own record) says where the mirror
        // lies in the volume, its copy of record 0 where the MFT lies.
        if (!probeRecordNumbered(s, base + s.sectorsPerRecord(), 1)) return std::nullopt;
        const std::int64_t partitionStart = base - spc * firstRunCluster(s, base + s.sectorsPerRecord());
        const std::int64_t mft = partitionStart + spc * firstRunCluster(s, base);
        if (!probeRecordNumbered(s, mft, 0)) return std::nullopt;
        decodeMftMap(s, partitionStart, mft, static_cast<int>(spc));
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

// What a probe hit at `probe` leads to (see followMft).
std::optional<std::int64_t> followHit(MftSearch& s, std::int64_t probe, const MftRecord& hit, bool nested) {
    // The record met says how large the records of its MFT are; a stray
    // that leads nowhere leaves the search with the size it had.
    const int before = s.recordSize;
    if (const int own = ownRecordSize(hit.view())) s.recordSize = own;
    std::optional<std::int64_t> start = followMft(s, probe, hit, nested);
    if (!start) s.recordSize = before;
    return start;
}

std::int64_t searchMft(MftSearch& s, std::int64_t searchStart, std::int64_t mftSector, bool nested) {
    s.ui.setStatus(QCoreApplication::translate("MainWindow", "MFT不正常，快速获取簇流信息"));

    // A record at the expected place that names its size, damaged or not,
    // knows the MFT's record size better than the caller's guess.
    s.recordSize = recordSizeAt(s.reader, mftSector, s.recordSize);
    const std::int64_t count = quickProbeCount(s, mftSector);
    if (count > 0) {
        // A sound record 0 where the probe started knows the MFT's real
        // extents, also where it is fragmented: believe it. Its map must
        // reach as far as the probe did, though; a formatted volume's small
        // new MFT is followed by the former one's records, and those are what
        // the probe is asked for there.
        MftRecord record0;
        if (readRawRecord(s, mftSector, record0) && ntfs::passesFullRecordCheck(record0.view(), 0)) {
            const RunList before = s.map;
            const std::int64_t spc = kSearchSectorsPerCluster;
            std::int64_t partitionStart = 0;
            if (clusterToSector(mftSector, firstRunCluster(s, mftSector), -spc, partitionStart)) {
                decodeMftMap(s, partitionStart, mftSector, static_cast<int>(spc));
                if (totalCount(s.map) - totalCount(before) >= count) return partitionStart;
            }
            s.map = before;
        }
        s.map.append(DataRun{mftSector, count, false});
        return searchStart;
    }

    s.ui.setScanRange(0, kFullSearchRange);
    MftRecord hit;
    for (int i = 1; i <= kFullSearchProbes; ++i) {
        if (i % 100 == 55) {
            s.ui.setScanValue(i);
            s.ui.processEvents();
            if (s.ui.cancelRequested()) break;
        }
        const std::int64_t probe = searchStart + std::int64_t(kFullSearchStride) * i;
        if (!probeRecord(s, probe, hit)) continue;
        if (const std::optional<std::int64_t> start = followHit(s, probe, hit, nested)) return *start;
    }
    return searchStart;
}

}  // namespace

std::int64_t formerMftRecords(SectorReader& reader, UserSeam& ui, std::int64_t mftSector, int recordSize,
                              const RunList& current) {
    if (!MftRecord::isRecordSize(recordSize)) return 0;
    RunList unused;
    MftSearch s{reader, ui, unused, recordSize};
    return quickProbeCount(s, mftSector, &current);
}

std::int64_t recoverMftMap(SectorReader& reader, UserSeam& ui, std::int64_t searchStart, std::int64_t mftSector,
                           RunList& map, int& recordSize) {
    MftSearch search{reader, ui, map, MftRecord::isRecordSize(recordSize) ? recordSize : MftRecord::kSize};
    const std::int64_t start = searchMft(search, searchStart, mftSector, false);
    recordSize = search.recordSize;
    return start;
}
