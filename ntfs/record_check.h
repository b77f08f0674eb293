#pragma once
// The checks a 1024-byte FILE record passes before anything in it is used.
//
//   0x00  "FILE"
//   0x2C  u32 the record's own number
//   0x30  u16 update sequence number
//   510   u16 first sector's trailer: equals 0x30 unless the write was torn
//
// The second sector's trailer (1022-1023) is not compared: a record whose
// second half was torn still names its file correctly in most cases, and the
// name is what the user is after.

#include "core/byte_view.h"

#include <cstdint>

namespace ntfs {

inline bool hasFileSignature(const ByteView& record) { return record.matches(0, "FILE", 4); }
// "BAAD": a record NTFS itself found torn and marked so.
inline bool hasBadSignature(const ByteView& record) { return record.matches(0, "BAAD", 4); }

// Every 512-byte sector of `record` ends with the update sequence number
// (u16 at 0x30): no sector of it was written apart from the others.
inline bool updateSequenceHolds(const ByteView& record) {
    if (record.size() < 512) return false;
    const std::uint16_t usn = record.u16(0x30);
    for (std::size_t end = 512; end <= record.size(); end += 512)
        if (record.u16(static_cast<std::int64_t>(end) - 2) != usn) return false;
    return true;
}

// Record-at-sector check: used where a record is found by position, so that
// its number is not known beforehand.
inline bool passesRecordAtSectorCheck(const ByteView& record) {
    return record.size() >= 512 && hasFileSignature(record) && record.u16(0x30) == record.u16(510);
}

// Full check of a record looked up by number: a stale copy of another
// record at the place the map names is not accepted.
inline bool passesFullRecordCheck(const ByteView& record, std::int64_t recordNumber) {
    return passesRecordAtSectorCheck(record) && static_cast<std::int64_t>(record.u32(0x2C)) == recordNumber;
}

// The probe test of the MFT search compares only the low bytes of the
// sequence number and the trailer.
inline bool passesProbeCheck(const ByteView& record) {
    return record.size() >= 512 && hasFileSignature(record) && record.u8(0x30) == record.u8(510);
}

}  // namespace ntfs
