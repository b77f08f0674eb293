#include "volume/volume_label.h"

#include "core/byte_view.h"
#include "fat/fat_label.h"
#include "ntfs/boot_sector.h"
#include "ntfs/volume_name.h"
#include "volume/volume_kind.h"

#include <array>

namespace {

using Sector = std::array<std::uint8_t, 512>;

const QString kLocalDisk = QStringLiteral("本地磁盘");

void readSector(SectorReader& reader, std::int64_t sector, Sector& buffer) {
    readSectorOrZeros(reader, sector, buffer.data());
}

QString ntfsLabel(SectorReader& reader, std::int64_t start, ByteView boot) {
    // In 512-byte sectors, whatever the volume's own sector size.
    std::int64_t mftOffset = 0, recordThree = 0;
    // The volume record is record 3: three records into the MFT (3072 bytes
    // with the usual 1024-byte records).
    if (!ntfs::mftOffsetSectors(boot, mftOffset) || __builtin_add_overflow(start, mftOffset, &recordThree) ||
        __builtin_add_overflow(recordThree, 3 * ntfs::recordSize(boot) / 512, &recordThree))
        return QString();
    Sector s;
    readSector(reader, recordThree, s);
    QString label;
    if (!ntfs::readVolumeName(ByteView(s.data(), s.size()), label)) return QString();
    return label.isEmpty() ? kLocalDisk : label;
}

// The jump at the start of the boot sector tells the three apart.
FileSystem fileSystemOfBootSector(ByteView boot) {
    if (boot.u8(0) != 0xEB || boot.u8(2) != 0x90) return FileSystem::Unknown;
    switch (boot.u8(1)) {
    case 0x3C:
    case 0x58:
        return FileSystem::Fat;
    case 0x52:
        return FileSystem::Ntfs;
    case 0x76:
        return boot.matches(3, "EXFAT", 5) ? FileSystem::ExFat : FileSystem::Unknown;
    default:
        return FileSystem::Unknown;
    }
}

}  // namespace

QString readNtfsVolumeLabel(SectorReader& reader, std::int64_t startSector, const std::uint8_t* bootSector) {
    return ntfsLabel(reader, startSector, ByteView(bootSector, 512));
}

QString readVolumeLabel(SectorReader& reader, std::int64_t startSector, FileSystem* fileSystem) {
    Sector s;
    readSector(reader, startSector, s);
    const ByteView boot(s.data(), s.size());
    FileSystem found = fileSystemOfBootSector(boot);
    // BitLocker's boot sectors carry FAT's jump or NTFS's, ReFS's none, and
    // ext has none; none of them has a label we read.
    const VolumeKind other = readVolumeKind(reader, startSector);
    if (other == VolumeKind::BitLocker || other == VolumeKind::ReFS || other == VolumeKind::Ext)
        found = fileSystemOfKind(other);
    if (fileSystem) *fileSystem = found;
    switch (found) {
    case FileSystem::Fat: return readFatLabel(reader, startSector, boot);
    case FileSystem::Ntfs: return ntfsLabel(reader, startSector, boot);
    case FileSystem::ExFat: {
        const QString label = readExfatLabel(reader, startSector, boot);
        return label.isEmpty() ? kLocalDisk : label;
    }
    case FileSystem::BitLocker:
    case FileSystem::ReFS:
    case FileSystem::Ext:
    case FileSystem::Unknown: break;
    }
    return QString();
}
