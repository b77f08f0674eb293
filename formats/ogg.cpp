#include "formats/doc_reader.h"
#include "formats/formats.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

// Ogg (RFC 3533): pages laid end to end, each with its own CRC-32 and its
// stream's page sequence number; the file ends with the page that ends the
// last of the logical streams begun in it (one for an ordinary .ogg or
// .opus; a few when audio and video are multiplexed).
namespace formats {
namespace {

using doc::Reader;

constexpr std::size_t kPageHeadBytes = 27;
constexpr std::size_t kCrcAt = 22;
constexpr std::uint8_t kContinued = 0x01, kBegins = 0x02, kEnds = 0x04;
// Multiplexed files carry a handful of streams; more is not a file's.
constexpr std::size_t kMaxStreams = 32;

// Ogg's CRC-32: polynomial 0x04C11DB7 taken most significant bit first,
// starting from 0 with nothing XORed at the end (not zlib's reflected one).
constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<std::uint32_t, 256> kTable = makeTable();

std::uint32_t oggCrc(ByteView page) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        // The checksum field counts as zeros.
        const std::uint8_t b = (i >= kCrcAt && i < kCrcAt + 4) ? 0 : page.u8(i);
        crc = (crc << 8) ^ kTable[((crc >> 24) ^ b) & 0xFF];
    }
    return crc;
}

struct Stream {
    std::uint32_t serial = 0;
    std::uint32_t next = 0;  // the page sequence number expected next
    bool ended = false;
};

// The codec by the first packet of the first page.
std::string extensionOf(ByteView body) {
    if (body.matches(0, "OpusHead", 8)) return "opus";
    if (body.matches(0, "\x7F" "FLAC", 5)) return "oga";
    if (body.matches(0, "\x80theora", 7)) return "ogv";
    return "ogg";
}

bool startsPage(ByteView h) {
    return h.size() >= kPageHeadBytes && h.matches(0, "OggS", 4) && h.u8(4) == 0 && (h.u8(5) & ~0x07) == 0;
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    std::vector<Stream> streams;
    std::string extension = "ogg";
    std::uint64_t pages = 0;
    const auto how = [&pages] { return "OGG 页 CRC 逐页相符（" + std::to_string(pages) + " 页）"; };
    // Each page moves `at` on by at least its 27-byte header, so the walk
    // ends within limit() / 27 pages.
    for (std::uint64_t at = 0;;) {
        ByteView h = r.view(at, kPageHeadBytes);
        if (!startsPage(h)) {
            if (pages == 0) return doc::notThis();
            return doc::broken(at, std::min(r.limit(), at + kPageHeadBytes), extension, how());
        }
        const std::uint8_t type = h.u8(5);
        const std::uint32_t serial = h.u32(14), sequence = h.u32(18), stated = h.u32(kCrcAt);
        const std::size_t segments = h.u8(26);
        ByteView table = r.view(at + kPageHeadBytes, segments);
        if (table.size() != segments) return pages == 0 ? doc::notThis() : doc::broken(at, r.limit(), extension, how());
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) body += table.u8(i);
        // At most 27 + 255 + 255 * 255 bytes: within one view.
        const std::size_t size = kPageHeadBytes + segments + body;
        ByteView page = r.view(at, size);
        if (page.size() != size) return pages == 0 ? doc::notThis() : doc::broken(at, r.limit(), extension, how());
        if (oggCrc(page) != stated) {
            if (pages == 0) return doc::notThis();
            return doc::broken(at, at + size, extension, how());
        }

        // The page must belong to a stream begun here, in its order.
        Stream* s = nullptr;
        for (Stream& x : streams)
            if (x.serial == serial) s = &x;
        if (type & kBegins) {
            if (s || sequence != 0 || (type & kContinued) || streams.size() == kMaxStreams)
                return pages == 0 ? doc::notThis() : doc::broken(at, at + size, extension, how());
            if (pages == 0) extension = extensionOf(page.sub(kPageHeadBytes + segments, body));
            streams.push_back(Stream{serial, 0, false});
            s = &streams.back();
        }
        if (!s || s->ended || sequence != s->next) return doc::broken(at, at + size, extension, how());
        ++s->next;
        ++pages;
        at += size;
        if (type & kEnds) {
            s->ended = true;
            bool all = true;
            for (const Stream& x : streams) all = all && x.ended;
            if (all) return doc::whole(at, extension, how());
        }
    }
}

bool starts(const std::uint8_t* head, std::size_t size) {
    // The first page of a stream: it begins one and continues no packet.
    return size >= kPageHeadBytes && std::memcmp(head, "OggS", 4) == 0 && head[4] == 0 &&
           (head[5] & ~(kBegins | kEnds)) == 0 && (head[5] & kBegins);
}

}  // namespace

const Format& oggFormat() {
    static const Format format{"OGG", kPageHeadBytes, starts, check};
    return format;
}

}  // namespace formats
