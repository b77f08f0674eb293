// Fuzz target: the recycle-bin companion ($I) parser, on content as a plain
// buffer and as a resident value inside a record.
#include "ntfs/recycle_companion.h"

#include <array>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FixedUpView plain(ByteView(data, size), FixedUpView::kRecordArrayOffset);
    const QString path = ntfs::companionFormerPath(plain, 0, static_cast<std::int64_t>(size));
    if (path.isEmpty()) __builtin_trap();  // never shorter than one unit
    ntfs::lastPathComponent(path);

    if (size < 2) return 0;
    std::array<std::uint8_t, 1024> record{};
    std::memcpy(record.data(), data + 2, size - 2 < 1024 ? size - 2 : 1024);
    const std::int64_t start = data[0] * 4;
    const std::int64_t length = data[1] * 8;
    ntfs::companionFormerPath(FixedUpView::record(ByteView(record.data(), record.size())), start, length);
    return 0;
}
