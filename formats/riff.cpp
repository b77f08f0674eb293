#include "formats/doc_reader.h"
#include "formats/check_words.h"
#include "formats/formats.h"

#include <cstring>
#include <string>

// RIFF (wav, avi, webp): the size after "RIFF" gives the file's end, and
// the chunks inside it, each padded to an even length, must lay end to end
// up to exactly there; the LIST chunks of an AVI are walked into as well,
// down to the chunks of its movie data.
namespace formats {
namespace {

using doc::Reader;

constexpr std::size_t kHeadBytes = 12;
// LIST chunks nest a few levels in an AVI (hdrl > strl); deeper is not a RIFF's.
constexpr int kMaxDepth = 6;

bool printableId(ByteView v) {
    for (int i = 0; i < 4; ++i)
        if (v.u8(i) < 0x20 || v.u8(i) > 0x7E) return false;
    return true;
}

struct Walk {
    Reader& r;
    std::uint64_t chunks = 0;
    std::uint64_t failAt = 0, failEnd = 0;

    // The chunks of [from, to), nested lists walked into; false on the first
    // that does not fit, with failAt at the chunk before it (whose data may
    // hold the damage that moved it) and failEnd past the bad header.
    bool chunksIn(std::uint64_t from, std::uint64_t to, int depth) {
        std::uint64_t previous = from;
        // Each chunk moves `at` on by at least its 8-byte header.
        for (std::uint64_t at = from; at < to;) {
            ByteView h = r.view(at, 8);
            if (h.size() != 8 || to - at < 8 || !printableId(h)) return fail(previous, at + 8);
            const std::uint64_t size = h.u32(4);
            const std::uint64_t end = at + 8 + size + (size & 1);
            if (at + 8 + size > to) return fail(at + 8 + size > r.limit() ? at : previous, std::min(end, to));
            if (depth < kMaxDepth && size >= 4 && (h.matches(0, "LIST", 4) || h.matches(0, "RIFF", 4))) {
                ByteView form = r.view(at + 8, 4);
                if (form.size() != 4 || !printableId(form)) return fail(previous, at + 12);
                if (!chunksIn(at + 12, at + 8 + size, depth + 1)) return false;
            }
            ++chunks;
            previous = at;
            at = std::min(end, to);
        }
        return true;
    }
    bool fail(std::uint64_t at, std::uint64_t end) {
        failAt = at;
        failEnd = end;
        return false;
    }
};

std::string extensionOf(ByteView head) {
    if (head.matches(8, "WAVE", 4)) return "wav";
    if (head.matches(8, "AVI ", 4)) return "avi";
    if (head.matches(8, "WEBP", 4)) return "webp";
    return {};
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    ByteView head = r.view(0, kHeadBytes);
    if (head.size() != kHeadBytes || !head.matches(0, "RIFF", 4)) return doc::notThis();
    const std::string extension = extensionOf(head);
    if (extension.empty()) return doc::notThis();
    const std::uint64_t size = head.u32(4);
    if (size < 4 + 8) return doc::notThis();
    const std::uint64_t end = 8 + size;
    Walk w{r};
    // A size past the limit is not believed: the chunks up to the limit are
    // walked, and the file is broken where they stop.
    const bool fits = end <= r.limit();
    if (!w.chunksIn(kHeadBytes, std::min(end, r.limit()), 0))
        return doc::broken(w.failAt, w.failEnd, extension, "逐个读RIFF块");
    if (!fits) {
        const std::uint64_t at = r.limit();
        return doc::broken(at, end, extension, std::string("RIFF大小") + formats::words::kPastTheEnd);
    }
    if (w.chunks == 0) return doc::notThis();
    // The RIFF chunk is padded to an even length like any other.
    std::uint64_t length = end;
    if ((size & 1) && end < r.limit()) {
        ByteView pad = r.view(end, 1);
        if (pad.size() == 1 && pad.u8(0) == 0) ++length;
    }
    // Chunk sizes are all a RIFF file says of itself: samples and frames
    // carry no check of their own.
    CheckResult whole = doc::whole(length, extension, std::to_string(w.chunks) + "个RIFF块顺读到RIFF大小");
    whole.sizesOnly = true;
    return whole;
}

bool starts(const std::uint8_t* head, std::size_t size) {
    return size >= kHeadBytes && std::memcmp(head, "RIFF", 4) == 0 &&
           !extensionOf(ByteView(head, kHeadBytes)).empty();
}

}  // namespace

const Format& riffFormat() {
    static const Format format{"RIFF", kHeadBytes, starts, check};
    return format;
}

}  // namespace formats
