#pragma once
// The chunk table at the start of a system-compressed file's
// "WofCompressedData" stream.
//
// The file's content is cut into chunks of a fixed size (4, 8 or 16 KiB for
// XPRESS, 32 KiB for LZX; the last chunk holds the rest). The stream begins
// with one entry per chunk but the first: the offset, counted from the end
// of the table, at which that chunk's stored bytes begin (u32 entries, u64
// when the content is 4 GiB or more). The chunks follow in order; a chunk
// whose stored size equals its size is stored as it is, a smaller one is
// compressed.

#include "core/byte_view.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ntfs {

struct WofChunk {
    std::uint64_t offset = 0;  // in the stream
    std::uint64_t stored = 0;  // bytes stored
    std::uint64_t size = 0;    // bytes of content it gives
    bool raw() const { return stored == size; }
};

// Chunk size of each algorithm of the reparse point (0 XPRESS 4K, 1 LZX,
// 2 XPRESS 8K, 3 XPRESS 16K); 0 for any other.
std::uint32_t wofChunkSize(int algorithm);

// Bytes of the table of a stream for `realSize` bytes of content.
std::uint64_t wofTableBytes(std::uint64_t realSize, std::uint32_t chunkSize);

// The chunks of a stream of `streamSize` bytes holding `realSize` bytes of
// content, from its table (`table`: the stream's first wofTableBytes bytes).
// Nothing when the table cannot be right: offsets that go backwards, run
// past the stream, or give a chunk more stored bytes than it holds.
std::optional<std::vector<WofChunk>> wofChunks(const ByteView& table, std::uint64_t streamSize,
                                               std::uint64_t realSize, std::uint32_t chunkSize);

}  // namespace ntfs
