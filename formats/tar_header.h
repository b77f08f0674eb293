#pragma once
// The 512-byte header of a tar member, shared by the tar check and by the
// gzip check, which looks at the headers of what it inflated to tell a
// .tar.gz from any other gzip file.

#include "core/byte_view.h"

#include <cstddef>
#include <cstdint>

namespace formats::tar {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kChecksumAt = 148;
constexpr std::size_t kChecksumBytes = 8;
constexpr std::size_t kSizeAt = 124;
constexpr std::size_t kSizeBytes = 12;
constexpr std::size_t kTypeAt = 156;
constexpr std::size_t kMagicAt = 257;

// An octal field: leading spaces, digits, then a NUL or space (or the
// field's end); false on anything else or on no digits at all.
inline bool octal(ByteView field, std::uint64_t& out) {
    std::size_t i = 0;
    while (i < field.size() && field.u8(i) == ' ') ++i;
    const std::size_t first = i;
    out = 0;
    for (; i < field.size(); ++i) {
        const std::uint8_t c = field.u8(i);
        if (c == 0 || c == ' ') break;
        if (c < '0' || c > '7') return false;
        // Twelve octal digits are 36 bits: no overflow within a field.
        out = out << 3 | std::uint64_t(c - '0');
    }
    if (i == first) return false;
    // What follows the terminator must be terminators too.
    for (; i < field.size(); ++i)
        if (field.u8(i) != 0 && field.u8(i) != ' ') return false;
    return true;
}

// True when the header's checksum field holds the sum of its bytes with the
// field itself taken as spaces: unsigned as POSIX has it, or signed as some
// old writers summed them.
inline bool checksumHolds(ByteView block) {
    if (block.size() < kBlock) return false;
    std::uint64_t stated = 0;
    if (!octal(block.sub(kChecksumAt, kChecksumBytes), stated)) return false;
    std::uint64_t sum = 0;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        const std::uint8_t c = (i >= kChecksumAt && i < kChecksumAt + kChecksumBytes) ? ' ' : block.u8(i);
        sum += c;
        signedSum += static_cast<std::int8_t>(c);
    }
    return stated == sum || static_cast<std::int64_t>(stated) == signedSum;
}

// POSIX ustar ("ustar\0" "00") or GNU ("ustar  \0").
inline bool ustarMagic(ByteView block) {
    return block.matches(kMagicAt, "ustar\0" "00", 8) || block.matches(kMagicAt, "ustar  \0", 8);
}

// The size of a member's data: octal, or GNU's base-256 (top bit of the
// first byte set) for members of 8 GiB and more; false when unreadable or
// beyond 2^63.
inline bool memberSize(ByteView block, std::uint64_t& out) {
    const ByteView field = block.sub(kSizeAt, kSizeBytes);
    if (field.size() != kSizeBytes) return false;
    if (field.u8(0) & 0x80) {
        // A negative base-256 number (0xFF first) is no size.
        if (field.u8(0) == 0xFF) return false;
        out = 0;
        for (std::size_t i = 1; i < kSizeBytes; ++i) {
            if (out >> 55) return false;
            out = out << 8 | field.u8(i);
        }
        return (field.u8(0) & 0x7F) == 0;
    }
    return octal(field, out);
}

// The data blocks a member's header is followed by: links, devices,
// directories and FIFOs have none whatever their size field says.
inline std::uint64_t dataBytes(ByteView block, std::uint64_t size) {
    switch (block.u8(kTypeAt)) {
    case '1': case '2': case '3': case '4': case '5': case '6': return 0;
    default: return (size + kBlock - 1) / kBlock * kBlock;
    }
}

inline bool allZero(ByteView block) {
    for (std::size_t i = 0; i < block.size(); ++i)
        if (block.u8(i) != 0) return false;
    return true;
}

}  // namespace formats::tar
