/*
 * Decides what kind of volume starts at a given sector by matching fixed bytes, then maps that
 * kind to a file system and to display texts. readVolumeKind reads the first sector and hands it
 * to bootSectorKind, which tries the signatures in a set order; a second read, for the ext
 * superblock, follows only when that yields Unknown and the sector lacks 55 AA. Nothing is kept
 * between calls. A kind added to VolumeKind needs its own case in fileSystemOfKind and
 * volumeKindNoun, or it ends as Unknown and an empty noun.
 */
#include "volume/volume_kind.h"

#include "fat/fat_boot_sector.h"
#include "ntfs/boot_sector.h"

#include <array>

namespace {

// 4967d63b-2e29-4ad8-8399-f6a339e3d001 as it lies on the disk (its first
// three fields little-endian).
constexpr char kBitLockerGuid[] = "\x3b\xd6\x67\x49\x29\x2e\xd8\x4a\x83\x99\xf6\xa3\x39\xe3\xd0\x01";
constexpr std::int64_t kToGoGuidOffset = 0x1A8;

constexpr std::int64_t kExtSuperblockSector = 2;  // 1024 bytes in
constexpr std::uint16_t kExtMagic = 0xEF53;
constexpr std::uint32_t kExtLargestBlockShift = 6;  // 1024 << 6: 64 KiB blocks

bool endsInBootSignature(const ByteView& sector) { return sector.u8(510) == 0x55 && sector.u8(511) == 0xAA; }

}  // namespace

bool isBitLockerBootSector(const ByteView& sector) {
    if (sector.matches(3, "-FVE-FS-", 8)) return true;
    return sector.matches(3, "MSWIN4.1", 8) && sector.matches(kToGoGuidOffset, kBitLockerGuid, 16);
}

bool isRefsBootSector(const ByteView& sector) {
    // The length 8 is passed explicitly so that the four zero bytes after the name are compared
    // too.
    return sector.matches(3, "ReFS\0\0\0\0", 8) && sector.matches(0x10, "FSRS", 4);
}

// The size test comes first because the field reads after it rely on those bytes being there. The
// value at 0x18 is a shift on 1024: 2 means 4096-byte blocks, 6 is the largest accepted, and 7 is
// refused.
bool isExtSuperblock(const ByteView& superblock) {
    // Inodes and blocks counted, a block size ext knows, and the magic.
    return superblock.contains(0, 512) && superblock.u16(0x38) == kExtMagic && superblock.u32(0x00) != 0 &&
           superblock.u32(0x04) != 0 && superblock.u32(0x18) <= kExtLargestBlockShift;
}

VolumeKind bootSectorKind(const ByteView& sector) {
    if (!sector.contains(0, 512)) return VolumeKind::Unknown;
    // BitLocker first: its boot sectors pass for NTFS's and FAT32's.
    if (isBitLockerBootSector(sector)) return VolumeKind::BitLocker;
    if (isRefsBootSector(sector)) return VolumeKind::ReFS;
    if (ntfs::isNtfsBootSector(sector)) return VolumeKind::Ntfs;
    switch (fat::fatTypeOf(sector)) {
    case fat::FatType::Fat12: return VolumeKind::Fat12;
    case fat::FatType::Fat16: return VolumeKind::Fat16;
    case fat::FatType::Fat32: return VolumeKind::Fat32;
    case fat::FatType::ExFat: return VolumeKind::ExFat;
    case fat::FatType::None: break;
    }
    return VolumeKind::Unknown;
}

bool readExtSuperblock(SectorReader& reader, std::int64_t startSector) {
    std::array<std::uint8_t, SectorReader::kSectorBytes> bytes{};
    std::int64_t at = 0;
    // The order matters: the addition fills `at` before the read uses it, and the bytes are judged
    // only after a successful read. A volume starting at sector 2048 has its superblock read from
    // 2050; a start so large that the sum overflows gives false.
    return !__builtin_add_overflow(startSector, kExtSuperblockSector, &at) && readSectorOrZeros(reader, at, bytes.data()) &&
           isExtSuperblock(ByteView(bytes.data(), bytes.size()));
}

VolumeKind readVolumeKind(SectorReader& reader, std::int64_t startSector) {
    std::array<std::uint8_t, SectorReader::kSectorBytes> bytes{};
    if (!readSectorOrZeros(reader, startSector, bytes.data())) return VolumeKind::Unknown;
    const ByteView sector(bytes.data(), bytes.size());
    const VolumeKind kind = bootSectorKind(sector);
    if (kind == VolumeKind::Unknown && !endsInBootSignature(sector) && readExtSuperblock(reader, startSector))
        return VolumeKind::Ext;
    return kind;
}

FileSystem fileSystemOfKind(VolumeKind kind) {
    switch (kind) {
    case VolumeKind::Ntfs: return FileSystem::Ntfs;
    // The three FAT widths collapse into one file system here, while exFAT keeps its own.
    case VolumeKind::Fat12:
    case VolumeKind::Fat16:
    case VolumeKind::Fat32: return FileSystem::Fat;
    case VolumeKind::ExFat: return FileSystem::ExFat;
    case VolumeKind::BitLocker: return FileSystem::BitLocker;
    case VolumeKind::ReFS: return FileSystem::ReFS;
    case VolumeKind::Ext: return FileSystem::Ext;
    case VolumeKind::Unknown: break;
    }
    return FileSystem::Unknown;
}

QString volumeKindNoun(VolumeKind kind) {
    switch (kind) {
    case VolumeKind::Ntfs: return QStringLiteral("NTFS卷");
    case VolumeKind::Fat12: return QStringLiteral("FAT12卷");
    case VolumeKind::Fat16: return QStringLiteral("FAT16卷");
    case VolumeKind::Fat32: return QStringLiteral("FAT32卷");
    case VolumeKind::ExFat: return QStringLiteral("exFAT卷");
    case VolumeKind::BitLocker: return QStringLiteral("BitLocker加密卷");
    case VolumeKind::ReFS: return QStringLiteral("ReFS卷");
    case VolumeKind::Ext: return QStringLiteral("Linux ext卷");
    case VolumeKind::Unknown: break;
    }
    return QString();
}

QString unreadableVolumeText(VolumeKind kind) {
    switch (kind) {
    case VolumeKind::Ntfs:
    case VolumeKind::Unknown:
    case VolumeKind::Fat12:
    case VolumeKind::Fat16:
    case VolumeKind::Fat32:
    case VolumeKind::ExFat: return QString();
    case VolumeKind::BitLocker: return QStringLiteral("此卷已用BitLocker加密，暂不能读取");
    // ReFS and ext arrive here, and so would a newly added kind, whose sentence would lack its
    // noun until volumeKindNoun knows it.
    default: break;
    }
    return QStringLiteral("这是一个") + volumeKindNoun(kind) + QStringLiteral("，暂不能读取其中的文件");
}
