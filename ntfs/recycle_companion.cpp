#include "ntfs/recycle_companion.h"

#include "ntfs/file_name.h"

#include <algorithm>

namespace ntfs {

namespace {

constexpr std::int64_t kV1PathOffset = 24;
constexpr std::int64_t kV2LengthOffset = 24;
constexpr std::int64_t kV2PathOffset = 28;
// Version 1 keeps the path in a field of 260 units; a little more is read so
// a path filling the field still finds the end of the content.
constexpr std::int64_t kV1MaxUnits = 270;

}  // namespace

QString companionFormerPath(const FixedUpView& view, std::int64_t start, std::int64_t length) {
    if (length < 0) length = 0;
    const std::int64_t end = start + length;
    const bool version2 = length >= 8 && view.u64(start) == 2;
    std::int64_t pathAt = start + kV1PathOffset;
    std::int64_t units = (length - kV1PathOffset) / 2;
    if (version2) {
        pathAt = start + kV2PathOffset;
        units = std::min<std::int64_t>((length - kV2PathOffset) / 2, view.u32(start + kV2LengthOffset));
    } else {
        units = std::min(units, kV1MaxUnits);
    }
    if (units <= 0) return QString(QChar(0));
    // A resident value holds at most a record's worth of units; readName
    // takes no more than it can hold either.
    return readName(view, pathAt, static_cast<int>(std::min<std::int64_t>(units, 512)), end);
}

QString lastPathComponent(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? path : path.mid(slash + 1);
}

bool namesRecycleBin(QStringView name) {
    static constexpr char kWord[] = "RECYCLE";
    constexpr int kLength = 7;
    const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    for (qsizetype i = 0; i + kLength <= name.size(); ++i) {
        int k = 0;
        while (k < kLength && upper(name[i + k].unicode()) == static_cast<char16_t>(kWord[k])) ++k;
        if (k == kLength) return true;
    }
    return false;
}

}  // namespace ntfs
