#pragma once
// What a volume is, from its first sectors: NTFS, which the program reads,
// or one of the kinds it names without reading them, so that none is taken
// for another. Every FAT, exFAT and BitLocker boot sector carries a jump and
// 55 AA like NTFS's, and BitLocker's even keeps a FAT32 or NTFS parameter
// block; read as a partition table or as NTFS, such a volume gives rows and
// files that are not there.
//
//   BitLocker   "-FVE-FS-" at 0x03: Windows Vista's keeps NTFS's jump and
//               block, Windows 7 and later a FAT32-shaped block with the
//               BitLocker identifier 4967d63b-2e29-4ad8-8399-f6a339e3d001
//               at 0xA0. BitLocker To Go (removable drives) writes a FAT32
//               boot sector, OEM name "MSWIN4.1", with the identifier at
//               0x1A8; a plain FAT32 one of that name has none there.
//   ReFS        "ReFS" 00 00 00 00 at 0x03 and "FSRS" at 0x10
//   FAT, exFAT  fat/fat_boot_sector.h
//   ext2/3/4    no boot sector: its superblock lies 1024 bytes into the
//               volume, magic EF53 at 0x38 of it
//   NTFS        ntfs/boot_sector.h

#include "core/byte_view.h"
#include "core/file_system.h"
#include "disk/sector_reader.h"

#include <QString>
#include <cstdint>

enum class VolumeKind : std::uint8_t { Unknown, Ntfs, Fat12, Fat16, Fat32, ExFat, BitLocker, ReFS, Ext };

bool isBitLockerBootSector(const ByteView& sector);
bool isRefsBootSector(const ByteView& sector);
// `superblock`: the bytes from 1024 into the volume on.
bool isExtSuperblock(const ByteView& superblock);

// The kind the first sector says; Unknown for ext, which the boot sector
// does not tell, and for anything else.
VolumeKind bootSectorKind(const ByteView& sector);

// The kind of the volume whose first sector is `startSector` of the
// reader's drive. A first sector that cannot be read says nothing
// (Unknown). The ext superblock is looked for only behind a first sector
// that is no boot sector (no 55 AA at its end): boot code of an ext volume
// lives elsewhere on the systems of today.
VolumeKind readVolumeKind(SectorReader& reader, std::int64_t startSector);

// The superblock 1024 bytes behind `startSector` is ext's.
bool readExtSuperblock(SectorReader& reader, std::int64_t startSector);

FileSystem fileSystemOfKind(VolumeKind kind);

// The kind as a noun of the texts: "FAT32卷", "BitLocker加密卷"; empty for
// Unknown.
QString volumeKindNoun(VolumeKind kind);

// Why a volume of this kind is not scanned: "这是一个FAT32卷，暂不能读取其中
// 的文件", "此卷已用BitLocker加密，暂不能读取". Empty for NTFS and Unknown,
// which are read as NTFS (an Unknown one may be an NTFS volume whose boot
// sector is damaged), and for FAT and exFAT, which are read as themselves.
QString unreadableVolumeText(VolumeKind kind);
