#pragma once
// Which FAT a boot sector describes, from its BIOS parameter block alone:
// FAT12, FAT16 and FAT32 are told apart the way their own driver does it,
// by the count of clusters in the data area, exFAT by its name at 0x03.
//
// FAT boot sector (offsets in bytes; counts in the volume's own sectors):
//   0x00 jump EB xx 90 or E9 xx xx
//   0x0B u16 bytes per sector (512, 1024, 2048, 4096)
//   0x0D u8  sectors per cluster (a power of two up to 128)
//   0x0E u16 reserved sectors (at least 1: the boot sector)
//   0x10 u8  number of FATs
//   0x11 u16 root-directory entries (0 on FAT32)
//   0x13 u16 sectors in the volume, or 0 when they need the field at 0x20
//   0x16 u16 sectors per FAT (0 on FAT32, which has it at 0x24)
//   0x20 u32 sectors in the volume
//   0x24 u32 sectors per FAT (FAT32)
// exFAT boot sector: "EXFAT   " at 0x03.

#include "core/byte_view.h"

#include <cstdint>

namespace fat {

enum class FatType : std::uint8_t { None, Fat12, Fat16, Fat32, ExFat };

// The FAT the boot sector `sector` (its first 512 bytes, or more) describes;
// None when its parameter block does not hold together as one.
FatType fatTypeOf(const ByteView& sector);

// Clusters of a FAT12 or FAT16 volume below which it is the smaller kind.
constexpr std::uint32_t kFat16LeastClusters = 4085;
constexpr std::uint32_t kFat32LeastClusters = 65525;

}  // namespace fat
