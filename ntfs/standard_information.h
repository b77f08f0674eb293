#pragma once
// $STANDARD_INFORMATION (type 0x10), the first attribute of every base
// record, always resident. The times it holds are the file's own, the ones
// a file manager shows; those in $FILE_NAME are only updated when the name
// changes. Value, offsets from the value's start (each an NTFS time: 100 ns
// units since 1601-01-01 UTC):
//   0x00 u64 created
//   0x08 u64 modified (the data last written)
//   0x10 u64 record changed
//   0x18 u64 last accessed
// Every version of the value (0x30 bytes up to Windows 2000's 0x48) begins
// with these four.

#include "ntfs/update_sequence.h"

#include <cstdint>
#include <optional>

namespace ntfs {

struct StandardTimes {
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
    std::uint64_t changed = 0;
    std::uint64_t accessed = 0;
};

// The times of a base record's $STANDARD_INFORMATION: its first attribute,
// resident, with a value long enough for the four times and lying inside the
// record. Nothing when the record has no such attribute.
std::optional<StandardTimes> readStandardTimes(const FixedUpView& record);

}  // namespace ntfs
