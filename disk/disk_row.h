#pragma once
// One row of the disk list as values. The session keeps these; the texts the
// window's list and `quorvane-cli disks` show are made from them by
// diskRowText, and no work reads a row's text back.

#include "core/file_system.h"

#include <QString>
#include <cstdint>

enum class DiskRowKind : std::uint8_t {
    Partition,      // a partition its drive's table lists
    DiskVolume,     // a drive that is one volume from sector 0 on, without a table (volume/disk_volume.h)
    PhysicalDrive,  // the whole drive: a scan searches it for partitions its table no longer lists
    // A shadow copy of the volume row above it: the volume as it was when
    // the snapshot was taken (volume/shadow_copy.h). Same drive, start and
    // size as that row.
    ShadowCopy,
};

struct DiskRow {
    DiskRowKind kind = DiskRowKind::Partition;
    int diskNumber = 0;
    std::int64_t startSector = 0;  // first sector of the volume on its drive; 0 for a whole drive
    std::int64_t sectorCount = 0;  // 512-byte sectors of the volume, or the drive's whole cylinders
    // A drive's real size in bytes, as its system or its image file says:
    // what its row shows when it is smaller than one cylinder, whose whole
    // cylinders (sectorCount) are none. The work reads sectorCount.
    std::uint64_t driveBytes = 0;
    FileSystem fileSystem = FileSystem::Unknown;  // as the volume's boot sector says
    QString label;                 // the volume's label as read: possibly empty, or a NUL
    // What the mounted-devices table or the size of a mounted volume names
    // for it ("C:"); empty when neither does.
    QString letter;
    // The mounted-devices table exists but could not be opened: no letter,
    // and the row says so.
    bool letterTableUnreadable = false;
    // A shadow-copy row: the snapshot's place in its volume's catalog (-1
    // for the row that says the catalog cannot be read), when it was taken
    // (NTFS time), and why it cannot be read (empty when it can).
    int shadowIndex = -1;
    std::uint64_t shadowCreated = 0;
    QString shadowProblem;

    bool isVolume() const { return kind != DiskRowKind::PhysicalDrive; }
    // The volume's drive letter ("C:"), or the empty text when it has none.
    QString driveLetter() const;
};

// The row as the list shows it. A volume: "disk0:(C:)System 3.00GB", 151
// spaces, "-6291456" (the letter's place holds four spaces when there is
// none, "Cannot open regedit!" when the table could not be read; the label's
// "本地磁盘" when it has none, "ReFS卷" or "Linux ext卷" for those; a
// BitLocker volume's is "BitLocker 已加密"). A drive: "物理盘0 1.00TB", the
// size of its whole cylinders, or its real size when it holds less than one
// cylinder ("物理盘1 6.00MB", never "0B" for a drive that has bytes).
// A shadow copy: indented under its volume, "    卷影副本 N（YYYY-MM-DD HH:MM）"
// and, when it cannot be read, why.
QString diskRowText(const DiskRow& row);

// "卷影副本 N（YYYY-MM-DD HH:MM）": N counts from 1, the time read as the
// tree reads times (core/time_text.h); without the brackets for a time that
// names none.
QString shadowCopyName(int index, std::uint64_t created);
