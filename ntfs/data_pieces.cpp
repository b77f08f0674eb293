/*
 * Sorts the pieces of a split attribute into file order and finds unnamed $DATA attributes within
 * a single record. Both lookups share one walk, findUnnamedData, and differ only in the test they
 * hand it: an exact lowest VCN for a piece, the start of the file for a size.
 */
#include "ntfs/data_pieces.h"

#include "ntfs/attribute.h"
#include "ntfs/data_attribute.h"

#include <algorithm>

namespace ntfs {

std::vector<DataPiece> orderedDataPieces(std::vector<DataPiece> pieces) {
    // The sort must be stable and come first: std::unique drops only neighbours and keeps the
    // earlier one. Lowest VCNs 16 (A), 0, 16 (B) become 0, A, B and then 0, A.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const DataPiece& a, const DataPiece& b) { return a.lowestVcn < b.lowestVcn; });
    pieces.erase(std::unique(pieces.begin(), pieces.end(),
                             [](const DataPiece& a, const DataPiece& b) { return a.lowestVcn == b.lowestVcn; }),
                 pieces.end());
    return pieces;
}

namespace {

// The first unnamed $DATA of `record` with id `attributeId` (any when -1)
// that `accept` takes; -1 when none.
template <typename Accept>
std::int64_t findUnnamedData(const FixedUpView& record, int attributeId, Accept accept) {
    WalkRule rule;
    rule.examineStart = true;
    rule.maxOffset = kLastRecordByte;
    std::int64_t start = firstAttributeOffset(record);
    for (int guard = 0; guard < kAnySteps; ++guard) {
        const WalkResult r = findAttribute(record, AttrData, rule, start);
        if (!r.found()) return -1;
        const AttributeAt a{record, r.offset};
        const bool unnamed = a.nameLength() == 0;
        const bool idMatches = attributeId < 0 || a.id() == attributeId;
        if (unnamed && idMatches && accept(a)) return r.offset;
        // A zero length would leave the start where it is and find this same attribute on each
        // further pass.
        if (a.length() == 0) return -1;
        start = r.offset + a.length();
    }
    return -1;
}

}  // namespace

std::int64_t findDataPiece(const FixedUpView& record, int attributeId, std::uint64_t vcn) {
    return findUnnamedData(record, attributeId, [&](const AttributeAt& a) {
        // Residency is tested first because a resident header has no lowest VCN field.
        return !a.isResident() && a.lowestVcn() == vcn;
    });
}

std::uint64_t listedDataSize(const FixedUpView& record, int attributeId) {
    const std::int64_t offset = findUnnamedData(record, attributeId, [&](const AttributeAt& a) {
        return a.isResident() || a.lowestVcn() == 0;
    });
    if (offset < 0) return recordDataSize(record);
    const AttributeAt a{record, offset};
    return a.isResident() ? a.valueLength() : a.realSize();
}

}  // namespace ntfs
