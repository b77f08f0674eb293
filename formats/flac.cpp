#include "formats/doc_reader.h"
#include "formats/formats.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

// FLAC: "fLaC", metadata blocks (STREAMINFO first, the last one flagged),
// then frames. A frame's header carries a CRC-8 and the frame ends in a
// CRC-16 of all its bytes, but nothing states its length: a frame ends where
// the next frame's header (sync, CRC-8) starts and the CRC-16 of the bytes
// before it holds. STREAMINFO's sample count tells which frame is the last,
// and its frame sizes bound how far each end is looked for.
namespace formats {
namespace {

using doc::Reader;

constexpr std::size_t kHeadBytes = 8;
constexpr std::size_t kStreamInfoBytes = 34;
// The longest frame header: sync and codes (4), a 7-byte sample number, a
// 16-bit block size, a 16-bit sample rate and the CRC-8.
constexpr std::size_t kMaxFrameHeader = 16;
// The smallest frame: its header and the CRC-16, with a subframe between.
constexpr std::size_t kMinFrameBytes = 6 + 1 + 2;
// A frame the encoder did not size in STREAMINFO is looked for up to what
// its samples would take verbatim, plus this for headers and padding.
constexpr std::uint64_t kFrameSlack = 1024;

constexpr std::array<std::uint8_t, 256> makeCrc8() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        std::uint8_t c = static_cast<std::uint8_t>(i);
        for (int k = 0; k < 8; ++k) c = static_cast<std::uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<std::uint16_t, 256> makeCrc16() {
    std::array<std::uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        std::uint16_t c = static_cast<std::uint16_t>(i << 8);
        for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
        t[i] = c;
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> kCrc8 = makeCrc8();
constexpr std::array<std::uint16_t, 256> kCrc16 = makeCrc16();

struct StreamInfo {
    std::uint32_t minBlock = 0, maxBlock = 0, minFrame = 0, maxFrame = 0;
    std::uint32_t channels = 0, bits = 0;
    std::uint64_t samples = 0;  // 0: not known
};

struct FrameHeader {
    std::size_t length = 0;        // bytes of the header, CRC-8 included
    std::uint32_t blockSize = 0;
    bool variable = false;         // numbered by sample, not by frame
    std::uint64_t number = 0;
};

// The frame header at the start of `h` (up to kMaxFrameHeader bytes), with
// its CRC-8; false when it does not hold.
bool frameHeader(ByteView h, bool variable, FrameHeader& f) {
    if (h.size() < 6 || h.u8(0) != 0xFF || (h.u8(1) & 0xFE) != 0xF8) return false;
    if (bool(h.u8(1) & 1) != variable) return false;
    const std::uint8_t sizeCode = h.u8(2) >> 4, rateCode = h.u8(2) & 0x0F;
    const std::uint8_t channelCode = h.u8(3) >> 4, depthCode = (h.u8(3) >> 1) & 7;
    if (sizeCode == 0 || rateCode == 15 || channelCode > 10 || depthCode == 3 || (h.u8(3) & 1)) return false;
    // The frame or sample number, coded as UTF-8 is (up to 7 bytes).
    std::size_t p = 4;
    const std::uint8_t lead = h.u8(p++);
    int more = 0;
    std::uint64_t number = 0;
    if (lead < 0x80) number = lead;
    else if ((lead & 0xE0) == 0xC0) more = 1, number = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) more = 2, number = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) more = 3, number = lead & 0x07;
    else if ((lead & 0xFC) == 0xF8) more = 4, number = lead & 0x03;
    else if ((lead & 0xFE) == 0xFC) more = 5, number = lead & 0x01;
    else if (lead == 0xFE) more = 6;
    else return false;
    if (more == 6 && !variable) return false;
    for (int i = 0; i < more; ++i) {
        if (!h.contains(p)) return false;
        const std::uint8_t c = h.u8(p++);
        if ((c & 0xC0) != 0x80) return false;
        number = number << 6 | (c & 0x3F);
    }
    std::uint32_t block = 0;
    if (sizeCode == 1) block = 192;
    else if (sizeCode <= 5) block = 576u << (sizeCode - 2);
    else if (sizeCode == 6) block = h.u8(p++) + 1u;
    else if (sizeCode == 7) block = ((std::uint32_t(h.u8(p)) << 8) | h.u8(p + 1)) + 1u, p += 2;
    else block = 256u << (sizeCode - 8);
    if (rateCode == 12) p += 1;
    else if (rateCode == 13 || rateCode == 14) p += 2;
    if (!h.contains(p)) return false;
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < p; ++i) crc = kCrc8[crc ^ h.u8(i)];
    if (crc != h.u8(p)) return false;
    f.length = p + 1;
    f.blockSize = block;
    f.variable = variable;
    f.number = number;
    return true;
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    std::uint8_t head[kHeadBytes];
    if (!r.copy(0, head, kHeadBytes) || std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0)
        return doc::notThis();

