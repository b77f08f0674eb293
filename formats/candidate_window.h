#pragma once
// What every format check shares: a window over the candidate's bytes (the
// deep scan backs a candidate with a drive, so it is read in large blocks,
// never field by field through virtual calls), the numbers its fields hold
// in either byte order, zlib's CRC-32 over a stretch, and the three verdicts
// built the same way.

#include "core/byte_view.h"
#include "formats/format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace formats {

// How much one refill of the window reads: large enough that walking a
// file's structures costs few reads of the drive.
constexpr std::size_t kWindowBytes = 64 * 1024;
// What a refill reads after a jump.
constexpr std::size_t kJumpBytes = 4 * 1024;
// The most a single view may span; structures larger than this (a whole
// FAT, an xref stream) are read in pieces or not believed.
constexpr std::size_t kMaxViewBytes = 4 * 1024 * 1024;

class CandidateWindow {
public:
    explicit CandidateWindow(CandidateBytes& bytes) : bytes_(bytes), limit_(bytes.limit()) {}

    std::uint64_t limit() const { return limit_; }
    // True when [offset, offset + count) lies within limit().
    bool within(std::uint64_t offset, std::uint64_t count) const { return offset <= limit_ && count <= limit_ - offset; }
    CandidateBytes& source() { return bytes_; }

    // A view of `count` bytes at `offset`, valid until the next call on this
    // window; empty when not all of them are there (past the limit,
    // unreadable, or more than kMaxViewBytes).
    ByteView view(std::uint64_t offset, std::size_t count);
    // Like view(), but as many of the `count` bytes as there are.
    ByteView viewUpTo(std::uint64_t offset, std::size_t count);
    // Copies exactly `count` bytes at `offset`; false when they are not all there.
    bool copy(std::uint64_t offset, std::uint8_t* out, std::size_t count);

    // Numbers at an offset; false when their bytes are not there.
    bool u16le(std::uint64_t offset, std::uint16_t& out);
    bool u32le(std::uint64_t offset, std::uint32_t& out);
    bool u64le(std::uint64_t offset, std::uint64_t& out);
    bool u32be(std::uint64_t offset, std::uint32_t& out);
    bool u64be(std::uint64_t offset, std::uint64_t& out);

    // CRC-32 (zlib's) of [offset, offset + count); false when a byte is missing.
    bool crc32(std::uint64_t offset, std::uint64_t count, std::uint32_t& out);

private:
    bool fill(std::uint64_t offset, std::size_t count);

    CandidateBytes& bytes_;
    std::uint64_t limit_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::size_t capacity_ = 0;
    std::uint64_t windowStart_ = 0;
    std::size_t windowSize_ = 0;
};

inline std::uint16_t be16At(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t be32At(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint16_t le16At(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
inline std::uint32_t le32At(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

CheckResult notThis();
CheckResult whole(std::uint64_t length, std::string extension, std::string checkedBy);
// `brokenEnd` is never below `length`.
CheckResult broken(std::uint64_t length, std::uint64_t brokenEnd, std::string extension, std::string checkedBy);

}  // namespace formats
