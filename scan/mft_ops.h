#pragma once
// Record, run-list and index operations over the session's drive and MFT map.
// The byte-level parsing lives in ntfs/; these bind it to the session state.

#include "ntfs/data_pieces.h"
#include "ntfs/mft_record.h"
#include "ntfs/update_sequence.h"
#include "scan/session.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// Where a record lies: its two sectors, one after the other except for a
// record split over two runs of the MFT (clusters of 512 bytes).
struct RecordPlace {
    std::int64_t first = 0;
    std::int64_t second = 0;
    bool whole() const { return second == first + 1; }
};
std::optional<RecordPlace> locateRecordPlace(const RunList& mftMap, std::int64_t recordNumber);

// Sector of a record through `mftMap`; nothing when it lies beyond the map
// or is split over two runs.
std::optional<std::int64_t> locateRecord(const RunList& mftMap, std::int64_t recordNumber);

// The record's 1024 bytes, from both halves when split, unchecked. A failed
// read leaves `out` as it was.
bool readRecordAt(RecoverySession& s, const RecordPlace& place, MftRecord& out);

// Locate, read and apply the full check (FILE, own number, sequence = trailer).
bool readRecord(RecoverySession& s, std::int64_t recordNumber, MftRecord& out);

// The same read and check at a sector, without the record-number comparison.
bool readRecordAtSector(RecoverySession& s, std::int64_t sector, MftRecord& out);

// Name of a record's file ("" when unreadable, "找不到30属性" without $FILE_NAME).
QString recordFileName(RecoverySession& s, std::int64_t recordNumber);

// Decodes the $DATA run list of the record at recordSector into `fileRuns`
// (clickMode or copyMode raised; counts in clusters) or `mftMap` (counts in
// records) and appends a VolumeMap when mftMap is not empty.
void decodeDataRuns(RecoverySession& s, std::int64_t partitionStart, std::int64_t recordSector,
                    int sectorsPerCluster);
// The same for a record already read and checked.
void decodeRecordDataRuns(RecoverySession& s, std::int64_t partitionStart, const FixedUpView& record,
                          int sectorsPerCluster);

// Sector of a file run whose clusters exist but cannot be located (a piece
// of a split run list that could not be read): read as unreadable.
constexpr std::int64_t kUnlocatedSector = -1;

// Gathers every piece of a file's unnamed $DATA (from base record
// `baseRecord` and the extension records its attribute list names) into
// `fileRuns`, in lowest-VCN order, as one run list. Clusters of pieces that
// cannot be read become kUnlocatedSector runs. Returns how many pieces were
// lost.
int decodeDataPieces(RecoverySession& s, std::int64_t partitionStart, std::int64_t baseRecord,
                     const std::vector<ntfs::DataPiece>& pieces, int sectorsPerCluster);

// Finds the MFT without a usable boot sector or record 0; returns the
// partition start to use from now on.
std::int64_t recoverMftMap(RecoverySession& s, std::int64_t searchStart, std::int64_t mftSector);

// First cluster of the $DATA run list of the record at a sector (0 when none).
std::int64_t firstRunCluster(RecoverySession& s, std::int64_t sector);

// Calls `visit` with every INDX block (fixed-up view of its 4096 bytes) of
// the $INDEX_ALLOCATION attribute at `attributeOffset` of `record`, in
// order, until it returns false. Blocks are read through the attribute's
// runs, also where a block is split over two of them; blocks that cannot be
// read or lack the INDX signature are skipped.
using IndexBlockVisitor = std::function<bool(const FixedUpView& block)>;
void forEachIndexBlock(RecoverySession& s, const FixedUpView& record, std::int64_t attributeOffset,
                       std::int64_t partitionStart, int sectorsPerCluster, const IndexBlockVisitor& visit);

// Record number named `name` in directory `directoryRecord`'s index, or -1.
std::int64_t findIndexEntry(RecoverySession& s, const QString& name, std::int64_t directoryRecord,
                            std::int64_t partitionStart, int sectorsPerCluster);

// Former path (fullPathMode) or former name held by recycle-bin companion
// `recordNumber`, whose own name must be `expectedName`; "" when none.
QString recycledFormerName(RecoverySession& s, std::int64_t recordNumber, const QString& expectedName);
