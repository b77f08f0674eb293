/*
 * Decodes a volume's FAT once into one u32 per cluster, so that later lookups need not know the
 * FAT type. The end and bad marks of each type become kChainEnd and kBadCluster, and links out of
 * the volume become kBadCluster too. chain() follows these entries and packs them into runs
 * through appendCluster, while inUse() prefers the bitmap once setBitmap() has supplied one.
 */
#include "fat/fat_table.h"

#include <algorithm>
#include <unordered_set>

namespace fat {

FatTable::FatTable(const FatLayout& layout, const ByteView& bytes) : clusterCount_(layout.clusterCount) {
    const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t(layout.clusterCount) + 2, kMaxTableClusters);
    // A cluster whose entry lies past the bytes given keeps this value: it ends a chain and counts
    // as in use, not as free.
    entries_.assign(count, kChainEnd);
    for (std::uint64_t c = 2; c < count; ++c) {
        std::uint32_t v = kChainEnd;
        switch (layout.type) {
        case FatType::Fat12: {
            // Two entries share three bytes: cluster 2 is the low 12 bits of the pair at byte 3,
            // cluster 3 the high 12 bits of the pair at byte 4.
            const std::uint64_t at = c + c / 2;
            if (!bytes.contains(at, 2)) break;
            const std::uint16_t pair = bytes.u16(at);
            v = (c & 1) ? pair >> 4 : pair & 0x0FFF;
            if (v >= 0xFF8) v = kChainEnd;
            else if (v == 0xFF7) v = kBadCluster;
            break;
        }
        case FatType::Fat16:
            if (!bytes.contains(c * 2, 2)) break;
            v = bytes.u16(c * 2);
            if (v >= 0xFFF8) v = kChainEnd;
            else if (v == 0xFFF7) v = kBadCluster;
            break;
        case FatType::Fat32:
            if (!bytes.contains(c * 4, 4)) break;
            // Without the mask, a free entry with any of its top 4 bits set would look used.
            v = bytes.u32(c * 4) & 0x0FFFFFFF;
            if (v >= 0x0FFFFFF8) v = kChainEnd;
            else if (v == 0x0FFFFFF7) v = kBadCluster;
            break;
        case FatType::ExFat:
            if (!bytes.contains(c * 4, 4)) break;
            v = bytes.u32(c * 4);
            if (v == 0xFFFFFFF7) v = kBadCluster;
            else if (v >= 0xFFFFFFF8) v = kChainEnd;
            break;
        case FatType::None: break;
        }
        // A link out of the volume ends the chain there.
        if (v != 0 && v != kChainEnd && v != kBadCluster && !layout.validCluster(v)) v = kBadCluster;
        entries_[c] = v;
    }
}

bool FatTable::inUse(std::uint32_t c) const {
    if (c < 2 || c >= entries_.size()) return true;
    if (hasBitmap_) {
        const std::uint64_t bit = c - 2;
        // Cluster 11 is bit 9: byte 1, bit 1. A bit past the bitmap's end counts as set.
        return bit / 8 >= bitmap_.size() || ((bitmap_[bit / 8] >> (bit % 8)) & 1) != 0;
    }
    return entries_[c] != 0;
}

std::vector<ClusterRun> FatTable::chain(std::uint32_t first, std::uint64_t limit, bool* whole) const {
    std::vector<ClusterRun> runs;
    if (whole) *whole = false;
    // No chain without a loop is longer than the volume has clusters.
    limit = std::min<std::uint64_t>(limit, clusterCount_);
    std::uint64_t taken = 0;
    // Runs of a sound chain only grow forward; a step backwards or onto
    // itself may be a loop, which the set of clusters seen catches.
    std::unordered_set<std::uint32_t> seen;
    bool tracking = false;
    std::uint32_t c = first;
    while (taken < limit && c >= 2 && c < entries_.size()) {
        if (tracking && !seen.insert(c).second) return runs;
        // Tracking starts at the first step back, with all clusters taken so far. In 5, 6, 9, 7, 6
        // it starts at 7, and the second 6 ends the chain; a chain that only goes forward never
        // pays for the set.
        if (!runs.empty() && c <= runs.back().first + runs.back().count - 1 && !tracking) {
            tracking = true;
            for (const ClusterRun& r : runs)
                for (std::uint32_t i = 0; i < r.count; ++i) seen.insert(r.first + i);
            if (!seen.insert(c).second) return runs;
        }
        appendCluster(runs, c);
        ++taken;
        const std::uint32_t n = entries_[c];
        // Read before the limit is tested again, so a chain of exactly `limit` clusters can still
        // be whole, while one cut short is not.
        if (n == kChainEnd) {
            if (whole) *whole = true;
            return runs;
        }
        if (n == 0 || n == kBadCluster) return runs;
        c = n;
    }
    return runs;
}

std::uint64_t clustersIn(const std::vector<ClusterRun>& runs) {
    std::uint64_t n = 0;
    for (const ClusterRun& r : runs) n += r.count;
    return n;
}

void appendCluster(std::vector<ClusterRun>& runs, std::uint32_t c) {
    if (!runs.empty() && runs.back().first + runs.back().count == c)
        ++runs.back().count;
    else
        runs.push_back({c, 1});
}

}  // namespace fat
