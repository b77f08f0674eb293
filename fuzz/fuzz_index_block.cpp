// Fuzz target: the walks over an INDX block and over an $INDEX_ROOT, with the
// names of every entry they visit.
#include "ntfs/attribute.h"
#include "ntfs/index.h"

#include <array>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 4096> block{};
    std::memcpy(block.data(), data, size < block.size() ? size : block.size());
    // Most inputs should reach the walk: give them the signature.
    if (size > 0 && (data[0] & 1)) std::memcpy(block.data(), "INDX", 4);
    const FixedUpView view = FixedUpView::indexBlock(ByteView(block.data(), block.size()));
    int visited = 0;
    ntfs::forEachIndexBlockEntry(view, [&](const ntfs::IndexEntry& e) {
        ntfs::indexEntryName(view, e);
        return ++visited < 100000;
    });
    if (visited >= 4096) __builtin_trap();  // each entry moves on by at least one byte

    // The first 1024 bytes as a directory record, its root at every offset
    // the walk could find.
    const FixedUpView record = FixedUpView::record(ByteView(block.data(), 1024));
    const ntfs::WalkResult root = ntfs::findAttribute(record, ntfs::AttrIndexRoot);
    const std::int64_t at = root.found() ? root.offset : (size > 1 ? data[1] * 4 : 0);
    visited = 0;
    ntfs::forEachIndexRootEntry(record, at, [&](const ntfs::IndexEntry& e) {
        ntfs::indexEntryName(record, e);
        return ++visited < 100000;
    });
    if (visited >= 1024) __builtin_trap();
    return 0;
}
