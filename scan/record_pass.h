#pragma once
// The scan's one pass over a volume's MFT.
//
// Two things want every record of the volume: the deleted-file detection
// (its table of names, parents, flags and sizes, scan/record_table.h) and a
// directory walk that meets an index it cannot read whole (the parent map,
// volume/parent_map.h). Whichever asks first reads the MFT, in record order
// and large reads, and fills both: a scan reads the MFT once.

#include "core/task_context.h"
#include "scan/scan_state.h"
#include "volume/parent_map.h"
#include "volume/volume.h"

#include <memory>

// Sizes the record table for `volume` (what its MFT map holds
// and the drive can hold) and marks it wanted, so that the first pass over
// this volume's MFT fills it. A table already wanted for `volume` is kept.
void prepareRecordTable(RecordTable& table, const Volume& volume);

// Reads every record of `volume`'s MFT once, filling the record table
// when it is wanted for this volume and not filled yet, and building the
// volume's parent map when there is none yet (kept for the rest of the
// scan unless the person stopped the pass). `showProgress` moves the scan
// bar. Returns the volume's parent map, as far as it was built.
std::shared_ptr<const ParentMap> readVolumeRecords(ScanState& scan, TaskContext& task, const Volume& volume,
                                                   bool showProgress);

// The parent map of `volume`: the one this scan built, or one built now by
// the pass above (records that cannot be read, fail their check, are not in
// use or name no directory are passed over).
std::shared_ptr<const ParentMap> parentMapOf(ScanState& scan, TaskContext& task, const Volume& volume);
