#include "formats/doc_reader.h"
#include "formats/check_words.h"
#include "formats/formats.h"

#include <cstring>
#include <string>

// MP3: an optional ID3v2 tag, then a chain of MPEG audio frames, each
// header's bitrate, sample rate and padding giving where the next one
// starts; all frames keep the first one's version, layer and sample rate.
// A Xing, Info or VBRI frame (what encoders put first) states the stream's byte
// count, so a chain that stops short of it is broken, not ended. After the
// last frame an APE tag and an ID3v1 tag may follow.
namespace formats {
namespace {

using doc::Reader;

constexpr std::size_t kHeadBytes = 10;
// Frames in a row before a chain is taken for MPEG audio: one or two valid
// headers turn up in noise, four in a row at the right distances do not.
constexpr int kMinFrames = 4;
// An ID3v2 tag is at most 256 MiB (28 bits of size).
constexpr std::uint64_t kId3HeaderBytes = 10;
constexpr std::uint64_t kId3v1Bytes = 128;
constexpr std::uint64_t kApeFooterBytes = 32;

struct Frame {
    std::uint32_t length = 0;
    std::uint32_t key = 0;   // version, layer and sample rate, which a stream keeps
    int version = 0;         // 1, 2 or 25 (MPEG-2.5)
    int layer = 0;
    bool mono = false;
};

bool parseHeader(const std::uint8_t* h, Frame& f) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const int versionBits = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 ||
        (h[3] & 3) == 2)
        return false;
    static const int kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    f.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    f.layer = 4 - layerBits;
    const int v = f.version == 1 ? 0 : 1;
    const int bitrate = kBitrates[v][f.layer - 1][bitrateIndex] * 1000;
    const int rate = kRates[f.version == 1 ? 0 : f.version == 2 ? 1 : 2][rateIndex];
    if (f.layer == 1) f.length = static_cast<std::uint32_t>((12 * bitrate / rate + padding) * 4);
    else if (f.layer == 3 && f.version != 1) f.length = static_cast<std::uint32_t>(72 * bitrate / rate + padding);
    else f.length = static_cast<std::uint32_t>(144 * bitrate / rate + padding);
    f.key = (static_cast<std::uint32_t>(h[1]) << 8 | (h[2] & 0x0C)) & 0xFE0C;
    f.mono = (h[3] >> 6) == 3;
    return f.length >= 24;
}

// The byte count of a Xing, Info or VBRI frame (0 when the frame is none or
// does not state it), counted from the frame's own start.
std::uint64_t xingBytes(Reader& r, std::uint64_t at, const Frame& f) {
    if (f.layer != 3) return 0;
    // VBRI sits 32 bytes after the header whatever the channels.
    // ("VBRI", version, delay, quality, then the byte count).
    ByteView vbri = r.view(at + 4 + 32, 14);
    if (vbri.size() == 14 && vbri.matches(0, "VBRI", 4)) return be32At(vbri.data() + 10);
    const std::uint64_t side = f.version == 1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    ByteView x = r.view(at + 4 + side, 16);
    if (x.size() != 16 || !(x.matches(0, "Xing", 4) || x.matches(0, "Info", 4))) return 0;
    const std::uint32_t flags = be32At(x.data() + 4);
    if (!(flags & 2)) return 0;
    return be32At(x.data() + ((flags & 1) ? 12 : 8));
}

CheckResult check(CandidateBytes& bytes) {
    Reader r(bytes);
    std::uint64_t at = 0;
    ByteView head = r.view(0, kId3HeaderBytes);
    if (head.size() != kId3HeaderBytes) return doc::notThis();
    bool id3 = false;
    if (head.matches(0, "ID3", 3)) {
        const std::uint8_t* s = head.data() + 6;
        if (head.u8(3) > 4 || head.u8(4) == 0xFF || (s[0] | s[1] | s[2] | s[3]) & 0x80) return doc::notThis();
        const std::uint64_t size = (std::uint64_t(s[0]) << 21) | (s[1] << 14) | (s[2] << 7) | s[3];
        at = kId3HeaderBytes + size + ((head.u8(5) & 0x10) ? 10 : 0);
        id3 = true;
    }
    const std::uint64_t audio = at;
    const char* how = "MPEG音频帧链";
    ByteView first = r.view(audio, 4);
    Frame f0;
    if (first.size() != 4 || !parseHeader(first.data(), f0)) {
        if (id3 && audio >= r.limit()) return doc::broken(0, audio, "mp3", std::string("ID3v2标签") + formats::words::kPastTheEnd);
        return id3 ? doc::broken(0, audio + 4, "mp3", how) : doc::notThis();
    }
    const std::uint64_t stated = xingBytes(r, audio, f0);
    std::uint64_t frames = 0, last = audio;
    // Each frame moves `at` on by at least 24 bytes, so the chain ends at
    // the limit at the latest.
    while (true) {
        ByteView h = r.view(at, 4);
        Frame f;
        if (stated > 0 && at - audio >= stated) break;
        if (h.size() != 4 || !parseHeader(h.data(), f) || f.key != f0.key) break;
        if (at + f.length > r.limit()) {
            // A frame cut off by the end of what there is.
            if (frames < kMinFrames) return id3 ? doc::broken(0, audio, "mp3", how) : doc::notThis();
            return doc::broken(at, at + f.length, "mp3", how);
        }
        last = at;
        at += f.length;
        ++frames;
    }
    if (frames < kMinFrames) return id3 ? doc::broken(0, audio + 4, "mp3", how) : doc::notThis();
    // A chain that stops where the first frame says the stream goes on is
    // broken; the damage may lie anywhere in the frame before the stop.
    if (stated > 0 && at - audio != stated) return doc::broken(last, at + 4, "mp3", how);

    // An APE tag (header and items, or items and a footer), then ID3v1.
    ByteView ape = r.view(at, kApeFooterBytes);
    if (ape.size() == kApeFooterBytes && ape.matches(0, "APETAGEX", 8)) {
        const std::uint64_t size = ape.u32(12);
        const bool hasHeader = ape.u32(20) & 0x80000000u;
        const std::uint64_t tagEnd = at + size + (hasHeader ? kApeFooterBytes : 0);
        ByteView footer = r.view(tagEnd - kApeFooterBytes, kApeFooterBytes);
        if (size >= kApeFooterBytes && footer.size() == kApeFooterBytes && footer.matches(0, "APETAGEX", 8))
            at = tagEnd;
    }
    ByteView tag = r.view(at, kId3v1Bytes);
    if (tag.size() == kId3v1Bytes && tag.matches(0, "TAG", 3)) at += kId3v1Bytes;
    return doc::whole(at, "mp3",
                      std::to_string(frames) + "个MPEG帧连成一链" +
                          (stated ? "，流的大小取自Xing/Info/VBRI帧" : ""));
}

bool starts(const std::uint8_t* head, std::size_t size) {
    if (size < kHeadBytes) return false;
    if (std::memcmp(head, "ID3", 3) == 0) return head[3] <= 4 && head[4] != 0xFF;
    Frame f;
    return parseHeader(head, f);
}

}  // namespace

const Format& mp3Format() {
    static const Format format{"MP3", kHeadBytes, starts, check};
    return format;
}

}  // namespace formats
