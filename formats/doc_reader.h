#pragma once
// What the document, archive and media checks share beyond the window of
// every check (candidate_window.h): zlib's raw inflate over a stretch of the
// candidate.

#include "formats/candidate_window.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace formats::doc {

// The document and archive checks read through the shared window.
using Reader = CandidateWindow;
using formats::broken;
using formats::notThis;
using formats::whole;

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

}  // namespace formats::doc
