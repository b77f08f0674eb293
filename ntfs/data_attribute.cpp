/*
 * Finds a record's $DATA and reads its size, its runs or just its first cluster. Each lookup sets
 * its own walk rule, so on a damaged record they can disagree about which attribute is found.
 */
#include "ntfs/data_attribute.h"

namespace ntfs {

std::uint64_t recordDataSize(const FixedUpView& record) {
    WalkRule rule;
    rule.examineStart = true;
    rule.maxOffset = kLastRecordByte;
    const WalkResult r = findAttribute(record, AttrData, rule);
    if (!r.found()) return 0;
    const AttributeAt a{record, r.offset};
    return a.isResident() ? a.valueLength() : a.realSize();
}

WalkResult findDataForRunList(const FixedUpView& record) {
    WalkRule rule;
    rule.examineStart = true;
    // A lower bound than the size lookup's: a type field starting at 1021 would run past a
    // 1024-byte record.
    rule.maxOffset = kLastWholeType;
    return findAttribute(record, AttrData, rule);
}

RunListDecode dataRunList(const FixedUpView& record) {
    const WalkResult r = findDataForRunList(record);
    if (!r.found()) return {};
    const AttributeAt a{record, r.offset};
    // A resident attribute has no run-list offset at 0x20, so decoding must not go on.
    if (a.isResident()) return {};
    return decodeRunList(record, a.runListStart());
}

bool dataFirstCluster(const FixedUpView& record, std::int64_t& lcn) {
    WalkRule rule;
    rule.examineStart = true;
    rule.maxOffset = kLastRecordByte;
    rule.maxSteps = kNearSteps;
    const WalkResult r = findAttribute(record, AttrData, rule);
    if (!r.found()) return false;
    const AttributeAt a{record, r.offset};
    if (a.isResident()) return false;
    // The earlier returns leave lcn as the caller set it.
    return firstRunLcn(record, a.runListStart(), lcn);
}

// Takes the same steps as dataRunList, so a change to one has to be made in both to keep their
// results equal.
RunListDecode recordDataRuns(const FixedUpView& record) {
    const WalkResult data = findDataForRunList(record);
    if (!data.found()) return RunListDecode();
    const AttributeAt attribute{record, data.offset};
    if (attribute.isResident()) return RunListDecode();
    return decodeRunList(record, attribute.runListStart());
}

}  // namespace ntfs
