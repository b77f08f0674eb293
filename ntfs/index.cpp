/*
 * Walks directory index entries, in INDX blocks and in $INDEX_ROOT values, and hands them to a
 * visitor. Both walks take their bounds from the index header, decode one entry at a time with
 * indexEntryAt, test for the closing entry before visiting, and step by the entry's length. Names
 * are not decoded during a walk; a visitor asks for them with the same view the entry came from.
 */
#include "ntfs/index.h"

#include "ntfs/attribute.h"
#include "ntfs/file_name.h"

namespace ntfs {

namespace {

// Reference, length, key length and flags: the part every entry has.
constexpr std::int64_t kEntryHeaderSize = 0x10;

}  // namespace

// Checks no bounds itself; the walks make sure of the first 0x10 bytes only. A closing entry has
// no key, so its `parent` and `nameSpace` are whatever bytes follow and mean nothing.
IndexEntry indexEntryAt(const FixedUpView& view, std::int64_t offset) {
    IndexEntry e;
    e.offset = offset;
    e.reference = view.u32(offset);
    e.length = view.u16(offset + 0x08);
    e.flags = view.u16(offset + 0x0C);
    e.parent = view.u32(offset + 0x10);
    e.nameSpace = view.u8(offset + 0x51);
    return e;
}

QString indexEntryName(const FixedUpView& view, const IndexEntry& entry) {
    return readName(view, entry.offset + 0x52, view.u8(entry.offset + 0x50), entry.offset + entry.length);
}

// Needs the raw block: a fixed-up view replaces the very sector-end bytes compared here, at 510,
// 1022 and so on up to 4094.
bool indexBlockFixupsHold(const ByteView& block) {
    constexpr std::int64_t kSectors = kIndexBlockSize / 512;
    if (!block.contains(0, kIndexBlockSize) || block.u16(0x04) != FixedUpView::kIndexBlockArrayOffset ||
        block.u16(0x06) != kSectors + 1)
        return false;
    const std::uint16_t sequence = block.u16(FixedUpView::kIndexBlockArrayOffset);
    for (std::int64_t k = 1; k <= kSectors; ++k)
        if (block.u16(512 * k - 2) != sequence) return false;
    return true;
}

bool forEachIndexBlockEntry(const FixedUpView& block, const IndexEntryVisitor& visit) {
    if (!isIndexBlock(block.raw())) return false;
    const std::int64_t header = kIndexBlockHeader;
    const std::int64_t end = header + static_cast<std::int64_t>(block.u32(header + 0x04));
    std::int64_t offset = indexBlockFirstEntry(block);
    // Every pass moves on by a non-zero length, so the walk ends.
    while (offset < end && block.contains(offset, kEntryHeaderSize)) {
        const IndexEntry e = indexEntryAt(block, offset);
        // Tested before the length, so a closing entry ends the walk well even if its length is 0.
        if (e.isLast()) return true;
        if (!visit(e)) return true;
        // Comes after the visit, so an entry of length 0 has already been handed over once when
        // the walk reports damage.
        if (e.length == 0) return false;
        offset += e.length;
    }
    return false;
}

bool nameFitsEntry(const FixedUpView& view, const IndexEntry& entry) {
    // A name of 10 units needs 0x52 + 20 = 102 bytes, so an entry of length 104 holds it and one
    // of 96 does not.
    return 0x52 + 2 * static_cast<std::int64_t>(view.u8(entry.offset + 0x50)) <= entry.length;
}

void forEachIndexRootEntry(const FixedUpView& record, std::int64_t attributeOffset,
                           const IndexEntryVisitor& visit) {
    // The index header lies 0x10 into the root's value; the first entry's offset and the size in
    // use both count from that header, not from the value or the attribute.
    const std::int64_t header = AttributeAt{record, attributeOffset}.valueStart() + 0x10;
    const std::int64_t total = record.u32(header + 0x04);
    const std::int64_t end = header + total;
    std::int64_t offset = header + record.u32(header);
    std::int64_t sum = 0;
    while (offset < end && record.contains(offset, kEntryHeaderSize)) {
        const IndexEntry e = indexEntryAt(record, offset);
        if (e.isLast()) return;
        if (!visit(e)) return;
        sum += e.length;
        // Like the zero length, a zero reference stops the walk only after its entry was visited,
        // so visitors must be ready to receive one.
        if (e.length == 0 || e.reference == 0 || sum >= total) return;
        offset += e.length;
    }
}

bool indexRootContinuesInBlocks(const FixedUpView& record, std::int64_t rootOffset) {
    const std::int64_t value = AttributeAt{record, rootOffset}.valueStart();
    return record.u32(value + 0x1C) & 0x01;
}

}  // namespace ntfs
