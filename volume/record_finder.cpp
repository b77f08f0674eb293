#include "volume/record_finder.h"

#include "ntfs/index.h"
#include "ntfs/record_check.h"

#include <algorithm>
#include <cstring>

namespace {

int recordBytesOf(const ByteView& start) {
    const std::uint32_t allocated = ntfs::recordAllocatedSize(start);
    return MftRecord::isRecordSize(allocated) ? static_cast<int>(allocated) : 1024;
}

}  // namespace

SweepEnd findScatteredRecords(SectorReader& reader, TaskContext& task, std::int64_t first, std::int64_t end,
                              const std::function<void(const FoundRecord&)>& visit, const SweepOptions& options,
                              const std::function<void(std::int64_t sector, const ByteView& head)>& indexBlock) {
    FoundRecord found;
    return sweepSectors(
        reader, task, first, end,
        [&](const SweepBlock& block) {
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
                if (sector + sectors > end) continue;
                found.record.size = bytes;
                const ByteView inBlock = block.sectors(sector, sectors);
                bool whole = true;
                if (static_cast<int>(inBlock.size()) == bytes) {
                    for (std::int64_t k = 1; k < sectors; ++k) whole = whole && block.readable(sector + k);
                    if (whole) std::memcpy(found.record.bytes.data(), inBlock.data(), static_cast<std::size_t>(bytes));
                } else {
                    // A record across the block's end is read on its own.
                    whole = reader.read(static_cast<std::uint64_t>(sector) * 512, found.record.bytes.data(),
                                        static_cast<std::size_t>(bytes));
                }
                if (!whole) continue;
                const ByteView raw = found.record.view();
                found.sector = sector;
                found.number = ntfs::ownRecordNumber(raw);
                found.sequence = ntfs::recordSequence(raw);
                found.logSequence = raw.u64(0x08);
                found.damaged = bad || !ntfs::updateSequenceHolds(raw);
                visit(found);
            }
            return true;
        },
        options);
}

bool supersedes(const RecordState& candidate, const RecordState& kept) {
    if (candidate.sequence != kept.sequence) return candidate.sequence > kept.sequence;
    if (candidate.logSequence != kept.logSequence) return candidate.logSequence > kept.logSequence;
    return kept.damaged && !candidate.damaged;
}
