#include "fat/fat_boot_sector.h"

namespace fat {

namespace {

bool isPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool hasJump(const ByteView& s) { return (s.u8(0) == 0xEB && s.u8(2) == 0x90) || s.u8(0) == 0xE9; }

}  // namespace

FatType fatTypeOf(const ByteView& s) {
    if (!s.contains(0, 512)) return FatType::None;
    if (s.matches(3, "EXFAT   ", 8)) return FatType::ExFat;
    if (!hasJump(s)) return FatType::None;

    const std::uint32_t bytesPerSector = s.u16(0x0B);
    const std::uint32_t sectorsPerCluster = s.u8(0x0D);
    const std::uint32_t reserved = s.u16(0x0E);
    const std::uint32_t fats = s.u8(0x10);
    const std::uint32_t rootEntries = s.u16(0x11);
    const std::uint32_t fatSize16 = s.u16(0x16);
    const std::uint64_t sectors = s.u16(0x13) != 0 ? s.u16(0x13) : s.u32(0x20);
    const std::uint64_t fatSize = fatSize16 != 0 ? fatSize16 : s.u32(0x24);
    if (bytesPerSector < 512 || bytesPerSector > 4096 || !isPowerOfTwo(bytesPerSector)) return FatType::None;
    if (sectorsPerCluster > 128 || !isPowerOfTwo(sectorsPerCluster)) return FatType::None;
    if (reserved == 0 || fats == 0 || sectors == 0 || fatSize == 0) return FatType::None;

    // The data area is what the reserved sectors, the FATs and (FAT12/16)
    // the root directory leave; a block whose parts add up to more than
    // the volume is no FAT's.
    const std::uint64_t rootSectors = (std::uint64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t metadata = reserved + std::uint64_t(fats) * fatSize + rootSectors;
    if (metadata >= sectors) return FatType::None;
    const std::uint64_t clusters = (sectors - metadata) / sectorsPerCluster;

    if (rootEntries == 0 && fatSize16 == 0) return FatType::Fat32;
    if (clusters < kFat16LeastClusters) return FatType::Fat12;
    if (clusters < kFat32LeastClusters) return FatType::Fat16;
    // A root directory and a 16-bit FAT size, with more clusters than FAT16
    // can count: the parts contradict each other.
    return FatType::None;
}

}  // namespace fat
