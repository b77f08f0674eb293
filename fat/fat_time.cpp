/*
 * Unpacks FAT and exFAT date and time fields and turns them into 100-ns ticks since 1601. Both
 * public functions hand their fields to fileTimeOf, which checks the ranges, counts days with
 * daysFromCivil and takes off the UTC offset; 0 stands for no time throughout.
 */
#include "fat/fat_time.h"

namespace fat {

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11644473600LL;
constexpr std::int64_t kChinaOffsetSeconds = 8 * 3600;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count to the year before, which puts the leap day at the year's end.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: May is month 2 of that year, and (153 * 2 + 2) / 5 gives 61, March and
    // April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::uint64_t fileTimeOf(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                         unsigned second, unsigned tenMs, std::int64_t offsetSeconds) {
    // The packed fields can hold more than a clock shows: a seconds field of 30 becomes 60 and
    // gives no time.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return 0;
    const std::int64_t unixSeconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    const std::int64_t ticks =
        (unixSeconds - offsetSeconds + kEpochDifference) * kTicksPerSecond + std::int64_t(tenMs % 200) * 100000;
    return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
}

}  // namespace

std::uint64_t fatTime(std::uint16_t date, std::uint16_t time, std::uint8_t tenMs) {
    if (date == 0) return 0;
    // A time of 0x4BCF is hour 9, minute 30 and 15 * 2 seconds, 09:30:30.
    return fileTimeOf(1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                      (time & 31) * 2, tenMs, kChinaOffsetSeconds);
}

std::uint64_t exfatTime(std::uint32_t stamp, std::uint8_t tenMs, std::uint8_t utcOffset) {
    if (stamp == 0) return 0;
    std::int64_t offset = kChinaOffsetSeconds;
    if (utcOffset & 0x80) {
        // 0xA0 holds 32 steps, +8 hours; 0xEC holds 108 - 128 = -20 steps, -5 hours.
        const int steps = (utcOffset & 0x40) ? int(utcOffset & 0x7F) - 128 : int(utcOffset & 0x7F);
        offset = std::int64_t(steps) * 15 * 60;
    }
    const std::uint16_t date = stamp >> 16, time = stamp & 0xFFFF;
    return fileTimeOf(1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                      (time & 31) * 2, tenMs, offset);
}

}  // namespace fat
