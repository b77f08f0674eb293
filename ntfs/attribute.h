#pragma once
// Attribute headers inside a FILE record and the walks over them.
//
// Attribute header, offsets from the attribute's start:
//   0x00 u32 type (0xFFFFFFFF ends the list)
//   0x04 u16 length (low half of the u32 field; a record is 1024 bytes)
//   0x08 u8  non-resident flag (0 = resident)
//   0x09 u8  name length (0 = unnamed), in UTF-16 code units
//   0x0A u16 name offset
//   0x0C u16 flags: low byte the compression method, 0x4000 encrypted
//   0x0E u16 attribute id (what an $ATTRIBUTE_LIST entry names it by)
//   resident:      0x10 u32 value length   0x14 u16 value offset
//   non-resident:  0x10 u64 lowest VCN (the file cluster the piece's first run maps)
//                  0x20 u16 run-list offset, sane between 0x40 and 0x200
//                  0x22 u8  log2 of the clusters of a compression unit
//                  0x28 u64 allocated size (whole clusters)
//                  0x30 real size, of which bytes 0x30-0x35 (48 bits) are used
//                  0x38 u64 valid (initialized) size
//
// The value length is the whole u32: a resident value is short on a sound
// volume, and a damaged length is taken as it stands, never cut to a lower
// width.
//
// Every read goes through the record's fixed-up view, so a field that sits on
// a sector's last two bytes reads its true value.

#include "ntfs/update_sequence.h"
#include "ntfs/walk_bounds.h"

#include <cstdint>
#include <vector>

namespace ntfs {

enum AttributeType : std::uint32_t {
    AttrStandardInformation = 0x10,
    AttrAttributeList = 0x20,
    AttrFileName = 0x30,
    AttrVolumeName = 0x60,
    AttrData = 0x80,
    AttrReparsePoint = 0xC0,
    AttrLoggedUtilityStream = 0x100,
    AttrIndexRoot = 0x90,
    AttrIndexAllocation = 0xA0,
    AttrEnd = 0xFFFFFFFF,
};

constexpr std::uint16_t kAttrFlagCompressed = 0x00FF;
constexpr std::uint16_t kAttrFlagEncrypted = 0x4000;
// Where a sane run list starts inside its attribute: past the longest
// non-resident header, and within the first sector.
constexpr std::uint16_t kMinRunListOffset = 0x40;
constexpr std::uint16_t kMaxRunListOffset = 0x200;

// One attribute at `offset` of a record.
struct AttributeAt {
    const FixedUpView& record;
    std::int64_t offset;

    std::uint32_t type() const { return record.u32(offset); }
    std::uint16_t length() const { return record.u16(offset + 0x04); }
    bool isResident() const { return record.u8(offset + 0x08) == 0; }
    std::uint8_t nameLength() const { return record.u8(offset + 0x09); }
    std::uint16_t nameOffset() const { return record.u16(offset + 0x0A); }
    std::uint16_t flags() const { return record.u16(offset + 0x0C); }
    std::uint16_t id() const { return record.u16(offset + 0x0E); }
    std::uint32_t valueLength() const { return record.u32(offset + 0x10); }
    std::int64_t valueStart() const { return offset + record.u16(offset + 0x14); }
    std::uint64_t lowestVcn() const { return record.u64(offset + 0x10); }
    std::uint16_t runListOffset() const { return record.u16(offset + 0x20); }
    std::int64_t runListStart() const { return offset + runListOffset(); }
    bool hasSaneRunListOffset() const {
        return runListOffset() >= kMinRunListOffset && runListOffset() <= kMaxRunListOffset;
    }
    std::uint8_t compressionUnitShift() const { return record.u8(offset + 0x22); }
    std::uint64_t allocatedSize() const { return record.u64(offset + 0x28); }
    std::uint64_t realSize() const { return record.le(offset + 0x30, 6); }
    std::uint64_t validSize() const { return record.u64(offset + 0x38); }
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
    std::int64_t maxOffset = kLastRecordByte;  // an attribute past this offset is never looked at
    int maxSteps = kAnySteps;                  // steps by length (see ntfs/walk_bounds.h)
};

// The rule of the walks that pass over the record's first attribute (its
// $STANDARD_INFORMATION) and look anywhere in the record.
inline WalkRule afterFirstAttribute(int maxSteps = kAnySteps) {
    WalkRule rule;
    rule.examineStart = false;
    rule.maxOffset = kLastRecordByte;
    rule.maxSteps = maxSteps;
    return rule;
}

// Walks from `start` by the length field to the first attribute of `type`.
// Stops at the end marker, at a zero length (a step that would not move) and
// past the rule's bound, so it ends on any bytes.
WalkResult findAttribute(const FixedUpView& record, std::uint32_t type, const WalkRule& rule,
                         std::int64_t start);

// The value of the resident attribute at `offset`, read through the fixups;
// cut where the record ends.
std::vector<std::uint8_t> residentValue(const FixedUpView& record, std::int64_t offset);

// The layout rules of a record read quickly, without a full walk: the
// attributes are sorted by type, and only $STANDARD_INFORMATION (0x10) and
// an attribute list (0x20) come before $FILE_NAME (0x30). Types are compared
// in their low 16 bits, as the pass over every record of a volume always has.
//
// The $FILE_NAME right after the attributes sorted before it, from the
// record's first attribute at `first`; -1 when the attribute there is
// something else, or a zero length or the record's end comes first.
std::int64_t leadingFileName(const FixedUpView& record, std::int64_t first);
// The first $DATA: the first attribute itself, or, when the record starts
// with $STANDARD_INFORMATION or a list, the first one after it before the
// end marker; -1 when there is none (a record starting with its name has
// none it looks for).
std::int64_t leadingData(const FixedUpView& record, std::int64_t first);

// The first attribute of `type` among those whose header lies wholly in
// `bytes` (a record's first sector as read, before any fixup), walking
// from the record's first attribute: its offset, or -1 at the end marker, a
// zero length or the end of the bytes. Every step moves on by a non-zero
// length, so any bytes end the walk.
std::int64_t findAttributeInBytes(const ByteView& bytes, std::uint32_t type, std::int64_t headerBytes = 8);

// The same, from the record's first attribute.
inline WalkResult findAttribute(const FixedUpView& record, std::uint32_t type, const WalkRule& rule = WalkRule()) {
    return findAttribute(record, type, rule, firstAttributeOffset(record));
}

}  // namespace ntfs
