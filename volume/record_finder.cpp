/*
 * Looks at each sector of a stretch for something signed like an MFT record, checks that its whole
 * length lies inside the stretch and could be read, and hands the caller its header facts. The
 * second function ranks two records that claim one number, so a caller can keep the later one
 * while the finds arrive in disk order.
 */
#include "volume/record_finder.h"

#include "ntfs/index.h"
#include "ntfs/record_check.h"

#include <algorithm>

namespace {

int recordBytesOf(const ByteView& start) {
    // The size comes from the record's own header, which may be garbage; a value that is no record
    // size falls back to 1024, so the sector count below is 2 or 8.
    const std::uint32_t allocated = ntfs::recordAllocatedSize(start);
    return MftRecord::isRecordSize(allocated) ? static_cast<int>(allocated) : 1024;
}

}  // namespace

SweepEnd findScatteredRecords(SectorReader& reader, TaskContext& task, std::int64_t first, std::int64_t end,
                              const std::function<void(const FoundRecord&)>& visit, const SweepOptions& options,
                              const std::function<void(std::int64_t sector, const ByteView& head)>& indexBlock) {
    FoundRecord found;
    MftRecord across;
    return sweepSectors(
        reader, task, first, end,
        [&](const SweepBlock& block) {
            // The step is one sector even after a record was found, so a stale length in one
            // header cannot hide a record that starts inside it.
            for (std::int64_t sector = block.firstSector(); sector < block.endSector(); ++sector) {
                const ByteView head = block.sector(sector);
                if (indexBlock && ntfs::isIndexBlock(head) && block.readable(sector)) {
                    indexBlock(sector, head);
                    continue;
                }
                const bool bad = ntfs::hasBadSignature(head);
                if ((!ntfs::hasFileSignature(head) && !bad) || !block.readable(sector)) continue;
                const int bytes = recordBytesOf(head);
                const std::int64_t sectors = bytes / 512;
                // With end = 100, a 1024-byte record at sector 98 is kept (98 + 2 = 100), one at
                // 99 is passed over.
                if (sector + sectors > end) continue;
                // The record is looked at where the sweep read it; only one
                // across the block's end is read on its own.
                ByteView raw = block.sectors(sector, sectors);
                bool whole = static_cast<int>(raw.size()) == bytes;
                if (whole) {
                    for (std::int64_t k = 1; k < sectors; ++k) whole = whole && block.readable(sector + k);
                } else {
                    // The buffer is reused for the next such record, which is why the bytes hold
                    // only during the visit.
                    whole = reader.read(static_cast<std::uint64_t>(sector) * 512, across.bytes.data(),
                                        static_cast<std::size_t>(bytes));
                    raw = ByteView(across.bytes.data(), static_cast<std::size_t>(bytes));
                }
                if (!whole) continue;
                found.bytes = raw;
                found.sector = sector;
                found.number = ntfs::ownRecordNumber(raw);
                found.sequence = ntfs::recordSequence(raw);
                found.logSequence = ntfs::recordLogSequence(raw);
                found.damaged = bad || !ntfs::updateSequenceHolds(raw);
                visit(found);
            }
            return true;
        },
        options);
}

bool supersedes(const RecordState& candidate, const RecordState& kept) {
    // Sequence 5 with LSN 100 beats sequence 4 with LSN 900. On a full tie the answer is false, so
    // the record already kept stays.
    if (candidate.sequence != kept.sequence) return candidate.sequence > kept.sequence;
    if (candidate.logSequence != kept.logSequence) return candidate.logSequence > kept.logSequence;
    return kept.damaged && !candidate.damaged;
}
