#include "formats/formats.h"
#include "formats/check_words.h"
#include "formats/img_bytes.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// TIFF and the camera raws built on it. A TIFF is not read front to back:
// IFDs point at tag values, strips, tiles, thumbnails and further IFDs
// anywhere in the file, and the file ends at the furthest byte any of them
// reaches. Every IFD reachable from the header (the chain, SubIFDs, the
// EXIF, GPS and interoperability IFDs) is walked once. The pixel data is
// checked where its compression has a structure that tells right from
// wrong: deflate strips and tiles are inflated, LZW ones have their codes
// followed, and strips and thumbnails of JPEG data are checked as JPEGs.
namespace formats {
namespace {

// Bounds of the walk: more IFDs, entries or strips than any camera or
// scanner writes mean the offsets are not a TIFF's.
constexpr std::size_t kMostIfds = 1024;
constexpr std::uint16_t kMostEntries = 4096;
constexpr std::uint32_t kMostArrayValues = 1u << 20;
constexpr std::uint64_t kMostInflatedPerStrip = 1ull << 30;
// Bytes a writer may leave after a strip's EOI code.
constexpr std::uint64_t kMostLzwPadding = 3;

enum Tag : std::uint16_t {
    kCompression = 259,
    kMake = 271,
    kStripOffsets = 273,
    kStripByteCounts = 279,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSubIfds = 330,
    kJpegTables = 347,
    kJpegOffset = 513,
    kJpegLength = 514,
    kExifIfd = 34665,
    kGpsIfd = 34853,
    kInteropIfd = 40965,
    kDngVersion = 50706,
};

enum Type : std::uint16_t { kShort = 3, kLong = 4, kIfd = 13 };

std::uint64_t typeBytes(std::uint16_t type) {
    static const std::uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof sizes ? sizes[type] : 0;
}

// Follows a strip's LZW codes as TIFF writes them (most significant bit
// first, the code width growing one code early) without making pixels: a
// code the table does not have yet is not this strip's data.
class LzwCodes {
public:
    // Takes the strip's bytes in order; false at a code that cannot be.
    bool feed(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n && !ended_; ++i) {
            bits_ = (bits_ << 8) | p[i];
            held_ += 8;
            ++consumed_;
            while (held_ >= width_ && !ended_) {
                const unsigned code = static_cast<unsigned>(bits_ >> (held_ - width_)) & ((1u << width_) - 1);
                held_ -= width_;
                if (!take(code)) return false;
            }
        }
        return true;
    }
    bool ended() const { return ended_; }
    // Bytes taken up to the one that holds the EOI code.
    std::uint64_t consumed() const { return consumed_; }

private:
    static constexpr unsigned kClear = 256, kEnd = 257, kFirst = 258, kTable = 4096, kMostWidth = 12;

    bool take(unsigned code) {
        if (code == kClear) {
            next_ = kFirst;
            width_ = 9;
            first_ = true;
            return true;
        }
        if (code == kEnd) {
            ended_ = true;
            return true;
        }
        if (first_) {
            first_ = false;
            return code < kClear;
        }
        if (code > next_) return false;
        if (next_ < kTable) ++next_;
        if (next_ >= (1u << width_) - 1 && width_ < kMostWidth) ++width_;
        return true;
    }

    std::uint64_t bits_ = 0;
    unsigned held_ = 0, width_ = 9, next_ = kFirst;
    std::uint64_t consumed_ = 0;
    bool first_ = true, ended_ = false;
};

struct Range {
    std::uint64_t start = 0, end = 0;
};

struct Failure {
    bool failed = false;
    Range at;
    std::string why;
};

class Walk {
public:
    Walk(img::WindowedBytes& in, bool bigEndian) : in_(in), big_(bigEndian) {}

    void run(std::uint32_t firstIfd) {
        verified_.push_back({0, 8});
        pending_.push_back(firstIfd);
        // Each round takes one IFD; the visited set and kMostIfds end it.
        while (!pending_.empty() && !failure_.failed) {
            const std::uint32_t ifd = pending_.back();
            pending_.pop_back();
            if (!visited_.insert(ifd).second) continue;
            if (visited_.size() > kMostIfds) return fail({ifd, ifd}, "IFD过多");
            walkIfd(ifd);
        }
    }

    const Failure& failure() const { return failure_; }
    std::uint64_t end() const { return end_; }
    int ifds() const { return static_cast<int>(visited_.size()); }
    int checked() const { return checked_; }
    const std::string& make() const { return make_; }
    bool dng() const { return dng_; }

