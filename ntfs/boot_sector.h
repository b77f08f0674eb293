#pragma once
// The NTFS boot sector (first sector of the volume), the fields we read:
//   0x00 3 bytes  jump instruction EB 52 90
//   0x03 8 bytes  OEM name "NTFS    " (not tested: the jump and the end
//                 signature are what the scan goes by)
//   0x0B u16      bytes per sector
//   0x0D u8       sectors per cluster; 244..255 encode 2^(256-n) for
//                 clusters of 128 KiB and more (Windows 10 1709 and later)
//   0x28 u64      sectors in the volume (the backup boot sector lies behind)
//   0x30 u64      first cluster of $MFT
//   0x38 u64      first cluster of $MFTMirr
//   0x40 s8       clusters per FILE record, or 2^-n bytes when negative
//   0x1FE         55 AA

#include "core/byte_view.h"

#include <cstdint>

namespace ntfs {

// Jump EB 52 90 at the start and 55 AA at 510.
bool isNtfsBootSector(const ByteView& sector);

// Sectors per cluster from the byte at 0x0D: 244..255 stand for 2^(256-n)
// (4096 down to 2 sectors); any other value is the count itself.
std::int64_t sectorsPerClusterFromByte(std::uint8_t value);
inline std::int64_t sectorsPerCluster(const ByteView& sector) { return sectorsPerClusterFromByte(sector.u8(0x0D)); }

inline std::int64_t volumeSectors(const ByteView& sector) { return sector.i64(0x28); }
inline std::int64_t mftCluster(const ByteView& sector) { return sector.i64(0x30); }
inline std::int64_t mftMirrorCluster(const ByteView& sector) { return sector.i64(0x38); }

}  // namespace ntfs
