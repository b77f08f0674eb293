#include "formats/formats.h"
#include "formats/check_words.h"
#include "formats/img_bytes.h"
#include "formats/jpeg_follow.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <csetjmp>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// JPEG: the marker segments up to the first scan are walked here (each
// length within the candidate), then libjpeg-turbo decodes the whole
// datastream to its EOI. The decoder is lenient by design (it pads a
// broken scan and goes on); here each of its corrupt-data warnings is a
// break, and the byte where it came is known through our own source
// manager. A thumbnail inside APP1 lies within a segment's length, so its
// EOI is never taken for the file's.
namespace formats {
namespace {

// Markers that may stand between SOI and the first SOS.
bool headerMarker(std::uint8_t m) {
    return (m >= 0xC0 && m <= 0xCF) || (m >= 0xDB && m <= 0xDF) || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
}

// The standard allows fill bytes before a marker; a real writer uses a few.
constexpr int kMostFillBytes = 64;
// Most bytes the decoder is given for its tables and coefficient buffers: a
// progressive picture of some 80 megapixels fits; beyond it the decoder
// fails for want of memory rather than the machine.
constexpr long kMostDecodeMemory = 256L << 20;
// Compressed data per 8x8 block across all scans, with room for byte
// stuffing: no encoder comes near it, so a decode that reads further is
// fed garbage (data without a marker in it decodes without a warning).
constexpr std::uint64_t kMostBytesPerBlock = 1024;
// Zero bytes in a row that a scan holds only where zero bits decode to
// nothing (a flat picture whose tables give DC difference 0 and end-of-block
// the all-zero codes); elsewhere they would be each coefficient the least
// of its size, block after block. A zeroed cluster amid a file is common on
// a drive, and libjpeg decodes zeros without a word.
constexpr std::uint64_t kMostZeroRun = 4096;
// The decoder reads a few bytes ahead into its bit buffer before it sees a
// marker: a restart marker this close before a break is not vouched for.
constexpr std::uint64_t kDecoderLookahead = 8;

struct Segment {
    std::uint64_t start = 0, end = 0;
};

struct HeaderWalk {
    std::vector<Segment> segments;  // SOI's and every segment to the first SOS's end
    bool broken = false;            // the walk failed at the last segment listed
    bool notThis = false;
};

// Walks from SOI to the end of the first SOS header. Each round passes at
// least the two bytes of a marker, so the walk ends by the limit.
HeaderWalk walkHeader(img::WindowedBytes& in) {
    HeaderWalk w;
    w.segments.push_back({0, 2});
    std::uint64_t at = 2;
    for (;;) {
        const std::uint64_t start = at;
        std::uint8_t c = 0;
        int fills = 0;
        if (!in.u8(at, c) || c != 0xFF) {
            w.notThis = w.segments.size() == 1;
            w.broken = true;
            w.segments.push_back({start, start + 2});
            return w;
        }
        while (in.u8(at + 1, c) && c == 0xFF && fills < kMostFillBytes) {
            ++at;
            ++fills;
        }
        std::uint16_t length = 0;
        const bool known = in.u8(at + 1, c) && (headerMarker(c) || c == 0xDA);
        if (!known || !in.be16(at + 2, length) || length < 2 || !in.within(at + 2, length)) {
            w.notThis = w.segments.size() == 1;
            w.broken = true;
            w.segments.push_back({start, at + 2 + (known ? length : 0)});
            return w;
        }
        at += 2 + length;
        w.segments.push_back({start, at});
        if (c == 0xDA) return w;
    }
}

// libjpeg's source manager over the candidate, which knows the offset of
// every byte it hands over.
struct Source {
    jpeg_source_mgr pub{};
    CandidateBytes* bytes = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t nextRead = 0;  // candidate offset of the byte after the buffer
    std::vector<std::uint8_t> buffer;
    bool ranOut = false;
    std::uint64_t dataFrom = ~0ull;  // where zero runs start to count: the first scan's data
    std::uint64_t zeroRun = 0;       // zero bytes in a row up to nextRead
    bool zeros = false;              // the buffer stopped after kMostZeroRun zeros

