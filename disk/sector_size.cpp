#include "disk/sector_size.h"

#include "core/byte_view.h"

#include <array>
#include <cstring>

namespace {

constexpr std::uint32_t kSizes[] = {512, 1024, 2048, 4096};

bool readAt(SectorReader& reader, std::uint64_t offset, std::array<std::uint8_t, 512>& out) {
    out.fill(0);
    return reader.read512(offset, out.data());
}

// A GPT header ("EFI PART") at the start of block 1 of `size` bytes.
bool gptHeaderAt(SectorReader& reader, std::uint32_t size) {
    std::array<std::uint8_t, 512> s;
    return readAt(reader, size, s) && std::memcmp(s.data(), "EFI PART", 8) == 0;
}

// A volume's boot sector: a jump, a file-system name, 55 AA at its end.
bool bootSectorAt(SectorReader& reader, std::uint64_t offset) {
    std::array<std::uint8_t, 512> s;
    if (!readAt(reader, offset, s)) return false;
    const ByteView v(s.data(), s.size());
    const bool jump = v.u8(0) == 0xEB || v.u8(0) == 0xE9;
    return jump && v.u8(510) == 0x55 && v.u8(511) == 0xAA && v.u8(3) >= 0x20 && v.u8(3) < 0x7F;
}

// What the table says of itself: 0 when it says nothing.
std::uint32_t sizeTheTableCountsIn(SectorReader& reader) {
    for (std::uint32_t size : kSizes)
        if (gptHeaderAt(reader, size)) return size;
    std::array<std::uint8_t, 512> mbr;
    if (!readAt(reader, 0, mbr)) return 0;
    const ByteView v(mbr.data(), mbr.size());
    if (v.u8(510) != 0x55 || v.u8(511) != 0xAA) return 0;
    // Each primary entry votes for the sizes at which its start holds a
    // boot sector; the size that explains most entries wins, 512 on a tie.
    int votes[std::size(kSizes)] = {};
    for (int offset : {446, 462, 478, 494}) {
        const std::uint8_t type = v.u8(offset + 4);
        const std::uint64_t start = v.u32(offset + 8);
        if (type == 0 || type == 0x05 || type == 0x0F || type == 0xEE || start == 0) continue;
        for (std::size_t i = 0; i < std::size(kSizes); ++i)
            if (bootSectorAt(reader, start * kSizes[i])) ++votes[i];
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < std::size(kSizes); ++i)
        if (votes[i] > votes[best]) best = i;
    return votes[best] > 0 ? kSizes[best] : 0;
}

}  // namespace

DriveSectorSize driveSectorSize(SectorReader& reader) {
    DriveSectorSize result;
    const auto& source = reader.driveHandle();
    if (!source) return result;
    if (const std::uint32_t chosen = source->chosenSectorSize()) {
        result.bytes = chosen;
        result.source = DriveSectorSize::Source::Chosen;
        return result;
    }
    const std::uint32_t reported = source->reportedSectorSize();
    const std::uint32_t table = sizeTheTableCountsIn(reader);
    if (table != 0 && table != reported) {
        result.bytes = table;
        result.source = DriveSectorSize::Source::Inferred;
    } else if (reported != 0) {
        result.bytes = reported;
        result.source = DriveSectorSize::Source::Reported;
    }
    return result;
}
