/*
 * Finds attributes in a record by adding each one's length field to its offset until a type
 * matches or the walk has to stop. The general walk reports how it ended, while the shortcuts and
 * the raw-byte walk turn every failure into -1. The raw-byte walk steps by the full 32-bit length,
 * the others by its low 16 bits. Nothing is kept between calls.
 */
#include "ntfs/attribute.h"

#include "ntfs/walk_bounds.h"

namespace ntfs {

WalkResult findAttribute(const FixedUpView& record, std::uint32_t type, const WalkRule& rule, std::int64_t start) {
    std::int64_t offset = start;
    const std::int64_t maxOffset = boundFor(rule.maxOffset, record.size());
    if (offset > maxOffset || offset < 0) return {WalkEnd::PastBound, offset};
    // With examineStart off, even an end marker at the start goes unnoticed: its length field is
    // still used to step on.
    if (rule.examineStart) {
        const std::uint32_t t = record.u32(offset);
        if (t == type) return {WalkEnd::Found, offset};
        if (t == AttrEnd) return {WalkEnd::EndMarker, offset};
    }
    const int maxSteps = stepsFor(rule.maxSteps, record.size());
    for (int step = 0; step < maxSteps; ++step) {
        const std::uint16_t length = record.u16(offset + 0x04);
        if (length == 0) return {WalkEnd::ZeroLength, offset};
        offset += length;
        // Tested before the type is read; an attribute exactly at maxOffset still counts. From
        // 0x38, a length of 0x60 leads to 0x98.
        if (offset > maxOffset) return {WalkEnd::PastBound, offset};
        const std::uint32_t t = record.u32(offset);
        if (t == type) return {WalkEnd::Found, offset};
        if (t == AttrEnd) return {WalkEnd::EndMarker, offset};
    }
    return {WalkEnd::StepLimit, offset};
}

std::vector<std::uint8_t> residentValue(const FixedUpView& record, std::int64_t offset) {
    const AttributeAt a{record, offset};
    const std::int64_t start = a.valueStart();
    std::vector<std::uint8_t> bytes;
    // The bounds test ends the loop when a damaged length runs past the record, so the result can
    // be shorter than valueLength(). Callers must know the attribute is resident: otherwise 0x10
    // holds the lowest VCN.
    for (std::int64_t i = 0; i < a.valueLength() && record.contains(start + i); ++i) bytes.push_back(record.u8(start + i));
    return bytes;
}

namespace {

std::uint16_t low16(std::uint32_t type) { return static_cast<std::uint16_t>(type & 0xFFFF); }
bool sortsBeforeName(std::uint32_t type) { return low16(type) == 0x10 || low16(type) == 0x20; }

}  // namespace

std::int64_t leadingFileName(const FixedUpView& record, std::int64_t first) {
    const std::int64_t last = boundFor(kLastRecordByte, record.size());
    std::int64_t at = first;
    if (sortsBeforeName(record.u32(first))) {
        // Every step moves on by a non-zero length, and ends past `last`.
        do {
            const std::uint16_t length = AttributeAt{record, at}.length();
            if (length == 0) return -1;
            at += length;
        } while (at <= last && sortsBeforeName(record.u32(at)));
    }
    // The name's type is compared in all 32 bits, unlike the types stepped over: 0x00010010 passes
    // as 0x10, but 0x00010030 is no name.
    if (at > last || record.u32(at) != AttrFileName) return -1;
    return at;
}

std::int64_t leadingData(const FixedUpView& record, std::int64_t first) {
    if (low16(record.u32(first)) == 0x80) return first;
    // Only the first attribute has to be 0x10 or 0x20; later ones of other types, names included,
    // are stepped over.
    if (!sortsBeforeName(record.u32(first))) return -1;
    for (std::int64_t at = first;;) {
        const std::uint16_t length = AttributeAt{record, at}.length();
        if (length == 0) return -1;
        at += length;
        if (at > boundFor(kLastWholeType, record.size())) return -1;
        const std::uint32_t type = record.u32(at);
        if (type == AttrEnd) return -1;
        if (low16(type) == 0x80) return at;
    }
}

std::int64_t findAttributeInBytes(const ByteView& bytes, std::uint32_t type, std::int64_t headerBytes) {
    std::int64_t at = bytes.u16(0x14);
    while (bytes.contains(at, 8)) {
        const std::uint32_t found = bytes.u32(at);
        const std::uint32_t length = bytes.u32(at + 4);
        // A match whose header is cut off ends the search with -1.
        if (found == type) return bytes.contains(at, headerBytes) ? at : -1;
        if (found == AttrEnd || length == 0) return -1;
        at += length;
    }
    return -1;
}

}  // namespace ntfs
