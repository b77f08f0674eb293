#include "formats/doc_reader.h"
#include "formats/check_words.h"
#include "formats/formats.h"

#include <zlib.h>

#include <string>

// ZIP from its first local header: every member's data inflated (or taken as
// stored) and checked against its CRC-32 and sizes, then the central
// directory, whose entries must name the members just walked, and the end
// record with its comment, which ends the file. Office documents, OpenDocument,
// EPUB and JAR are ZIPs told apart by the members they hold.
namespace formats {
namespace {

using doc::Reader;

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::size_t kLocalBytes = 30;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kEndBytes = 22;
// A member the walk cannot size (stored data behind a data descriptor) is
// searched for its descriptor this far at most.
constexpr std::uint64_t kDescriptorSearchBytes = 64ull * 1024 * 1024;
// Deflate expands at most about 1032:1; a member claiming more is not believed.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Stored data up to this size is checked by its CRC straight away; larger
// members are first checked for a header right behind them.
constexpr std::uint64_t kCheapCrcBytes = 1024 * 1024;
// The text of the "mimetype" member that names OpenDocument and EPUB files.
constexpr std::size_t kMaxMimeBytes = 128;

struct Member {
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint32_t nameCrc = 0;  // the central entry repeats the name
};

struct Naming {
    bool contentTypes = false, word = false, xl = false, ppt = false, manifest = false;
    std::string mime;

    void see(const std::string& name) {
        if (name == "[Content_Types].xml") contentTypes = true;
        if (name.rfind("word/", 0) == 0) word = true;
        if (name.rfind("xl/", 0) == 0) xl = true;
        if (name.rfind("ppt/", 0) == 0) ppt = true;
        if (name == "META-INF/MANIFEST.MF") manifest = true;
    }