    std::uint64_t position() const { return nextRead - pub.bytes_in_buffer; }
};

struct Errors {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    Source* source = nullptr;
    std::uint64_t at = 0;  // where decoding stopped
    int code = 0;
    bool warning = false;
};

struct Progress {
    jpeg_progress_mgr pub{};
    Source* source = nullptr;
    int scan = 0;
    std::uint64_t scanData = 0;  // where the entropy-coded data of `scan` begins
};

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

void stopAt(j_common_ptr cinfo, bool warning);

// Cuts the `got` bytes at `data` (the next ones) after a run of
// kMostZeroRun zeros in the scans' data; returns how many are handed on.
std::size_t cutAtZeros(Source& s, const std::uint8_t* data, std::size_t got) {
    std::size_t i = 0;
    if (s.nextRead < s.dataFrom) {
        s.zeroRun = 0;
        i = static_cast<std::size_t>(std::min<std::uint64_t>(got, s.dataFrom - s.nextRead));
    }
    while (i < got) {  // each round passes a byte at least
        if (s.zeroRun == 0) {
            const void* zero = std::memchr(data + i, 0, got - i);
            if (zero == nullptr) return got;
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data);
        }
        if (data[i] != 0) {
            s.zeroRun = 0;
            ++i;
            continue;
        }
        if (++s.zeroRun == kMostZeroRun) {
            s.zeros = true;
            return i + 1;
        }
        ++i;
    }
    return got;
}

// The symbol of a table's all-zero code: the first of its shortest length.
bool allZeroCodeIsZero(const JHUFF_TBL* table) { return table == nullptr || table->huffval[0] == 0; }

// Whether zero bits decode to nothing in the scan being read. Refinement
// scans and arithmetic coding carry zeros of their own.
bool zerosDecodeToNothing(j_decompress_ptr cinfo) {
    if (cinfo->arith_code || cinfo->Ah != 0) return true;
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* c = cinfo->cur_comp_info[i];
        if (c == nullptr || c->dc_tbl_no < 0 || c->dc_tbl_no >= NUM_HUFF_TBLS || c->ac_tbl_no < 0 ||
            c->ac_tbl_no >= NUM_HUFF_TBLS)
            return true;
        if (cinfo->Ss == 0 && !allZeroCodeIsZero(cinfo->dc_huff_tbl_ptrs[c->dc_tbl_no])) return false;
        if (cinfo->Se > 0 && !allZeroCodeIsZero(cinfo->ac_huff_tbl_ptrs[c->ac_tbl_no])) return false;
    }
    return true;
}

boolean fillInput(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<Source*>(cinfo->src);
    // The decoder has taken the zeros and asks for more: it is in the scan
    // they belong to.
    if (s->zeros) {
        if (!zerosDecodeToNothing(cinfo)) stopAt(reinterpret_cast<j_common_ptr>(cinfo), true);
        s->zeros = false;
        s->zeroRun = 0;
    }
    // The bytes straight from where the candidate holds them; copied only
    // where it cannot lend them.
    std::size_t got = 0;
    const std::uint8_t* data = nullptr;
    if (s->nextRead < s->limit) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(img::WindowedBytes::kWindowBytes, s->limit - s->nextRead));
        const auto lent = s->bytes->span(s->nextRead, want);
        if (lent.second > 0) {
            data = lent.first;
            got = lent.second;
        } else {
            if (s->buffer.size() < want) s->buffer.resize(img::WindowedBytes::kWindowBytes);
            got = s->bytes->read(s->nextRead, s->buffer.data(), want);
            data = s->buffer.data();
        }
    }
    if (got == 0) {
        s->ranOut = true;
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    got = cutAtZeros(*s, data, got);
    s->nextRead += got;
    s->pub.next_input_byte = data;
    s->pub.bytes_in_buffer = got;
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
    auto* s = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0) return;
    const auto n = static_cast<std::uint64_t>(count);
    if (n <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += n;
        s->pub.bytes_in_buffer -= n;
        return;
    }
    s->nextRead = std::min(s->limit, s->nextRead + (n - s->pub.bytes_in_buffer));
    s->pub.bytes_in_buffer = 0;
    s->zeroRun = 0;
}

void stopAt(j_common_ptr cinfo, bool warning) {
    auto* e = reinterpret_cast<Errors*>(cinfo->err);
    e->at = e->source->position();
    e->code = e->pub.msg_code;
    e->warning = warning;
    std::longjmp(e->jump, 1);
}

void errorExit(j_common_ptr cinfo) { stopAt(cinfo, false); }