    // The bytes from the start that verified structures cover without a gap
    // (a byte of padding between them is allowed: TIFF aligns to words).
    std::uint64_t verifiedPrefix() {
        std::sort(verified_.begin(), verified_.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
        std::uint64_t covered = 0;
        for (const Range& r : verified_) {
            if (r.start > covered + 1) break;
            covered = std::max(covered, r.end);
        }
        return covered;
    }

private:
    bool u16(std::uint64_t at, std::uint16_t& v) { return big_ ? in_.be16(at, v) : in_.le16(at, v); }
    bool u32(std::uint64_t at, std::uint32_t& v) { return big_ ? in_.be32(at, v) : in_.le32(at, v); }
    std::uint32_t u32At(const std::uint8_t* p) const { return big_ ? be32At(p) : le32At(p); }
    std::uint16_t u16At(const std::uint8_t* p) const { return big_ ? be16At(p) : le16At(p); }

    void fail(Range at, std::string why) {
        if (failure_.failed) return;
        failure_ = {true, at, std::move(why)};
    }

    // A range the file must hold: it counts towards the end.
    bool reach(Range r, const char* what) {
        if (!in_.within(r.start, r.end - r.start)) {
            fail(r, std::string(what) + formats::words::kPastTheEnd);
            return false;
        }
        end_ = std::max(end_, r.end);
        return true;
    }

    struct Entry {
        std::uint16_t tag = 0, type = 0;
        std::uint32_t count = 0;
        std::uint64_t valueAt = 0;  // where the value lies: in the entry or at its offset
        std::uint64_t bytes = 0;
    };

    // The values of a SHORT or LONG array, at most kMostArrayValues.
    bool values(const Entry& e, std::vector<std::uint32_t>& out) {
        out.clear();
        if ((e.type != kShort && e.type != kLong && e.type != kIfd) || e.count > kMostArrayValues) return false;
        const std::uint64_t width = typeBytes(e.type);
        std::uint64_t at = e.valueAt;
        std::uint64_t left = e.count;
        while (left > 0) {  // a window of values a round
            const std::uint64_t n = std::min<std::uint64_t>(left, img::WindowedBytes::kWindowBytes / width);
            const std::uint8_t* p = in_.view(at, static_cast<std::size_t>(n * width));
            if (p == nullptr) return false;
            for (std::uint64_t i = 0; i < n; ++i) out.push_back(width == 2 ? u16At(p + 2 * i) : u32At(p + 4 * i));
            at += n * width;
            left -= n;
        }
        return true;
    }

    void walkIfd(std::uint32_t ifd) {
        std::uint16_t count = 0;
        if (!u16(ifd, count)) return fail({ifd, ifd + 2ull}, std::string("一个IFD") + formats::words::kPastTheEnd);
        if (count == 0 || count > kMostEntries) return fail({ifd, ifd + 2ull}, "一个不成立的IFD");
        const Range table{ifd, ifd + 2ull + 12ull * count + 4};
        if (!reach(table, "an IFD")) return;
        std::vector<Entry> entries;
        entries.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {  // the table's entries
            const std::uint8_t* p = in_.view(ifd + 2ull + 12ull * i, 12);
            if (p == nullptr) return fail(table, std::string("一个IFD") + formats::words::kCutShort);
            Entry e;
            e.tag = u16At(p);
            e.type = u16At(p + 2);
            e.count = u32At(p + 4);
            if (typeBytes(e.type) == 0) return fail(table, "一个IFD含有TIFF没有的类型");
            e.bytes = typeBytes(e.type) * e.count;
            e.valueAt = e.bytes <= 4 ? ifd + 2ull + 12ull * i + 8 : u32At(p + 8);
            if (e.bytes > 4 && !reach({e.valueAt, e.valueAt + e.bytes}, "一个标签的值")) return;
            entries.push_back(e);
        }
        std::uint32_t next = 0;
        u32(table.end - 4, next);
        verified_.push_back(table);
        if (next != 0) pending_.push_back(next);
        takeEntries(entries);
    }

    void takeEntries(const std::vector<Entry>& entries) {
        std::vector<std::uint32_t> stripOffsets, stripCounts, tileOffsets, tileCounts, list;
        std::uint32_t jpegOffset = 0, jpegLength = 0, compression = 1;
        bool sharedTables = false;
        for (const Entry& e : entries) {
            switch (e.tag) {
            case kStripOffsets: values(e, stripOffsets); break;
            case kStripByteCounts: values(e, stripCounts); break;
            case kTileOffsets: values(e, tileOffsets); break;
            case kTileByteCounts: values(e, tileCounts); break;
            case kCompression:
                if (values(e, list) && !list.empty()) compression = list[0];
                break;
            case kJpegOffset:
                if (values(e, list) && !list.empty()) jpegOffset = list[0];
                break;
            case kJpegLength:
                if (values(e, list) && !list.empty()) jpegLength = list[0];
                break;
            case kSubIfds:
            case kExifIfd:
            case kGpsIfd:
            case kInteropIfd:
                if (values(e, list))
                    for (std::uint32_t at : list) {
                        if (pending_.size() + visited_.size() >= kMostIfds) return fail({at, at}, "IFD过多");
                        if (at != 0) pending_.push_back(at);
                    }
                break;
            case kMake:
                if (make_.empty() && e.type == 2) {
                    std::uint8_t text[16] = {};
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.bytes, sizeof text));
                    if (in_.get(e.valueAt, text, n))
                        make_.assign(reinterpret_cast<const char*>(text),
                                     strnlen(reinterpret_cast<const char*>(text), n));
                }
                break;
            case kDngVersion: dng_ = true; break;
            case kJpegTables: sharedTables = true; break;
            default: break;
            }
            if (failure_.failed) return;
        }
        // Strips of JPEG data are whole JPEG streams unless their tables
        // lie apart in JPEGTables.
        Check how = Check::None;
        if (compression == 5) how = Check::Lzw;
        if (compression == 8 || compression == 32946) how = Check::Inflate;
        if ((compression == 6 || compression == 7) && !sharedTables) how = Check::Jpeg;
        takeData(stripOffsets, stripCounts, how, "一个条带");
        takeData(tileOffsets, tileCounts, how, "一个图块");
        if (jpegOffset != 0 && jpegLength != 0 && !failure_.failed)
            takeData({jpegOffset}, {jpegLength}, Check::Jpeg, "缩略图");
    }

