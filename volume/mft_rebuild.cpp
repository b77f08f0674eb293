#include "volume/mft_rebuild.h"

#include "formats/formats.h"

#include "ntfs/attribute.h"
#include "ntfs/index.h"
#include "ntfs/mft_record.h"
#include "ntfs/record_check.h"
#include "ntfs/run_list.h"
#include "volume/mft_pass.h"
#include "volume/record_finder.h"
#include "volume/volume.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

namespace {

// What is kept of each record found until the map is made.
struct Claim {
    std::int64_t sector = 0;
    std::uint64_t logSequence = 0;
    std::uint32_t number = 0;
    std::uint16_t sequence = 0;
    std::uint16_t bytes = 0;
    bool damaged = false;

    RecordState state() const { return RecordState{sequence, logSequence, damaged}; }
};

// A stray FILE record (inside a disk image stored on the volume, a copy
// in a file) may claim any number; a map that reached it would make
// billions of records of nothing. An MFT is never that sparse: numbers
// beyond this many times the records found, plus a margin for a small MFT
// mostly lost, are not believed.
constexpr std::int64_t kSparsenessFactor = 16;
constexpr std::int64_t kSparsenessMargin = 1 << 16;

// Cluster sizes a volume may have, in sectors: 512 bytes to 64 KiB.
constexpr std::array<int, 8> kClusterSectors = {1, 2, 4, 8, 16, 32, 64, 128};

// The directory an INDX block belongs to: the parent reference of its first
// entry, which lies in the block's first sector (below its fixup bytes).
std::optional<std::uint32_t> directoryOfBlock(const ByteView& head) {
    // Up to the parent reference, below the sector's fixup bytes.
    constexpr std::int64_t kEntryThroughParent = 0x14;
    const std::int64_t entry = ntfs::indexBlockFirstEntry(head);
    if (!head.contains(entry, kEntryThroughParent) || entry + kEntryThroughParent > 510) return std::nullopt;
    const ntfs::IndexEntry e = ntfs::indexEntryAt(FixedUpView::indexBlock(head), entry);
    if (e.isLast() || e.parent == 0) return std::nullopt;
    return e.parent;
}

int mostCommonSize(const std::vector<Claim>& claims) {
    std::map<int, std::int64_t> counts;
    for (const Claim& c : claims) ++counts[c.bytes];
    int size = 1024;
    std::int64_t best = 0;
    for (const auto& [bytes, n] : counts)
        if (n > best) {
            best = n;
            size = bytes;
        }
    return size;
}

// The claims of one size, the latest state of each number, by number.
std::vector<Claim> latestStates(std::vector<Claim> claims, int recordSize) {
    claims.erase(std::remove_if(claims.begin(), claims.end(), [&](const Claim& c) { return c.bytes != recordSize; }),
                 claims.end());
    std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) {
        if (a.number != b.number) return a.number < b.number;
        return supersedes(a.state(), b.state());
    });
    claims.erase(std::unique(claims.begin(), claims.end(),
                             [](const Claim& a, const Claim& b) { return a.number == b.number; }),
                 claims.end());
    const std::int64_t believable = kSparsenessFactor * static_cast<std::int64_t>(claims.size()) + kSparsenessMargin;
    while (!claims.empty() && claims.back().number > believable) claims.pop_back();
    return claims;
}

// Numbers found at consecutive places make one extent; numbers found
// nowhere make a gap.
RunList mapOf(const std::vector<Claim>& kept, int recordSize) {
    const std::int64_t perRecord = recordSize / 512;
    RunList map;
    std::int64_t next = 0;
    for (const Claim& c : kept) {
        const std::int64_t number = c.number;
        if (number > next) {
            map.append(DataRun{kUnlocatedSector, number - next, false});
        } else if (!map.isEmpty() && map.last().startSector >= 0 &&
                   map.last().startSector + map.last().count * perRecord == c.sector) {
            ++map.last().count;
            next = number + 1;
            continue;
        }
        map.append(DataRun{c.sector, 1, false});
        next = number + 1;
    }
    return map;
}

