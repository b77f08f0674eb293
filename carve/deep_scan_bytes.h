#pragma once
// The drive's bytes as the deep scan's format checks see them.
//
// A check reads its candidate from the first byte on, and fragment recovery
// runs the check again and again over the same first piece with a different
// continuation each time, so the bytes come through one cache of large
// aligned chunks shared by every candidate: the repeated prefix is read from
// the drive once. The sweep hands its blocks to the cache as it reads them,
// so a file that starts in the block being swept costs no second read of
// the bytes already there.
//
// A sector that cannot be read is the end of what a candidate has: a read
// stops at its first byte, and the check fails there instead of judging
// zeros that were never on the drive.
//
// The fragment search runs checks on several threads at once: the cache
// takes one at a time (the reader below it is not shared otherwise).

#include "disk/sector_reader.h"
#include "formats/format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ChunkCache {
public:
    // 256 KiB chunks, 64 of them: 16 MiB whatever the drive's size.
    static constexpr std::uint64_t kChunkBytes = 256 * 1024;
    static constexpr std::size_t kChunkCount = 64;

    explicit ChunkCache(SectorReader& reader);

    // Copies up to `count` drive bytes at `offset` into `out`; fewer at the
    // drive's end or at the first byte of a sector that could not be read.
    std::size_t copy(std::uint64_t offset, std::uint8_t* out, std::size_t count);

    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    // Chunk `index` (the drive's bytes from index × kChunkBytes on, as many
    // as the drive holds there), kept alive for the caller however the
    // cache moves on; `readable` gets how many of them, from the chunk's
    // start, lie before the first unreadable byte.
    Bytes share(std::uint64_t index, std::uint64_t* readable);

    // Takes whole chunks of bytes the sweep has read already (`bytes` holds
    // the drive's bytes from `offset` on, every one of them read).
    void offer(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count);

    std::uint64_t driveBytes() const { return driveBytes_; }

private:
    struct Chunk {
        std::uint64_t index = UINT64_MAX;
        std::uint64_t lastUse = 0;
        std::uint64_t readable = 0;  // bytes from the chunk's start before the first unreadable one
        Bytes bytes;
    };
    Chunk& chunk(std::uint64_t index);
    Chunk& slotFor(std::uint64_t index);

    SectorReader& reader_;
    std::mutex mutex_;
    std::uint64_t driveBytes_ = 0;
    std::vector<Chunk> chunks_;
    std::size_t last_ = 0;
    std::uint64_t clock_ = 0;
};

// A piece of a candidate on the drive; the last one may be open (it runs to
// the candidate's limit).
struct CandidatePiece {
    std::uint64_t drive = 0;  // byte offset on the drive
    std::uint64_t bytes = 0;  // ignored for an open last piece
};

// A candidate put together from pieces, in file order. It keeps the chunk
// it reads from, so a check on one of the fragment search's threads goes to
// the shared cache once a chunk, not once a read.
class PieceBytes : public formats::CandidateBytes {
public:
    // `openEnd`: the drive byte the open last piece may run to; `bound`: the
    // most bytes the candidate may have in all.
    PieceBytes(ChunkCache& cache, std::vector<CandidatePiece> pieces, std::uint64_t openEnd, std::uint64_t bound);

    std::size_t read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override;
    std::uint64_t limit() const override { return limit_; }
    // Straight from the chunk the bytes lie in.
    std::pair<const std::uint8_t*, std::size_t> span(std::uint64_t offset, std::size_t most) override;

private:
    std::size_t copyDrive(std::uint64_t offset, std::uint8_t* out, std::size_t count);

    ChunkCache& cache_;
    std::vector<CandidatePiece> pieces_;
    std::uint64_t limit_ = 0;
    ChunkCache::Bytes chunk_;
    std::uint64_t chunkIndex_ = UINT64_MAX;
    std::uint64_t chunkReadable_ = 0;
};
