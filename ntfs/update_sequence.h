#pragma once
// Multi-sector structures (FILE records, INDX blocks) as their writer meant
// them, without touching the buffer as read.
//
// Before NTFS writes a FILE record or an index block it replaces the last two
// bytes of every 512-byte sector with the update sequence number and keeps
// the true bytes in the update sequence array:
//
//   FILE record (1024 bytes): array at 0x30   u16 sequence number
//                                      0x32   true bytes 510-511
//                                      0x34   true bytes 1022-1023
//   INDX block  (4096 bytes): array at 0x28   u16 sequence number
//                                      0x2A + 2(k-1)  true bytes 512k-2, 512k-1 (k = 1..8)
//
// So the true bytes of sector k's end sit at arrayOffset + 2k in both. Every
// field read through this view gets them substituted; checks that compare
// the trailer with the sequence number read the raw view instead.

#include "core/byte_view.h"

#include <cstdint>

class FixedUpView {
public:
    static constexpr std::int64_t kRecordArrayOffset = 0x30;
    static constexpr std::int64_t kIndexBlockArrayOffset = 0x28;

    FixedUpView() = default;
    FixedUpView(ByteView raw, std::int64_t arrayOffset) : raw_(raw), arrayOffset_(arrayOffset) {}

    static FixedUpView record(ByteView raw) { return FixedUpView(raw, kRecordArrayOffset); }
    static FixedUpView indexBlock(ByteView raw) { return FixedUpView(raw, kIndexBlockArrayOffset); }

    const ByteView& raw() const { return raw_; }
    std::int64_t size() const { return static_cast<std::int64_t>(raw_.size()); }
    bool contains(std::int64_t offset, std::int64_t count = 1) const { return raw_.contains(offset, count); }

    // A byte outside the buffer reads as 0: the bytes past a record or block
    // are absent, not whatever lies behind it in memory.
    std::uint8_t u8(std::int64_t off) const {
        if (!raw_.contains(off)) return 0;
        const std::int64_t inSector = off % 512;
        if (inSector >= 510) {
            const std::int64_t k = off / 512 + 1;
            const std::int64_t truePos = arrayOffset_ + 2 * k + (inSector - 510);
            // A sector whose array entry would lie past the buffer keeps its
            // raw bytes (only possible for a truncated view).
            if (raw_.contains(truePos)) return raw_.u8(truePos);
        }
        return raw_.u8(off);
    }

    // Unsigned little-endian number of `width` bytes (0..8), 0 past the end.
    std::uint64_t le(std::int64_t off, int width) const {
        if (width <= 0 || width > 8 || !raw_.contains(off, width)) return 0;
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) v = (v << 8) | u8(off + i);
        return v;
    }

    // Signed little-endian number of `width` bytes, sign-extended from its top bit.
    std::int64_t sle(std::int64_t off, int width) const {
        std::uint64_t v = le(off, width);
        if (width > 0 && width < 8 && ((v >> (8 * width - 1)) & 1)) v |= ~std::uint64_t(0) << (8 * width);
        return static_cast<std::int64_t>(v);
    }

    std::uint16_t u16(std::int64_t off) const { return static_cast<std::uint16_t>(le(off, 2)); }
    std::uint32_t u32(std::int64_t off) const { return static_cast<std::uint32_t>(le(off, 4)); }
    std::uint64_t u64(std::int64_t off) const { return le(off, 8); }

private:
    ByteView raw_;
    std::int64_t arrayOffset_ = kRecordArrayOffset;
};