// The runs of a directory's $INDEX_ALLOCATION in its own record (a record
// whose attributes an attribute list spreads gives none).
std::vector<ntfs::ClusterRun> indexRuns(const Volume& mft, std::uint32_t directory) {
    MftRecord record;
    if (!mft.readRecord(directory, record) || !ntfs::recordIsDirectory(record.view())) return {};
    const FixedUpView view = FixedUpView::record(record.view());
    const ntfs::WalkResult found = ntfs::findAttribute(view, ntfs::AttrIndexAllocation);
    if (!found.found()) return {};
    const ntfs::AttributeAt attribute{view, found.offset};
    if (attribute.isResident() || !attribute.hasSaneRunListOffset() || attribute.lowestVcn() != 0) return {};
    return ntfs::decodeRunList(view, attribute.runListStart()).runs;
}

// The cluster of the index holding byte `offset` of it, relative to the
// volume; nothing in a hole or past the runs.
std::optional<std::int64_t> clusterOfIndexByte(const std::vector<ntfs::ClusterRun>& runs, std::uint64_t cluster) {
    std::uint64_t vcn = 0;
    for (const ntfs::ClusterRun& run : runs) {
        if (cluster < vcn + run.length) {
            if (run.sparse) return std::nullopt;
            return run.lcn + static_cast<std::int64_t>(cluster - vcn);
        }
        vcn += run.length;
    }
    return std::nullopt;
}

// Files whose first bytes are asked of the formats, at most: each costs a
// read per cluster size.
constexpr std::size_t kSampledFiles = 256;
constexpr int kUsualClusterSectors = 8;

// What the records say of the clusters they use: the highest cluster any
// run reaches, and the first clusters of some files' data.
struct RunReach {
    std::int64_t highestEnd = 0;
    std::vector<std::int64_t> firstClusters;
};

void noteRuns(const FixedUpView& view, std::uint32_t type, std::int64_t limit, RunReach& reach) {
    const ntfs::WalkResult found = ntfs::findAttribute(view, type);
    if (!found.found()) return;
    const ntfs::AttributeAt attribute{view, found.offset};
    if (attribute.isResident() || !attribute.hasSaneRunListOffset() || attribute.lowestVcn() != 0) return;
    const ntfs::RunListDecode decoded = ntfs::decodeRunList(view, attribute.runListStart());
    std::int64_t highest = 0;
    for (const ntfs::ClusterRun& run : decoded.runs) {
        if (run.sparse) continue;
        // A run that leaves the area even in 512-byte clusters is damaged,
        // not evidence.
        if (run.lcn < 0 || run.length > static_cast<std::uint64_t>(limit) ||
            run.lcn > limit - static_cast<std::int64_t>(run.length))
            return;
        highest = std::max(highest, run.lcn + static_cast<std::int64_t>(run.length));
    }
    reach.highestEnd = std::max(reach.highestEnd, highest);
    if (type == ntfs::AttrData && attribute.nameLength() == 0 && !decoded.runs.empty() && !decoded.runs.front().sparse &&
        reach.firstClusters.size() < kSampledFiles)
        reach.firstClusters.push_back(decoded.runs.front().lcn);
}

// Files whose first sector, at this cluster size, begins as some format does.
int formatStarts(SectorReader& reader, const RunReach& reach, std::int64_t start, int clusterSectors) {
    std::array<std::uint8_t, 512> head{};
    int hits = 0;
    for (const std::int64_t lcn : reach.firstClusters) {
        if (!readBytesAtSector(reader, start + lcn * clusterSectors, head.data(), head.size())) continue;
        for (const formats::Format& f : formats::allFormats())
            if (f.headBytes <= head.size() && f.starts(head.data(), head.size())) {
                ++hits;
                break;
            }
    }
    return hits;
}

}  // namespace

