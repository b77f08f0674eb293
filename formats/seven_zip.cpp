#include "formats/doc_reader.h"
#include "formats/formats.h"

#include <cstring>
#include <string>

// 7z: the signature header holds its own CRC-32 and says where the next
// header lies (its offset after the 32-byte signature header, its size and
// CRC-32); the archive ends with it. The packed streams between them are
// not checked: their checksums are of the unpacked data.
namespace formats {
namespace {

using doc::Reader;

constexpr std::uint8_t kSig[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t kStartHeaderBytes = 32;
// The next header is read in one piece; real ones are far smaller.
constexpr std::uint64_t kMaxNextHeader = 64ull * 1024 * 1024;

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    ByteView h = r.view(0, kStartHeaderBytes);
    if (h.size() != kStartHeaderBytes || std::memcmp(h.data(), kSig, sizeof kSig) != 0 || h.u8(6) != 0)
        return doc::notThis();
    const std::uint32_t startCrc = h.u32(8);
    const std::uint64_t nextOffset = h.u64(12), nextSize = h.u64(20);
    const std::uint32_t nextCrc = h.u32(28);
    std::uint32_t crc = 0;
    r.crc32(12, 20, crc);
    if (crc != startCrc) return doc::notThis();
    const char* how = "start header CRC-32, next header CRC-32";
    if (nextSize == 0) return doc::whole(kStartHeaderBytes, "7z", "an empty archive: start header CRC-32");
    if (nextSize > kMaxNextHeader || nextOffset > r.limit()) return doc::broken(kStartHeaderBytes, kStartHeaderBytes, "7z", how);
    const std::uint64_t end = kStartHeaderBytes + nextOffset + nextSize;
    if (end > r.limit()) return doc::broken(kStartHeaderBytes, end, "7z", how);
    const std::uint64_t next = kStartHeaderBytes + nextOffset;
    ByteView kind = r.view(next, 1);
    std::uint32_t actual = 0;
    // The next header is a plain header (1) or one packed into a stream (0x17).
    if (kind.size() != 1 || (kind.u8(0) != 0x01 && kind.u8(0) != 0x17) || !r.crc32(next, nextSize, actual) ||
        actual != nextCrc)
        return doc::broken(kStartHeaderBytes, end, "7z", how);
    return doc::whole(end, "7z", how);
}

bool starts(const std::uint8_t* head, std::size_t size) {
    return size >= kStartHeaderBytes && std::memcmp(head, kSig, sizeof kSig) == 0 && head[6] == 0;
}

}  // namespace

const Format& sevenZipFormat() {
    static const Format format{"7z", kStartHeaderBytes, starts, check};
    return format;
}

}  // namespace formats
