#pragma once
// Reading a candidate for the picture formats: a 64 KiB window over
// CandidateBytes, so that a walk of small fields (chunk headers, marker
// segments, IFD entries) costs one virtual read per block rather than per
// field, and the big- and little-endian numbers those fields hold.

#include "formats/format.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace formats::img {

class WindowedBytes {
public:
    static constexpr std::size_t kWindowBytes = 64 * 1024;

    explicit WindowedBytes(CandidateBytes& bytes);

    std::uint64_t limit() const { return limit_; }
    // True when [offset, offset + count) lies within limit().
    bool within(std::uint64_t offset, std::uint64_t count) const {
        return offset <= limit_ && count <= limit_ - offset;
    }

    // Copies exactly `count` bytes at `offset` into `out`; false when they
    // are not all there (past the limit, or unreadable).
    bool get(std::uint64_t offset, std::uint8_t* out, std::size_t count);

    // A pointer to `count` (<= kWindowBytes) bytes at `offset`, valid until
    // the next call; nullptr when they are not all there.
    const std::uint8_t* view(std::uint64_t offset, std::size_t count);

    // Numbers at an offset; false when their bytes are not there.
    bool u8(std::uint64_t offset, std::uint8_t& v);
    bool be16(std::uint64_t offset, std::uint16_t& v);
    bool be32(std::uint64_t offset, std::uint32_t& v);
    bool le16(std::uint64_t offset, std::uint16_t& v);
    bool le32(std::uint64_t offset, std::uint32_t& v);

    CandidateBytes& source() { return bytes_; }

private:
    bool fill(std::uint64_t offset, std::size_t count);

    CandidateBytes& bytes_;
    std::uint64_t limit_;
    std::vector<std::uint8_t> window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowBytes_ = 0;
};

inline std::uint16_t be16At(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t be32At(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint16_t le16At(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
inline std::uint32_t le32At(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// A stretch of the candidate seen as a candidate of its own.
class Slice : public CandidateBytes {
public:
    Slice(CandidateBytes& bytes, std::uint64_t offset, std::uint64_t length)
        : bytes_(bytes), offset_(offset), length_(length) {}
    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        if (offset >= length_) return 0;
        return bytes_.read(offset_ + offset, out,
                           static_cast<std::size_t>(std::min<std::uint64_t>(count, length_ - offset)));
    }
    std::uint64_t limit() const override { return length_; }

private:
    CandidateBytes& bytes_;
    std::uint64_t offset_, length_;
};

// Results every picture check builds the same way.
CheckResult notThis();
CheckResult whole(std::uint64_t length, std::string extension, std::string checkedBy);
// `brokenEnd` is kept within [length, limit]: a size no header may claim
// beyond the candidate is never handed on.
CheckResult broken(std::uint64_t length, std::uint64_t brokenEnd, std::uint64_t limit, std::string extension,
                   std::string checkedBy);

}  // namespace formats::img