    // The metadata blocks: each moves `at` on by at least its 4-byte header.
    StreamInfo info;
    std::uint64_t at = 4;
    std::uint64_t blocks = 0;
    for (bool last = false; !last;) {
        std::uint8_t b[4];
        if (!r.copy(at, b, 4)) return doc::broken(at, r.limit(), "flac", "FLAC 元数据块越过末尾");
        last = b[0] & 0x80;
        const std::uint8_t type = b[0] & 0x7F;
        const std::uint64_t length = std::uint64_t(b[1]) << 16 | std::uint64_t(b[2]) << 8 | b[3];
        if (type == 127 || (blocks == 0) != (type == 0)) {
            if (blocks == 0) return doc::notThis();
            return doc::broken(at, at + 4, "flac", "FLAC 元数据块无效");
        }
        if (type == 0) {
            ByteView s = r.view(at + 4, kStreamInfoBytes);
            if (length != kStreamInfoBytes || s.size() != kStreamInfoBytes) return doc::notThis();
            const std::uint8_t* p = s.data();
            info.minBlock = be16At(p);
            info.maxBlock = be16At(p + 2);
            info.minFrame = be32At(p + 4) >> 8;
            info.maxFrame = be32At(p + 7) >> 8;
            info.channels = ((p[12] >> 1) & 7) + 1u;
            info.bits = ((std::uint32_t(p[12] & 1) << 4) | (p[13] >> 4)) + 1u;
            info.samples = (std::uint64_t(p[13] & 0x0F) << 32) | be32At(p + 14);
            const std::uint32_t rate = be32At(p + 10) >> 12;
            if (info.minBlock < 16 || info.maxBlock < info.minBlock || rate == 0 || info.bits < 4 ||
                (info.maxFrame != 0 && info.maxFrame < info.minFrame))
                return doc::notThis();
        }
        if (!r.within(at + 4, length)) return doc::broken(at, r.limit(), "flac", "FLAC 元数据块越过末尾");
        at += 4 + length;
        ++blocks;
    }

    // The frames.
    std::uint64_t frames = 0, samples = 0;
    const auto how = [&frames] { return "FLAC 帧 CRC-16 逐帧相符（" + std::to_string(frames) + " 帧）"; };
    std::uint8_t first[kMaxFrameHeader] = {};
    const std::size_t got = r.viewUpTo(at, kMaxFrameHeader).size();
    if (got < 6) return doc::broken(at, r.limit(), "flac", how());
    r.copy(at, first, got);
    const bool variable = first[1] & 1;
    const std::uint64_t verbatim = std::uint64_t(info.maxBlock) * info.channels * (info.bits + 1) / 8 + kFrameSlack;
    const std::uint64_t maxFrame = info.maxFrame != 0 ? info.maxFrame : verbatim;
    std::vector<std::uint8_t> buf;
    // Each frame moves `at` on by at least kMinFrameBytes, so the walk ends
    // within limit() / 9 frames; it also ends once the samples STREAMINFO
    // counts are all there.
    while (true) {
        std::uint8_t hb[kMaxFrameHeader] = {};
        const std::size_t n = r.viewUpTo(at, kMaxFrameHeader).size();
        r.copy(at, hb, n);
        FrameHeader f;
        const std::uint64_t expected = variable ? samples : frames;
        if (!frameHeader(ByteView(hb, n), variable, f) || f.number != expected ||
            f.blockSize > info.maxBlock) {
            if (frames > 0 && info.samples == 0) return doc::whole(at, "flac", how());
            return doc::broken(at, std::min(r.limit(), at + kMaxFrameHeader), "flac", how());
        }
        const bool lastFrame = info.samples != 0 && samples + f.blockSize >= info.samples;
        // The frame's end: searched from its smallest size to its largest,
        // keeping a running CRC-16 of the bytes before each place looked at.
        const std::uint64_t from = at + std::max<std::uint64_t>(kMinFrameBytes, info.minFrame);
        const std::uint64_t to = std::min(r.limit(), at + maxFrame);
        std::uint16_t crc = 0;
        std::uint64_t end = 0, nextHeader = 0;
        // Whether a frame header that holds starts at `here`.
        const auto headerAt = [&](std::uint64_t here) {
            std::uint8_t nb[kMaxFrameHeader] = {};
            const std::size_t m = r.viewUpTo(here, kMaxFrameHeader).size();
            FrameHeader next;
            return r.copy(here, nb, m) && frameHeader(ByteView(nb, m), variable, next);
        };
        // Each pass takes one window of the frame's bytes, copied out as the
        // header reads move the window; the search stops at `to`.
        for (std::uint64_t p = at; p <= to && end == 0;) {
            const ByteView v = r.viewUpTo(p, kWindowBytes);
            if (v.size() == 0) {
                // The candidate's end: only the last frame may end there.
                if (crc == 0 && lastFrame && p >= from) end = p;
                break;
            }
            buf.assign(v.data(), v.data() + v.size());
            for (std::size_t i = 0; i < buf.size(); ++i) {
                const std::uint64_t here = p + i;
                if (here > to) break;
                const bool sync = buf[i] == 0xFF && (i + 1 >= buf.size() || (buf[i + 1] & 0xFE) == 0xF8);
                if (here >= from && crc == 0 && (lastFrame || (sync && headerAt(here)))) {
                    end = here;
                    break;
                }
                if (here >= from && sync && nextHeader == 0 && headerAt(here)) nextHeader = here;
                crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16[((crc >> 8) ^ buf[i]) & 0xFF]);
            }
            p += buf.size();
        }
        if (end == 0) {
            const std::uint64_t brokenEnd = nextHeader ? nextHeader : to;
            return doc::broken(at, std::max(brokenEnd, at + 1), "flac", how());
        }
        ++frames;
        samples += f.blockSize;
        at = end;
        if (lastFrame) return doc::whole(at, "flac", how());
    }
}

bool starts(const std::uint8_t* head, std::size_t size) {
    // "fLaC" and a STREAMINFO block of its fixed 34 bytes.
    return size >= kHeadBytes && std::memcmp(head, "fLaC", 4) == 0 && (head[4] & 0x7F) == 0 && head[5] == 0 &&
           head[6] == 0 && head[7] == kStreamInfoBytes;
}

}  // namespace

const Format& flacFormat() {
    static const Format format{"FLAC", kHeadBytes, starts, check};
    return format;
}

}  // namespace formats
