#include "disk/partition_table.h"

#include "core/byte_view.h"

#include <QSet>
#include <array>
#include <vector>

namespace {

using Sector = std::array<std::uint8_t, 512>;

constexpr int kGptEntries = 128;
constexpr int kGptEntrySize = 128;

// The type GUID of the Microsoft reserved partition, E3C9E316-0B5C-4DB8-817D-
// F92DF00215AE, in its on-disk byte order. It holds no file system.
constexpr std::uint8_t kMicrosoftReserved[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                                 0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

bool isExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

// Cleared first: a table sector that cannot be read then holds no table.
void readTableSector(SectorReader& reader, std::int64_t sector, Sector& buffer) {
    buffer.fill(0);
    if (sector < 0 || sector > INT64_MAX / 512) return;
    reader.read512(static_cast<std::uint64_t>(sector) * 512u, buffer.data());
}

bool isUnusedOrReserved(ByteView entry) {
    bool allZero = true;
    bool reserved = true;
    for (int i = 0; i < 16; ++i) {
        allZero = allZero && entry.u8(i) == 0;
        reserved = reserved && entry.u8(i) == kMicrosoftReserved[i];
    }
    return allZero || reserved;
}

// Every one of the 128 entries is examined: tools fill the array from entry 0
// and leave holes where partitions were deleted.
void walkGpt(SectorReader& reader, QVector<TablePartition>& out) {
    std::vector<std::uint8_t> array(kGptEntries * kGptEntrySize, 0);
    reader.read16K(1024, array.data());
    const ByteView entries(array.data(), array.size());
    for (int i = 0; i < kGptEntries; ++i) {
        const ByteView entry = entries.sub(i * kGptEntrySize, kGptEntrySize);
        if (isUnusedOrReserved(entry)) continue;
        const std::uint64_t first = entry.u64(32);
        const std::uint64_t last = entry.u64(40);
        if (first == 0 || last < first || last >= static_cast<std::uint64_t>(INT64_MAX)) continue;
        out.append({static_cast<std::int64_t>(first), static_cast<std::int64_t>(last - first + 1)});
    }
}

void walkExtendedChain(SectorReader& reader, std::int64_t base, QVector<TablePartition>& out) {
    QSet<std::int64_t> seen;
    std::int64_t ebr = base;
    for (int links = 0; links < kMaxLogicalPartitions; ++links) {
        if (seen.contains(ebr)) return;
        seen.insert(ebr);
        Sector s;
        readTableSector(reader, ebr, s);
        const ByteView record(s.data(), s.size());
        const std::int64_t relativeStart = record.u32(446 + 8);
        const std::int64_t count = record.u32(446 + 12);
        if (relativeStart != 0 && count != 0) out.append({ebr + relativeStart, count});
        if (!isExtended(record.u8(462 + 4))) return;
        ebr = base + record.u32(462 + 8);
    }
}

void walkMbr(SectorReader& reader, ByteView mbr, QVector<TablePartition>& out) {
    for (int offset : {446, 462, 478, 494}) {
        const std::uint8_t type = mbr.u8(offset + 4);
        const std::int64_t start = mbr.u32(offset + 8);
        const std::int64_t count = mbr.u32(offset + 12);
        if (isExtended(type))
            walkExtendedChain(reader, start, out);
        else if (start != 0 && count != 0)
            out.append({start, count});
    }
}

}  // namespace

PartitionTable readPartitionTable(SectorReader& reader) {
    PartitionTable table;
    Sector s;
    readTableSector(reader, 0, s);
    const ByteView mbr(s.data(), s.size());
    if (mbr.u8(510) != 0x55 || mbr.u8(511) != 0xAA) return table;
    table.present = true;
    table.signature = mbr.u32(440);
    if (mbr.u8(450) == 0xEE)
        walkGpt(reader, table.partitions);
    else
        walkMbr(reader, mbr, table.partitions);
    return table;
}