    enum class Check { None, Lzw, Inflate, Jpeg };

    void takeData(const std::vector<std::uint32_t>& offsets, const std::vector<std::uint32_t>& counts, Check how,
                  const char* what) {
        const std::size_t n = std::min(offsets.size(), counts.size());
        for (std::size_t i = 0; i < n && !failure_.failed; ++i) {
            const Range r{offsets[i], std::uint64_t(offsets[i]) + counts[i]};
            if (r.end == r.start || !reach(r, what)) continue;
            std::uint64_t stop = r.end;
            if (how == Check::Inflate) {
                if (!inflates(r, stop)) return fail({r.start, stop}, std::string(what) + "无法解压");
            } else if (how == Check::Lzw && !oldStyleLzw(r)) {
                if (!lzwHolds(r, stop)) return fail({r.start, stop}, std::string(what) + "的LZW编码损坏");
            } else if (how == Check::Jpeg && startsAsJpeg(r)) {
                if (!decodes(r, stop)) return fail({r.start, stop}, std::string(what) + "的JPEG数据损坏");
            } else {
                continue;
            }
            verified_.push_back(r);
            ++checked_;
        }
    }

    // Writers before TIFF 6 packed LZW codes the other way round; their
    // strips begin with a clear code read so, and are left unchecked.
    bool oldStyleLzw(Range r) {
        const std::uint8_t* p = r.end - r.start >= 2 ? in_.view(r.start, 2) : nullptr;
        return p == nullptr || (p[0] == 0x00 && (p[1] & 0x01) != 0);
    }

