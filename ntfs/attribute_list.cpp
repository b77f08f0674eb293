/*
 * Walks an attribute list for two kinds of view through one template, so a list in plain bytes and
 * one read through a record's fixups follow the same rules. Each entry is decoded whole before the
 * visitor decides whether to go on.
 */
#include "ntfs/attribute_list.h"

namespace ntfs {

namespace {

template <class View>
void walkEntries(const View& list, std::int64_t start, std::int64_t end, std::int64_t minimumEntryBytes,
                 const ListEntryVisit& visit) {
    for (std::int64_t at = start; at + minimumEntryBytes <= end;) {
        AttributeListEntry e;
        e.offset = at;
        e.type = list.u32(at);
        e.length = list.u16(at + 0x04);
        // An entry of type 0xFFFFFFFF with a non-zero length does not end the walk here; it still
        // reaches the visitor.
        if (e.type == 0 || e.length == 0) return;
        e.nameLength = list.u8(at + 0x06);
        e.lowestVcn = list.u64(at + 0x08);
        e.holderReference = list.u64(at + 0x10);
        e.attributeId = list.u16(at + 0x18);
        if (!visit(e)) return;
        at += e.length;
    }
}

}  // namespace

void forEachAttributeListEntry(const ByteView& list, std::int64_t start, std::int64_t end,
                               std::int64_t minimumEntryBytes, const ListEntryVisit& visit) {
    walkEntries(list, start, end, minimumEntryBytes, visit);
}

void forEachAttributeListEntry(const FixedUpView& list, std::int64_t start, std::int64_t end,
                               std::int64_t minimumEntryBytes, const ListEntryVisit& visit) {
    walkEntries(list, start, end, minimumEntryBytes, visit);
}

}  // namespace ntfs