// Level -1 is a warning, the decoder's word for data it had to mend.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC) return;
    stopAt(cinfo, true);
}

void outputMessage(j_common_ptr) {}

void noteScan(j_common_ptr cinfo) {
    auto* p = reinterpret_cast<Progress*>(cinfo->progress);
    const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scan != p->scan) {
        p->scan = scan;
        p->scanData = p->source->position();
    }
}

struct Decode {
    bool whole = false;
    bool decodable = true;  // false: the decoder cannot take this kind of JPEG
    std::uint64_t end = 0;  // whole: the byte after EOI; else where it stopped
    std::uint64_t scanData = 0;
    unsigned restartInterval = 0;
    int scans = 0;
    bool progressive = false;
};

// Errors that say what kind of JPEG this is (lossless, 12-bit, its height
// given by a DNL marker, more than the memory allowed), not that its bytes
// are wrong.
bool beyondTheDecoder(int code) {
    return code == JERR_SOF_UNSUPPORTED || code == JERR_BAD_PRECISION || code == JERR_NOT_COMPILED ||
           code == JERR_CONVERSION_NOTIMPL || code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY ||
           code == JERR_EMPTY_IMAGE || code == JERR_IMAGE_TOO_BIG || code == JERR_WIDTH_OVERFLOW;
}

// Only plain data lives in this frame and the ones longjmp leaves.
void runDecoder(jpeg_decompress_struct& cinfo, Errors& errors, Progress& progress, std::uint64_t sourceCap,
                std::vector<JSAMPLE>& row, Decode& d) {
    if (setjmp(errors.jump) != 0) {
        d.end = errors.at;
        d.scanData = progress.scanData;
        d.restartInterval = cinfo.restart_interval;
        d.scans = cinfo.input_scan_number;
        d.decodable = errors.warning || errors.source->ranOut || !beyondTheDecoder(errors.code);
        return;
    }
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        errors.at = errors.source->position();
        errors.code = JERR_NO_IMAGE;
        std::longjmp(errors.jump, 1);
    }
    progress.scan = cinfo.input_scan_number;
    progress.scanData = errors.source->position();
    d.progressive = cinfo.progressive_mode != 0;
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        const std::uint64_t across =
            (std::uint64_t(cinfo.image_width) * comp.h_samp_factor + 8 * cinfo.max_h_samp_factor - 1) /
            (8 * cinfo.max_h_samp_factor);
        const std::uint64_t down =
            (std::uint64_t(cinfo.image_height) * comp.v_samp_factor + 8 * cinfo.max_v_samp_factor - 1) /
            (8 * cinfo.max_v_samp_factor);
        blocks += (across + 1) * (down + 1);
    }
    errors.source->limit = std::min(errors.source->limit, sourceCap + blocks * kMostBytesPerBlock);

    // A 1/8 scale turns the inverse DCT into the DC value alone: all the
    // entropy-coded data is still decoded, which is what is checked.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    if (cinfo.jpeg_color_space == JCS_YCbCr) cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    row.resize(std::size_t(cinfo.output_width) * cinfo.output_components + 16);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) {  // one row a round, or an error
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) ERREXIT(&cinfo, JERR_INPUT_EOF);
    }
    jpeg_finish_decompress(&cinfo);
    d.whole = true;
    d.end = errors.source->position();
    d.scans = cinfo.input_scan_number;
}

// The end of the last restart marker that came in order from the start of
// the scan's data and lies clear of where decoding stopped: the intervals
// before it decoded exactly to it.
std::uint64_t lastRestartBefore(img::WindowedBytes& in, std::uint64_t scanData, std::uint64_t stop) {
    std::uint64_t vouched = scanData;
    if (stop < kDecoderLookahead) return vouched;
    const std::uint64_t clear = stop - kDecoderLookahead;
    int expected = 0;
    std::uint64_t at = scanData;
    while (at + 2 <= clear) {  // each round passes at least a byte
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(clear - at, img::WindowedBytes::kWindowBytes));
        const std::uint8_t* p = in.view(at, n);
        if (p == nullptr) break;
        std::size_t i = 0;
        for (; i + 1 < n; ++i) {
            if (p[i] != 0xFF || p[i + 1] == 0x00) continue;
            const std::uint8_t m = p[i + 1];
            if (m == 0xFF) continue;
            if (m != 0xD0 + expected) return vouched;
            vouched = at + i + 2;
            expected = (expected + 1) & 7;
            ++i;
        }
        at += i;
    }
    return vouched;
}

