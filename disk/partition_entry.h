#pragma once
#include <cstdint>

// Where a partition lies on its drive.
struct PartitionEntry {
    int diskNumber = 0;
    std::int64_t startSector = 0;   // first sector on the physical drive
    std::int64_t sectorCount = 0;   // length in 512-byte sectors
};
