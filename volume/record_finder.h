#pragma once
// FILE records found wherever they lie on a drive, when the map that says
// where a volume's MFT is has been lost: every 512-byte position of a
// stretch is looked at in one sweep, and each record found is told with
// its place and what its header says about it.
//
// A record gives its own number (0x2C, written by Windows XP and later and
// by ntfs-3g). Two records may claim one number (an MFT moved, a stale
// copy): the one with the higher sequence number, then the higher log
// sequence number (0x08), is the file's latest state.

#include "core/task_context.h"
#include "disk/sector_reader.h"
#include "disk/sector_sweep.h"
#include "ntfs/mft_record.h"

#include <cstdint>
#include <functional>
#include <map>

struct FoundRecord {
    std::int64_t sector = 0;      // where the record starts on the drive
    std::uint32_t number = 0;     // the number it gives itself
    std::uint16_t sequence = 0;
    std::uint64_t logSequence = 0;
    bool damaged = false;         // signed BAAD, or a sector written apart from the others
    ByteView bytes;               // its bytes as read (1024 or 4096), valid while it is visited
};

// Calls `visit` for every FILE or BAAD record starting in sectors
// [first, end), in order. A record's size comes from its header (1024 or
// 4096 bytes; anything else is taken as 1024). Unreadable sectors hold
// none; a record running past `end` or the drive is not whole and not told.
// `indexBlock`, when given, is called with the first sector of every
// readable sector signed INDX on the way.
SweepEnd findScatteredRecords(SectorReader& reader, TaskContext& task, std::int64_t first, std::int64_t end,
                              const std::function<void(const FoundRecord&)>& visit,
                              const SweepOptions& options = SweepOptions(),
                              const std::function<void(std::int64_t sector, const ByteView& head)>& indexBlock = {});

// What tells two records claiming one number apart.
struct RecordState {
    std::uint16_t sequence = 0;
    std::uint64_t logSequence = 0;
    bool damaged = false;
};

// True when `candidate` is a later state of its file than `kept` (both
// claiming one number): a higher sequence number, then a higher LSN; a
// sound record is preferred to a damaged one of the same state.
bool supersedes(const RecordState& candidate, const RecordState& kept);
inline bool supersedes(const FoundRecord& candidate, const FoundRecord& kept) {
    return supersedes(RecordState{candidate.sequence, candidate.logSequence, candidate.damaged},
                      RecordState{kept.sequence, kept.logSequence, kept.damaged});
}
