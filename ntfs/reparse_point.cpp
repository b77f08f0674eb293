#include "ntfs/reparse_point.h"

#include "ntfs/attribute.h"

#include <vector>

namespace ntfs {

namespace {

constexpr std::int64_t kHeaderBytes = 8;

// A name in the path buffer, `length` bytes of UTF-16 at `offset` from the
// buffer's start; empty when it does not lie inside the value.
QString pathName(const ByteView& value, std::int64_t buffer, std::uint16_t offset, std::uint16_t length) {
    const std::int64_t start = buffer + offset;
    if (length % 2 != 0 || !value.contains(start, length)) return QString();
    QString name;
    for (std::int64_t i = 0; i < length; i += 2) name.append(QChar(value.u16(start + i)));
    // A name may carry its own terminator.
    while (name.endsWith(QChar(0))) name.chop(1);
    return name;
}

// What a link shows: its print name, or the substitute name without the
// "\??\" that marks an NT path.
QString linkTarget(const ByteView& value, std::int64_t buffer, std::int64_t fields) {
    const QString print = pathName(value, buffer, value.u16(fields + 4), value.u16(fields + 6));
    if (!print.isEmpty()) return print;
    QString substitute = pathName(value, buffer, value.u16(fields), value.u16(fields + 2));
    if (substitute.startsWith(QLatin1String("\\??\\"))) substitute.remove(0, 4);
    return substitute;
}

bool isCloudTag(std::uint32_t tag) { return (tag & 0xFFFF0FFFu) == 0x9000001Au || tag == 0x80000021u; }

}  // namespace

ReparsePoint parseReparsePoint(const ByteView& value) {
    ReparsePoint point;
    if (!value.contains(0, kHeaderBytes)) return point;
    point.tag = value.u32(0);
    const std::int64_t data = kHeaderBytes;
    switch (point.tag) {
    case kReparseTagSymbolicLink:
        point.kind = ReparseKind::SymbolicLink;
        point.target = linkTarget(value, data + 12, data);
        break;
    case kReparseTagJunction:
        point.kind = ReparseKind::Junction;
        point.target = linkTarget(value, data + 8, data);
        break;
    case kReparseTagSystemCompressed:
        point.kind = ReparseKind::SystemCompressed;
        // Only a file provider's data names an algorithm we know.
        if (value.contains(data, 16) && value.u32(data + 4) == 2 && value.u32(data + 12) <= 3)
            point.compressionAlgorithm = static_cast<int>(value.u32(data + 12));
        break;
    case kReparseTagDeduplicated: point.kind = ReparseKind::Deduplicated; break;
    default:
        if (isCloudTag(point.tag)) point.kind = ReparseKind::CloudPlaceholder;
        break;
    }
    return point;
}

std::optional<ReparsePoint> recordReparsePoint(const FixedUpView& record) {
    const WalkResult found = findAttribute(record, AttrReparsePoint, afterFirstAttribute());
    if (!found.found()) return std::nullopt;
    const AttributeAt a{record, found.offset};
    // A reparse point too large for the record is none we act on.
    if (!a.isResident()) return ReparsePoint{};
    const std::vector<std::uint8_t> bytes = residentValue(record, found.offset);
    return parseReparsePoint(ByteView(bytes.data(), bytes.size()));
}

}  // namespace ntfs
