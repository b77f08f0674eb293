/*
 * Turns $FILE_NAME attributes into names and parent references. A walk finds the record's first
 * such attribute, the DOS-name rule may move on to its neighbour, and the name is then read
 * through the fixed-up view and cut to length. Parent lookups go through the same neighbour rule,
 * so name and parent come from one attribute.
 */
#include "ntfs/file_name.h"

#include "ntfs/attribute.h"

#include <array>

namespace ntfs {

QString noFileNameText() { return QStringLiteral("找不到30属性"); }

QString cutName(const char16_t* units, int n) {
    // Testing n first keeps units[1] from being read when the caller has one unit, but units[0] is
    // read even for n = 0, so the buffer must hold at least one.
    if (n <= 1 || units[1] == 0) return QString(reinterpret_cast<const QChar*>(units), 1);
    int length = n;
    // Starting at 1 means a zero first unit does not end the name: A, B, 0, C gives length 2, and
    // 0, B, 0 gives 2 as well.
    for (int i = 1; i < n; ++i) {
        if (units[i] == 0) {
            length = i;
            break;
        }
    }
    return QString(reinterpret_cast<const QChar*>(units), length);
}

QString readName(const FixedUpView& view, std::int64_t at, int n, std::int64_t limit) {
    // One length byte holds at most 255 units; the zero fill keeps the
    // second unit defined for the length rule when n is 0 or 1.
    std::array<char16_t, 512> units{};
    if (n < 0) n = 0;
    if (n > static_cast<int>(units.size())) n = static_cast<int>(units.size());
    for (int i = 0; i < n; ++i) {
        const std::int64_t pos = at + 2 * static_cast<std::int64_t>(i);
        // The units not read stay zero from the fill, so cutName ends the name there: with n = 5
        // and room for 3 units, the name has 3.
        if (pos + 2 > limit) break;
        units[i] = static_cast<char16_t>(view.u16(pos));
    }
    return cutName(units.data(), n);
}

namespace {

std::int64_t valueStart(const FixedUpView& record, std::int64_t attributeOffset) {
    return AttributeAt{record, attributeOffset}.valueStart();
}

}  // namespace

std::int64_t preferredFileNameAttribute(const FixedUpView& record, std::int64_t attributeOffset) {
    if (fileNameNamespace(record, valueStart(record, attributeOffset)) != kDosNamespace) return attributeOffset;
    const std::int64_t next = attributeOffset + AttributeAt{record, attributeOffset}.length();
    // A zero length would make the attribute its own neighbour, hence the first test. Only the
    // neighbour's type is checked, not its namespace. A DOS name at 0x98 with length 0x70 looks at
    // 0x108.
    if (next != attributeOffset && record.u32(next) == AttrFileName) return next;
    return attributeOffset;
}

QString fileNameFromAttribute(const FixedUpView& record, std::int64_t attributeOffset) {
    const std::int64_t at = preferredFileNameAttribute(record, attributeOffset);
    const std::int64_t value = valueStart(record, at);
    return readName(record, value + 0x42, record.u8(value + 0x40), record.size());
}

std::uint32_t fileNameParent(const FixedUpView& record, std::int64_t attributeOffset) {
    return record.u32(valueStart(record, preferredFileNameAttribute(record, attributeOffset)));
}

std::int64_t recordFileNameAttribute(const FixedUpView& record) {
    WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = kLastRecordByte;
    const WalkResult r = findAttribute(record, AttrFileName, rule);
    // This is the first match of the walk; the DOS-name rule is applied later, by the functions
    // that take the offset. The walk rule has to stay the same as in recordName().
    return r.found() ? r.offset : -1;
}

QString recordName(const FixedUpView& record) {
    WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = kLastRecordByte;
    const WalkResult r = findAttribute(record, AttrFileName, rule);
    switch (r.end) {
    case WalkEnd::Found: return fileNameFromAttribute(record, r.offset);
    case WalkEnd::PastBound: return QString();
    default: return noFileNameText();
    }
}

// The object keeps a reference to the view, not a copy, so the view must outlive it.
FileNameValue::FileNameValue(const FixedUpView& record, std::int64_t attributeOffset) : record_(record) {
    const AttributeAt attribute{record, attributeOffset};
    if (!record.contains(attributeOffset, 0x18) || !attribute.isResident()) return;
    // Set before the bounds check, so valueStart() can be non-zero while valid() is false.
    value_ = attribute.valueStart();
    valid_ = record.contains(value_, kHeaderBytes);
}

}  // namespace ntfs
