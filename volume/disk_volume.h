#pragma once
// A disk that is one NTFS volume from its first sector on: an image of one
// partition (what copying a partition device makes), or a drive formatted
// whole without a partition table. So is a disk whose first sector is the
// boot sector of a volume the program names without reading it (BitLocker,
// FAT, exFAT, ReFS; ext when the disk has no table): it is listed as that
// volume, and nothing of it is read as a table.
//
// Such a disk starts with the volume's boot sector, whose last two bytes are
// 55 AA like a partition table's and whose bytes at 0x1BE are boot code, not
// partition entries: the boot sector decides first. A disk whose first
// sector is damaged is still that volume when its last sector holds the
// backup boot sector of a volume that begins at sector 0 and the first
// sector holds no table of its own (what looks like one there is the same
// boot code the backup carries).

#include "disk/sector_reader.h"
#include "volume/volume_kind.h"

#include <array>
#include <cstdint>

using BootSectorBytes = std::array<std::uint8_t, 512>;

// Reads the 512 bytes at `sector` (in 512-byte sectors) and applies the NTFS
// boot-sector test to them.
bool readNtfsBootSector(SectorReader& reader, std::int64_t sector, BootSectorBytes& out);

// The backup boot sector of a partition of `sectorCount` sectors at `start`:
// the volume's last sector, which is the partition's last one. A volume of
// larger sectors keeps it in its own last sector, 2, 4 or 8 of ours before
// the end, and only a copy that says it has sectors of that size is taken
// from there. Returns the sector it was read from, or -1.
std::int64_t readBackupNtfsBootSector(SectorReader& reader, std::int64_t start, std::int64_t sectorCount,
                                      BootSectorBytes& out);

struct DiskVolume {
    bool found = false;
    VolumeKind kind = VolumeKind::Ntfs;  // what the volume is; the fields below are NTFS's
    bool fromBackup = false;        // the first sector is damaged; `bootSector` is the backup
    // The volume with its backup boot sector, in 512-byte sectors; the whole
    // drive for a volume of another kind.
    std::int64_t sectorCount = 0;
    BootSectorBytes bootSector{};
};

// The volume the reader's whole drive is, when it is one.
DiskVolume findDiskVolume(SectorReader& reader);
