/*
 * Turns the offset table of a compressed stream into chunks with their place, stored size and
 * content size; wofTableBytes and wofChunks must derive the same count and entry width.
 */
#include "ntfs/wof_chunk_table.h"

namespace ntfs {

namespace {
constexpr std::uint64_t kWideEntriesFrom = 1ULL << 32;
}

std::uint32_t wofChunkSize(int algorithm) {
    switch (algorithm) {
    case 0: return 4096;
    case 1: return 32768;
    case 2: return 8192;
    case 3: return 16384;
    default: return 0;
    }
}

std::uint64_t wofTableBytes(std::uint64_t realSize, std::uint32_t chunkSize) {
    if (chunkSize == 0 || realSize == 0) return 0;
    // Rounding up this way cannot overflow for a huge size: 10000 bytes in 4096-byte chunks give
    // 9999 / 4096 + 1 = 3 chunks, so two entries of 4 bytes.
    const std::uint64_t chunks = (realSize - 1) / chunkSize + 1;
    return (chunks - 1) * (realSize >= kWideEntriesFrom ? 8 : 4);
}

std::optional<std::vector<WofChunk>> wofChunks(const ByteView& table, std::uint64_t streamSize,
                                               std::uint64_t realSize, std::uint32_t chunkSize) {
    std::vector<WofChunk> chunks;
    if (chunkSize == 0) return std::nullopt;
    if (realSize == 0) return chunks;
    const std::uint64_t tableBytes = wofTableBytes(realSize, chunkSize);
    if (tableBytes > streamSize || !table.contains(0, static_cast<std::int64_t>(tableBytes))) return std::nullopt;
    const std::uint64_t count = (realSize - 1) / chunkSize + 1;
    const int width = realSize >= kWideEntriesFrom ? 8 : 4;
    const std::uint64_t dataBytes = streamSize - tableBytes;
    chunks.reserve(static_cast<std::size_t>(count));
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Entry i is the start of chunk i + 1, so it ends chunk i; the last chunk takes the rest.
        const std::uint64_t end =
            i + 1 < count ? table.le(static_cast<std::int64_t>(i * width), width) : dataBytes;
        const std::uint64_t size = i + 1 < count ? chunkSize : realSize - i * chunkSize;
        // A chunk with no stored bytes is refused too, although its offsets do not go backwards.
        if (end < start || end > dataBytes || end - start > size || end == start) return std::nullopt;
        chunks.push_back(WofChunk{tableBytes + start, end - start, size});
        start = end;
    }
    return chunks;
}

}  // namespace ntfs
