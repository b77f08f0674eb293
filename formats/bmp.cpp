#include "formats/formats.h"
#include "formats/check_words.h"
#include "formats/img_bytes.h"

#include <algorithm>
#include <string>

// BMP: a file header that gives the file's size and where the pixels
// begin, and a DIB header of a known size. The pixels of an uncompressed
// bitmap have no structure to check, so the headers must agree with each
// other exactly: rows of width x bits rounded up to four bytes, times the
// height, from the pixel offset to the size the file header gives. An RLE
// bitmap's runs are followed to its end-of-bitmap code.
namespace formats {
namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
// Pixel counts beyond this are not pictures anyone wrote (and keep every
// product below within 64 bits).
constexpr std::uint64_t kMostPixels = 1ull << 32;
// Writers pad the file after the pixels to a multiple of four at most.
constexpr std::uint64_t kMostTrailingPad = 3;

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

bool knownDibSize(std::uint32_t n) {
    return n == 12 || n == 40 || n == 52 || n == 56 || n == 64 || n == 108 || n == 124;
}

struct Header {
    std::uint32_t fileSize = 0, pixelOffset = 0, dibSize = 0, compression = kRgb, imageSize = 0;
    std::uint64_t width = 0, height = 0;
    std::uint16_t bits = 0;
    std::uint64_t profileEnd = 0;  // a version 5 header's colour profile, after the pixels
};

bool readHeader(img::WindowedBytes& in, Header& h) {
    const std::uint8_t* p = in.view(0, kFileHeaderBytes + 4);
    if (p == nullptr || p[0] != 'B' || p[1] != 'M') return false;
    h.fileSize = le32At(p + 2);
    if (le32At(p + 6) != 0) return false;  // the reserved words
    h.pixelOffset = le32At(p + 10);
    h.dibSize = le32At(p + 14);
    if (!knownDibSize(h.dibSize)) return false;
    const std::uint8_t* d = in.view(kFileHeaderBytes, h.dibSize);
    if (d == nullptr) return false;
    std::int64_t width, height;
    if (h.dibSize == 12) {
        width = le16At(d + 4);
        height = le16At(d + 6);
        if (le16At(d + 8) != 1) return false;
        h.bits = le16At(d + 10);
    } else {
        width = static_cast<std::int32_t>(le32At(d + 4));
        height = static_cast<std::int32_t>(le32At(d + 8));
        if (le16At(d + 12) != 1) return false;
        h.bits = le16At(d + 14);
        h.compression = le32At(d + 16);
        h.imageSize = le32At(d + 20);
        if (h.dibSize == 124 && le32At(d + 108) > 0)
            h.profileEnd = std::uint64_t(kFileHeaderBytes) + le32At(d + 112) + le32At(d + 116);
    }
    if (width <= 0 || height == 0) return false;
    h.width = static_cast<std::uint64_t>(width);
    h.height = static_cast<std::uint64_t>(height < 0 ? -height : height);
    if (h.width * h.height > kMostPixels) return false;
    const std::uint16_t b = h.bits;
    if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) return false;
    if (h.compression == kRle8 && b != 8) return false;
    if (h.compression == kRle4 && b != 4) return false;
    if (h.compression != kRgb && h.compression != kRle8 && h.compression != kRle4 && h.compression != kBitFields &&
        h.compression != kAlphaBitFields)
        return false;
    return h.pixelOffset >= kFileHeaderBytes + h.dibSize && (h.fileSize == 0 || h.fileSize > h.pixelOffset);
}

// Follows RLE runs from `at` until the end-of-bitmap code, keeping each run
// within its row and the rows within the height. Every round passes at
// least two bytes. Returns where the bitmap ends, or 0 when it breaks;
// `stop` gets where it broke.
std::uint64_t walkRle(img::WindowedBytes& in, const Header& h, std::uint64_t at, std::uint64_t end,
                      std::uint64_t& stop) {
    const bool four = h.compression == kRle4;
    // Some writers encode each row's padding to four bytes too.
    const std::uint64_t width = (h.width * h.bits + 31) / 32 * 32 / h.bits;
    std::uint64_t x = 0, y = 0;
    while (at + 2 <= end) {
        const std::uint8_t* p = in.view(at, 2);
        if (p == nullptr) break;
        stop = at;
        const std::uint8_t count = p[0], code = p[1];
        at += 2;
        if (count > 0) {  // a run of `count` pixels
            x += count;
            if (x > width) return 0;
            continue;
        }
        if (code == 0) {  // end of a row
            x = 0;
            if (++y > h.height) return 0;
        } else if (code == 1) {  // end of the bitmap
            return at;
        } else if (code == 2) {  // a jump right and down
            const std::uint8_t* j = in.view(at, 2);
            if (j == nullptr) break;
            x += j[0];
            y += j[1];
            at += 2;
            if (x > width || y >= h.height) return 0;
        } else {  // `code` literal pixels, padded to a 16-bit boundary
            const std::uint64_t bytes = four ? (code + 1u) / 2 : code;
            at += (bytes + 1) & ~std::uint64_t(1);
            x += code;
            if (x > width || y >= h.height) return 0;
        }
    }
    stop = at;
    return 0;
}

bool starts(const std::uint8_t* head, std::size_t size) {
    if (size < 18 || head[0] != 'B' || head[1] != 'M') return false;
    return le32At(head + 6) == 0 && knownDibSize(le32At(head + 14));
}

CheckResult check(CandidateBytes& bytes) {
    img::WindowedBytes in(bytes);
    const std::uint64_t limit = in.limit();
    Header h;
    if (!readHeader(in, h)) return img::notThis();
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    if (!rle) {
        const std::uint64_t row = (h.width * h.bits + 31) / 32 * 4;
        const std::uint64_t pixelsEnd = h.pixelOffset + row * h.height;
        const std::uint64_t end = std::max(pixelsEnd, h.profileEnd);
        // Some writers leave the file size 0: the pixel array's end is the file's.
        const std::uint64_t size = h.fileSize == 0 ? end : h.fileSize;
        if (size < end || size - end > kMostTrailingPad) return img::notThis();
        if (size > limit) return img::broken(h.pixelOffset, size, limit, "bmp", std::string("文件头；像素数据") + formats::words::kPastTheEnd);
        // Plain pixels: nothing in them tells a stranger's bytes.
        CheckResult r = img::whole(size, "bmp", "文件头与像素数组的大小一致");
        r.sizesOnly = true;
        return r;
    }
    // The RLE data ends where its end code says; the file size must agree.
    if (h.fileSize == 0) return img::notThis();
    const std::uint64_t size = h.fileSize;
    std::uint64_t stop = h.pixelOffset;
    const std::uint64_t end = walkRle(in, h, h.pixelOffset, std::min<std::uint64_t>(size, limit), stop);
    if (end == 0) return img::broken(h.pixelOffset, stop + 2, limit, "bmp", "文件头；一段RLE编码损坏");
    const std::uint64_t last = std::max(end, h.profileEnd);
    if (last > size || size - last > kMostTrailingPad) return img::notThis();
    if (size > limit) return img::broken(h.pixelOffset, size, limit, "bmp", std::string("文件头、RLE编码；") + formats::words::kCutShort);
    return img::whole(size, "bmp", "文件头一致，RLE编码顺读到结束码");
}

}  // namespace

const Format& bmpFormat() {
    static const Format format{"BMP", 18, starts, check};
    return format;
}

}  // namespace formats
