#pragma once
// A record's first $DATA attribute (0x80): the unnamed data stream of a
// file, which NTFS sorts before any named stream.

#include "ntfs/attribute.h"
#include "ntfs/run_list.h"

#include <cstdint>

namespace ntfs {

// Size in bytes of the record's data: the 48-bit real size of a non-resident
// $DATA, the value length of a resident one, 0 without $DATA.
std::uint64_t recordDataSize(const FixedUpView& record);

// The $DATA attribute whose run list the MFT map and file extraction decode:
// found from the first attribute on, never past offset 1020.
WalkResult findDataForRunList(const FixedUpView& record);

// The runs of that $DATA; none for a resident one, which keeps its bytes in
// the record, or without one.
RunListDecode recordDataRuns(const FixedUpView& record);

// The run list of the record's $DATA; empty when there is no $DATA or it is
// resident (its value then lies in the record and has no clusters).
RunListDecode dataRunList(const FixedUpView& record);

// First cluster of the record's $DATA run list: the lookup of the MFT search,
// which looks at most ten attributes from the first. False when no
// non-resident $DATA is found there or its first run has no cluster.
bool dataFirstCluster(const FixedUpView& record, std::int64_t& lcn);

}  // namespace ntfs
