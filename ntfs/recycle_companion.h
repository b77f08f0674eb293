#pragma once
// The companion ($I file) the recycle bin writes beside every recycled file
// ($R file), telling where the file came from.
//
// Version 1 (written up to Windows 8), 544 bytes:
//   0x00 u64 version = 1   0x08 u64 file size   0x10 u64 deletion time
//   0x18 the former path, UTF-16LE, zero-terminated, in a field of 260 units
// Version 2 (Windows 10 and later), 28 bytes + path:
//   0x00 u64 version = 2   0x08 u64 file size   0x10 u64 deletion time
//   0x18 u32 path length in code units, terminating zero included
//   0x1C the former path, UTF-16LE

#include "ntfs/update_sequence.h"

#include <QString>
#include <QStringView>
#include <cstdint>

namespace ntfs {

// The former path held by a companion whose content is the `length` bytes
// at `start` of `view` (usually a resident value inside the companion's
// record, read through the record's fixed-up view). Cut like stored names:
// at the first zero unit at index 1 or later, never shorter than one unit;
// content too short to hold a path gives a single U+0000.
QString companionFormerPath(const FixedUpView& view, std::int64_t start, std::int64_t length);

// True when a name holds "RECYCLE" in any case, as the bins of every system
// are named ($RECYCLE.BIN, RECYCLER, Recycled): letters compared in ASCII,
// since no other letter folds to these seven. Called for every record of a
// volume, so it allocates nothing.
bool namesRecycleBin(QStringView name);

// The last backslash-separated part of a Windows path (all of it without one).
QString lastPathComponent(const QString& path);

}  // namespace ntfs
