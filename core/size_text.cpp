#include "core/size_text.h"

#include <cmath>
#include <cstdio>

namespace {
QString withUnit(double value, int decimals, const char* unit) {
    return QString::number(value, 'f', decimals) + QLatin1String(unit);
}

// bytes / 2^shift with two decimals, in whole numbers: the quotient is an
// exact binary fraction, and an exact half of a hundredth goes up, as
// QString::number(…, 'f', 2) rounds it. A listing prints a size on every
// line, and the floating-point formatting cost more than the rest of the line.
QString hundredthsWithUnit(std::uint64_t bytes, int shift, const char* unit) {
    // bytes < 2^50 here, so bytes × 200 fits.
    const std::uint64_t hundredths = (bytes * 200 + (std::uint64_t(1) << shift)) >> (shift + 1);
    char text[40];
    std::snprintf(text, sizeof text, "%llu.%02llu%s", static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100), unit);
    return QString::fromLatin1(text);
}
}  // namespace

QString formatByteSize(std::uint64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QLatin1Char('B');
    if (bytes < (1ULL << 20)) return hundredthsWithUnit(bytes, 10, "KB");
    if (bytes < (1ULL << 30)) return hundredthsWithUnit(bytes, 20, "MB");
    if (bytes < (1ULL << 40)) return hundredthsWithUnit(bytes, 30, "GB");
    if (bytes < (1ULL << 50)) return hundredthsWithUnit(bytes, 40, "TB");
    return QString();
}

QString formatSectorSize(std::uint64_t sectors) {
    const double s = static_cast<double>(sectors);
    // 2048 sectors of 512 bytes make one MB, hence the shift by 11; 2^21 sectors are the first
    // shown as GB.
    if (sectors <= 0x1FFFFFULL) return withUnit(std::ldexp(s, -11), 2, "MB");
    if (sectors <= 0x7FFFFFFFULL) return withUnit(std::ldexp(s, -21), 2, "GB");
    return withUnit(std::ldexp(s, -31), 2, "TB");
}