    // The codes are all ones the table has, and the EOI code comes in the
    // strip's last bytes (writers may pad to a word).
    bool lzwHolds(Range r, std::uint64_t& stop) {
        LzwCodes codes;
        std::uint64_t at = r.start;
        while (at < r.end && !codes.ended()) {  // a window a round
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(r.end - at, img::WindowedBytes::kWindowBytes));
            const std::uint8_t* p = in_.view(at, n);
            if (p == nullptr) return false;
            if (!codes.feed(p, n)) {
                stop = r.start + codes.consumed();
                return false;
            }
            at += n;
        }
        return codes.ended() && r.end - (r.start + codes.consumed()) <= kMostLzwPadding;
    }

    bool startsAsJpeg(Range r) {
        const std::size_t head = jpegFormat().headBytes;
        const std::uint8_t* p = r.end - r.start >= head ? in_.view(r.start, head) : nullptr;
        return p != nullptr && jpegFormat().starts(p, head);
    }

    // The JPEG stream ends with its EOI within the range (writers may pad
    // after it).
    bool decodes(Range r, std::uint64_t& stop) {
        img::Slice jpeg(in_.source(), r.start, r.end - r.start);
        const CheckResult c = jpegFormat().check(jpeg);
        if (c.verdict == Verdict::Whole) return true;
        stop = r.start + std::max<std::uint64_t>(c.brokenEnd, 1);
        return false;
    }

    // The zlib stream of a strip ends exactly at the strip's end, its
    // Adler-32 checked. `stop` gets the byte after the last that zlib took
    // when it failed.
    bool inflates(Range r, std::uint64_t& stop) {
        z_stream z{};
        if (inflateInit(&z) != Z_OK) return false;
        std::vector<std::uint8_t> out(64 * 1024);
        std::uint64_t at = r.start, inflatedBytes = 0;
        int status = Z_OK;
        // Each round hands zlib one window or drains its output; zlib's own
        // progress and the cap on inflated bytes end the loop.
        while (status == Z_OK && inflatedBytes <= kMostInflatedPerStrip) {
            if (z.avail_in == 0) {
                if (at >= r.end) break;
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(r.end - at, img::WindowedBytes::kWindowBytes));
                const std::uint8_t* p = in_.view(at, n);
                if (p == nullptr) break;
                z.next_in = const_cast<Bytef*>(p);
                z.avail_in = static_cast<uInt>(n);
                at += n;
            }
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = inflate(&z, Z_NO_FLUSH);
            inflatedBytes += out.size() - z.avail_out;
            if (status == Z_BUF_ERROR && z.avail_in == 0 && at < r.end) status = Z_OK;
        }
        const bool ok = status == Z_STREAM_END && z.avail_in == 0 && at == r.end;
        if (status == Z_DATA_ERROR) stop = std::max(r.start + 1, at - z.avail_in);
        inflateEnd(&z);
        return ok;
    }

    img::WindowedBytes& in_;
    bool big_;
    std::vector<std::uint32_t> pending_;
    std::set<std::uint32_t> visited_;
    std::vector<Range> verified_;
    Failure failure_;
    std::uint64_t end_ = 8;
    int checked_ = 0;
    std::string make_;
    bool dng_ = false;
};

bool starts(const std::uint8_t* head, std::size_t size) {
    if (size < 8) return false;
    const bool little = std::memcmp(head, "II*\0", 4) == 0, big = std::memcmp(head, "MM\0*", 4) == 0;
    if (!little && !big) return false;
    const std::uint32_t first = little ? le32At(head + 4) : be32At(head + 4);
    return first >= 8;
}

std::string extensionOf(bool cr2, const Walk& w) {
    if (cr2) return "cr2";
    if (w.dng()) return "dng";
    if (w.make().compare(0, 5, "NIKON") == 0) return "nef";
    if (w.make().compare(0, 4, "SONY") == 0) return "arw";
    return "tif";
}

CheckResult check(CandidateBytes& bytes) {
    img::WindowedBytes in(bytes);
    const std::uint64_t limit = in.limit();
    const std::uint8_t* head = in.view(0, 8);
    if (head == nullptr || !starts(head, 8)) return img::notThis();
    const bool big = head[0] == 'M';
    const std::uint32_t first = big ? be32At(head + 4) : le32At(head + 4);
    std::uint8_t mark[2] = {};
    const bool cr2 = !big && in.get(8, mark, 2) && mark[0] == 'C' && mark[1] == 'R';

    Walk walk(in, big);
    walk.run(first);
    const std::string ext = extensionOf(cr2, walk);
    const std::string ifds = std::to_string(walk.ifds()) + "个IFD";
    const std::string inflated = walk.checked() > 0 ? "，解码了" + std::to_string(walk.checked()) + "个条带" : "";
    const Failure& f = walk.failure();
    if (!f.failed) {
        CheckResult r = img::whole(walk.end(), ext, ifds + inflated + "，所有范围都在文件之内");
        // Strips stored as they are hold nothing to check them by.
        r.sizesOnly = walk.checked() == 0;
        return r;
    }
    const std::uint64_t length = std::min(f.at.start, walk.verifiedPrefix());
    return img::broken(length, std::max(f.at.end, length), limit, ext, ifds + inflated + formats::words::kThen + f.why);
}

}  // namespace

const Format& tiffFormat() {
    static const Format format{"TIFF", 8, starts, check};
    return format;
}

}  // namespace formats