bool starts(const std::uint8_t* head, std::size_t size) {
    return size >= 4 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && headerMarker(head[3]);
}

// The thumbnail an EXIF APP1 segment holds: IFD1's JPEGInterchangeFormat
// and its length, both within the segment. False when there is none.
bool exifThumbnail(img::WindowedBytes& in, const Segment& app1, std::uint64_t& at, std::uint64_t& length) {
    const std::uint64_t tiff = app1.start + 10;  // after FF E1, the length and "Exif\0\0"
    if (app1.end < tiff + 8) return false;
    const std::uint8_t* id = in.view(app1.start + 4, 14);
    if (id == nullptr || std::memcmp(id, "Exif\0\0", 6) != 0) return false;
    const std::uint8_t* head = id + 6;
    const bool big = head[0] == 'M';
    if (std::memcmp(head, big ? "MM\0*" : "II*\0", 4) != 0) return false;
    const std::uint64_t size = app1.end - tiff;
    const auto u16 = [&](std::uint64_t off, std::uint16_t& v) {
        return off + 2 <= size && (big ? in.be16(tiff + off, v) : in.le16(tiff + off, v));
    };
    const auto u32 = [&](std::uint64_t off, std::uint32_t& v) {
        return off + 4 <= size && (big ? in.be32(tiff + off, v) : in.le32(tiff + off, v));
    };
    const std::uint32_t ifd0 = big ? be32At(head + 4) : le32At(head + 4);
    std::uint16_t count = 0;
    std::uint32_t ifd1 = 0;
    if (!u16(ifd0, count) || !u32(ifd0 + 2ull + 12ull * count, ifd1) || ifd1 == 0 || !u16(ifd1, count)) return false;
    std::uint32_t offset = 0, bytes = 0;
    for (std::uint16_t i = 0; i < count; ++i) {  // IFD1's entries, each within the segment
        const std::uint64_t entry = ifd1 + 2ull + 12ull * i;
        std::uint16_t tag = 0;
        std::uint32_t value = 0;
        if (!u16(entry, tag) || !u32(entry + 8, value)) return false;
        if (tag == 0x0201) offset = value;
        if (tag == 0x0202) bytes = value;
    }
    if (offset == 0 || bytes == 0 || std::uint64_t(offset) + bytes > size) return false;
    at = tiff + offset;
    length = bytes;
    return true;
}

// For a JPEG the decoder cannot take: the markers from the first scan's
// data to EOI, each segment's length within bounds, the entropy-coded data
// with nothing in it but stuffed bytes and restart markers. Each round
// passes at least a byte.
CheckResult walkToEoi(img::WindowedBytes& in, std::uint64_t at) {
    const std::uint64_t limit = in.limit();
    std::uint64_t segmentStart = at;
    int segments = 0;
    const std::string how = "标记顺读到EOI（解码器不支持的一种JPEG）";
    while (at + 2 <= limit) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(limit - at, img::WindowedBytes::kWindowBytes));
        const std::uint8_t* p = in.view(at, n);
        if (p == nullptr) break;
        std::size_t i = 0;
        while (i + 1 < n &&
               !(p[i] == 0xFF && p[i + 1] != 0x00 && p[i + 1] != 0xFF && (p[i + 1] < 0xD0 || p[i + 1] > 0xD7)))
            ++i;
        if (i + 1 >= n) {
            at += std::max<std::size_t>(i, 1);
            continue;
        }
        at += i;
        const std::uint8_t m = p[i + 1];
        if (m == 0xD9) return img::whole(at + 2, "jpg", std::to_string(segments) + "个段，" + how);
        std::uint16_t length = 0;
        if (!(headerMarker(m) || m == 0xDA) || !in.be16(at + 2, length) || length < 2 || !in.within(at + 2, length))
            return img::broken(segmentStart, at + 2, limit, "jpg", std::to_string(segments) + "个段，" + how);
        segmentStart = at;
        at += 2 + std::uint64_t(length);
        ++segments;
    }
    return img::broken(segmentStart, limit, limit, "jpg", std::to_string(segments) + "个段，" + how);
}

