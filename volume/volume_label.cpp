#include "volume/volume_label.h"

#include "core/byte_view.h"
#include "fat/fat_label.h"
#include "ntfs/boot_sector.h"
#include "ntfs/volume_name.h"

#include <array>

namespace {

using Sector = std::array<std::uint8_t, 512>;

const QString kLocalDisk = QStringLiteral("本地磁盘");

void readSector(SectorReader& reader, std::int64_t sector, Sector& buffer) {
    readSectorOrZeros(reader, sector, buffer.data());
}

QString ntfsLabel(SectorReader& reader, std::int64_t start, ByteView boot) {
    // In 512-byte sectors, whatever the volume's own sector size.
    const std::int64_t spc = ntfs::sectorsPerCluster(boot);
    const std::int64_t mftCluster = boot.u32(48);
    // The volume record is record 3: three records into the MFT (3072 bytes
    // with the usual 1024-byte records).
    Sector s;
    readSector(reader, start + mftCluster * spc + 3 * ntfs::recordSize(boot) / 512, s);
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

std::int64_t ntfsSectorsPerCluster(std::uint8_t encoded) {
    if (encoded >= 244) return std::int64_t(1) << (256 - encoded);
    return encoded;
}

QString readVolumeLabel(SectorReader& reader, std::int64_t startSector, FileSystem* fileSystem) {
    Sector s;
    readSector(reader, startSector, s);
    const ByteView boot(s.data(), s.size());
    const FileSystem found = fileSystemOfBootSector(boot);
    if (fileSystem) *fileSystem = found;
    switch (found) {
    case FileSystem::Fat: return readFatLabel(reader, startSector, boot);
    case FileSystem::Ntfs: return ntfsLabel(reader, startSector, boot);
    case FileSystem::ExFat: {
        const QString label = readExfatLabel(reader, startSector, boot);
        return label.isEmpty() ? kLocalDisk : label;
    }
    case FileSystem::Unknown: break;
    }
    return QString();
}
