#include "fat/fat_label.h"

#include "core/utf16_text.h"
#include "fat/oem_text.h"

#include <array>
#include <unordered_set>

namespace {

using Sector = std::array<std::uint8_t, 512>;

// A FAT directory holds at most 65536 entries of 32 bytes: 4096 sectors.
constexpr int kFatDirectorySectors = 4096;
// An exFAT directory is at most 256 MiB long.
constexpr std::int64_t kExfatDirectorySectors = (256LL << 20) / 512;

void readSector(SectorReader& reader, std::int64_t sector, Sector& buffer) {
    readSectorOrZeros(reader, sector, buffer.data());
}

// The 32-bit FAT entry of cluster `c` in a table starting at `fatStart`.
std::uint32_t fatEntry(SectorReader& reader, std::int64_t fatStart, std::uint32_t c) {
    Sector s;
    readSector(reader, fatStart + c / 128, s);
    return ByteView(s.data(), s.size()).u32((c % 128) * 4);
}

// The label of a directory entry: its name bytes up to the first space.
QString fatLabelText(ByteView entry) {
    QByteArray bytes;
    for (int i = 0; i < 11; ++i) {
        const std::uint8_t ch = entry.u8(i);
        if (ch == 0x20) break;
        bytes.append(static_cast<char>(ch));
    }
    return oemText(bytes);
}

// Our 512-byte sectors in one of a FAT volume's own (bytes per sector at
// 0x0B: 4096 on a drive of 4096-byte sectors); 1 for a size no drive has,
// which is how a damaged field has always been read.
std::int64_t fatSectorScale(ByteView boot) {
    const std::uint16_t bytes = boot.u16(11);
    return bytes == 1024 || bytes == 2048 || bytes == 4096 ? bytes / 512 : 1;
}

// FAT12 and FAT16 keep their root directory in a fixed place behind the
// FATs (0x11: its entries; 0x16: sectors per FAT), FAT32 in a cluster chain.
bool hasFixedRootDirectory(ByteView boot) { return boot.u16(0x11) != 0 || boot.u16(0x16) != 0; }

QString fixedRootLabel(SectorReader& reader, std::int64_t start, ByteView boot) {
    const std::int64_t scale = fatSectorScale(boot);
    const std::int64_t rootStart = start + (boot.u16(0x0E) + std::int64_t(boot.u8(0x10)) * boot.u16(0x16)) * scale;
    const int entries = boot.u16(0x11);
    for (int e = 0; e < entries; e += 16) {
        Sector s;
        readSector(reader, rootStart + e / 16, s);
        const ByteView sector(s.data(), s.size());
        for (int i = 0; i < 16 && e + i < entries; ++i) {
            const ByteView entry = sector.sub(i * 32, 32);
            if (entry.u8(0) == 0) return QString();  // the end of the directory
            if (entry.u8(0) != 0xE5 && entry.u8(11) == 0x08) return fatLabelText(entry);
        }
    }
    return QString();
}

}  // namespace

QString readFatLabel(SectorReader& reader, std::int64_t start, const ByteView& boot) {
    if (hasFixedRootDirectory(boot)) return fixedRootLabel(reader, start, boot);
    const std::int64_t scale = fatSectorScale(boot);
    const std::int64_t spc = boot.u8(13) * scale;
    const std::int64_t reserved = boot.u16(14) * scale;
    const std::int64_t fatCount = boot.u8(16);
    const std::int64_t fatSize = boot.u32(36) * scale;
    const std::int64_t fatStart = start + reserved;
    const std::int64_t dataStart = fatStart + fatCount * fatSize;
    const std::uint64_t clusterLimit = static_cast<std::uint64_t>(fatSize) * 128u;

    std::unordered_set<std::uint32_t> visited;
    int sectorsRead = 0;
    std::uint32_t c = boot.u32(44);
    // Ends on a cluster already seen, so a looping chain cannot hold us; a
    // legal directory spans no more clusters than it has sectors.
    while (c >= 2 && visited.size() < std::size_t(kFatDirectorySectors) && visited.insert(c).second &&
           sectorsRead < kFatDirectorySectors) {
        const std::int64_t first = dataStart + (static_cast<std::int64_t>(c) - 2) * spc;
        for (std::int64_t i = 0; i < spc && sectorsRead < kFatDirectorySectors; ++i, ++sectorsRead) {
            Sector s;
            readSector(reader, first + i, s);
            const ByteView sector(s.data(), s.size());
            for (int e = 0; e < 16; ++e) {
                const ByteView entry = sector.sub(e * 32, 32);
                if (entry.u8(0) != 0xE5 && entry.u8(11) == 0x08) return fatLabelText(entry);
            }
        }
        const std::uint32_t next = fatEntry(reader, fatStart, c);
        if (next < 3 || next == 0x0FFFFFFF || next >= clusterLimit) break;
        c = next;
    }
    return QString();
}

QString readExfatLabel(SectorReader& reader, std::int64_t start, const ByteView& boot) {
    // Its sectors are 2^n bytes (byte 108, 9 to 12), its clusters 2^m of
    // them (byte 109); offsets count its own sectors. A sector size outside
    // that range is read as 512 bytes, as it always was.
    const int sectorShift = boot.u8(108) >= 9 && boot.u8(108) <= 12 ? boot.u8(108) : 9;
    const std::int64_t scale = std::int64_t(1) << (sectorShift - 9);
    const int shift = boot.u8(109) + sectorShift - 9;
    // Clusters are at most 32 MiB; a larger shift is not an exFAT volume.
    if (shift > 25) return QString();
    const std::int64_t spc = std::int64_t(1) << shift;
    const std::int64_t fatStart = start + boot.u32(80) * scale;
    const std::uint64_t clusterLimit = static_cast<std::uint64_t>(boot.u32(84)) * scale * 128u;
    const std::int64_t heapStart = start + boot.u32(88) * scale;

    QString label;
    std::unordered_set<std::uint32_t> visited;
    std::int64_t sectorsRead = 0;
    std::uint32_t c = boot.u32(96);
    // Every label entry of the directory counts (the last one wins), so the
    // whole chain is read; it ends on a cluster already seen.
    while (c >= 2 && visited.insert(c).second && sectorsRead < kExfatDirectorySectors) {
        const std::int64_t first = heapStart + (static_cast<std::int64_t>(c) - 2) * spc;
        for (std::int64_t i = 0; i < spc && sectorsRead < kExfatDirectorySectors; ++i, ++sectorsRead) {
            Sector s;
            readSector(reader, first + i, s);
            const ByteView sector(s.data(), s.size());
            for (int e = 0; e < 16; ++e)
                if (sector.u8(e * 32) == 0x83) label = utf16UpToNul(sector, e * 32 + 2, 11);
        }
        const std::uint32_t next = fatEntry(reader, fatStart, c);
        if (next < 5 || next > 0xFFFFFFFEu || next >= clusterLimit) break;
        c = next;
    }
    return label;
}

