#include "core/time_text.h"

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

namespace {

// The texts are made for every row of the tree: digits are written straight
// into a small buffer instead of through a chain of argument substitutions.
class TextBuffer {
public:
    void number(int value, int minDigits = 1) {
        char16_t digits[12];
        int n = 0;
        unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        do {
            digits[n++] = static_cast<char16_t>(u'0' + v % 10);
            v /= 10;
        } while (v && n < 12);
        while (n < minDigits && n < 12) digits[n++] = u'0';
        if (value < 0) put(u'-');
        while (n) put(digits[--n]);
    }
    void put(char16_t c) {
        if (size_ < kCapacity) units_[size_++] = c;
    }
    QString text() const { return QString(reinterpret_cast<const QChar*>(units_), size_); }

private:
    static constexpr int kCapacity = 40;
    char16_t units_[kCapacity];
    int size_ = 0;
};

}  // namespace

QString creationDateText(std::uint64_t fileTime) {
    CivilTime t;
    if (!civilTimeUtc8(fileTime, t)) return QString();
    // "%1年%2月%3日"
    TextBuffer b;
    b.number(t.year);
    b.put(u'\u5E74');
    b.number(t.month);
    b.put(u'\u6708');
    b.number(t.day);
    b.put(u'\u65E5');
    return b.text();
}

QString accessTimeText(std::uint64_t fileTime) {
    CivilTime t;
    if (!civilTimeUtc8(fileTime, t)) return QString();
    // "%1/%2/%3 %4:%5:%6", all but the year two digits wide.
    TextBuffer b;
    b.number(t.year);
    b.put(u'/');
    b.number(t.month, 2);
    b.put(u'/');
    b.number(t.day, 2);
    b.put(u' ');
    b.number(t.hour, 2);
    b.put(u':');
    b.number(t.minute, 2);
    b.put(u':');
    b.number(t.second, 2);
    return b.text();
}
