#pragma once
// Attribute headers inside a FILE record and the walks over them.
//
// Attribute header, offsets from the attribute's start:
//   0x00 u32 type (0xFFFFFFFF ends the list)
//   0x04 u16 length (low half of the u32 field; a record is 1024 bytes)
//   0x08 u8  non-resident flag (0 = resident)
//   resident:      0x10 u32 value length   0x14 u16 value offset
//   non-resident:  0x20 u16 run-list offset
//                  0x28 u64 allocated size (whole clusters)
//                  0x30 real size, of which bytes 0x30-0x35 (48 bits) are used
//
// Every read goes through the record's fixed-up view, so a field that sits on
// a sector's last two bytes reads its true value.

#include "ntfs/update_sequence.h"

#include <cstdint>

namespace ntfs {

enum AttributeType : std::uint32_t {
    AttrStandardInformation = 0x10,
    AttrAttributeList = 0x20,
    AttrFileName = 0x30,
    AttrData = 0x80,
    AttrIndexRoot = 0x90,
    AttrIndexAllocation = 0xA0,
    AttrEnd = 0xFFFFFFFF,
};

// One attribute at `offset` of a record.
struct AttributeAt {
    const FixedUpView& record;
    std::int64_t offset;

    std::uint32_t type() const { return record.u32(offset); }
    std::uint16_t length() const { return record.u16(offset + 0x04); }
    bool isResident() const { return record.u8(offset + 0x08) == 0; }
    std::uint32_t valueLength() const { return record.u32(offset + 0x10); }
    std::int64_t valueStart() const { return offset + record.u16(offset + 0x14); }
    std::int64_t runListStart() const { return offset + record.u16(offset + 0x20); }
    std::uint64_t allocatedSize() const { return record.u64(offset + 0x28); }
    std::uint64_t realSize() const { return record.le(offset + 0x30, 6); }
};

inline std::int64_t firstAttributeOffset(const FixedUpView& record) { return record.u16(0x14); }

// How a walk ends.
enum class WalkEnd { Found, EndMarker, ZeroLength, PastBound, StepLimit };

struct WalkResult {
    WalkEnd end = WalkEnd::PastBound;
    std::int64_t offset = 0;  // the attribute found, or where the walk stopped
    bool found() const { return end == WalkEnd::Found; }
};

// The walks of the different readers differ in two ways that change which
// attribute they find on damaged records: whether the attribute they start on
// is looked at, and the highest offset they look at.
struct WalkRule {
    bool examineStart = true;     // is the starting attribute itself a candidate
    std::int64_t maxOffset = 1023;  // an attribute past this offset is never looked at
    int maxSteps = 1024;          // steps by length; every step moves at least one byte
};

// Walks from `start` by the length field to the first attribute of `type`.
// Stops at the end marker, at a zero length (a step that would not move) and
// past the rule's bound, so it ends on any bytes.
WalkResult findAttribute(const FixedUpView& record, std::uint32_t type, const WalkRule& rule,
                         std::int64_t start);

// The same, from the record's first attribute.
inline WalkResult findAttribute(const FixedUpView& record, std::uint32_t type, const WalkRule& rule = WalkRule()) {
    return findAttribute(record, type, rule, firstAttributeOffset(record));
}

}  // namespace ntfs
