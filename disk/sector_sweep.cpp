/*
 * Walks a range of sectors in aligned blocks, forward or backward, and hands each block to a
 * visitor together with the byte ranges that could not be read. The per-sector sweep is a visitor
 * on top of the block sweep, so both share the same clipping, progress and stop handling. One
 * buffer and one list serve the whole walk, so a block's bytes hold only until its visit returns.
 */
#include "disk/sector_sweep.h"

#include "core/bar_value.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t kSector = SectorReader::kSectorBytes;

std::int64_t driveSectors(const SectorReader& reader) {
    const auto& source = reader.driveHandle();
    if (!source) return 0;
    const std::uint64_t sectors = source->sizeBytes() / kSector;
    // The division drops a partial last sector, and the cap keeps a sector number times kSector
    // within int64.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(sectors, std::numeric_limits<std::int64_t>::max() / kSector));
}

}  // namespace

bool SweepBlock::readable(std::int64_t sector) const {
    // The ranges count bytes from the block's start, so `sector` must lie in this block; a smaller
    // one would wrap around.
    const std::uint64_t from = static_cast<std::uint64_t>(sector - first_) * kSector;
    const std::uint64_t to = from + kSector;
    for (const ByteRange& r : *unreadable_)
        if (r.from < to && from < r.to) return false;
    return true;
}

ByteView SweepBlock::sectors(std::int64_t sector, std::int64_t count) const {
    // Clips the request to the block: in a block of sectors 8 to 15, asking for 4 from 14 gives
    // two, and asking for 4 from 6 gives 8 and 9, so the view may start later than asked.
    const std::int64_t from = std::clamp<std::int64_t>(sector, first_, endSector());
    const std::int64_t to = std::clamp<std::int64_t>(sector + count, from, endSector());
    return ByteView(bytes_ + (from - first_) * kSector, static_cast<std::size_t>((to - from) * kSector));
}

SweepEnd sweepSectors(SectorReader& reader, TaskContext& task, std::int64_t first, std::int64_t end,
                      const SweepVisitor& visit, const SweepOptions& options) {
    first = std::max<std::int64_t>(first, 0);
    // A read past the drive's end would leave the previous block's bytes in the buffer and name
    // nothing unreadable; this cut prevents it.
    end = std::min(end, driveSectors(reader));
    if (first >= end) return SweepEnd::Done;
    const std::int64_t blockSectors = std::max<std::int64_t>(options.blockBytes / kSector, 1);
    const bool backward = options.direction == SweepDirection::Backward;
    const std::int64_t total = end - first;
    if (options.showProgress) task.ui.setScanRange(0, barValue(total / blockSectors + 1));

    EventPump pump(task.ui);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(blockSectors * kSector));
    ByteRanges unreadable;
    std::int64_t blocks = 0;
    // Aligned blocks: the first (or, backward, the last) may be shorter.
    std::int64_t at = backward ? end : first;
    while (backward ? at > first : at < end) {
        std::int64_t from = 0, to = 0;
        if (backward) {
            to = at;
            // With 8-sector blocks, 5 to 21 backward gives 16-21, 8-16, 5-8; without the -1, an
            // aligned `to` of 16 would give an empty block.
            from = std::max(first, (to - 1) / blockSectors * blockSectors);
        } else {
            from = at;
            to = std::min(end, (from / blockSectors + 1) * blockSectors);
        }
        // A stop request is noticed only between blocks, when the pump has run.
        if (pump.maybeRun()) {
            if (options.showProgress) task.ui.setScanValue(barValue(blocks));
            if (task.stopRequested()) return SweepEnd::Stopped;
        }
        unreadable.clear();
        const std::size_t bytes = static_cast<std::size_t>((to - from) * kSector);
        // A read that meets unreadable sectors still hands over the rest:
        // their bytes are zeros and named in `unreadable`.
        reader.readUncached(static_cast<std::uint64_t>(from) * kSector, buffer.data(), bytes, &unreadable);
        if (!visit(SweepBlock(from, buffer.data(), to - from, unreadable))) return SweepEnd::Visitor;
        ++blocks;
        at = backward ? from : to;
    }
    if (options.showProgress) task.ui.setScanValue(barValue(blocks));
    return SweepEnd::Done;
}

SweepEnd sweepEachSector(SectorReader& reader, TaskContext& task, std::int64_t first, std::int64_t end,
                         const std::function<bool(std::int64_t sector, const ByteView& bytes)>& visit,
                         const SweepOptions& options) {
    const bool backward = options.direction == SweepDirection::Backward;
    return sweepSectors(
        reader, task, first, end,
        [&](const SweepBlock& block) {
            for (std::int64_t i = 0; i < block.sectorCount(); ++i) {
                const std::int64_t sector = backward ? block.endSector() - 1 - i : block.firstSector() + i;
                // Unreadable sectors are passed over without a call, so the visitor may see gaps
                // in the numbers.
                if (!block.readable(sector)) continue;
                if (!visit(sector, block.sector(sector))) return false;
            }
            return true;
        },
        options);
}
