#pragma once
// The two time texts of the recovery tree, from NTFS times.
//
// NTFS keeps times as 100-ns intervals since 1601-01-01 UTC. The tree shows
// them at UTC + 8 hours, as the people this tool is made for read a clock.

#include <QString>
#include <cstdint>

// Creation date: "2015年6月2日" (no padding).
QString creationDateText(std::uint64_t fileTime);
// Last access: "2015/06/02 07:30:00" (year unpadded, the rest two digits).
QString accessTimeText(std::uint64_t fileTime);

// The calendar fields of an NTFS time at UTC + 8 hours. False for a value
// that names no time (its top bit set), which then gets empty texts.
struct CivilTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool civilTimeUtc8(std::uint64_t fileTime, CivilTime& out);
