#pragma once
// The JPEG follower (formats/follow.h): sequential Huffman-coded scans,
// the kind cameras and most writers make.

#include "formats/follow.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace formats {

// A follower of the candidate's first scan; nullptr when its headers do not
// lead to a sequential Huffman-coded scan (progressive, arithmetic-coded,
// lossless) or do not hold.
std::unique_ptr<Follower> jpegFollower(CandidateBytes& bytes, std::uint64_t spacing);

// Whether `size` bytes may be a stretch of a scan's entropy-coded data:
// not all zeros, and every 0xFF stuffed or a restart marker or a fill byte,
// up to an EOI if there is one. Other data (and nearly all compressed data) fails at its first
// 0xFF, so most places are ruled out before anything is decoded.
bool jpegDataMayGoOn(const std::uint8_t* bytes, std::size_t size);

}  // namespace formats
