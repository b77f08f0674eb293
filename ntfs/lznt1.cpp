#include "ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

namespace ntfs {

namespace {

constexpr std::uint16_t kSizeMask = 0x0FFF;
constexpr std::uint16_t kSignatureMask = 0x7000;
constexpr std::uint16_t kSignature = 0x3000;
constexpr std::uint16_t kCompressedFlag = 0x8000;

// One compressed chunk's data into `out` (4096 bytes at most); `produced`
// gets the bytes written. The hot loop of compressed copies: it reads the
// view's bytes through its pointer, every index checked against the view's
// size first.
Lznt1Result decompressChunk(ByteView data, std::uint8_t* out, std::size_t room, std::size_t& produced) {
    const std::uint8_t* in = data.data();
    const std::size_t size = data.size();
    std::size_t at = 0;  // into data
    produced = 0;
    // A reference's offset takes n bits, the smallest n >= 4 with
    // 2^n >= produced; the length the other 16 - n.
    std::size_t offsetLimit = 16;
    int lengthBits = 12;
    while (at < size) {
        const std::uint8_t flags = in[at++];
        // The whole group (at most 16 bytes) lies in the data: no item of it
        // needs its own check of the data's end.
        const bool whole = size - at >= 16;
        if (flags == 0 && whole && room - produced >= 8) {
            // Eight literals, the common case of text.
            std::memcpy(out + produced, in + at, 8);
            at += 8;
            produced += 8;
            continue;
        }
        for (int bit = 0; bit < 8; ++bit) {
            if (!whole && at >= size) break;
            if (!((flags >> bit) & 1)) {
                if (produced >= room) return Lznt1Result::BadReference;
                out[produced++] = in[at++];
                continue;
            }
            if (!whole && size - at < 2) return Lznt1Result::Truncated;
            const std::uint16_t token = static_cast<std::uint16_t>(in[at] | (in[at + 1] << 8));
            at += 2;
            if (produced == 0) return Lznt1Result::BadReference;
            while (produced > offsetLimit) {
                offsetLimit <<= 1;
                --lengthBits;
            }
            const std::size_t offset = (token >> lengthBits) + 1u;
            const std::size_t length = (token & ((1u << lengthBits) - 1u)) + 3u;
            if (offset > produced || length > room - produced) return Lznt1Result::BadReference;
            std::uint8_t* to = out + produced;
            if (offset >= length) {
                std::memcpy(to, to - offset, length);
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
            produced += length;
        }
    }
    return Lznt1Result::Ok;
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
