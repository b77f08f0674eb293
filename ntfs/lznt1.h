#pragma once
// LZNT1, the compression of NTFS compressed files.
//
// A compressed unit is a sequence of chunks, each standing for 4096 bytes of
// the file. A chunk begins with a u16 header:
//   bits 0-11   size of the chunk's data after the header, minus 1
//   bits 12-14  signature, 3
//   bit 15      1: the data is compressed; 0: it is stored as it is
// A header of 0 (or the end of the unit's bytes) ends the stream; whatever of
// the unit is left reads as zeros, as does the rest of a chunk whose data
// gives fewer than 4096 bytes.
//
// Compressed data: a flag byte, then eight items, the lowest bit first: a 0
// bit is one literal byte, a 1 bit a u16 back-reference. The reference's
// split between offset and length depends on how far into the chunk the
// output is: with p bytes out, the offset takes the smallest n >= 4 bits with
// 2^n >= p, the length the other 16 - n bits; offset = high bits + 1,
// length = low bits + 3. A reference may overlap what it produces.

#include "core/byte_view.h"

#include <cstddef>
#include <cstdint>

namespace ntfs {

constexpr std::size_t kLznt1ChunkSize = 4096;

enum class Lznt1Result {
    Ok,
    Truncated,   // a chunk's header or data runs past the compressed bytes
    BadChunk,    // a header without the signature, or a stored chunk larger than 4096 bytes
    BadReference,// a back-reference before the chunk's start or past its 4096 bytes
    TooLong,     // more chunks than the output holds
};

// Decompresses `in` (the clusters of one compression unit) into `out`,
// `outSize` bytes (the unit's size), filling every byte of it: what the
// stream does not reach is zeros. Never reads outside `in` or writes outside
// `out`. Anything but Ok means the unit is damaged.
Lznt1Result decompressLznt1(ByteView in, std::uint8_t* out, std::size_t outSize);

}  // namespace ntfs
