#pragma once
// The NTFS boot sector (first sector of the volume), the fields we read:
//   0x00 3 bytes  jump instruction EB 52 90
//   0x03 8 bytes  OEM name "NTFS    " (not tested: the jump and the end
//                 signature are what the scan goes by; but "-FVE-FS-" there
//                 is a BitLocker volume, whose Vista form keeps the jump)
//   0x0B u16      bytes per sector
//   0x0D u8       sectors per cluster; 244..255 encode 2^(256-n) for
//                 clusters of 128 KiB and more (Windows 10 1709 and later)
//   0x28 u64      sectors in the volume (the backup boot sector lies behind)
//   0x30 u64      first cluster of $MFT
//   0x38 u64      first cluster of $MFTMirr
//   0x40 s8       clusters per FILE record, or 2^-n bytes when negative
//   0x44 s8       clusters per index block, likewise
//   0x1FE         55 AA

#include "core/byte_view.h"

#include <cstdint>

namespace ntfs {

// Jump EB 52 90 at the start and 55 AA at 510, and not BitLocker's.
bool isNtfsBootSector(const ByteView& sector);

// Sectors per cluster from the byte at 0x0D: 244..255 stand for 2^(256-n)
// (4096 down to 2 sectors); any other value is the count itself.
std::int64_t sectorsPerClusterFromByte(std::uint8_t value);

// Bytes per sector at 0x0B when it is a size a volume is made with beyond
// 512 (1024, 2048, 4096); 512 for any other value. Damaged boot sectors have
// always been read as 512-byte ones, and they still are.
std::int64_t bytesPerSector(const ByteView& sector);

// The cluster size in 512-byte sectors, the unit every sector number of the
// program counts in: the byte at 0x0D scaled by the volume's sector size.
std::int64_t sectorsPerCluster(const ByteView& sector);

// Bytes of each MFT record from the byte at 0x40 and the cluster size: a
// positive value counts clusters, a negative one -n stands for 2^n bytes.
// A size no record can have (MftRecord::isRecordSize) gives 1024, what every
// volume of 512-byte sectors uses.
int recordSize(const ByteView& sector);

inline std::int64_t volumeSectors(const ByteView& sector) { return sector.i64(0x28); }
inline std::int64_t mftCluster(const ByteView& sector) { return sector.i64(0x30); }
inline std::int64_t mftMirrorCluster(const ByteView& sector) { return sector.i64(0x38); }

// Where the MFT (or its mirror) begins, in 512-byte sectors from the
// volume's first sector: its cluster times sectorsPerCluster. False when
// the product leaves 64 bits; a negative cluster gives a negative offset,
// which names no sector of the volume.
bool mftOffsetSectors(const ByteView& sector, std::int64_t& offset);
bool mftMirrorOffsetSectors(const ByteView& sector, std::int64_t& offset);

// True when two boot sectors carry the same BIOS parameter block (0x0B to
// 0x50: sizes, geometry, where the MFT and its mirror lie), as a volume's
// boot sector and its copy in the volume's last sector do.
inline bool sameParameterBlock(const ByteView& a, const ByteView& b) {
    constexpr std::int64_t kBlockStart = 0x0B, kBlockEnd = 0x50;
    if (!a.contains(0, kBlockEnd) || !b.contains(0, kBlockEnd)) return false;
    for (std::int64_t i = kBlockStart; i < kBlockEnd; ++i)
        if (a.u8(i) != b.u8(i)) return false;
    return true;
}

}  // namespace ntfs