std::string scansText(int scans) { return std::to_string(scans) + "次扫描"; }

CheckResult checkJpeg(CandidateBytes& bytes, bool thumbnails);

// A thumbnail that does not decode whole within its length means the
// segment holding it is not the file's own bytes: cameras write segments
// of tens of KiB, as likely to span a cluster boundary as the scans.
bool thumbnailsHold(img::WindowedBytes& in, CandidateBytes& bytes, const HeaderWalk& walk, const Segment*& bad) {
    for (const Segment& s : walk.segments) {
        std::uint8_t marker = 0;
        std::uint64_t at = 0, length = 0;
        if (!in.u8(s.start + 1, marker) || marker != 0xE1 || !exifThumbnail(in, s, at, length)) continue;
        img::Slice thumbnail(bytes, at, length);
        const CheckResult r = checkJpeg(thumbnail, false);
        if (r.verdict != Verdict::Whole) {
            bad = &s;
            return false;
        }
    }
    return true;
}

CheckResult checkJpeg(CandidateBytes& bytes, bool thumbnails) {
    img::WindowedBytes in(bytes);
    const std::uint64_t limit = in.limit();
    std::uint8_t head[4];
    if (!in.get(0, head, sizeof head) || !starts(head, sizeof head)) return img::notThis();
    const HeaderWalk walk = walkHeader(in);
    if (walk.notThis) return img::notThis();
    if (walk.broken) {
        const Segment& bad = walk.segments.back();
        return img::broken(bad.start, bad.end, limit, "jpg", "标记段，其中一段越界");
    }
    const Segment* badThumbnail = nullptr;
    if (thumbnails && !thumbnailsHold(in, bytes, walk, badThumbnail))
        return img::broken(badThumbnail->start, badThumbnail->end, limit, "jpg",
                           "标记段，缩略图损坏");

    Source source;
    source.bytes = &bytes;
    source.limit = limit;
    source.dataFrom = walk.segments.back().end;
    source.pub.init_source = initSource;
    source.pub.fill_input_buffer = fillInput;
    source.pub.skip_input_data = skipInput;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = termSource;
    Errors errors;
    errors.source = &source;
    Progress progress;
    progress.source = &source;
    progress.pub.progress_monitor = noteScan;

    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = errorExit;
    errors.pub.emit_message = emitMessage;
    errors.pub.output_message = outputMessage;
    std::vector<JSAMPLE> row;
    Decode d;
    // jpeg_create_decompress fails only for want of memory, through error_exit.
    if (setjmp(errors.jump) != 0) return img::notThis();
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMostDecodeMemory;
    cinfo.src = &source.pub;
    cinfo.progress = &progress.pub;
    runDecoder(cinfo, errors, progress, walk.segments.back().end, row, d);
    jpeg_destroy_decompress(&cinfo);

    if (d.whole)
        return img::whole(
            d.end, "jpg",
            scansText(d.scans) + (d.progressive ? "，渐进式" : "") + "，完整解码（libjpeg-turbo）");
    const std::uint64_t stop = std::min(d.end, limit);
    const std::uint64_t firstScan = walk.segments.back().end;
    if (!d.decodable) return walkToEoi(in, firstScan);
    if (d.scans == 0 || stop < firstScan) {
        // Broken among the segments before the first scan: the one it broke in.
        for (const Segment& s : walk.segments)
            if (stop <= s.end && s.start > 0)
                return img::broken(s.start, s.end, limit, "jpg", "标记段，其中一段被解码器拒绝");
        return img::broken(walk.segments.back().start, firstScan, limit, "jpg",
                           "标记段，其中一段被解码器拒绝");
    }
    std::uint64_t vouched = std::max(firstScan, std::min(d.scanData, stop));
    if (d.restartInterval > 0) vouched = lastRestartBefore(in, vouched, stop);
    return img::broken(vouched, stop, limit, "jpg", scansText(d.scans) + "，最后一次扫描的数据损坏（libjpeg-turbo）");
}

CheckResult check(CandidateBytes& bytes) { return checkJpeg(bytes, true); }

}  // namespace

const Format& jpegFormat() {
    // Decoding a byte of a scan costs some eight times a CRC-32 over it.
    static const Format format{"JPEG", 4, starts, check, jpegFollower, 8};
    return format;
}

}  // namespace formats
