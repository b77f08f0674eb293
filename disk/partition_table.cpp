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

// Block numbers of the table, in blocks of `block` bytes, and the drive's
// 512-byte sectors the rest of the program counts in.
struct Blocks {
    std::int64_t bytes = 512;
    // Block `n` as 512-byte sectors; -1 when that does not fit.
    std::int64_t sectors(std::int64_t n) const {
        const std::int64_t factor = bytes / 512;
        return n < 0 || n > INT64_MAX / 512 / factor ? -1 : n * factor;
    }
};

// Cleared first: a table block that cannot be read then holds no table.
// The table's fields lie in the block's first 512 bytes, whatever its size.
void readTableSector(SectorReader& reader, const Blocks& blocks, std::int64_t block, Sector& buffer) {
    buffer.fill(0);
    const std::int64_t sector = blocks.sectors(block);
    if (sector < 0) return;
    reader.read512(static_cast<std::uint64_t>(sector) * 512u, buffer.data());
}

void append(QVector<TablePartition>& out, const Blocks& blocks, std::int64_t start, std::int64_t count,
            const std::array<std::uint8_t, 16>& guid = {}) {
    TablePartition p;
    p.startSector = blocks.sectors(start);
    p.sectorCount = blocks.sectors(count);
    p.guid = guid;
    if (p.startSector >= 0 && p.sectorCount > 0) out.append(p);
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
void walkGpt(SectorReader& reader, const Blocks& blocks, QVector<TablePartition>& out) {
    std::vector<std::uint8_t> array(kGptEntries * kGptEntrySize, 0);
    // The entries start at block 2.
    reader.read16K(static_cast<std::uint64_t>(blocks.bytes) * 2, array.data());
    const ByteView entries(array.data(), array.size());
    for (int i = 0; i < kGptEntries; ++i) {
        const ByteView entry = entries.sub(i * kGptEntrySize, kGptEntrySize);
        if (isUnusedOrReserved(entry)) continue;
        const std::uint64_t first = entry.u64(32);
        const std::uint64_t last = entry.u64(40);
        if (first == 0 || last < first || last >= static_cast<std::uint64_t>(INT64_MAX)) continue;
        // The partition's unique GUID follows its type GUID.
        std::array<std::uint8_t, 16> guid{};
        for (int b = 0; b < 16; ++b) guid[static_cast<std::size_t>(b)] = entry.u8(16 + b);
        append(out, blocks, static_cast<std::int64_t>(first), static_cast<std::int64_t>(last - first + 1), guid);
    }
}

void walkExtendedChain(SectorReader& reader, const Blocks& blocks, std::int64_t base, QVector<TablePartition>& out) {
    QSet<std::int64_t> seen;
    std::int64_t ebr = base;
    for (int links = 0; links < kMaxLogicalPartitions; ++links) {
        if (seen.contains(ebr)) return;
        seen.insert(ebr);
        Sector s;
        readTableSector(reader, blocks, ebr, s);
        const ByteView record(s.data(), s.size());
        const std::int64_t relativeStart = record.u32(446 + 8);
        const std::int64_t count = record.u32(446 + 12);
        if (relativeStart != 0 && count != 0) append(out, blocks, ebr + relativeStart, count);
        if (!isExtended(record.u8(462 + 4))) return;
        ebr = base + record.u32(462 + 8);
    }
}

void walkMbr(SectorReader& reader, const Blocks& blocks, ByteView mbr, QVector<TablePartition>& out) {
    for (int offset : {446, 462, 478, 494}) {
        const std::uint8_t type = mbr.u8(offset + 4);
        const std::int64_t start = mbr.u32(offset + 8);
        const std::int64_t count = mbr.u32(offset + 12);
        if (isExtended(type))
            walkExtendedChain(reader, blocks, start, out);
        else if (start != 0 && count != 0)
            append(out, blocks, start, count);
    }
}

}  // namespace

PartitionTable readPartitionTable(SectorReader& reader, std::uint32_t blockBytes) {
    PartitionTable table;
    Blocks blocks;
    if (blockBytes >= 512 && blockBytes <= 4096 && blockBytes % 512 == 0) blocks.bytes = blockBytes;
    Sector s;
    readTableSector(reader, blocks, 0, s);
    const ByteView mbr(s.data(), s.size());
    if (mbr.u8(510) != 0x55 || mbr.u8(511) != 0xAA) return table;
    table.present = true;
    table.signature = mbr.u32(440);
    if (mbr.u8(450) == 0xEE)
        walkGpt(reader, blocks, table.partitions);
    else
        walkMbr(reader, blocks, mbr, table.partitions);
    return table;
}
