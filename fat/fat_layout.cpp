/*
 * Turns a boot sector into byte offsets and a cluster count, or into nothing when its fields
 * contradict each other. readFatLayout picks the reader by the type fatTypeOf finds. Both readers
 * place the heap first, then cut the cluster count to what heap and table can hold. validCluster
 * and clusterAt test against that count, so the root cluster can be checked only once it is set.
 */
#include "fat/fat_layout.h"

namespace fat {

namespace {

// Largest cluster either file system allows (exFAT: 32 MiB).
constexpr std::uint64_t kMaxClusterBytes = 32ull << 20;

std::optional<FatLayout> fatLayout(const ByteView& s, FatType type) {
    FatLayout l;
    l.type = type;
    l.sectorBytes = s.u16(0x0B);
    const std::uint64_t sector = l.sectorBytes;
    l.clusterBytes = sector * s.u8(0x0D);
    // A 16-bit count of 0 means that the 32-bit field holds the number; the FAT length below
    // follows the same rule.
    const std::uint64_t sectors = s.u16(0x13) != 0 ? s.u16(0x13) : s.u32(0x20);
    const std::uint64_t fatSectors = s.u16(0x16) != 0 ? s.u16(0x16) : s.u32(0x24);
    const std::uint64_t reserved = s.u16(0x0E);
    l.volumeBytes = sectors * sector;
    l.fatOffset = reserved * sector;
    l.fatBytes = fatSectors * sector;
    const std::uint64_t afterFats = l.fatOffset + std::uint64_t(s.u8(0x10)) * l.fatBytes;
    if (type == FatType::Fat32) {
        l.rootCluster = s.u32(0x2C);
        l.heapOffset = afterFats;
    } else {
        l.rootOffset = afterFats;
        l.rootBytes = std::uint64_t(s.u16(0x11)) * 32;
        // The root directory takes whole sectors: 100 entries are 3200 bytes, so with 512-byte
        // sectors the heap starts 3584 bytes after the FATs.
        l.heapOffset = afterFats + (l.rootBytes + sector - 1) / sector * sector;
    }
    if (l.clusterBytes == 0 || l.clusterBytes > kMaxClusterBytes || l.heapOffset >= l.volumeBytes) return std::nullopt;
    std::uint64_t clusters = (l.volumeBytes - l.heapOffset) / l.clusterBytes;
    // The table cannot name more clusters than it has entries for.
    const std::uint64_t entries = type == FatType::Fat12   ? l.fatBytes * 2 / 3
                                  : type == FatType::Fat16 ? l.fatBytes / 2
                                                           : l.fatBytes / 4;
    // Entries 0 and 1 name no cluster; without this test entries - 2 would wrap to a huge number.
    if (entries < 2) return std::nullopt;
    if (clusters > entries - 2) clusters = entries - 2;
    // Keeps the highest cluster, clusterCount + 1, at 0x0FFFFFF6 or less, just below the
    // bad-cluster mark.
    if (clusters > 0x0FFFFFF5) clusters = 0x0FFFFFF5;
    l.clusterCount = static_cast<std::uint32_t>(clusters);
    if (type == FatType::Fat32 && !l.validCluster(l.rootCluster)) return std::nullopt;
    return l;
}

std::optional<FatLayout> exfatLayout(const ByteView& s) {
    const unsigned sectorShift = s.u8(0x6C);
    const unsigned clusterShift = s.u8(0x6D);
    if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) return std::nullopt;
    FatLayout l;
    l.type = FatType::ExFat;
    l.sectorBytes = 1u << sectorShift;
    l.clusterBytes = std::uint64_t(1) << (sectorShift + clusterShift);
    const std::uint64_t sectors = s.u64(0x48);
    // The bound keeps the shift below from losing bits. Only 2^52 sectors of 4096 bytes wrap, to
    // 0, and the heap test then refuses them.
    if (sectors == 0 || sectors > (std::uint64_t(1) << 52)) return std::nullopt;
    l.volumeBytes = sectors << sectorShift;
    l.fatOffset = std::uint64_t(s.u32(0x50)) << sectorShift;
    l.fatBytes = std::uint64_t(s.u32(0x54)) << sectorShift;
    l.heapOffset = std::uint64_t(s.u32(0x58)) << sectorShift;
    l.rootCluster = s.u32(0x60);
    std::uint64_t clusters = s.u32(0x5C);
    // At least 8 bytes of table keep fatBytes / 4 - 2 from wrapping below.
    if (l.fatOffset == 0 || l.fatBytes < 8 || l.heapOffset < l.fatOffset + l.fatBytes || l.heapOffset >= l.volumeBytes)
        return std::nullopt;
    // A count the heap or the table has no room for is cut to what both hold.
    const std::uint64_t heapClusters = (l.volumeBytes - l.heapOffset) / l.clusterBytes;
    if (clusters > heapClusters) clusters = heapClusters;
    if (clusters > l.fatBytes / 4 - 2) clusters = l.fatBytes / 4 - 2;
    if (clusters > 0xFFFFFFF5) clusters = 0xFFFFFFF5;
    l.clusterCount = static_cast<std::uint32_t>(clusters);
    if (!l.validCluster(l.rootCluster)) return std::nullopt;
    return l;
}

}  // namespace

std::uint32_t FatLayout::clusterAt(std::uint64_t offset) const {
    if (offset < heapOffset || clusterBytes == 0) return 0;
    // With 4096-byte clusters, a byte 5000 past the heap's start gives 1 + 2, cluster 3.
    const std::uint64_t c = (offset - heapOffset) / clusterBytes + 2;
    return validCluster(c) ? static_cast<std::uint32_t>(c) : 0;
}

std::optional<FatLayout> readFatLayout(const ByteView& boot) {
    const FatType type = fatTypeOf(boot);
    if (type == FatType::None) return std::nullopt;
    return type == FatType::ExFat ? exfatLayout(boot) : fatLayout(boot, type);
}

}  // namespace fat
