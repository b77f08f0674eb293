#include "ntfs/boot_sector.h"

namespace ntfs {

bool isNtfsBootSector(const ByteView& sector) {
    return sector.u8(0) == 0xEB && sector.u8(1) == 0x52 && sector.u8(2) == 0x90 && sector.u8(510) == 0x55 &&
           sector.u8(511) == 0xAA;
}

std::int64_t sectorsPerClusterFromByte(std::uint8_t value) {
    if (value >= 244) return std::int64_t(1) << (256 - value);
    return value;
}

}  // namespace ntfs
