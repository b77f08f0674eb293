/*
 * Takes a record's four file times from its first attribute, and gives nothing unless that
 * attribute has the right type, is resident and passes every range check.
 */
#include "ntfs/standard_information.h"

#include "ntfs/attribute.h"
#include "ntfs/walk_bounds.h"

namespace ntfs {

namespace {

// The four times, 8 bytes each.
constexpr std::int64_t kTimesBytes = 0x20;

}  // namespace

std::optional<StandardTimes> readStandardTimes(const FixedUpView& record) {
    const std::int64_t offset = firstAttributeOffset(record);
    const AttributeAt attribute{record, offset};
    if (attribute.type() != AttrStandardInformation || !attribute.isResident()) return std::nullopt;
    const std::int64_t value = attribute.valueStart();
    // The times lie inside the attribute and the attribute inside the record.
    const std::int64_t end = boundFor(kLastRecordByte, record.size()) + 1;
    // With `end` at 1024 for a 1024-byte record and 4096 for a 4096-byte one, a shorter view still
    // gets 1024, so there only the last test keeps the times within the bytes present.
    if (attribute.valueLength() < kTimesBytes || value < offset || value + kTimesBytes > offset + attribute.length() ||
        offset + attribute.length() > end || !record.contains(value, kTimesBytes))
        return std::nullopt;
    StandardTimes times;
    times.created = record.u64(value);
    times.modified = record.u64(value + 0x08);
    times.changed = record.u64(value + 0x10);
    times.accessed = record.u64(value + 0x18);
    return times;
}

}  // namespace ntfs
