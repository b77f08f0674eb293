#pragma once
// The compressed run list of a non-resident attribute.
//
// A sequence of runs, each:
//   header byte h: low nibble = size L of the length field (1..8 bytes),
//                  high nibble = size O of the offset field (0..8 bytes)
//   L bytes  run length in clusters, unsigned little-endian
//   O bytes  cluster offset from the previous run's start, signed little-endian;
//            O = 0 is a sparse run (clusters that read as zeros, none on disk)
// A header byte of 0 ends the list.
//
// Fields are read in their full width, so extents of 2^24 clusters and more
// and volumes past 2^31 clusters decode as they are.

#include "ntfs/update_sequence.h"

#include <cstdint>
#include <vector>

namespace ntfs {

struct ClusterRun {
    std::uint64_t length = 0;  // clusters
    std::int64_t lcn = 0;      // first cluster, relative to the volume; unused when sparse
    bool sparse = false;

    bool operator==(const ClusterRun& o) const {
        return length == o.length && lcn == o.lcn && sparse == o.sparse;
    }
};

// Why a decode stopped.
enum class RunListEnd {
    Terminator,    // the header byte 0 (or an empty length field)
    BadHeader,     // a length field of more than 8 bytes, or an offset field of more than 8
    PastView,      // the header's fields would run past the end of the view
    BadCluster,    // the running cluster number left the volume (negative or overflowing)
};

struct RunListDecode {
    std::vector<ClusterRun> runs;
    RunListEnd end = RunListEnd::Terminator;
};

// Decodes the run list starting at `start` of `view` (a record's fixed-up
// view: a run that crosses a sector end reads the true bytes). Ends on any
// bytes: every run moves at least one byte on, and nothing past the view is read.
RunListDecode decodeRunList(const FixedUpView& view, std::int64_t start);

// The first cluster of the list (the offset of its first run), or nothing
// when the first run is sparse or its header cannot be read.
bool firstRunLcn(const FixedUpView& view, std::int64_t start, std::int64_t& lcn);

}  // namespace ntfs
