#pragma once
// The volume label a partition shows in the disk list, read from its own file
// system: FAT32 and exFAT from the label entry of the root directory, NTFS
// from the volume-name attribute of MFT record 3.

#include "core/file_system.h"
#include "disk/sector_reader.h"

#include <QString>
#include <cstdint>

// Label of the file system whose boot sector is at `startSector` of the
// reader's drive. The empty text when the boot sector is none of the three or
// (FAT32, NTFS record 3 unusable) nothing is found; "本地磁盘" when an NTFS or
// exFAT volume has an empty label. `fileSystem`, when given, gets which of
// the three the boot sector says (Unknown for none).
QString readVolumeLabel(SectorReader& reader, std::int64_t startSector, FileSystem* fileSystem = nullptr);

// The label of the NTFS volume at `startSector` that `bootSector` (512 bytes:
// its boot sector, or the backup when that one is damaged) describes; as
// readVolumeLabel.
QString readNtfsVolumeLabel(SectorReader& reader, std::int64_t startSector, const std::uint8_t* bootSector);
