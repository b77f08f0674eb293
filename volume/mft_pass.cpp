/*
 * Walks the extents of the volume's MFT map in order, keeping a running record number so that gaps
 * and unreadable places still use up their numbers. Located extents are read in chunks into one
 * buffer, and each record whose bytes all arrived is copied out and handed to the visitor. Skipped
 * places, the record limit and the end of the drive narrow what is read.
 */
#include "volume/mft_pass.h"

#include "core/bar_value.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Records read at a time: 1 MiB of the usual 1024-byte records.
constexpr std::int64_t kChunkRecords = 1024;

// Both ranges are half-open, so touching is not overlap: a bad range 1024 to 1536 spares the
// record at 0 to 1024.
bool intersects(const ByteRanges& ranges, std::uint64_t from, std::uint64_t to) {
    for (const ByteRange& r : ranges)
        if (r.from < to && from < r.to) return true;
    return false;
}

}  // namespace

// True does not mean every record was visited: unreadable ones are passed over without a sign.
bool readMftInOrder(const Volume& volume, TaskContext& task, const MftRecordVisitor& visit,
                    const MftPassOptions& options) {
    const auto& source = volume.reader().driveHandle();
    // The cap keeps a sector number times 512 within a signed 64-bit value, also when there is no
    // drive handle.
    const std::int64_t driveSectors = source ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                   source->sizeBytes() / 512, std::numeric_limits<std::int64_t>::max() / 512))
                                             : std::numeric_limits<std::int64_t>::max() / 512;
    const RunList& map = volume.mftMap();
    const int recordBytes = volume.recordSize();
    const std::int64_t perRecord = volume.sectorsPerRecord();
    if (options.showProgress) task.ui.setScanRange(0, barValue(std::min(options.limit, totalCount(map))));

    EventPump pump(task.ui);
    // One record serves all visits and is overwritten by the next, so a visitor that needs the
    // bytes later must copy them.
    MftRecord record;
    record.size = recordBytes;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kChunkRecords * recordBytes));
    ByteRanges unreadable;
    std::int64_t budget = options.limit;
    std::int64_t number = 0;  // of the extent's first record
    std::int64_t passed = 0;
    for (const DataRun& run : map) {
        const std::int64_t first = number;
        const std::int64_t count = std::max<std::int64_t>(run.count, 0);
        if (__builtin_add_overflow(number, count, &number)) break;
        if (run.sparse || run.startSector < 0) {
            // A record split over two extents is read from its two halves.
            const auto place = run.sparse && budget > 0 ? locateRecordPlace(map, first, recordBytes) : std::nullopt;
            if (place && volume.readRecordAt(*place, record)) visit(first, record);
            record.size = recordBytes;
            // A gap longer than the budget leaves it negative; the next located extent then has
            // nothing readable and ends the pass.
            budget -= count;
            passed += count;
            continue;
        }
        const std::int64_t readable = std::min(
            {count, budget, std::max<std::int64_t>((driveSectors - run.startSector) / perRecord, 0)});
        for (std::int64_t i = 0; i < readable; i += kChunkRecords) {
            if (pump.maybeRun()) {
                if (options.showProgress) task.ui.setScanValue(barValue(passed + i));
                if (task.stopRequested()) return false;
            }
            // Kept because i may be moved back below, before the record numbers are worked out
            // from it.
            const std::int64_t base = i;
            std::int64_t n = std::min(kChunkRecords, readable - i);
            const std::int64_t sector = run.startSector + perRecord * i;
            // The chunk's records that the skip map owns are not read: only
            // what lies between them.
            std::int64_t from = 0;
            if (options.skip) {
                while (from < n && mapOwnsSector(*options.skip, sector + perRecord * from, recordBytes)) ++from;
                if (from == n) continue;
                std::int64_t to = from;
                while (to < n && !mapOwnsSector(*options.skip, sector + perRecord * to, recordBytes)) ++to;
                // The rest of the chunk comes in the next round.
                if (to < n) {
                    n = to;
                    // Together with the loop's own step this advances i by `to`: with `to` at 100,
                    // i drops by 924 and gains 1024.
                    i -= kChunkRecords - to;
                }
            }
            unreadable.clear();
            const std::uint64_t offset = static_cast<std::uint64_t>(sector + perRecord * from) * 512;
            const std::size_t bytes = static_cast<std::size_t>((n - from) * recordBytes);
            // A read that fails in part still hands over the records whose
            // bytes were all read.
            volume.reader().readUncached(offset, chunk.data(), bytes, &unreadable);
            for (std::int64_t k = from; k < n; ++k) {
                const std::uint64_t at = static_cast<std::uint64_t>((k - from) * recordBytes);
                // With 1024-byte records, a bad range 1536 to 2048 drops only the chunk's second
                // record.
                if (intersects(unreadable, at, at + static_cast<std::uint64_t>(recordBytes))) continue;
                std::memcpy(record.bytes.data(), chunk.data() + at, static_cast<std::size_t>(recordBytes));
                visit(first + base + k, record);
            }
        }
        budget -= readable;
        passed += readable;
        if (budget <= 0) break;
    }
    if (options.showProgress) task.ui.setScanValue(barValue(passed));
    return true;
}
