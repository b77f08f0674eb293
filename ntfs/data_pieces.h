#pragma once
// The pieces of a non-resident attribute stored in several records.
//
// When a file's run list does not fit in one record, NTFS cuts the
// attribute into pieces, each a full non-resident header of its own (see
// ntfs/attribute.h, lowest VCN at 0x10) with the runs of one stretch of the
// file.
// Only the piece whose lowest VCN is 0 carries valid sizes, flags and the
// compression unit; the attribute list names every piece with its lowest
// VCN (list entry +0x08), its holder record and its attribute id.

#include "ntfs/update_sequence.h"

#include <cstdint>
#include <vector>

namespace ntfs {

struct DataPiece {
    std::int64_t record = -1;  // the record holding it
    int attributeId = -1;      // its id there (-1: any)
    std::uint64_t lowestVcn = 0;
};

// The pieces in the order their runs follow one another: by lowest VCN,
// the first listed of equal VCNs kept (a list naming a VCN twice is damaged).
std::vector<DataPiece> orderedDataPieces(std::vector<DataPiece> pieces);

// Offset of the unnamed non-resident $DATA piece of `record` with attribute
// id `attributeId` (any when -1) and lowest VCN `vcn`; -1 when there is none.
std::int64_t findDataPiece(const FixedUpView& record, int attributeId, std::uint64_t vcn);

// Size of a file's data held by `record` and named by an attribute-list
// entry with attribute id `attributeId`: that of the unnamed $DATA that
// starts the file (resident, or the piece with lowest VCN 0), which is the
// one carrying the size; the record's first $DATA when none matches.
std::uint64_t listedDataSize(const FixedUpView& record, int attributeId);

}  // namespace ntfs
