#pragma once
// The entries of an $ATTRIBUTE_LIST (type 0x20).
//
// A record with more attributes than fit in it keeps some of them in
// extension records; its list names every attribute and where it lives.
// The list is the attribute's value: resident in the base record, or in
// clusters of its own (plain data, no update sequence). Entry, offsets from
// the entry's start:
//
//   0x00 u32 type of the attribute it stands for (0 or 0xFFFFFFFF: no entry)
//   0x04 u16 entry length (to the next entry)
//   0x06 u8  attribute name length (0 = unnamed)
//   0x07 u8  attribute name offset
//   0x08 u64 lowest VCN of the attribute piece (0 for the piece that starts it)
//   0x10 u64 reference of the record holding it (low 48 bits: record number)
//   0x18 u16 attribute id (the holder's attribute header has it at 0x0E)
//   0x1A     the name, when there is one
//
// Readers differ in how much of a damaged list they take (see
// forEachAttributeListEntry), so the stopping rules beyond the walk's own
// are theirs.

#include "core/byte_view.h"
#include "ntfs/mft_record.h"
#include "ntfs/update_sequence.h"

#include <cstdint>
#include <functional>

namespace ntfs {

// An entry's bytes through the holder reference.
constexpr std::int64_t kListEntryHeaderBytes = 0x18;
// The same with the attribute id: the least a whole entry takes.
constexpr std::int64_t kListEntryMinimumBytes = 0x1A;

struct AttributeListEntry {
    std::int64_t offset = 0;  // in the view walked
    std::uint32_t type = 0;
    std::uint16_t length = 0;
    std::uint8_t nameLength = 0;
    std::uint64_t lowestVcn = 0;
    std::uint64_t holderReference = 0;
    std::uint16_t attributeId = 0;

    std::int64_t holderRecord() const { return referencedRecord(holderReference); }
};

// Whether the walk goes on past the entry just visited.
using ListEntryVisit = std::function<bool(const AttributeListEntry&)>;

// Visits the entries from `start`, each `minimumEntryBytes` at least before
// `end`, stepping by their lengths. The walk ends at an entry of type 0 or of
// length 0 (before visiting it), or when `visit` says so; each step moves on
// by at least one byte, so it ends on any bytes. Fields are read through the
// view, which yields 0 past its own end: an entry's fields past `end` but
// inside the view are read as they stand.
void forEachAttributeListEntry(const ByteView& list, std::int64_t start, std::int64_t end,
                               std::int64_t minimumEntryBytes, const ListEntryVisit& visit);
void forEachAttributeListEntry(const FixedUpView& list, std::int64_t start, std::int64_t end,
                               std::int64_t minimumEntryBytes, const ListEntryVisit& visit);

}  // namespace ntfs
