#include "recovery/time_text.h"

namespace {
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kEightHours = 288000000000ULL;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDays1601To1970 = 134774;

// Gregorian date of a day count since 1970-01-01 (valid for any int64 day).
void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}
}  // namespace

bool civilTimeUtc8(std::uint64_t fileTime, CivilTime& out) {
    // Values with the top bit set are not times (the system's own conversion
    // refuses them too); adding eight hours must not wrap either.
    if (fileTime >= (std::uint64_t(1) << 63) - kEightHours) return false;
    const std::uint64_t seconds = (fileTime + kEightHours) / kTicksPerSecond;
    const std::int64_t days = static_cast<std::int64_t>(seconds / 86400);
    const int secondOfDay = static_cast<int>(seconds % 86400);
    civilFromDays(days - kDays1601To1970, out.year, out.month, out.day);
    out.hour = secondOfDay / 3600;
    out.minute = secondOfDay / 60 % 60;
    out.second = secondOfDay % 60;
    return true;
}

QString creationDateText(std::uint64_t fileTime) {
    CivilTime t;
    if (!civilTimeUtc8(fileTime, t)) return QString();
    return QStringLiteral("%1年%2月%3日").arg(t.year).arg(t.month).arg(t.day);
}

QString accessTimeText(std::uint64_t fileTime) {
    CivilTime t;
    if (!civilTimeUtc8(fileTime, t)) return QString();
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1/%2/%3 %4:%5:%6")
        .arg(t.year)
        .arg(t.month, 2, 10, zero)
        .arg(t.day, 2, 10, zero)
        .arg(t.hour, 2, 10, zero)
        .arg(t.minute, 2, 10, zero)
        .arg(t.second, 2, 10, zero);
}
