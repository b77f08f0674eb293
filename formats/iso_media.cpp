#include "formats/doc_reader.h"
#include "formats/check_words.h"
#include "formats/formats.h"

#include <cstring>
#include <string>

// ISO base media (mp4, mov, m4a, heic, 3gp): top-level boxes of known types
// laid end to end (32-bit sizes, or 64-bit ones after a size of 1), the
// movie's (or image's) metadata box walked into, each child box inside its
// parent. The file ends after the last box of the run, which must hold the
// metadata. A box "to the end of the file" (size 0) gives no end to carve.
namespace formats {
namespace {

using doc::Reader;

constexpr std::size_t kHeadBytes = 12;
// Boxes nest some ten levels in a movie (moov > trak > mdia > minf > stbl > stsd > ...).
constexpr int kMaxDepth = 12;
// Child boxes walked in all; a movie's metadata of a few hours holds far fewer.
constexpr std::uint64_t kMaxBoxes = 1u << 20;

bool is(const std::uint8_t* t, const char* name) { return std::memcmp(t, name, 4) == 0; }

bool topLevel(const std::uint8_t* t) {
    static const char* const kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "pdin",
                                         "moof", "mfra", "styp", "sidx", "ssix", "prft", "emsg", "pnot", "junk"};
    for (const char* k : kTypes)
        if (is(t, k)) return true;
    return false;
}

bool printable(const std::uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if (t[i] < 0x20 || t[i] > 0x7E) return false;
    return true;
}

// Boxes whose content is boxes (after `skip` bytes of their own fields).
bool container(const std::uint8_t* t, int& skip) {
    static const char* const kPlain[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts", "mvex", "moof",
                                         "traf", "udta", "iprp", "ipco", "mfra", "tref", "schi", "sinf"};
    for (const char* k : kPlain)
        if (is(t, k)) return skip = 0, true;
    if (is(t, "meta")) return skip = 4, true;  // a full box: version and flags first
    return false;
}

struct Walk {
    Reader& r;
    std::uint64_t boxes = 0;

    // The child boxes of [from, to) fill it exactly.
    bool children(std::uint64_t from, std::uint64_t to, int depth) {
        // Each box moves `at` on by at least its 8-byte header.
        for (std::uint64_t at = from; at < to;) {
            if (to - at < 8 || ++boxes > kMaxBoxes) return false;
            ByteView h = r.view(at, 16);
            if (h.size() < 8) h = r.view(at, 8);
            if (h.size() < 8 || !printable(h.data() + 4)) return false;
            std::uint64_t size = be32At(h.data()), header = 8;
            if (size == 1) {
                if (h.size() < 16) return false;
                size = (std::uint64_t(be32At(h.data() + 8)) << 32) | be32At(h.data() + 12);
                header = 16;
            } else if (size == 0) {
                size = to - at;  // to the end of its parent, which a child may do
            }
            if (size < header || size > to - at) return false;
            int skip = 0;
            if (depth < kMaxDepth && container(h.data() + 4, skip) && size >= header + skip &&
                !children(at + header + skip, at + size, depth + 1))
                return false;
            at += size;
        }
        return true;
    }
};

std::string extensionOf(const std::uint8_t* brand) {
    if (is(brand, "M4A ") || is(brand, "M4B ")) return "m4a";
    if (is(brand, "heic") || is(brand, "heix") || is(brand, "mif1") || is(brand, "msf1")) return "heic";
    if (is(brand, "qt  ")) return "mov";
    if (std::memcmp(brand, "3gp", 3) == 0 || std::memcmp(brand, "3g2", 3) == 0) return "3gp";
    return "mp4";
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    ByteView head = r.view(0, kHeadBytes);
    if (head.size() != kHeadBytes || !topLevel(head.data() + 4)) return doc::notThis();
    const bool ftyp = is(head.data() + 4, "ftyp");
    if (!ftyp && !is(head.data() + 4, "moov") && !is(head.data() + 4, "mdat") && !is(head.data() + 4, "free") &&
        !is(head.data() + 4, "wide") && !is(head.data() + 4, "skip"))
        return doc::notThis();
    const std::string extension = ftyp ? extensionOf(head.data() + 8) : "mov";
    const char* how = "顶层box、嵌套的元数据box";
    Walk w{r};
    std::uint64_t at = 0, previous = 0, boxes = 0;
    bool metadata = false;
    // Whether the run's last box was walked into: a box whose content is
    // not looked at (mdat's media, free space) ending the run has nothing
    // after it at the place its size points to, so its size alone says
    // where the file ends.
    bool lastWalked = false;
    // Each top-level box moves `at` on by at least 8 bytes.
    while (true) {
        ByteView h = r.view(at, 16);
        if (h.size() < 16) h = r.view(at, 8);
        if (h.size() < 8 || !topLevel(h.data() + 4)) break;
        std::uint64_t size = be32At(h.data()), header = 8;
        if (size == 1) {
            if (h.size() < 16) break;
            size = (std::uint64_t(be32At(h.data() + 8)) << 32) | be32At(h.data() + 12);
            header = 16;
        }
        if (size == 0) return doc::broken(at, at + 8, extension, "一个延伸到文件末尾的box");
        if (size < header) break;
        if (size > r.limit() - at) return doc::broken(at, at + size, extension, how);
        const std::uint8_t* type = h.data() + 4;
        const bool meta = is(type, "moov") || is(type, "meta") || is(type, "moof");
        int skip = 0;
        if (container(type, skip) && !w.children(at + header + skip, at + size, 1))
            return doc::broken(at, at + size, extension, how);
        if (meta) metadata = true;
        lastWalked = meta;
        previous = at;
        at += size;
        ++boxes;
        if (boxes == 1 && ftyp && size < 16) return doc::notThis();
    }
    if (boxes < 2) return doc::notThis();
    if (!metadata) {
        // The run stopped before any metadata: the box before the stop may
        // hold the damage that ended it.
        return doc::broken(previous, at + 8, extension, how);
    }
    CheckResult result = doc::whole(at, extension, std::to_string(boxes) + "个顶层box，" + std::to_string(w.boxes) +
                                                  "个嵌套box都在其上层box之内");
    // The movie's metadata first and its media data last (as a camera or a
    // streaming writer lays it out): a movie in pieces reads as one, since
    // nothing at the media data's end is there to miss.
    result.sizesOnly = !lastWalked;
    return result;
}

bool starts(const std::uint8_t* head, std::size_t size) {
    if (size < kHeadBytes) return false;
    const std::uint32_t boxSize = be32At(head);
    if (is(head + 4, "ftyp")) return boxSize >= 16 && boxSize <= 4096;
    return (is(head + 4, "moov") || is(head + 4, "mdat") || is(head + 4, "wide") || is(head + 4, "free") ||
            is(head + 4, "skip")) &&
           (boxSize >= 8 || boxSize == 1);
}

}  // namespace

const Format& isoMediaFormat() {
    static const Format format{"MP4", kHeadBytes, starts, check};
    return format;
}

}  // namespace formats
