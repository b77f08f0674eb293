#include "formats/formats.h"
#include "formats/check_words.h"
#include "formats/img_bytes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

// PNG: the signature, then chunks of length, type, data and a CRC-32 over
// type and data. Every chunk's CRC is computed, so a file put together from
// the wrong clusters fails at the first chunk that crosses the wrong join.
namespace formats {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The format caps a chunk's length at 2^31 - 1.
constexpr std::uint32_t kMostChunkBytes = 0x7FFFFFFFu;
constexpr std::uint32_t kHeaderBytes = 13;

bool letters(const std::uint8_t* type) {
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// The header's fields within what the format allows: a wrong one means
// the signature matched by chance.
bool sensibleHeader(const std::uint8_t* h) {
    const std::uint32_t width = be32At(h), height = be32At(h + 4);
    const std::uint8_t depth = h[8], colour = h[9];
    if (width == 0 || height == 0 || width > kMostChunkBytes || height > kMostChunkBytes) return false;
    if (h[10] != 0 || h[11] != 0 || h[12] > 1) return false;
    switch (colour) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// CRC-32 of the chunk's type and data against the one stored after them.
bool crcHolds(img::WindowedBytes& in, std::uint64_t chunk, std::uint32_t length) {
    std::uint32_t crc = 0, stored = 0;
    return in.crc32(chunk + 4, std::uint64_t(length) + 4, crc) && in.be32(chunk + 8 + length, stored) && stored == crc;
}

bool starts(const std::uint8_t* head, std::size_t size) {
    return size >= sizeof kSignature && std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

CheckResult check(CandidateBytes& bytes) {
    img::WindowedBytes in(bytes);
    const std::uint64_t limit = in.limit();
    const std::uint8_t* sig = in.view(0, sizeof kSignature + 8 + kHeaderBytes);
    if (sig == nullptr || !starts(sig, sizeof kSignature)) return img::notThis();
    if (be32At(sig + 8) != kHeaderBytes || std::memcmp(sig + 12, "IHDR", 4) != 0 || !sensibleHeader(sig + 16))
        return img::notThis();

    std::uint64_t at = sizeof kSignature;
    std::uint64_t chunks = 0;
    bool sawData = false;
    // Each round passes a chunk of at least 12 bytes, so the walk ends by the limit.
    for (;;) {
        std::uint8_t head[8];
        if (!in.get(at, head, sizeof head))
            return img::broken(at, at + sizeof head, limit, "png", std::to_string(chunks) + "个数据块，" + std::string(formats::words::kCutShort));
        const std::uint32_t length = be32At(head);
        if (length > kMostChunkBytes || !letters(head + 4))
            return img::broken(at, at + sizeof head, limit, "png",
                               std::to_string(chunks) + "个数据块" + std::string(formats::words::kThen) + "没有数据块头");
        const std::uint64_t end = at + 12 + length;
        if (!in.within(at, 12 + std::uint64_t(length)) || !crcHolds(in, at, length))
            return img::broken(at, end, limit, "png", std::to_string(chunks) + "个数据块" + std::string(formats::words::kThen) + "一个数据块的CRC-32不符");
        ++chunks;
        const bool isEnd = std::memcmp(head + 4, "IEND", 4) == 0;
        if (std::memcmp(head + 4, "IDAT", 4) == 0) sawData = true;
        if ((chunks == 1) != (std::memcmp(head + 4, "IHDR", 4) == 0) || (isEnd && (length != 0 || !sawData)))
            return img::broken(at, end, limit, "png", std::to_string(chunks - 1) + "个数据块" + std::string(formats::words::kThen) + "一个数据块顺序不对");
        at = end;
        if (isEnd) return img::whole(at, "png", std::to_string(chunks) + "个数据块，" + std::string(formats::words::kCrc32Each));
    }
}

}  // namespace

const Format& pngFormat() {
    static const Format format{"PNG", sizeof kSignature, starts, check};
    return format;
}

}  // namespace formats
