/*
 * Reads a volume's geometry straight from a view of its boot sector and keeps no state. The sector
 * size scales the cluster size to 512-byte units, and both MFT offsets and cluster-counted record
 * sizes are built on that result.
 */
#include "ntfs/boot_sector.h"

#include "ntfs/mft_record.h"

namespace ntfs {

bool isNtfsBootSector(const ByteView& sector) {
    return sector.u8(0) == 0xEB && sector.u8(1) == 0x52 && sector.u8(2) == 0x90 && sector.u8(510) == 0x55 &&
           sector.u8(511) == 0xAA && !sector.matches(3, "-FVE-FS-", 8);
}

namespace {

bool clusterOffset(const ByteView& sector, std::int64_t cluster, std::int64_t& offset) {
    // The builtin returns true on overflow, hence the negation; `offset` is written even then,
    // with the wrapped product, so it counts only when the result is true.
    return !__builtin_mul_overflow(sectorsPerCluster(sector), cluster, &offset);
}

}  // namespace

bool mftOffsetSectors(const ByteView& sector, std::int64_t& offset) {
    return clusterOffset(sector, mftCluster(sector), offset);
}

bool mftMirrorOffsetSectors(const ByteView& sector, std::int64_t& offset) {
    return clusterOffset(sector, mftMirrorCluster(sector), offset);
}

std::int64_t sectorsPerClusterFromByte(std::uint8_t value) {
    if (value >= 244) return std::int64_t(1) << (256 - value);
    return value;
}

std::int64_t bytesPerSector(const ByteView& sector) {
    const std::uint16_t bytes = sector.u16(0x0B);
    return bytes == 1024 || bytes == 2048 || bytes == 4096 ? bytes : 512;
}

std::int64_t sectorsPerCluster(const ByteView& sector) {
    // With 4096-byte sectors and a byte of 1 this gives 1 * (4096 / 512) = 8.
    return sectorsPerClusterFromByte(sector.u8(0x0D)) * (bytesPerSector(sector) / 512);
}

int recordSize(const ByteView& sector) {
    // The sign chooses the encoding: 0xF6 reads as -10 and gives 1 << 10 = 1024 bytes, while 1
    // with 8-sector clusters gives 4096. The bound of -31 keeps the shift at 30 or less, so that
    // result fits an int.
    const auto value = static_cast<std::int8_t>(sector.u8(0x40));
    std::int64_t bytes = 0;
    if (value > 0)
        bytes = static_cast<std::int64_t>(value) * sectorsPerCluster(sector) * 512;
    else if (value < 0 && value > -31)
        bytes = std::int64_t(1) << -value;
    return MftRecord::isRecordSize(bytes) ? static_cast<int>(bytes) : MftRecord::kSize;
}

}  // namespace ntfs
