#pragma once
// The partition table of one drive: an MBR (with its chain of extended boot
// records) or a GPT behind a protective MBR.

#include "disk/sector_reader.h"

#include <QVector>
#include <array>
#include <cstdint>

// In 512-byte sectors, whatever blocks the table counts in.
struct TablePartition {
    std::int64_t startSector = 0;  // first sector on the drive
    std::int64_t sectorCount = 0;
    // A GPT partition's unique GUID as on the disk; all zero on an MBR disk.
    std::array<std::uint8_t, 16> guid{};
};

struct PartitionTable {
    bool present = false;          // sector 0 ends 55 AA
    std::uint32_t signature = 0;   // disk signature at byte 440 of the MBR
    QVector<TablePartition> partitions;  // in table order, logical ones in place of their container
};

// Walks the drive's partition table, which counts in blocks of `blockBytes`
// (512, 1024, 2048 or 4096; see disk/sector_size.h). A drive whose first
// block cannot be read or lacks 55 AA has none.
PartitionTable readPartitionTable(SectorReader& reader, std::uint32_t blockBytes = 512);

// Longest chain of extended boot records followed; a chain that goes on past
// it, or comes back to a record already read, ends there.
constexpr int kMaxLogicalPartitions = 256;
