#pragma once
// Whether a deleted file's data is still on the volume.
//
// A deleted file's record keeps the runs of its data, but its clusters went
// back to the free pool when it was deleted, and a file written since may
// have taken them. The volume's $Bitmap says which clusters are in use now:
// a deleted file whose clusters are all free still holds its own bytes
// ("完好"); one whose clusters are partly or wholly in use holds, there,
// another file's bytes. A resident file keeps its bytes in its record and
// is whole while the record is.

#include "ntfs/mft_record.h"
#include "tree/node_store.h"
#include "volume/cluster_bitmap.h"

#include <cstdint>

// The state of a deleted file whose data lies in `runs` (absolute sectors,
// counts in clusters) of a volume starting at `partitionStart`. Sparse runs
// hold no clusters; runs that could not be located leave the state unknown
// unless some cluster is known to be taken.
FileState stateOfRuns(ClusterBitmap& bitmap, std::int64_t partitionStart, int sectorsPerCluster,
                      const RunList& runs);

// The state of deleted file record `recordNumber` of `volume` (its $DATA in
// the record itself or spread over extension records), Unknown when the
// record cannot be read.
FileState deletedFileState(ClusterBitmap& bitmap, const Volume& volume, std::int64_t recordNumber);

// The same for the file of a record already read and checked.
FileState deletedFileState(ClusterBitmap& bitmap, const Volume& volume, std::int64_t recordNumber,
                           const MftRecord& record);

// What a copy of a deleted file in `state` adds to the report, empty for an
// intact one: its bytes may be another file's.
QString fileStateCopyNote(FileState state);
