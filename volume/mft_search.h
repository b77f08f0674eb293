#pragma once
// Where a volume's MFT lies: its extents decoded from record 0, or, when the
// boot sector or record 0 cannot be trusted, found by searching the drive.
//
// An MFT map counts in records of the volume's size (1024 bytes on volumes
// of 512-byte sectors, as large as a sector on others): the extents of the
// MFT in record order, each an absolute start sector and a record count.

#include "core/user_seam.h"
#include "disk/sector_reader.h"
#include "ntfs/data_run.h"
#include "ntfs/mft_record.h"

#include <cstdint>

// Appends the extents of the MFT whose record 0 lies at `recordSector` to
// `map`, counted in records of `recordSize` bytes (the volume's, from its
// boot sector). False when no record passes the check there.
bool decodeMftMap(SectorReader& reader, std::int64_t partitionStart, std::int64_t recordSector, int sectorsPerCluster,
                  RunList& map, int recordSize = MftRecord::kSize);

// First cluster of the $DATA run list of the record at a sector (0 when none).
std::int64_t firstRunCluster(SectorReader& reader, std::int64_t sector);

// The size a FILE record gives itself (its allocated size at 0x1C) when it
// is one a record can have; 0 for anything else.
int ownRecordSize(const ByteView& record);

// The size of the record at a sector, read from the record itself: what a
// search that finds an MFT without its boot sector goes by. `fallback`
// when no FILE record that names a valid size lies there.
int recordSizeAt(SectorReader& reader, std::int64_t sector, int fallback = MftRecord::kSize);

// Evidence that the volume was formatted again: FILE records of a former MFT
// where the quick probe looks (one record every 100 from `mftSector`, the
// current MFT's first record) that the current MFT, mapped by `current`,
// does not own. Returns how many records from `mftSector` on the former MFT
// spans (its records and the current ones in front of them), or 0 when no
// such record is there: a small MFT alone says nothing, since every new
// volume has one.
std::int64_t formerMftRecords(SectorReader& reader, UserSeam& ui, std::int64_t mftSector, int recordSize,
                              const RunList& current);

// Finds the MFT without a usable boot sector or record 0, appending its
// extents to `map` (empty when nothing was found); returns the partition
// start to use from now on. `recordSize` comes in as the size to expect
// (the boot sector's, or 1024 without one) and goes out as the size of the
// records the map counts: the records found say what they are.
std::int64_t recoverMftMap(SectorReader& reader, UserSeam& ui, std::int64_t searchStart, std::int64_t mftSector,
                           RunList& map, int& recordSize);
