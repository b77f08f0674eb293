#pragma once
// One MFT FILE record of 1024 bytes, exactly as read (no fixups applied).
//
//   0x00  "FILE"                  0x2C u32 own record number
//   0x14  u16 first attribute     0x30 u16 update sequence number
//   0x16  u16 flags (0 deleted file, 1 file, 2 deleted dir, 3 dir)
//   0x32  u16 true bytes 510-511  0x34 u16 true bytes 1022-1023
//   510   u16 first sector's trailer (equals 0x30 in a sound record)

#include "core/byte_view.h"

#include <array>
#include <cstdint>

// The root directory's record: every volume keeps it at number 5.
constexpr std::int64_t kRootDirectory = 5;

struct MftRecord {
    static constexpr int kSize = 1024;
    std::array<std::uint8_t, kSize> bytes{};

    ByteView view() const { return ByteView(bytes.data(), bytes.size()); }
    std::uint16_t firstAttributeOffset() const { return view().u16(0x14); }
    std::uint16_t flags() const { return view().u16(0x16); }
    std::uint32_t recordNumber() const { return view().u32(0x2C); }
};
