#include "carve/deep_scan_bytes.h"

#include <algorithm>
#include <cstring>

ChunkCache::ChunkCache(SectorReader& reader) : reader_(reader), chunks_(kChunkCount) {
    if (const auto& source = reader.driveHandle()) driveBytes_ = source->sizeBytes();
}

ChunkCache::Chunk& ChunkCache::slotFor(std::uint64_t index) {
    std::size_t oldest = 0;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        if (chunks_[i].index == index) return chunks_[i];
        if (chunks_[i].lastUse < chunks_[oldest].lastUse) oldest = i;
    }
    Chunk& c = chunks_[oldest];
    c.index = UINT64_MAX;
    c.readable = 0;
    return c;
}

ChunkCache::Chunk& ChunkCache::chunk(std::uint64_t index) {
    if (chunks_[last_].index == index) {
        chunks_[last_].lastUse = ++clock_;
        return chunks_[last_];
    }
    Chunk& c = slotFor(index);
    last_ = static_cast<std::size_t>(&c - chunks_.data());
    c.lastUse = ++clock_;
    if (c.index == index) return c;
    const std::uint64_t from = index * kChunkBytes;
    const std::uint64_t count = from < driveBytes_ ? std::min(kChunkBytes, driveBytes_ - from) : 0;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(count));
    c.readable = 0;
    if (count > 0) {
        ByteRanges unreadable;
        reader_.readUncached(from, bytes->data(), static_cast<std::size_t>(count), &unreadable);
        c.readable = count;
        for (const ByteRange& r : unreadable) c.readable = std::min(c.readable, r.from);
    }
    c.bytes = std::move(bytes);
    c.index = index;
    return c;
}

void ChunkCache::offer(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t end = offset + count;
    for (std::uint64_t index = (offset + kChunkBytes - 1) / kChunkBytes; (index + 1) * kChunkBytes <= end; ++index) {
        Chunk& c = slotFor(index);
        c.lastUse = ++clock_;
        c.bytes = std::make_shared<std::vector<std::uint8_t>>(bytes + (index * kChunkBytes - offset),
                                                              bytes + ((index + 1) * kChunkBytes - offset));
        c.readable = kChunkBytes;
        c.index = index;
    }
}

std::size_t ChunkCache::copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t done = 0;
    while (done < count && offset < driveBytes_) {
        const Chunk& c = chunk(offset / kChunkBytes);
        const std::uint64_t at = offset % kChunkBytes;
        if (at >= c.readable) break;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, c.readable - at));
        std::memcpy(out + done, c.bytes->data() + at, n);
        done += n;
        offset += n;
        // A chunk cut short by an unreadable sector ends the bytes here.
        if (c.readable < c.bytes->size() && at + n == c.readable) break;
    }
    return done;
}

ChunkCache::Bytes ChunkCache::share(std::uint64_t index, std::uint64_t* readable) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Chunk& c = chunk(index);
    *readable = c.readable;
    return c.bytes;
}

PieceBytes::PieceBytes(ChunkCache& cache, std::vector<CandidatePiece> pieces, std::uint64_t openEnd,
                       std::uint64_t bound)
    : cache_(cache), pieces_(std::move(pieces)) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i + 1 < pieces_.size(); ++i) total += pieces_[i].bytes;
    if (!pieces_.empty()) {
        CandidatePiece& open = pieces_.back();
        open.bytes = openEnd > open.drive ? openEnd - open.drive : 0;
        total += open.bytes;
    }
    limit_ = std::min(total, bound);
}

std::size_t PieceBytes::read(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    if (offset >= limit_) return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit_ - offset));
    std::size_t done = 0;
    std::uint64_t base = 0;
    for (const CandidatePiece& piece : pieces_) {
        if (done == count) break;
        const std::uint64_t at = offset + done;
        if (at < base + piece.bytes) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(count - done, base + piece.bytes - at));
            const std::size_t got = copyDrive(piece.drive + (at - base), out + done, want);
            done += got;
            if (got < want) break;
        }
        base += piece.bytes;
    }
    return done;
}

std::pair<const std::uint8_t*, std::size_t> PieceBytes::span(std::uint64_t offset, std::size_t most) {
    if (offset >= limit_) return {nullptr, 0};
    most = static_cast<std::size_t>(std::min<std::uint64_t>(most, limit_ - offset));
    std::uint64_t base = 0;
    for (const CandidatePiece& piece : pieces_) {
        if (offset < base + piece.bytes) {
            const std::uint64_t drive = piece.drive + (offset - base);
            if (drive >= cache_.driveBytes()) return {nullptr, 0};
            const std::uint64_t index = drive / ChunkCache::kChunkBytes;
            if (index != chunkIndex_) {
                chunk_ = cache_.share(index, &chunkReadable_);
                chunkIndex_ = index;
            }
            const std::uint64_t at = drive % ChunkCache::kChunkBytes;
            if (at >= chunkReadable_) return {nullptr, 0};
            const std::uint64_t n = std::min<std::uint64_t>({most, base + piece.bytes - offset, chunkReadable_ - at});
            return {chunk_->data() + at, static_cast<std::size_t>(n)};
        }
        base += piece.bytes;
    }
    return {nullptr, 0};
}

std::size_t PieceBytes::copyDrive(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count && offset < cache_.driveBytes()) {
        const std::uint64_t index = offset / ChunkCache::kChunkBytes;
        if (index != chunkIndex_) {
            chunk_ = cache_.share(index, &chunkReadable_);
            chunkIndex_ = index;
        }
        const std::uint64_t at = offset % ChunkCache::kChunkBytes;
        if (at >= chunkReadable_) break;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, chunkReadable_ - at));
        std::memcpy(out + done, chunk_->data() + at, n);
        done += n;
        offset += n;
        if (chunkReadable_ < chunk_->size() && at + n == chunkReadable_) break;
    }
    return done;
}
