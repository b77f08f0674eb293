#pragma once
// One pass over a volume's MFT: every record its map reaches, in record
// order, read in large sequential reads through the read policy.
//
// The deleted-file detection, the parent map and the former root of a
// volume formatted again all need every record once; reading them one by
// one costs a request to the drive per record, while the MFT lies in a few
// long extents that read at the drive's full rate.

#include "core/task_context.h"
#include "volume/volume.h"

#include <cstdint>
#include <functional>
#include <limits>

struct MftPassOptions {
    // Records to go through, counted from record 0 (the rest of the map is
    // not read). Extents are cut to what the drive holds either way.
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    // Places this map owns are passed over unread (the present MFT's
    // records inside a former MFT's area).
    const RunList* skip = nullptr;
    // Moves the scan bar over the records gone through.
    bool showProgress = false;
};

// `number` is the record's place in the map, which a sound record also
// names in its own header; the record is as read (fixups not applied,
// nothing checked).
using MftRecordVisitor = std::function<void(std::int64_t number, const MftRecord& record)>;

// Calls `visit` for every record of the volume's map that could be read
// whole; a record split over two extents is read from its two halves.
// False when the person stopped the task before the end.
bool readMftInOrder(const Volume& volume, TaskContext& task, const MftRecordVisitor& visit,
                    const MftPassOptions& options = MftPassOptions());
