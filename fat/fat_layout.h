#pragma once
// Where a FAT12/16/32 or exFAT volume keeps its parts, from its boot sector:
// the allocation table, the fixed root directory (FAT12/16), the data area
// and its clusters. Every offset counts bytes from the volume's first byte.
//
// FAT boot sector (see fat_boot_sector.h for the parameter block); besides:
//   0x2C u32 root directory's first cluster (FAT32)
// exFAT boot sector:
//   0x48 u64 sectors in the volume     0x50 u32 FAT offset (sectors)
//   0x54 u32 FAT length (sectors)      0x58 u32 cluster heap offset (sectors)
//   0x5C u32 clusters in the heap      0x60 u32 root directory's first cluster
//   0x6C u8  log2 bytes per sector     0x6D u8  log2 sectors per cluster
//   0x6E u8  number of FATs

#include "core/byte_view.h"
#include "fat/fat_boot_sector.h"

#include <cstdint>
#include <optional>

namespace fat {

struct FatLayout {
    FatType type = FatType::None;
    std::uint32_t sectorBytes = 512;
    std::uint64_t clusterBytes = 0;
    std::uint64_t fatOffset = 0;     // the first allocation table
    std::uint64_t fatBytes = 0;      // its length
    std::uint64_t rootOffset = 0;    // FAT12/16: the fixed root directory
    std::uint64_t rootBytes = 0;     // ... and its length (0 on FAT32 and exFAT)
    std::uint32_t rootCluster = 0;   // FAT32 and exFAT: the root directory's first cluster
    std::uint64_t heapOffset = 0;    // cluster 2's first byte
    std::uint32_t clusterCount = 0;  // clusters 2 .. clusterCount + 1 exist
    std::uint64_t volumeBytes = 0;

    bool exfat() const { return type == FatType::ExFat; }
    bool validCluster(std::uint64_t c) const { return c >= 2 && c < std::uint64_t(clusterCount) + 2; }
    std::uint64_t clusterOffset(std::uint32_t c) const { return heapOffset + std::uint64_t(c - 2) * clusterBytes; }
    // The cluster holding volume byte `offset`; 0 outside the data area.
    std::uint32_t clusterAt(std::uint64_t offset) const;
};

// The layout the boot sector `boot` (at least its first 512 bytes) gives;
// none when its fields do not hold together (parts that overlap or leave
// the volume, cluster sizes no driver makes).
std::optional<FatLayout> readFatLayout(const ByteView& boot);

}  // namespace fat