VolumeGeometry inferClusterSize(SectorReader& reader, TaskContext& task, const ScatteredMft& mft, std::int64_t start,
                                std::int64_t end) {
    const std::int64_t sectors = std::max<std::int64_t>(end - start, 0);
    RunReach reach;
    readMftInOrder(Volume(reader, {start, kUsualClusterSectors, mft.map, mft.recordSize}), task,
                   [&](std::int64_t number, const MftRecord& record) {
                       if (!ntfs::passesFullRecordCheck(record.view(), number)) return;
                       const FixedUpView view = FixedUpView::record(record.view());
                       noteRuns(view, ntfs::AttrData, sectors, reach);
                       noteRuns(view, ntfs::AttrIndexAllocation, sectors, reach);
                   });
    VolumeGeometry best{start, 0, -1};
    for (const int clusterSectors : kClusterSectors) {
        if (reach.highestEnd > sectors / clusterSectors) break;
        const int hits = formatStarts(reader, reach, start, clusterSectors);
        const bool better = hits > best.votes || (hits == best.votes && best.sectorsPerCluster != kUsualClusterSectors);
        if (better) best = VolumeGeometry{start, clusterSectors, hits};
    }
    if (best.sectorsPerCluster == 0) best = VolumeGeometry{start, kUsualClusterSectors, 0};
    return best;
}

ScatteredMft rebuildMftFromScatteredRecords(SectorReader& reader, TaskContext& task, std::int64_t first,
                                            std::int64_t end) {
    ScatteredMft result;
    std::vector<Claim> claims;
    std::vector<Claim> damagedOnly;
    SweepOptions options;
    options.showProgress = true;
    result.end = findScatteredRecords(
        reader, task, first, end,
        [&](const FoundRecord& found) {
            Claim c;
            c.sector = found.sector;
            c.logSequence = found.logSequence;
            c.number = found.number;
            c.sequence = found.sequence;
            c.bytes = static_cast<std::uint16_t>(found.bytes.size());
            c.damaged = found.damaged;
            claims.push_back(c);
        },
        options,
        [&](std::int64_t sector, const ByteView& head) {
            if (result.indexBlocks.size() >= ScatteredMft::kMaxIndexBlocksSeen) return;
            if (const auto directory = directoryOfBlock(head))
                result.indexBlocks.push_back(IndexBlockSeen{sector, *directory, ntfs::indexBlockVcn(head)});
        });
    result.recordSize = mostCommonSize(claims);
    const std::vector<Claim> kept = latestStates(std::move(claims), result.recordSize);
    result.records = static_cast<std::int64_t>(kept.size());
    result.damaged = std::count_if(kept.begin(), kept.end(), [](const Claim& c) { return c.damaged; });
    result.map = mapOf(kept, result.recordSize);
    return result;
}

std::optional<VolumeGeometry> inferGeometry(SectorReader& reader, const ScatteredMft& mft, std::int64_t lowest) {
    const Volume records(reader, {0, 8, mft.map, mft.recordSize});
    std::unordered_map<std::uint32_t, std::vector<ntfs::ClusterRun>> runsOf;
    for (const IndexBlockSeen& seen : mft.indexBlocks)
        if (runsOf.find(seen.directory) == runsOf.end()) runsOf.emplace(seen.directory, indexRuns(records, seen.directory));

    std::optional<VolumeGeometry> best;
    for (const int clusterSectors : kClusterSectors) {
        const std::uint64_t clusterBytes = 512u * static_cast<std::uint64_t>(clusterSectors);
        // An index counts its blocks in clusters, or in 512-byte units where
        // a cluster holds more than one block.
        const std::uint64_t vcnBytes = clusterBytes <= ntfs::kIndexBlockSize ? clusterBytes : 512;
        std::map<std::int64_t, int> votes;
        for (const IndexBlockSeen& seen : mft.indexBlocks) {
            const auto& runs = runsOf[seen.directory];
            if (runs.empty() || seen.vcn > (std::uint64_t(1) << 40)) continue;
            const std::uint64_t byte = seen.vcn * vcnBytes;
            const auto lcn = clusterOfIndexByte(runs, byte / clusterBytes);
            if (!lcn || *lcn < 0 || *lcn > (std::int64_t(1) << 40)) continue;
            const std::int64_t start =
                seen.sector - *lcn * clusterSectors - static_cast<std::int64_t>((byte % clusterBytes) / 512);
            if (start >= lowest) ++votes[start];
        }
        for (const auto& [start, n] : votes) {
            // Ties go to the volume that starts where the caller's area does.
            const bool better = !best || n > best->votes ||
                                (n == best->votes && start == lowest && best->partitionStart != lowest);
            if (better) best = VolumeGeometry{start, clusterSectors, n};
        }
    }
    return best;
}