    std::string extension() const {
        if (contentTypes && word) return "docx";
        if (contentTypes && xl) return "xlsx";
        if (contentTypes && ppt) return "pptx";
        if (mime == "application/vnd.oasis.opendocument.text") return "odt";
        if (mime == "application/vnd.oasis.opendocument.spreadsheet") return "ods";
        if (mime == "application/vnd.oasis.opendocument.presentation") return "odp";
        if (mime == "application/epub+zip") return "epub";
        if (manifest) return "jar";
        return "zip";
    }
};

// The sizes of a Zip64 extra field (id 1), taken in the order the record
// lists them: only the fields that are 0xFFFFFFFF in the fixed part appear.
void readZip64Extra(ByteView extra, std::uint64_t& uncompressed, std::uint64_t& compressed, bool& zip64) {
    // Each pass steps over one extra block of at least 4 bytes.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = extra.u16(at), size = extra.u16(at + 2);
        if (!extra.contains(at + 4, size)) return;
        if (id == 1) {
            zip64 = true;
            std::size_t field = at + 4;
            if (uncompressed == 0xFFFFFFFFu && field + 8 <= at + 4 + size) uncompressed = extra.u64(field), field += 8;
            if (compressed == 0xFFFFFFFFu && field + 8 <= at + 4 + size) compressed = extra.u64(field);
            return;
        }
        at += 4 + size;
    }
}

enum class MemberEnd { Fine, Broken };

struct MemberWalk {
    MemberEnd end = MemberEnd::Fine;
    std::uint64_t next = 0;      // where the next header starts
    std::uint64_t brokenEnd = 0;  // on a break: where the member's compressed data ends
    Member member;
};

// Finds where stored data behind a data descriptor ends: the first
// descriptor whose compressed size equals its distance from the data and
// whose CRC-32 matches the bytes before it. When none matches, `size` is
// the distance to the first one whose size fits (the data's end, with the
// data damaged), else to the end of the search.
bool findStoredDescriptor(Reader& r, std::uint64_t data, bool zip64, std::uint64_t& size,
                          std::uint32_t& crc) {
    const std::uint64_t end = std::min(r.limit(), data + kDescriptorSearchBytes);
    bool sized = false;
    size = end - std::min(end, data);
    for (std::uint64_t at = data; at + 16 <= end;) {
        ByteView v = r.viewUpTo(at, kWindowBytes);
        if (v.size() < 16) return false;
        for (std::size_t i = 0; i + 16 <= v.size(); ++i) {
            if (v.u32(i) != kDescriptorSig) continue;
            const std::uint64_t here = at + i;
            std::uint64_t claimed = 0;
            if (!(zip64 ? r.u64le(here + 8, claimed) : [&] {
                    std::uint32_t c32 = 0;
                    const bool ok = r.u32le(here + 8, c32);
                    claimed = c32;
                    return ok;
                }()))
                return false;
            std::uint32_t stated = 0, actual = 0;
            if (claimed == here - data && !sized) sized = true, size = claimed;
            if (claimed == here - data && r.u32le(here + 4, stated) && r.crc32(data, claimed, actual) &&
                stated == actual) {
                size = claimed;
                crc = actual;
                return true;
            }
            // The reads above may have moved the window.
            v = r.viewUpTo(at, kWindowBytes);
            if (v.size() < i + 16) return false;
        }
        at += v.size() - 15;
    }
    return false;
}

MemberWalk walkMember(Reader& r, std::uint64_t at, Naming& naming, bool first) {
    MemberWalk w;
    w.member.offset = at;
    ByteView h = r.view(at, kLocalBytes);
    if (h.size() != kLocalBytes) return {MemberEnd::Broken, 0, at, w.member};
    const std::uint16_t flags = h.u16(6), method = h.u16(8);
    std::uint32_t crc = h.u32(14);
    std::uint64_t compressed = h.u32(18), uncompressed = h.u32(22);
    const std::uint16_t nameLen = h.u16(26), extraLen = h.u16(28);
    ByteView ne = r.view(at + kLocalBytes, std::size_t(nameLen) + extraLen);
    if (ne.size() != std::size_t(nameLen) + extraLen) return {MemberEnd::Broken, 0, at + kLocalBytes, w.member};
    const std::string name(reinterpret_cast<const char*>(ne.data()), nameLen);
    w.member.nameCrc = static_cast<std::uint32_t>(::crc32(0L, ne.data(), nameLen));
    bool zip64 = false;
    readZip64Extra(ne.sub(nameLen, extraLen), uncompressed, compressed, zip64);
    naming.see(name);
    const std::uint64_t data = at + kLocalBytes + nameLen + extraLen;
    const bool descriptor = flags & 0x0008;
    const bool encrypted = flags & 0x0001;
    const std::uint64_t room = r.limit() - std::min(r.limit(), data);
    auto fail = [&](std::uint64_t end) { return MemberWalk{MemberEnd::Broken, 0, std::max(end, data), w.member}; };

    std::uint64_t dataEnd = 0;
    if (encrypted || (method != 0 && method != 8)) {
        // Encrypted or compressed by a method zlib does not know: the sizes
        // are all there is to go by, so such a member is taken as it claims.
        if (descriptor && compressed == 0) return fail(data);
        if (compressed > room) return fail(r.limit());
        dataEnd = data + compressed;
    } else if (method == 8) {
        const std::uint64_t maxIn = descriptor && compressed == 0 ? room : std::min(compressed, room);
        const std::uint64_t maxOut =
            descriptor && uncompressed == 0 ? maxIn * kMaxDeflateRatio + 64 : uncompressed;
        std::vector<std::uint8_t> text;
        const bool wantText = first && name == "mimetype";
        doc::Inflated inf = doc::inflateAt(r, data, maxIn, maxOut, -15, wantText ? &text : nullptr, kMaxMimeBytes);
        if (wantText) naming.mime.assign(text.begin(), text.end());
        if (!inf.ok) return fail(descriptor && compressed == 0 ? data + inf.consumed + 1 : data + compressed);
        if (descriptor) {
            compressed = inf.consumed;
            uncompressed = inf.produced;
            crc = inf.crc;
        }
        if (inf.consumed != compressed || inf.produced != uncompressed || inf.crc != crc)
            return fail(data + compressed);
        dataEnd = data + compressed;
    } else {
        if (descriptor && compressed == 0) {
            if (!findStoredDescriptor(r, data, zip64, compressed, crc)) return fail(data + compressed);
            uncompressed = compressed;
        }
        if (compressed != uncompressed || compressed > room) return fail(data + std::min(compressed, room));
        // What follows a large member's data must be a header: a look at
        // four bytes before a CRC over what may be gigabytes of something
        // else. The break then lies in the data or in those four bytes.
        std::uint32_t following = 0;
        if (!descriptor && compressed > kCheapCrcBytes &&
            (!r.u32le(data + compressed, following) || (following != kLocalSig && following != kCentralSig)))
            return fail(data + compressed + 4);
        std::uint32_t actual = 0;
        if (!r.crc32(data, compressed, actual) || actual != crc) return fail(data + compressed);
        if (first && name == "mimetype" && compressed <= kMaxMimeBytes) {
            ByteView t = r.view(data, static_cast<std::size_t>(compressed));
            naming.mime.assign(reinterpret_cast<const char*>(t.data()), t.size());
        }
        dataEnd = data + compressed;
    }

    std::uint64_t next = dataEnd;
    if (descriptor) {
        // The descriptor: an optional signature, the CRC-32 and both sizes
        // (8 bytes each for Zip64), which must repeat what the data gave.
        std::uint32_t sig = 0;
        if (!r.u32le(next, sig)) return fail(dataEnd);
        if (sig == kDescriptorSig) next += 4;
        std::uint32_t dcrc = 0;
        std::uint64_t dcomp = 0, duncomp = 0;
        bool ok = r.u32le(next, dcrc);
        if (zip64) {
            ok = ok && r.u64le(next + 4, dcomp) && r.u64le(next + 12, duncomp);
            next += 20;
        } else {
            std::uint32_t c = 0, u = 0;
            ok = ok && r.u32le(next + 4, c) && r.u32le(next + 8, u);
            dcomp = c, duncomp = u;
            next += 12;
        }
        if (!ok || dcrc != crc || dcomp != compressed || duncomp != uncompressed) return fail(next);
    }
    w.next = next;
    w.member.crc = crc;
    w.member.compressed = compressed;
    return w;
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    Naming naming;
    std::vector<Member> members;
    std::uint64_t at = 0;
    std::uint32_t sig = 0;
    const std::string how = std::string("解压成员，") + formats::words::kCrc32Each + "；中央目录";
    // Each member moves `at` forward by at least its 30-byte header, so the
    // walk ends within limit() / 30 members.
    while (true) {
        if (!r.u32le(at, sig)) {
            if (members.empty()) return doc::notThis();
            return doc::broken(at, at, naming.extension(), how);
        }
        if (sig != kLocalSig) break;
        MemberWalk w = walkMember(r, at, naming, members.empty());
        if (w.end != MemberEnd::Fine) return doc::broken(at, w.brokenEnd, naming.extension(), how);
        members.push_back(w.member);
        at = w.next;
    }
    if (members.empty()) return doc::notThis();

    // The central directory: one entry per member walked, in order, each
    // naming the member's local header, CRC-32 and compressed size.
    const std::uint64_t cdStart = at;
    std::size_t entries = 0;
    while (sig == kCentralSig) {
        // A copy of the fixed fields: the views below may refill the window.
        std::uint8_t fixed[kCentralBytes];
        if (!r.copy(at, fixed, kCentralBytes)) return doc::broken(at, at + kCentralBytes, naming.extension(), how);
        const ByteView c(fixed, kCentralBytes);
        const std::uint64_t entryEnd = at + kCentralBytes + c.u16(28) + c.u16(30) + c.u16(32);
        std::uint64_t compressed = c.u32(20), uncompressed = c.u32(24), offset = c.u32(42);
        ByteView extra = r.view(at + kCentralBytes + c.u16(28), c.u16(30));
        if (extra.size() != c.u16(30)) return doc::broken(at, entryEnd, naming.extension(), how);
        // The central Zip64 field also carries the offset, after both sizes.
        bool zip64 = false;
        const std::uint64_t fixedOffset = offset;
        readZip64Extra(extra, uncompressed, compressed, zip64);
        if (fixedOffset == 0xFFFFFFFFu && zip64) {
            std::size_t skip = (c.u32(24) == 0xFFFFFFFFu ? 8 : 0) + (c.u32(20) == 0xFFFFFFFFu ? 8 : 0);
            for (std::size_t x = 0; x + 4 <= extra.size(); x += 4 + extra.u16(x + 2))
                if (extra.u16(x) == 1 && extra.contains(x + 4 + skip, 8)) offset = extra.u64(x + 4 + skip);
        }
        ByteView name = r.view(at + kCentralBytes, c.u16(28));
        const std::uint32_t nameCrc =
            name.size() == c.u16(28) ? static_cast<std::uint32_t>(::crc32(0L, name.data(), c.u16(28))) : 0;
        if (entries >= members.size() || members[entries].offset != offset ||
            members[entries].crc != c.u32(16) || members[entries].compressed != compressed ||
            members[entries].nameCrc != nameCrc || name.size() != c.u16(28))
            return doc::broken(at, entryEnd, naming.extension(), how);
        ++entries;
        at = entryEnd;
        if (!r.u32le(at, sig)) return doc::broken(at, at, naming.extension(), how);
    }
    if (entries != members.size()) return doc::broken(at, at + 4, naming.extension(), how);
    const std::uint64_t cdEnd = at;

    if (sig == kZip64EndSig) {
        std::uint64_t recordSize = 0;
        if (!r.u64le(at + 4, recordSize) || recordSize < 44 || recordSize > r.limit())
            return doc::broken(at, at + 56, naming.extension(), how);
        at += 12 + recordSize;
        if (!r.u32le(at, sig) || sig != kZip64LocatorSig) return doc::broken(at, at + 20, naming.extension(), how);
        at += 20;
        if (!r.u32le(at, sig)) return doc::broken(at, at, naming.extension(), how);
    }
    if (sig != kEndSig) return doc::broken(at, at + 4, naming.extension(), how);
    std::uint8_t endRecord[kEndBytes];
    if (!r.copy(at, endRecord, kEndBytes)) return doc::broken(at, at + kEndBytes, naming.extension(), how);
    const ByteView e(endRecord, kEndBytes);
    const bool countOk = e.u16(10) == 0xFFFF || e.u16(10) == (entries & 0xFFFF);
    // Zip64 archives may leave 0xFFFF... in the fields their own record holds.
    const bool sizeOk = e.u32(12) == 0xFFFFFFFFu || e.u32(12) == cdEnd - cdStart;
    const bool offsetOk = e.u32(16) == 0xFFFFFFFFu || e.u32(16) == cdStart;
    if (!countOk || !offsetOk || !sizeOk)
        return doc::broken(at, at + kEndBytes, naming.extension(), how);
    const std::uint64_t end = at + kEndBytes + e.u16(20);
    if (end > r.limit() || r.view(at + kEndBytes, e.u16(20)).size() != e.u16(20))
        return doc::broken(at, end, naming.extension(), how);
    return doc::whole(end, naming.extension(),
                      std::to_string(members.size()) + "个成员已解压，" + std::string(formats::words::kCrc32Each) + "；中央目录");
}

bool starts(const std::uint8_t* head, std::size_t size) {
    if (size < kLocalBytes) return false;
    ByteView h(head, size);
    // A local header with a method of the ZIP range and a name.
    return h.u32(0) == kLocalSig && h.u16(8) <= 99 && h.u16(26) > 0;
}

}  // namespace

const Format& zipFormat() {
    static const Format format{"ZIP", kLocalBytes, starts, check};
    return format;
}

}  // namespace formats
