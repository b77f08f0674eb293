#include "ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

namespace ntfs {

namespace {

constexpr std::uint16_t kSizeMask = 0x0FFF;
constexpr std::uint16_t kSignatureMask = 0x7000;
constexpr std::uint16_t kSignature = 0x3000;
constexpr std::uint16_t kCompressedFlag = 0x8000;

// The decoder's state inside one chunk.
struct ChunkState {
    const std::uint8_t* in;
    std::size_t size;  // of the chunk's data
    std::uint8_t* out;
    std::size_t room;  // bytes the chunk may give
    std::size_t at = 0;    // into the data
    std::size_t done = 0;  // bytes given so far
    // A reference's offset takes n bits, the smallest n >= 4 with
    // 2^n >= done; the length the other 16 - n.
    std::size_t offsetLimit = 16;
    unsigned lengthBits = 12;
    unsigned lengthMask = 0x0FFF;
};

enum class GroupEnd { Next, DataEnds, Damaged };

// Data a group may read from its flag byte on: the flag byte, seven
// references before a literal, and the literal read as a block of 8.
constexpr std::size_t kWholeGroupBytes = 1 + 14 + 8;

// One flag byte's eight items. With `Whole`, the caller has made sure the
// data holds kWholeGroupBytes from the flag byte on, so no item checks the
// data's end (eight references take 17 bytes). Where the chunk leaves room,
// literals and references are copied in fixed blocks of 8 and 16 bytes that
// may run past the item's end but never past the chunk; what they write too
// much is overwritten by the next item or, at the chunk's end, by the zeros
// that pad it.
template <bool Whole>
GroupEnd decodeGroup(ChunkState& c, Lznt1Result& result) {
    const std::uint8_t* in = c.in;
    std::uint8_t* out = c.out;
    // Bit 8 set above the flags stops the literal count after 8 items.
    unsigned flags = in[c.at++] | 0x100u;
    int items = 8;
    while (true) {
        // A run of literals: the zero bits below the next reference.
        const int literals = std::min(items, __builtin_ctz(flags));
        if (literals > 0) {
            std::size_t n = static_cast<std::size_t>(literals);
            if (!Whole) n = std::min(n, c.size - c.at);
            if (n > c.room - c.done) {
                std::memcpy(out + c.done, in + c.at, c.room - c.done);
                c.done = c.room;
                result = Lznt1Result::BadReference;
                return GroupEnd::Damaged;
            }
            if ((Whole || c.size - c.at >= 8) && c.room - c.done >= 8) std::memcpy(out + c.done, in + c.at, 8);
            else std::memcpy(out + c.done, in + c.at, n);
            c.at += n;
            c.done += n;
            if (!Whole && n < static_cast<std::size_t>(literals)) return GroupEnd::DataEnds;
            items -= literals;
            if (items == 0) return GroupEnd::Next;
            flags >>= literals;
        }
        // A back-reference.
        if (!Whole) {
            if (c.at >= c.size) return GroupEnd::DataEnds;
            if (c.size - c.at < 2) {
                result = Lznt1Result::Truncated;
                return GroupEnd::Damaged;
            }
        }
        const unsigned token = in[c.at] | (in[c.at + 1] << 8);
        c.at += 2;
        if (c.done == 0) {
            result = Lznt1Result::BadReference;
            return GroupEnd::Damaged;
        }
        while (c.done > c.offsetLimit) {
            c.offsetLimit <<= 1;
            --c.lengthBits;
            c.lengthMask >>= 1;
        }
        const std::size_t offset = (token >> c.lengthBits) + 1u;
        const std::size_t length = (token & c.lengthMask) + 3u;
        if (offset > c.done || length > c.room - c.done) {
            result = Lznt1Result::BadReference;
            return GroupEnd::Damaged;
        }
        std::uint8_t* to = out + c.done;
        const std::uint8_t* from = to - offset;
        if (offset >= 16 && c.room - c.done >= length + 32) {
            // Each block of 16 reads only bytes written before it.
            std::memcpy(to, from, 16);
            std::memcpy(to + 16, from + 16, 16);
            for (std::size_t i = 32; i < length; i += 16) std::memcpy(to + i, from + i, 16);
        } else if (offset >= length) {
            std::memcpy(to, from, length);
        } else {
            // The reference repeats what it is writing: the bytes before
            // `to` repeat with period `offset`, so every multiple of it
            // not past what is written is a source that does not overlap.
            for (std::size_t i = 0; i < length;) {
                const std::size_t distance = (i + offset) / offset * offset;
                const std::size_t n = std::min(distance, length - i);
                std::memcpy(to + i, to + i - distance, n);
                i += n;
            }
        }
        c.done += length;
        if (--items == 0) return GroupEnd::Next;
        flags >>= 1;
    }
}

// One compressed chunk's data into `out` (4096 bytes at most); `produced`
// gets the bytes written. The hot loop of compressed copies: every index is
// checked against the data's and the chunk's size before it is used.
Lznt1Result decompressChunk(ByteView data, std::uint8_t* out, std::size_t room, std::size_t& produced) {
    ChunkState c{data.data(), data.size(), out, room};
    Lznt1Result result = Lznt1Result::Ok;
    while (c.at < c.size) {
        const GroupEnd end = c.size - c.at >= kWholeGroupBytes ? decodeGroup<true>(c, result) : decodeGroup<false>(c, result);
        if (end != GroupEnd::Next) break;
    }
    produced = c.done;
    return result;
}

}  // namespace

Lznt1Result decompressLznt1(ByteView in, std::uint8_t* out, std::size_t outSize) {
    std::size_t at = 0;
    std::size_t chunkStart = 0;  // into out
    std::size_t written = 0;     // out[0, written) holds the result so far
    Lznt1Result result = Lznt1Result::Ok;
    while (at + 2 <= in.size()) {
        const std::uint16_t header = in.u16(static_cast<std::int64_t>(at));
        if (header == 0) break;
        if ((header & kSignatureMask) != kSignature) {
            result = Lznt1Result::BadChunk;
            break;
        }
        const std::size_t size = (header & kSizeMask) + 1u;
        at += 2;
        if (size > in.size() - at) {
            result = Lznt1Result::Truncated;
            break;
        }
        if (chunkStart >= outSize) {
            result = Lznt1Result::TooLong;
            break;
        }
        const std::size_t room = std::min(kLznt1ChunkSize, outSize - chunkStart);
        const ByteView data = in.sub(static_cast<std::int64_t>(at), static_cast<std::int64_t>(size));
        std::size_t produced = 0;
        if (header & kCompressedFlag) {
            result = decompressChunk(data, out + chunkStart, room, produced);
        } else if (size > room) {
            result = Lznt1Result::BadChunk;
        } else {
            std::memcpy(out + chunkStart, data.data(), size);
            produced = size;
        }
        written = chunkStart + produced;
        if (result != Lznt1Result::Ok) break;
        // What the chunk does not give of its 4096 bytes is zeros.
        std::memset(out + written, 0, room - produced);
        at += size;
        chunkStart += room;
        written = chunkStart;
    }
    std::memset(out + written, 0, outSize - written);
    return result;
}

}  // namespace ntfs
