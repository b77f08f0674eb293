/*
 * Words a count of bytes or sectors as a size. The unit is picked on the exact integer, then the
 * value is scaled by a power of two and printed with fixed decimals.
 */
#include "core/size_text.h"

#include <cmath>

namespace {
QString withUnit(double value, int decimals, const char* unit) {
    return QString::number(value, 'f', decimals) + QLatin1String(unit);
}
}  // namespace

QString formatByteSize(std::uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    if (bytes < 1024) return withUnit(b, 0, "B");
    if (bytes < (1ULL << 20)) return withUnit(std::ldexp(b, -10), 2, "KB");
    if (bytes < (1ULL << 30)) return withUnit(std::ldexp(b, -20), 2, "MB");
    if (bytes < (1ULL << 40)) return withUnit(std::ldexp(b, -30), 2, "GB");
    if (bytes < (1ULL << 50)) return withUnit(std::ldexp(b, -40), 2, "TB");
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
