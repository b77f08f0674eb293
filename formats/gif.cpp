#include "formats/formats.h"
#include "formats/check_words.h"
#include "formats/img_bytes.h"

#include <cstring>
#include <string>

// GIF: header, logical screen, colour table, then extension and image
// blocks whose data are chains of sub-blocks, up to the trailer. Each
// image's LZW codes are followed (the string lengths only, no pixels are
// made): a code the table does not have yet, or a pixel count other than
// the image's width times height, means the data is not this image's.
namespace formats {
namespace {

constexpr std::uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;
constexpr int kMostCodeBits = 12;
constexpr int kTableSize = 1 << kMostCodeBits;

// Follows an image's LZW code stream as its sub-blocks come.
class LzwCount {
public:
    LzwCount(int minSize, std::uint64_t pixels) : minSize_(minSize), expected_(pixels) { reset(); }

    void feed(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n && !bad_ && !ended_; ++i) {
            bits_ |= std::uint32_t(p[i]) << held_;
            held_ += 8;
            while (held_ >= width_ && !bad_ && !ended_) {
                const int code = static_cast<int>(bits_ & ((1u << width_) - 1));
                bits_ >>= width_;
                held_ -= width_;
                take(code);
            }
        }
    }

    bool bad() const { return bad_; }
    // The stream ends with the image's pixels all there (an EOI code may
    // be left out, as some writers do).
    bool complete() const { return !bad_ && pixels_ == expected_; }

private:
    void reset() {
        width_ = minSize_ + 1;
        next_ = (1 << minSize_) + 2;
        prev_ = -1;
    }

    void take(int code) {
        const int clear = 1 << minSize_;
        if (code == clear) return reset();
        if (code == clear + 1) {
            ended_ = true;
            return;
        }
        std::uint32_t length;
        if (prev_ < 0) {
            if (code > clear) {
                bad_ = true;
                return;
            }
            length = 1;
        } else {
            if (code > next_ || (code == next_ && next_ >= kTableSize)) {
                bad_ = true;
                return;
            }
            length = code < clear ? 1 : code == next_ ? lengthOf(prev_) + 1 : lengths_[code];
            if (next_ < kTableSize) {
                lengths_[next_] = lengthOf(prev_) + 1;
                ++next_;
                if (next_ >= (1 << width_) && width_ < kMostCodeBits) ++width_;
            }
        }
        prev_ = code;
        pixels_ += length;
        if (pixels_ > expected_) bad_ = true;
    }

    std::uint32_t lengthOf(int code) const { return code < (1 << minSize_) ? 1 : lengths_[code]; }

    int minSize_;
    std::uint64_t expected_;
    std::uint64_t pixels_ = 0;
    std::uint32_t lengths_[kTableSize] = {};
    std::uint32_t bits_ = 0;
    int held_ = 0;
    int width_ = 0, next_ = 0, prev_ = -1;
    bool bad_ = false, ended_ = false;
};

struct Chain {
    bool ok = false;
    std::uint64_t end = 0;  // past the terminator; or where it broke
};

// A chain of sub-blocks from `at` to its zero-length terminator, each
// handed to `lzw` when one is given. Each round passes at least one byte.
Chain walkSubBlocks(img::WindowedBytes& in, std::uint64_t at, LzwCount* lzw) {
    for (;;) {
        std::uint8_t n = 0;
        if (!in.u8(at, n)) return {false, at};
        if (n == 0) return {true, at + 1};
        const std::uint8_t* p = in.view(at + 1, n);
        if (p == nullptr) return {false, at + 1 + n};
        at += 1 + std::uint64_t(n);
        if (lzw != nullptr) {
            lzw->feed(p, n);
            if (lzw->bad()) return {false, at};
        }
    }
}

std::uint64_t tableBytes(std::uint8_t packed) { return (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0; }

bool knownExtension(std::uint8_t label) { return label == 0x01 || label == 0xF9 || label == 0xFE || label == 0xFF; }

bool starts(const std::uint8_t* head, std::size_t size) {
    return size >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

std::string framesText(int frames) { return std::to_string(frames) + "幅图像"; }

CheckResult check(CandidateBytes& bytes) {
    img::WindowedBytes in(bytes);
    const std::uint64_t limit = in.limit();
    const std::uint8_t* head = in.view(0, 13);
    if (head == nullptr || !starts(head, 13)) return img::notThis();
    std::uint64_t at = 13 + tableBytes(head[10]);
    if (!in.within(0, at)) return img::broken(0, at, limit, "gif", std::string("文件头、颜色表") + formats::words::kCutShort);

    int frames = 0;
    // Each round passes a block of at least two bytes or ends the walk.
    for (;;) {
        const std::uint64_t block = at;
        std::uint8_t intro = 0;
        if (!in.u8(at, intro)) return img::broken(block, block + 1, limit, "gif", framesText(frames) + "，" + formats::words::kCutShort);
        if (intro == kTrailer) {
            if (frames == 0) return img::broken(block, block + 1, limit, "gif", "结尾标记之前没有图像");
            return img::whole(at + 1, "gif", framesText(frames) + "，LZW编码已逐个清点");
        }
        if (intro == kExtension) {
            std::uint8_t label = 0;
            if (!in.u8(at + 1, label) || !knownExtension(label))
                return img::broken(block, block + 2, limit, "gif", framesText(frames) + std::string(formats::words::kThen) + "没有数据块");
            const Chain chain = walkSubBlocks(in, at + 2, nullptr);
            if (!chain.ok)
                return img::broken(block, chain.end, limit, "gif", framesText(frames) + "，一个扩展块损坏");
            at = chain.end;
            continue;
        }
        if (intro != kImage) return img::broken(block, block + 1, limit, "gif", framesText(frames) + std::string(formats::words::kThen) + "没有数据块");
        const std::uint8_t* d = in.view(at, 11);
        if (d == nullptr) return img::broken(block, block + 11, limit, "gif", framesText(frames) + "，" + formats::words::kCutShort);
        const std::uint64_t pixels = std::uint64_t(le16At(d + 5)) * le16At(d + 7);
        const std::uint64_t codeStart = at + 10 + tableBytes(d[9]);
        std::uint8_t minSize = 0;
        if (!in.u8(codeStart, minSize) || minSize < 1 || minSize > 11 || pixels == 0)
            return img::broken(block, codeStart + 1, limit, "gif", framesText(frames) + "，一个图像头损坏");
        LzwCount lzw(minSize, pixels);
        const Chain chain = walkSubBlocks(in, codeStart + 1, &lzw);
        if (!chain.ok || !lzw.complete())
            return img::broken(block, chain.end, limit, "gif", framesText(frames) + std::string(formats::words::kThen) + "的LZW数据损坏");
        ++frames;
        at = chain.end;
    }
}

}  // namespace

const Format& gifFormat() {
    static const Format format{"GIF", 6, starts, check};
    return format;
}

}  // namespace formats
