#pragma once
// A volume's allocation: the FAT (which cluster follows which) and, on
// exFAT, the allocation bitmap (which clusters are in use: exFAT files whose
// clusters are contiguous have no FAT chain at all).
//
// FAT entries: FAT12 packs two 12-bit entries in three bytes, FAT16 has
// u16s, FAT32 u32s of which the top 4 bits are not part of the entry, exFAT
// u32s. 0 is a free cluster; the top values end a chain or mark a bad one.
// Entries are kept decoded, one u32 a cluster, with the ends made one value.

#include "fat/fat_layout.h"

#include <cstdint>
#include <vector>

namespace fat {

constexpr std::uint32_t kChainEnd = 0xFFFFFFFFu;
constexpr std::uint32_t kBadCluster = 0xFFFFFFF7u;

// Most clusters a table is loaded for (256 MiB of entries); a volume with
// more is not read.
constexpr std::uint32_t kMaxTableClusters = 1u << 26;

// A stretch of clusters that follow each other on the volume.
struct ClusterRun {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

class FatTable {
public:
    FatTable() = default;
    // The table from the bytes of the first FAT (as many as were read).
    FatTable(const FatLayout& layout, const ByteView& fatBytes);

    // What follows cluster `c`: a cluster, kChainEnd, kBadCluster, or 0 (free).
    std::uint32_t next(std::uint32_t c) const { return c < entries_.size() ? entries_[c] : kChainEnd; }

    // exFAT: bit n of the bitmap is cluster n + 2.
    void setBitmap(std::vector<std::uint8_t> bitmap) { bitmap_ = std::move(bitmap); hasBitmap_ = true; }
    bool hasBitmap() const { return hasBitmap_; }
    // Whether cluster `c` belongs to a file or folder now: its bit in the
    // bitmap on exFAT, a non-zero FAT entry otherwise. Clusters outside the
    // volume count as in use, so nothing is ever read from there.
    bool inUse(std::uint32_t c) const;

    // The chain from `first`, at most `limit` clusters, as runs. It ends at
    // the end mark, at a free or bad entry, at a cluster outside the volume
    // and where it comes back to a cluster it holds already. `whole` tells
    // whether it reached its end mark.
    std::vector<ClusterRun> chain(std::uint32_t first, std::uint64_t limit, bool* whole = nullptr) const;

    std::uint32_t clusterCount() const { return clusterCount_; }

private:
    std::vector<std::uint32_t> entries_;
    std::vector<std::uint8_t> bitmap_;
    bool hasBitmap_ = false;
    std::uint32_t clusterCount_ = 0;
};

// Clusters of `runs` in all.
std::uint64_t clustersIn(const std::vector<ClusterRun>& runs);

// Appends cluster `c` to `runs`, extending the last run when it follows it.
void appendCluster(std::vector<ClusterRun>& runs, std::uint32_t c);

}  // namespace fat
