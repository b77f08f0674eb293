#pragma once
// How far each walk over a FILE record's attributes may go.
//
// On a sound record every walk ends at the end marker long before any of
// these bounds. On a damaged one the bound decides which attribute, if any,
// a reader ends up with, so the readers keep the bounds they were built and
// checked with: two readers with different bounds here can, on the same
// damaged record, rightly disagree. Changing a value changes what the program
// shows for such records; it is not a tidy-up.

#include "ntfs/mft_record.h"

#include <cstdint>

namespace ntfs {

// ---- Highest offset at which an attribute is still looked at ---------------

// Any attribute starting inside the 1024-byte record. The copy of a resident
// value holds its end below it too.
constexpr std::int64_t kLastRecordByte = MftRecord::kSize - 1;  // 1023

// An attribute whose 4-byte type still lies wholly inside the record: the
// first attribute offset of the deleted-file pass and of the recycle-bin
// lookup, the $DATA the deleted-file pass takes a size from, the $DATA whose
// run list maps the MFT, the $INDEX_ROOT of the name search.
constexpr std::int64_t kLastWholeType = MftRecord::kSize - 4;  // 1020

// The $DATA of a recycle-bin companion ($I file), whose former path the
// recycled file's row shows.
constexpr std::int64_t kCompanionDataBound = 1019;

// The $DATA a file is copied or previewed from when it lies in the file's
// own record.
constexpr std::int64_t kOwnDataBound = 1017;

// The size walk over ticked rows: the first attribute, and the $DATA sought
// on from the name.
constexpr std::int64_t kSizeWalkDataBound = 1010;

// The size walk's look for an $ATTRIBUTE_LIST before the $FILE_NAME.
constexpr std::int64_t kSizeWalkNameBound = 1000;

// The deleted-file pass's look for an $ATTRIBUTE_LIST.
constexpr std::int64_t kDeletedListBound = 999;

// The volume-name walk over record 3, of which only the first sector is
// read: an attribute whose type lies wholly inside that sector.
constexpr std::int64_t kVolumeNameBound = 512 - 4;

// ---- Records larger than 1024 bytes -------------------------------------------

// The bounds above are those of a 1024-byte record. A larger record (on a
// volume of 2048- or 4096-byte sectors) keeps the same distance from its end,
// so that a record whose attributes fill it is read as far as a 1024-byte one
// is. Views no larger than 1024 bytes (a record's first sector alone) keep
// the bounds as they are.
constexpr std::int64_t boundFor(std::int64_t bound, std::int64_t recordSize) {
    return recordSize > MftRecord::kSize ? bound + (recordSize - MftRecord::kSize) : bound;
}

// The step bounds below count attributes of 1024-byte records, where a few
// steps reach as far as the record holds anything. A larger record holds
// many more (an extension record of 4096 bytes keeps some thirty names
// before its $DATA), so its walks go on to its end marker: as many steps as
// it has bytes, which still ends on any bytes.
constexpr int stepsFor(int steps, std::int64_t recordSize) {
    return recordSize > MftRecord::kSize ? static_cast<int>(recordSize) : steps;
}

// ---- Most steps from one attribute to the next ------------------------------

// Every step moves at least one byte, so no walk inside a 1024-byte record
// takes more steps than it has bytes: the bound of walks that are not meant
// to stop early, and of loops that restart a walk after each match. It stays
// the bound in larger records too, where only damage comes near it.
constexpr int kAnySteps = MftRecord::kSize;  // 1024

// Within ten steps of the first attribute: the $DATA the MFT search takes a
// candidate $MFT's first cluster from, the $DATA of a listed holder record
// whose piece the list does not name, and the $INDEX_ROOT of a listed holder
// in the size walk.
constexpr int kNearSteps = 10;

// $DATA in an extension record that a file is copied from: within its first
// ten attributes (the first one and nine steps on).
constexpr int kExtensionDataSteps = 9;

// The attribute list, when there is one, sits within the first five
// attributes after the first: right behind $STANDARD_INFORMATION.
constexpr int kListSteps = 5;

// The $FILE_NAME of a record the deleted-file pass reaches through a list:
// a holder keeps its name among its first attributes.
constexpr int kHolderNameSteps = 5;

}  // namespace ntfs
