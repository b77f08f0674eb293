#pragma once
// One MFT FILE record, exactly as read (no fixups applied). Records are
// 1024 bytes on volumes of 512-byte sectors and as large as a sector on
// volumes of larger ones (2048 or 4096 bytes); the update sequence still
// covers every 512 bytes of them.
//
//   0x00  "FILE"                  0x2C u32 own record number
//   0x14  u16 first attribute     0x30 u16 update sequence number
//   0x16  u16 flags (0 deleted file, 1 file, 2 deleted dir, 3 dir)
//   0x32  u16 true bytes 510-511  0x34 u16 true bytes 1022-1023 ...
//   510   u16 first sector's trailer (equals 0x30 in a sound record)

#include "core/byte_view.h"

#include <array>
#include <cstdint>

namespace ntfs {

// The record number a file reference names (its low 48 bits; the high 16
// are the sequence number).
constexpr std::int64_t referencedRecord(std::uint64_t reference) {
    return static_cast<std::int64_t>(reference & 0xFFFFFFFFFFFFULL);
}

// Record flags (u16 at 0x16).
constexpr std::uint16_t kRecordInUse = 0x01;
constexpr std::uint16_t kRecordDirectory = 0x02;

// The header fields of a FILE record, read from any view of it (raw or
// fixed up: the header lies in the first sector, before any fixup).
template <class View>
std::uint16_t recordSequence(const View& record) { return record.u16(0x10); }
template <class View>
std::uint16_t recordFlags(const View& record) { return record.u16(0x16); }
template <class View>
bool recordInUse(const View& record) { return recordFlags(record) & kRecordInUse; }
template <class View>
bool recordIsDirectory(const View& record) { return recordFlags(record) & kRecordDirectory; }
// The base record of an extension record; 0 for a base record.
template <class View>
std::uint64_t baseReference(const View& record) { return record.u64(0x20); }
template <class View>
std::int64_t baseRecord(const View& record) { return referencedRecord(baseReference(record)); }
// Where the first attribute starts.
template <class View>
std::uint16_t firstAttributeAt(const View& record) { return record.u16(0x14); }
// The bytes the record takes in the MFT (its allocated size).
template <class View>
std::uint32_t recordAllocatedSize(const View& record) { return record.u32(0x1C); }
// The number the record gives itself (written by Windows XP and later).
template <class View>
std::uint32_t ownRecordNumber(const View& record) { return record.u32(0x2C); }
// The log sequence number of the record's last change (u64 at 0x08).
template <class View>
std::uint64_t recordLogSequence(const View& record) { return record.u64(0x08); }

}  // namespace ntfs

// The root directory's record: every volume keeps it at number 5.
constexpr std::int64_t kRootDirectory = 5;
// Records 0 to 20 are the volume's own files ($MFT, $Bitmap, $Extend, ...),
// which every volume has from the day it was made and no listing shows.
constexpr std::uint32_t kLastSystemRecord = 20;

struct MftRecord {
    // The size of the records of a volume of 512-byte sectors, and what
    // every record is unless its volume says otherwise.
    static constexpr int kSize = 1024;
    // The largest record any volume has (one of 4096-byte sectors).
    static constexpr int kMaxSize = 4096;
    std::array<std::uint8_t, kMaxSize> bytes{};
    // The record's own size: what is read into `bytes` and all that a view
    // of it shows. Always one of the sizes isRecordSize accepts.
    int size = kSize;

    static constexpr bool isRecordSize(std::int64_t n) { return n == 1024 || n == 2048 || n == 4096; }

    ByteView view() const { return ByteView(bytes.data(), static_cast<std::size_t>(size)); }
    std::uint16_t firstAttributeOffset() const { return view().u16(0x14); }
    std::uint16_t flags() const { return ntfs::recordFlags(view()); }
    std::uint32_t recordNumber() const { return ntfs::ownRecordNumber(view()); }
};
