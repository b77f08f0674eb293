#include "ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

namespace ntfs {

namespace {

constexpr std::uint16_t kSizeMask = 0x0FFF;
constexpr std::uint16_t kSignatureMask = 0x7000;
constexpr std::uint16_t kSignature = 0x3000;
constexpr std::uint16_t kCompressedFlag = 0x8000;

// Offset bits of a back-reference made when `produced` bytes of the chunk
// are out (at least 1: a reference needs something to point back to).
int offsetBits(std::size_t produced) {
    int bits = 4;
    while ((std::size_t(1) << bits) < produced) ++bits;
    return bits;
}

// One compressed chunk's data into `out` (4096 bytes at most).
Lznt1Result decompressChunk(ByteView data, std::uint8_t* out, std::size_t room) {
    std::size_t at = 0;   // into data
    std::size_t produced = 0;
    while (at < data.size()) {
        const std::uint8_t flags = data.u8(static_cast<std::int64_t>(at++));
        for (int bit = 0; bit < 8 && at < data.size(); ++bit) {
            if (!((flags >> bit) & 1)) {
                if (produced >= room) return Lznt1Result::BadReference;
                out[produced++] = data.u8(static_cast<std::int64_t>(at++));
                continue;
            }
            if (at + 2 > data.size()) return Lznt1Result::Truncated;
            const std::uint16_t token = data.u16(static_cast<std::int64_t>(at));
            at += 2;
            if (produced == 0) return Lznt1Result::BadReference;
            const int lengthBits = 16 - offsetBits(produced);
            const std::size_t offset = (token >> lengthBits) + 1u;
            const std::size_t length = (token & ((1u << lengthBits) - 1u)) + 3u;
            if (offset > produced || length > room - produced) return Lznt1Result::BadReference;
            // Byte by byte: a reference may repeat what it is writing.
            for (std::size_t i = 0; i < length; ++i, ++produced) out[produced] = out[produced - offset];
        }
    }
    return Lznt1Result::Ok;
}

}  // namespace

Lznt1Result decompressLznt1(ByteView in, std::uint8_t* out, std::size_t outSize) {
    std::memset(out, 0, outSize);
    std::size_t at = 0;
    std::size_t chunkStart = 0;  // into out
    while (at + 2 <= in.size()) {
        const std::uint16_t header = in.u16(static_cast<std::int64_t>(at));
        if (header == 0) return Lznt1Result::Ok;
        if ((header & kSignatureMask) != kSignature) return Lznt1Result::BadChunk;
        const std::size_t size = (header & kSizeMask) + 1u;
        at += 2;
        if (size > in.size() - at) return Lznt1Result::Truncated;
        if (chunkStart >= outSize) return Lznt1Result::TooLong;
        const std::size_t room = std::min(kLznt1ChunkSize, outSize - chunkStart);
        const ByteView data = in.sub(static_cast<std::int64_t>(at), static_cast<std::int64_t>(size));
        if (header & kCompressedFlag) {
            const Lznt1Result r = decompressChunk(data, out + chunkStart, room);
            if (r != Lznt1Result::Ok) return r;
        } else {
            if (size > room) return Lznt1Result::BadChunk;
            std::memcpy(out + chunkStart, data.data(), size);
        }
        at += size;
        chunkStart += kLznt1ChunkSize;
    }
    return Lznt1Result::Ok;
}

}  // namespace ntfs
