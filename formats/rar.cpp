#include "formats/doc_reader.h"
#include "formats/check_words.h"
#include "formats/formats.h"

#include <cstring>
#include <string>

// RAR, versions 4 and 5: the chain of blocks from the signature to the
// end-of-archive block, each header checked by its CRC (the low 16 bits of
// CRC-32 in version 4, all of it in version 5), each block's data stepped
// over by the size its header gives. Stored members (no compression, not
// encrypted, not split) are checked against their data CRC as well; the
// data of compressed ones has no check short of unpacking it.
namespace formats {
namespace {

using doc::Reader;

constexpr std::uint8_t kSig4[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::uint8_t kSig5[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// A version-5 header is at most 2 MiB, as the format says.
constexpr std::uint64_t kMaxHeader5 = 2 * 1024 * 1024;

struct Chain {
    std::uint64_t blocks = 0, stored = 0;
    // Where the bytes that checked end: after the last block whose data
    // checked, or after the last header when its data could not be.
    std::uint64_t checkedTo = 0;
};

CheckResult brokenAt(const Chain& c, std::uint64_t unitEnd, const char* how) {
    return doc::broken(c.checkedTo, unitEnd, "rar", how);
}

CheckResult checkRar4(Reader& r) {
    const char* how = "RAR 4块链，块头CRC，存储成员的CRC";
    Chain c;
    std::uint64_t at = sizeof kSig4;
    c.checkedTo = at;
    bool archiveHeader = false;
    // Each block moves `at` on by at least its 7-byte header.
    while (true) {
        ByteView h = r.view(at, 7);
        if (h.size() != 7) return c.blocks ? brokenAt(c, at + 7, how) : doc::notThis();
        const std::uint8_t type = h.u8(2);
        const std::uint16_t flags = h.u16(3), size = h.u16(5);
        if (size < 7 || type < 0x72 || type > 0x7B) return c.blocks ? brokenAt(c, at + 7, how) : doc::notThis();
        ByteView full = r.view(at, size);
        if (full.size() != size) return brokenAt(c, at + size, how);
        std::uint32_t crc = 0;
        r.crc32(at + 2, size - 2u, crc);
        full = r.view(at, size);
        if ((crc & 0xFFFF) != full.u16(0)) return c.blocks ? brokenAt(c, at + size, how) : doc::notThis();
        if (!archiveHeader && type != 0x73) return doc::notThis();
        // Headers encrypted after the archive header (flag 0x80): nothing to walk.
        if (!archiveHeader && (flags & 0x0080)) return doc::notThis();
        archiveHeader = true;
        std::uint64_t data = 0;
        const bool fileLike = type == 0x74 || type == 0x7A;
        if (fileLike) {
            if (size < 32) return brokenAt(c, at + size, how);
            data = full.u32(7);
            if ((flags & 0x0100) && size >= 40) data |= std::uint64_t(full.u32(32)) << 32;
        } else if (flags & 0x8000) {
            if (size < 11) return brokenAt(c, at + size, how);
            data = full.u32(7);
        }
        const std::uint64_t end = at + size + data;
        if (data > r.limit() - std::min(r.limit(), at + size)) return brokenAt(c, end, how);
        ++c.blocks;
        if (type == 0x7B) return doc::whole(at + size, "rar", std::to_string(c.blocks) + "个RAR 4块，核对了块头CRC；" + std::to_string(c.stored) + "个存储成员的CRC");
        // Stored, not encrypted (0x04), not split across volumes (0x01, 0x02).
        const bool checkable = type == 0x74 && full.u8(25) == 0x30 && !(flags & 0x0007);
        if (checkable) {
            const std::uint32_t stated = full.u32(16);
            std::uint32_t actual = 0;
            if (!r.crc32(at + size, data, actual) || actual != stated) {
                c.checkedTo = at;
                return brokenAt(c, end, how);
            }
            ++c.stored;
            c.checkedTo = end;
        } else {
            c.checkedTo = data == 0 ? end : at + size;
        }
        at = end;
    }
}

// A version-5 variable-length number: 7 bits a byte, at most 10 bytes.
bool vint(ByteView v, std::size_t& at, std::uint64_t& out) {
    out = 0;
    for (int i = 0; i < 10; ++i) {
        if (!v.contains(static_cast<std::int64_t>(at))) return false;
        const std::uint8_t b = v.u8(static_cast<std::int64_t>(at++));
        if (i == 9 && b > 1) return false;
        out |= std::uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) return true;
    }
    return false;
}

// Whether the extra area of a file header holds an encryption record.
bool encrypted(ByteView extra) {
    std::size_t at = 0;
    // Each record moves on by its size, at least one byte.
    while (at < extra.size()) {
        std::uint64_t size = 0, type = 0;
        std::size_t p = at;
        if (!vint(extra, p, size) || size == 0 || size > extra.size() - p) return false;
        std::size_t q = p;
        if (!vint(extra, q, type)) return false;
        if (type == 1) return true;
        at = p + static_cast<std::size_t>(size);
    }
    return false;
}

CheckResult checkRar5(Reader& r) {
    const char* how = "RAR 5块链，块头CRC-32，存储成员的CRC";
    Chain c;
    std::uint64_t at = sizeof kSig5;
    c.checkedTo = at;
    // Each block moves `at` on by at least its CRC and a size byte.
    while (true) {
        ByteView pre = r.viewUpTo(at, 4 + 3);
        if (pre.size() < 6) return c.blocks ? brokenAt(c, at + 7, how) : doc::notThis();
        std::size_t p = 4;
        std::uint64_t headerSize = 0;
        if (!vint(pre, p, headerSize) || headerSize == 0 || headerSize > kMaxHeader5)
            return c.blocks ? brokenAt(c, at + 7, how) : doc::notThis();
        const std::uint64_t headerEnd = at + p + headerSize;
        ByteView h = r.view(at, static_cast<std::size_t>(p + headerSize));
        if (h.size() != p + headerSize) return c.blocks ? brokenAt(c, headerEnd, how) : doc::notThis();
        const std::uint32_t stated = h.u32(0);
        std::uint32_t crc = 0;
        r.crc32(at + 4, p - 4 + headerSize, crc);
        h = r.view(at, static_cast<std::size_t>(p + headerSize));
        if (crc != stated) return c.blocks ? brokenAt(c, headerEnd, how) : doc::notThis();
        std::uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (!vint(h, p, type) || !vint(h, p, flags)) return brokenAt(c, headerEnd, how);
        if ((flags & 1) && !vint(h, p, extraSize)) return brokenAt(c, headerEnd, how);
        if ((flags & 2) && !vint(h, p, dataSize)) return brokenAt(c, headerEnd, how);
        if (c.blocks == 0 && type != 1) return doc::notThis();
        if (type == 4) return doc::notThis();  // headers encrypted from here on: nothing to walk
        if (type == 0 || type > 5 || extraSize > headerSize) return brokenAt(c, headerEnd, how);
        const std::uint64_t end = headerEnd + dataSize;
        if (dataSize > r.limit() - std::min(r.limit(), headerEnd)) return brokenAt(c, end, how);
        ++c.blocks;
        if (type == 5) return doc::whole(headerEnd, "rar", std::to_string(c.blocks) + "个RAR 5块，核对了块头CRC-32；" + std::to_string(c.stored) + "个存储成员的CRC");
        bool checkable = false;
        std::uint32_t dataCrc = 0;
        if (type == 2 && !(flags & 0x18)) {
            // The file fields: flags, unpacked size, attributes, [mtime], [CRC], compression.
            std::uint64_t fileFlags = 0, unpacked = 0, attributes = 0, compression = 0;
            if (!vint(h, p, fileFlags) || !vint(h, p, unpacked) || !vint(h, p, attributes))
                return brokenAt(c, headerEnd, how);
            if (fileFlags & 2) p += 4;
            if (fileFlags & 4) {
                if (!h.contains(static_cast<std::int64_t>(p), 4)) return brokenAt(c, headerEnd, how);
                dataCrc = h.u32(static_cast<std::int64_t>(p));
                p += 4;
            }
            if (!vint(h, p, compression)) return brokenAt(c, headerEnd, how);
            const ByteView extra = h.sub(static_cast<std::int64_t>(h.size() - extraSize), static_cast<std::int64_t>(extraSize));
            checkable = (fileFlags & 4) && ((compression >> 7) & 7) == 0 && !(fileFlags & 1) &&
                        unpacked == dataSize && !encrypted(extra);
        }
        if (checkable) {
            std::uint32_t actual = 0;
            if (!r.crc32(headerEnd, dataSize, actual) || actual != dataCrc) {
                c.checkedTo = at;
                return brokenAt(c, end, how);
            }
            ++c.stored;
            c.checkedTo = end;
        } else {
            c.checkedTo = dataSize == 0 ? end : headerEnd;
        }
        at = end;
    }
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    ByteView sig = r.view(0, sizeof kSig5);
    if (sig.size() != sizeof kSig5) return doc::notThis();
    if (std::memcmp(sig.data(), kSig5, sizeof kSig5) == 0) return checkRar5(r);
    if (std::memcmp(sig.data(), kSig4, sizeof kSig4) == 0) return checkRar4(r);
    return doc::notThis();
}

bool starts(const std::uint8_t* head, std::size_t size) {
    return size >= sizeof kSig5 && (std::memcmp(head, kSig4, sizeof kSig4) == 0 || std::memcmp(head, kSig5, sizeof kSig5) == 0);
}

}  // namespace

const Format& rarFormat() {
    static const Format format{"RAR", sizeof kSig5, starts, check};
    return format;
}

}  // namespace formats
