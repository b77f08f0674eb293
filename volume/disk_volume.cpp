#include "volume/disk_volume.h"

#include "core/byte_view.h"
#include "disk/partition_table.h"
#include "ntfs/boot_sector.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The four primary entries of an MBR, or the boot code in their place.
constexpr int kTableOffset = 0x1BE;
constexpr int kTableBytes = 64;

bool sectorOffset(std::int64_t sector, std::uint64_t& offset) {
    if (sector < 0 || sector > std::numeric_limits<std::int64_t>::max() / 512) return false;
    offset = static_cast<std::uint64_t>(sector) * 512;
    return true;
}

std::int64_t driveSectors(SectorReader& reader) {
    const auto& drive = reader.driveHandle();
    return drive ? static_cast<std::int64_t>(drive->sizeBytes() / 512) : 0;
}

// The volume and its backup boot sector in 512-byte sectors, as the boot
// sector counts them (the sectors at 0x28 leave the backup out); 0 when the
// count cannot be a volume's.
std::int64_t volumeSpan(const BootSectorBytes& boot) {
    const ByteView v(boot.data(), boot.size());
    const std::int64_t sectors = ntfs::volumeSectors(v);
    const std::int64_t per = ntfs::bytesPerSector(v) / 512;
    if (sectors <= 0 || sectors >= std::numeric_limits<std::int64_t>::max() / 512 / per) return 0;
    return (sectors + 1) * per;
}

// The first sector holds a partition table of its own: 55 AA, entries that
// are not the backup's boot code, and at least one partition in them.
bool ownTableAtStart(SectorReader& reader, const BootSectorBytes& backup) {
    BootSectorBytes first{};
    if (!reader.read512(0, first.data())) return false;
    if (first[510] != 0x55 || first[511] != 0xAA) return false;
    if (std::memcmp(first.data() + kTableOffset, backup.data() + kTableOffset, kTableBytes) == 0) return false;
    return !readPartitionTable(reader).partitions.isEmpty();
}

}  // namespace

bool readNtfsBootSector(SectorReader& reader, std::int64_t sector, BootSectorBytes& out) {
    std::uint64_t offset = 0;
    return sectorOffset(sector, offset) && reader.read512(offset, out.data()) &&
           ntfs::isNtfsBootSector(ByteView(out.data(), out.size()));
}

std::int64_t readBackupNtfsBootSector(SectorReader& reader, std::int64_t start, std::int64_t sectorCount,
                                      BootSectorBytes& out) {
    for (const std::int64_t span : {1, 2, 4, 8}) {
        std::int64_t at = 0;
        if (sectorCount < span || __builtin_add_overflow(start, sectorCount - span, &at)) return -1;
        if (readNtfsBootSector(reader, at, out) &&
            (span == 1 || ntfs::bytesPerSector(ByteView(out.data(), out.size())) == span * 512))
            return at;
    }
    return -1;
}

DiskVolume findDiskVolume(SectorReader& reader) {
    DiskVolume volume;
    const std::int64_t sectors = driveSectors(reader);
    if (sectors <= 0) return volume;
    if (readNtfsBootSector(reader, 0, volume.bootSector)) {
        // A volume larger than the image (an image cut short) is listed as
        // far as the image holds it.
        const std::int64_t span = volumeSpan(volume.bootSector);
        volume.found = true;
        volume.sectorCount = span > 0 ? std::min(span, sectors) : sectors;
        return volume;
    }
    // The boot sector of a volume of another kind decides as NTFS's does:
    // what lies at 0x1BE is its boot code. An ext volume leaves its first
    // sector to boot code of others, so only a disk without a table is one.
    const VolumeKind kind = readVolumeKind(reader, 0);
    if (kind != VolumeKind::Unknown && kind != VolumeKind::Ntfs &&
        (kind != VolumeKind::Ext || readPartitionTable(reader).partitions.isEmpty())) {
        volume.found = true;
        volume.kind = kind;
        volume.sectorCount = sectors;
        return volume;
    }
    const std::int64_t backupAt = readBackupNtfsBootSector(reader, 0, sectors, volume.bootSector);
    // The backup is the volume's last sector: its volume begins at sector 0
    // only when the sectors it counts end right where it lies.
    if (backupAt < 0 || volumeSpan(volume.bootSector) != sectors || ownTableAtStart(reader, volume.bootSector))
        return volume;
    volume.found = true;
    volume.fromBackup = true;
    volume.sectorCount = sectors;
    return volume;
}
