#include "formats/doc_reader.h"
#include "formats/formats.h"
#include "formats/tar_header.h"

#include <zlib.h>

#include <string>
#include <vector>

// gzip (RFC 1952): members back to back, each a header with its optional
// fields, a deflate stream inflated through zlib, and a trailer whose CRC-32
// and length must be those of what was inflated. A .tar.gz is told by the
// tar headers at the start of what its first member inflates to.
namespace formats {
namespace {

using doc::Reader;

constexpr std::size_t kFixedBytes = 10;
constexpr std::size_t kTrailerBytes = 8;
constexpr std::uint8_t kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10;
constexpr std::uint8_t kReservedFlags = 0xE0;
// A name or comment is a line of text: one longer than this is not a header's.
constexpr std::size_t kMaxTextBytes = 64 * 1024;
// Deflate expands at most about 1032:1; a member giving more is not believed.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// The start of the first member's output looked at for tar headers: enough
// for the headers of the small members that lead most archives, bounded so
// that a large archive is not held in memory.
constexpr std::size_t kTarLookBytes = 256 * 1024;

// The fixed header as gzip writers make it: the magic, deflate, no reserved
// flag, an extra-flags byte of 0, 2 (best) or 4 (fastest), and a known OS
// (0-13, or 255 for unknown).
bool fixedHeader(ByteView h) {
    if (h.size() < kFixedBytes || h.u8(0) != 0x1F || h.u8(1) != 0x8B || h.u8(2) != 8) return false;
    if (h.u8(3) & kReservedFlags) return false;
    const std::uint8_t xfl = h.u8(8), os = h.u8(9);
    return (xfl == 0 || xfl == 2 || xfl == 4) && (os <= 13 || os == 255);
}

// Where the zero that ends a text field at `at` lies; false when there is
// none within kMaxTextBytes or the limit.
bool textEnd(Reader& r, std::uint64_t at, std::uint64_t& end) {
    ByteView v = r.viewUpTo(at, kMaxTextBytes);
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v.u8(i) == 0) {
            end = at + i + 1;
            return true;
        }
    return false;
}

// The header of the member at `at`: false when it does not hold, else
// `data` is where its deflate stream starts.
bool header(Reader& r, std::uint64_t at, std::uint64_t& data) {
    std::uint8_t fixed[kFixedBytes];
    if (!r.copy(at, fixed, kFixedBytes) || !fixedHeader(ByteView(fixed, kFixedBytes))) return false;
    const std::uint8_t flags = fixed[3];
    std::uint64_t p = at + kFixedBytes;
    if (flags & kExtra) {
        std::uint16_t extra = 0;
        if (!r.u16le(p, extra) || !r.within(p + 2, extra)) return false;
        p += 2 + extra;
    }
    if ((flags & kName) && !textEnd(r, p, p)) return false;
    if ((flags & kComment) && !textEnd(r, p, p)) return false;
    if (flags & kHeaderCrc) {
        // The low 16 bits of the CRC-32 of the header up to here.
        std::uint16_t stated = 0;
        std::uint32_t actual = 0;
        if (!r.u16le(p, stated) || !r.crc32(at, p - at, actual) || stated != (actual & 0xFFFF)) return false;
        p += 2;
    }
    data = p;
    return true;
}

// The inflated start of a tar archive: a first header with a valid
// checksum (ustar or v7), and every header within `out` holding as well.
bool looksLikeTar(const std::vector<std::uint8_t>& out, std::uint64_t produced) {
    if (produced % tar::kBlock != 0 || out.size() < tar::kBlock) return false;
    const ByteView all(out.data(), out.size());
    std::size_t headers = 0;
    // Each pass moves on by at least one block within `out`.
    for (std::uint64_t at = 0; at + tar::kBlock <= out.size();) {
        const ByteView h = all.sub(static_cast<std::int64_t>(at), tar::kBlock);
        if (tar::allZero(h)) return headers > 0;
        std::uint64_t size = 0;
        if (!tar::checksumHolds(h) || !tar::memberSize(h, size) || size > produced) return false;
        ++headers;
        at += tar::kBlock + tar::dataBytes(h, size);
    }
    return headers > 0;
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    std::uint64_t at = 0, members = 0;
    bool isTar = false;
    std::string extension = "gz";
    const auto how = [&] {
        std::string s = "gzip 成员解压完整，CRC-32 与长度相符";
        if (members > 1) s += "（" + std::to_string(members) + " 个成员）";
        if (isTar) s += "；内含 tar 头校验和相符";
        return s;
    };
    // Each member takes at least its header and trailer (18 bytes), so the
    // walk ends within limit() / 18 members.
    while (true) {
        std::uint64_t data = 0;
        if (!header(r, at, data)) {
            if (members == 0) return doc::notThis();
            return doc::whole(at, extension, how());
        }
        const std::uint64_t room = r.limit() - std::min(r.limit(), data);
        std::vector<std::uint8_t> start;
        const bool first = members == 0;
        const doc::Inflated inf = doc::inflateAt(r, data, room, room * kMaxDeflateRatio + 64, -15,
                                                 first ? &start : nullptr, first ? kTarLookBytes : 0);
        // A first member that does not inflate at all is noise behind a
        // matching header; one that inflates for a while and breaks was a
        // gzip file. The damage may lie anywhere in the stream before the
        // point where zlib saw it: only the header is known good.
        if (!inf.ok) {
            if (first && inf.produced == 0) return doc::notThis();
            return doc::broken(data, std::min(r.limit(), data + inf.consumed + 1), extension, how());
        }
        const std::uint64_t trailer = data + inf.consumed;
        std::uint32_t crc = 0, isize = 0;
        if (!r.u32le(trailer, crc) || !r.u32le(trailer + 4, isize))
            return doc::broken(data, r.limit(), extension, how());
        if (crc != inf.crc || isize != static_cast<std::uint32_t>(inf.produced))
            return doc::broken(data, trailer + kTrailerBytes, extension, how());
        if (first && looksLikeTar(start, inf.produced)) {
            isTar = true;
            extension = "tar.gz";
        }
        ++members;
        at = trailer + kTrailerBytes;
    }
}

bool starts(const std::uint8_t* head, std::size_t size) { return fixedHeader(ByteView(head, size)); }

}  // namespace

const Format& gzipFormat() {
    static const Format format{"GZIP", kFixedBytes, starts, check};
    return format;
}

}  // namespace formats
