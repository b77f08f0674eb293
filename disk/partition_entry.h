#pragma once
#include <QString>
#include <cstdint>

// One partition row of the disk list.
struct PartitionEntry {
    int diskNumber = 0;
    std::int64_t startSector = 0;   // first sector on the physical drive
    std::int64_t sectorCount = 0;   // length in 512-byte sectors
    QString driveLetter;            // "(C:)", "Cannot open regedit!" or empty
    QString volumeLabel;            // possibly empty
    bool wholeDisk = false;         // the disk is this volume from sector 0 on, without a table
};

// One physical-disk row of the disk list.
struct PhysicalDiskEntry {
    int diskNumber = 0;
    std::int64_t sectorCount = 0;   // whole cylinders of the geometry
};
