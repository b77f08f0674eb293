#include "ntfs/volume_name.h"

#include "ntfs/attribute.h"
#include "ntfs/record_check.h"

namespace ntfs {

namespace {

constexpr std::uint32_t kAttrVolumeName = 0x60;
constexpr std::int64_t kArrayOffsetField = 0x04;

QString utf16UpToNul(const FixedUpView& view, std::int64_t offset, std::int64_t count) {
    QString text;
    for (std::int64_t i = 0; i < count && view.contains(offset + 2 * i, 2); ++i) {
        const std::uint16_t ch = view.u16(offset + 2 * i);
        if (ch == 0) break;
        text.append(QChar(ch));
    }
    return text;
}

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
    const WalkResult found = findAttribute(record, kAttrVolumeName, rule);
    if (!found.found()) return false;
    const AttributeAt attribute{record, found.offset};
    name = utf16UpToNul(record, attribute.valueStart(), attribute.valueLength() / 2);
    return true;
}

}  // namespace ntfs
