#pragma once
// FAT and exFAT times as the NTFS times the tree keeps (100-ns intervals
// since 1601-01-01 UTC).
//
// FAT keeps the wall-clock time of the machine that wrote it and no zone:
// the volumes this tool meets were written at UTC + 8 hours, which is also
// the clock the tree shows, so the same wall-clock time comes back.
//   date u16: bits 15-9 year since 1980, 8-5 month, 4-0 day
//   time u16: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
//   tenths u8 (creation only): 10-ms units, 0..199, added to the 2-s time
// exFAT keeps a u32 with the date in its high half and the time in its low
// half, a 10-ms byte, and a UTC offset byte: bit 7 set when it is valid,
// bits 6-0 a signed count of 15-minute steps.

#include <cstdint>

namespace fat {

// 0 (no time) for a date whose month or day is 0 or out of range.
std::uint64_t fatTime(std::uint16_t date, std::uint16_t time, std::uint8_t tenMs = 0);
std::uint64_t exfatTime(std::uint32_t stamp, std::uint8_t tenMs, std::uint8_t utcOffset);

}  // namespace fat
