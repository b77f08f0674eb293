#pragma once
// What the document, archive and media checks share: a windowed reader over
// a candidate (the deep scan backs it with a drive, so it is read in large
// blocks, never byte by byte), the three verdicts, and zlib's CRC-32 and raw
// inflate over a stretch of the candidate.

#include "core/byte_view.h"
#include "formats/format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace formats::doc {

// How much one refill of the window reads: large enough that walking a
// file's structures costs few reads of the drive.
constexpr std::size_t kWindowBytes = 64 * 1024;
// The most a single view may span; structures larger than this (a whole
// FAT, an xref stream) are read in pieces or not believed.
constexpr std::size_t kMaxViewBytes = 4 * 1024 * 1024;

class Reader {
public:
    explicit Reader(CandidateBytes& bytes) : bytes_(bytes), limit_(bytes.limit()) {}

    std::uint64_t limit() const { return limit_; }

    // A view of `count` bytes at `offset`, valid until the next call on this
    // reader; empty when not all of them are there (past the limit, unreadable,
    // or more than kMaxViewBytes).
    ByteView view(std::uint64_t offset, std::size_t count);
    // Like view(), but as many of the `count` bytes as there are.
    ByteView viewUpTo(std::uint64_t offset, std::size_t count);
    bool copy(std::uint64_t offset, std::uint8_t* out, std::size_t count);

    // Missing bytes read as "no value": the caller checks the flag.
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
    std::vector<std::uint8_t> window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowSize_ = 0;
};

// The outcome of inflating a raw deflate stream that starts at `offset`.
struct Inflated {
    bool ok = false;              // the stream reached its end without an error
    std::uint64_t consumed = 0;   // compressed bytes the stream took (on error: as far as it got)
    std::uint64_t produced = 0;   // bytes it gave
    std::uint32_t crc = 0;        // CRC-32 of what it gave
};
// Inflates at most `maxIn` bytes from `offset` (windowBits -15 for raw deflate
// as in ZIP, 15 for a zlib stream as in PDF) and gives at most `maxOut` bytes
// before it calls the stream broken; the output itself is dropped, only its
// CRC is kept. When `keep` is given, the first `keepMax` output bytes land there.
Inflated inflateAt(Reader& reader, std::uint64_t offset, std::uint64_t maxIn, std::uint64_t maxOut,
                   int windowBits, std::vector<std::uint8_t>* keep = nullptr, std::size_t keepMax = 0);

CheckResult notThis();
CheckResult whole(std::uint64_t length, std::string extension, std::string checkedBy);
CheckResult broken(std::uint64_t length, std::uint64_t brokenEnd, std::string extension,
                   std::string checkedBy);

std::uint32_t be32(const std::uint8_t* p);
std::uint16_t be16(const std::uint8_t* p);

}  // namespace formats::doc
