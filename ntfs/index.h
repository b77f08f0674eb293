#pragma once
// Directory indexes: the $INDEX_ROOT value inside a directory's record and
// the 4096-byte INDX blocks of its $INDEX_ALLOCATION.
//
// Index header (at 0x18 of a block, at value + 0x10 of a root):
//   +0x00 u32 offset of the first entry, from the header
//   +0x04 u32 size of the entries in use, from the header
// INDX block:
//   0x00 "INDX"   0x18 index header   0x28 update sequence array (see update_sequence.h)
// Index entry of a directory ($FILE_NAME key):
//   +0x00 u32 low 32 bits of the file reference (the record the entry names)
//   +0x08 u16 entry length       +0x0C u16 flags (0x01 has a subnode, 0x02 last entry)
//   +0x10 u32 low 32 bits of the parent directory's reference (start of the key)
//   +0x50 u8  name length in UTF-16 code units
//   +0x51 u8  namespace (2 = DOS 8.3 name)
//   +0x52     the name, UTF-16LE
// The last entry of every node carries no key; it only closes the node.

#include "ntfs/update_sequence.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace ntfs {

constexpr std::int64_t kIndexBlockSize = 4096;
// Where an INDX block's index header lies.
constexpr std::int64_t kIndexBlockHeader = 0x18;

// Where the first entry of an INDX block lies: its header's offset (u32 at
// 0x18) counts from the header.
template <class View>
std::int64_t indexBlockFirstEntry(const View& block) {
    return kIndexBlockHeader + static_cast<std::int64_t>(block.u32(kIndexBlockHeader));
}

struct IndexEntry {
    std::int64_t offset = 0;  // in the block or record
    std::uint32_t reference = 0;
    std::uint16_t length = 0;
    std::uint16_t flags = 0;
    std::uint32_t parent = 0;
    std::uint8_t nameSpace = 0;

    bool isDosName() const { return nameSpace == 2; }
    // The entry that closes its node, with no key.
    bool isLast() const { return flags & 0x02; }
};

inline bool isIndexBlock(const ByteView& block) { return block.matches(0, "INDX", 4); }
// 0x10 u64: the block's place in its directory's index, counted in clusters
// (in 512-byte units on volumes whose clusters are larger than a block).
inline std::uint64_t indexBlockVcn(const ByteView& block) { return block.u64(0x10); }

// True when the $INDEX_ROOT at `rootOffset` of a record says its entries go
// on in INDX blocks (bit 0 of the index header's flags, value + 0x1C).
bool indexRootContinuesInBlocks(const FixedUpView& record, std::int64_t rootOffset);

// The block's update sequence as its writer left it: the array where the
// views look for it (0x28, nine entries for eight sectors) and every
// sector's last two bytes equal to the sequence number. A block whose write
// was torn, or that was overwritten, fails.
bool indexBlockFixupsHold(const ByteView& block);

IndexEntry indexEntryAt(const FixedUpView& view, std::int64_t offset);

// The entry's name, with the sector-end substitution of the view and the
// length rule of names. Name bytes past the entry's own length are absent:
// a closing or damaged entry yields a name no real file has.
QString indexEntryName(const FixedUpView& view, const IndexEntry& entry);

// Called for every named entry in order; return false to stop the walk.
using IndexEntryVisitor = std::function<bool(const IndexEntry&)>;

// The entries of one INDX block (a view of 4096 bytes with the block's
// fixups). A block without the INDX signature has none. The walk stays below
// the end of the entries in use and inside the block, and ends at the closing
// entry or at a zero length. True when it ended at the closing entry or
// because `visit` asked; false when the entries ran out before their
// closing one (a damaged block, one without the signature too).
bool forEachIndexBlockEntry(const FixedUpView& block, const IndexEntryVisitor& visit);

// True when the key of a named entry holds its whole name: an entry whose
// name would run past its own length does not parse.
bool nameFitsEntry(const FixedUpView& view, const IndexEntry& entry);

// The entries of the $INDEX_ROOT attribute at `attributeOffset` of a record
// (the record's fixed-up view). Ends at the closing entry, at a zero length,
// at an entry whose reference is 0, and at the end of the entries in use.
void forEachIndexRootEntry(const FixedUpView& record, std::int64_t attributeOffset,
                           const IndexEntryVisitor& visit);

}  // namespace ntfs
