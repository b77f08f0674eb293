#include "ntfs/volume_name.h"

#include "core/utf16_text.h"
#include "ntfs/attribute.h"
#include "ntfs/record_check.h"

namespace ntfs {

namespace {

constexpr std::int64_t kArrayOffsetField = 0x04;

}  // namespace

bool readVolumeName(const ByteView& firstSector, QString& name) {
    name.clear();
    if (!hasFileSignature(firstSector) || firstSector.u16(0x2C) != 3) return false;
    // An array whose entry for the sector lies outside the bytes read leaves
    // the sector's end as read: an array offset past the view does that.
    std::int64_t arrayOffset = firstSector.u16(kArrayOffsetField);
    if (!firstSector.contains(arrayOffset + 2, 2)) arrayOffset = static_cast<std::int64_t>(firstSector.size());
    const FixedUpView record(firstSector, arrayOffset);

    WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = kVolumeNameBound;
    const WalkResult found = findAttribute(record, AttrVolumeName, rule);
    if (!found.found()) return false;
    const AttributeAt attribute{record, found.offset};
    name = utf16UpToNul(record, attribute.valueStart(), attribute.valueLength() / 2);
    return true;
}

}  // namespace ntfs
