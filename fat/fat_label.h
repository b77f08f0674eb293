#pragma once
// The labels of FAT and exFAT volumes, which the disk list shows beside
// NTFS ones: the label entry of the root directory, followed through the
// allocation table.
//
// FAT32 boot sector (offsets in bytes; counts in the volume's own sectors,
// bytes per sector at 0x0B): 0x0D sectors per cluster, 0x0E reserved sectors,
// 0x10 number of FATs, 0x24 sectors per FAT, 0x2C root directory's cluster.
// exFAT boot sector: 0x50 FAT offset, 0x54 FAT length, 0x58 cluster heap
// offset, 0x60 root directory's cluster, 0x6C log2 bytes per sector, 0x6D
// log2 sectors per cluster.

#include "core/byte_view.h"
#include "disk/sector_reader.h"

#include <QString>
#include <cstdint>

// The label of the FAT volume whose boot sector `boot` lies at `start`: the
// label entry of its root directory (FAT12 and FAT16 keep it behind the
// FATs, FAT32 in a cluster chain); empty when none.
QString readFatLabel(SectorReader& reader, std::int64_t start, const ByteView& boot);

// The label of the exFAT volume whose boot sector `boot` lies at `start`: the
// last label entry of its root directory; empty when none.
QString readExfatLabel(SectorReader& reader, std::int64_t start, const ByteView& boot);
