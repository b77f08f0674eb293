#pragma once
// One sweep over a stretch of sectors: sequential, aligned reads of a few
// MiB through the read policy, handed to the caller block by block.
//
// The searches that read the drive from one place to another (boot
// sectors and their copies of lost partitions, records of a lost MFT, file
// contents) share this loop: the reads, the stop, the progress and the
// sectors that could not be read are handled once, here. A failing sector
// inside a block costs what the read policy says (the block is narrowed to
// single sectors), and its bytes reach the caller marked unreadable, never
// as data.

#include "core/byte_view.h"
#include "core/task_context.h"
#include "disk/sector_reader.h"

#include <cstdint>
#include <functional>
#include <vector>

// Sectors [firstSector, firstSector + sectorCount) of the sweep, as read.
class SweepBlock {
public:
    SweepBlock(std::int64_t firstSector, const std::uint8_t* bytes, std::int64_t sectorCount,
               const ByteRanges& unreadable)
        : first_(firstSector), bytes_(bytes), count_(sectorCount), unreadable_(&unreadable) {}

    std::int64_t firstSector() const { return first_; }
    std::int64_t sectorCount() const { return count_; }
    std::int64_t endSector() const { return first_ + count_; }
    // Every byte of the block; those of unreadable sectors are zeros.
    ByteView bytes() const { return ByteView(bytes_, static_cast<std::size_t>(count_ * 512)); }
    // True when sector `sector` (inside the block) was read.
    bool readable(std::int64_t sector) const;
    // The 512 bytes of `sector`, which must lie inside the block.
    ByteView sector(std::int64_t sector) const {
        return ByteView(bytes_ + (sector - first_) * 512, 512);
    }
    // The bytes of [sector, sector + count) clipped to the block.
    ByteView sectors(std::int64_t sector, std::int64_t count) const;

private:
    std::int64_t first_;
    const std::uint8_t* bytes_;
    std::int64_t count_;
    const ByteRanges* unreadable_;
};

enum class SweepDirection { Forward, Backward };

// How a sweep ended.
enum class SweepEnd {
    Done,     // every sector of the stretch was handed over
    Visitor,  // the visitor asked to stop
    Stopped,  // the person asked the task to stop
};

struct SweepOptions {
    SweepDirection direction = SweepDirection::Forward;
    // Bytes read at a time: a whole number of sectors. Blocks are aligned
    // to this size on the drive, so a sweep's reads never straddle a
    // boundary a drive or an image file is read in.
    std::int64_t blockBytes = 4 << 20;
    // Moves the scan bar over the stretch (the window works out the rate and
    // the time left from it); off when the caller's bar counts something else.
    bool showProgress = false;
};

// Returns true to go on, false to end the sweep.
using SweepVisitor = std::function<bool(const SweepBlock& block)>;

// Reads sectors [first, end) of the drive, clipped to the drive, in blocks,
// in the direction asked (backward: the block holding end - 1 first, each
// block's sectors still in ascending order in it).
SweepEnd sweepSectors(SectorReader& reader, TaskContext& task, std::int64_t first, std::int64_t end,
                      const SweepVisitor& visit, const SweepOptions& options = SweepOptions());

// The same, one readable sector at a time, in the sweep's direction;
// `visit(sector, bytes)` returns false to end the sweep.
SweepEnd sweepEachSector(SectorReader& reader, TaskContext& task, std::int64_t first, std::int64_t end,
                         const std::function<bool(std::int64_t sector, const ByteView& bytes)>& visit,
                         const SweepOptions& options = SweepOptions());
