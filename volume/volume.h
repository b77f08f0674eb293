#pragma once
// A volume as the operations read it: the reader of the source its sectors
// come from, where the volume starts in that source, its cluster size and
// its MFT map. Record access, index walks and lookups by name go through it,
// so that no operation carries the geometry as loose numbers.
//
// The source is whatever SectorReader the volume is given: the drive the
// scan has open today, and a layer over it (a container, a decrypting
// layer, a shadow-copy store) as a SectorSource of its own under its own
// reader, so that nothing here changes with the kind of source. The rows
// of the tree get their volumes from the session (RecoverySession::openVolume),
// which knows which source a row's volume lies on.
//
// The byte-level parsing lives in ntfs/; this binds it to a source.

#include "disk/sector_reader.h"
#include "ntfs/data_pieces.h"
#include "ntfs/data_run.h"
#include "ntfs/mft_record.h"
#include "ntfs/update_sequence.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Where a record lies: its two halves' sectors, one after the other except
// for a 1024-byte record split over two runs of the MFT (clusters of 512
// bytes). A larger record (a volume of larger sectors, whose clusters are no
// smaller than its records) is never split: `first` is its first sector.
struct RecordPlace {
    std::int64_t first = 0;
    std::int64_t second = 0;
    bool whole() const { return second == first + 1; }
};
// `recordSize` is the MFT's record size in bytes (MftRecord::isRecordSize);
// the map counts records of that size.
std::optional<RecordPlace> locateRecordPlace(const RunList& mftMap, std::int64_t recordNumber,
                                             int recordSize = MftRecord::kSize);

// Sector of a record through `mftMap`; nothing when it lies beyond the map
// or is split over two runs.
std::optional<std::int64_t> locateRecord(const RunList& mftMap, std::int64_t recordNumber,
                                         int recordSize = MftRecord::kSize);

// True when the record at `sector` lies in one of the extents of `map`.
bool mapOwnsSector(const RunList& map, std::int64_t sector, int recordSize);

// Sector of a file run whose clusters exist but cannot be located (a piece
// of a split run list that could not be read): read as unreadable.
constexpr std::int64_t kUnlocatedSector = -1;

// partitionStart + lcn × sectorsPerCluster, or false when it does not fit.
bool clusterToSector(std::int64_t partitionStart, std::int64_t lcn, std::int64_t sectorsPerCluster,
                     std::int64_t& sector);

// Reads `count` bytes at a sector; false for a sector no byte offset can
// name and for a failed read.
bool readBytesAtSector(SectorReader& reader, std::int64_t sector, void* buffer, std::size_t count);

// Calls `visit` with every INDX block (fixed-up view of its 4096 bytes), in
// order, until it returns false.
using IndexBlockVisitor = std::function<bool(const FixedUpView& block)>;

// Where a volume lies in its source and how it is laid out.
struct VolumeLayout {
    std::int64_t partitionStart = 0;  // the source's sector where the volume begins
    int sectorsPerCluster = 0;        // 512-byte sectors
    RunList mftMap;                   // counts in records of recordSize bytes
    // The bytes of each MFT record (1024 unless the volume's sectors are
    // larger); anything MftRecord cannot hold is taken as 1024.
    int recordSize = MftRecord::kSize;
};

class Volume {
public:
    Volume(SectorReader& source, VolumeLayout layout);

    SectorReader& reader() const { return *reader_; }
    VolumeLayout layout() const { return {partitionStart_, sectorsPerCluster_, mftMap_, recordSize_}; }
    std::int64_t partitionStart() const { return partitionStart_; }
    int sectorsPerCluster() const { return sectorsPerCluster_; }
    const RunList& mftMap() const { return mftMap_; }
    int recordSize() const { return recordSize_; }
    // 512-byte sectors per record: 2 for the usual 1024-byte records.
    std::int64_t sectorsPerRecord() const { return recordSize_ / 512; }
    void setMftMap(RunList map) { mftMap_ = std::move(map); }
    // Start sector of the MFT's first extent (0 without a map).
    std::int64_t mftStart() const { return mftMap_.isEmpty() ? 0 : mftMap_.first().startSector; }

    // The record's bytes (the volume's record size, which `out` takes on),
    // from both halves when split, unchecked. A failed read leaves `out` as
    // it was.
    bool readRecordAt(const RecordPlace& place, MftRecord& out) const;
    // Locate, read and apply the full check (FILE, own number, sequence = trailer).
    bool readRecord(std::int64_t recordNumber, MftRecord& out) const;
    // The same read and check at a sector, without the record-number comparison.
    bool readRecordAtSector(std::int64_t sector, MftRecord& out) const;
    // Name of a record's file ("" when unreadable, "找不到30属性" without $FILE_NAME).
    QString recordFileName(std::int64_t recordNumber) const;

    // The runs of the file whose record (read and checked) is `record`, counts
    // in clusters; empty for a resident $DATA or none.
    RunList fileRuns(const FixedUpView& record) const;
    // The same for the non-resident attribute at `offset` of the record.
    RunList attributeRuns(const FixedUpView& record, std::int64_t offset) const;
    // Every piece of a file's unnamed $DATA (from base record `baseRecord` and
    // the extension records its attribute list names) as one run list, in
    // lowest-VCN order. Clusters of pieces that cannot be read become
    // kUnlocatedSector runs. Returns how many pieces were lost.
    int dataPieceRuns(std::int64_t baseRecord, const std::vector<ntfs::DataPiece>& pieces, RunList& runs) const;

    // The INDX blocks of the $INDEX_ALLOCATION at `attributeOffset` of
    // `record`, read through the attribute's runs, also where a block is
    // split over two of them; blocks that cannot be read or lack the INDX
    // signature are skipped. Returns how many blocks were lost: skipped,
    // claimed by the allocated size but beyond the runs, or visited with an
    // update sequence that does not hold (a resident or empty allocation
    // counts as one). 0: every block the allocation has was read whole.
    int forEachIndexBlock(const FixedUpView& record, std::int64_t attributeOffset,
                          const IndexBlockVisitor& visit) const;
    // Record number named `name` in directory `directoryRecord`'s index, or -1.
    std::int64_t findIndexEntry(const QString& name, std::int64_t directoryRecord) const;

    // The path a recycle-bin companion `recordNumber` holds, whose own name
    // must be `expectedName`; "" when none. The former name is its last part.
    QString recycledFormerPath(std::int64_t recordNumber, const QString& expectedName) const;
    QString recycledFormerName(std::int64_t recordNumber, const QString& expectedName) const;

private:
    SectorReader* reader_;
    std::int64_t partitionStart_;
    int sectorsPerCluster_;
    RunList mftMap_;
    int recordSize_;
};
