#pragma once
// The passes of the search of a whole physical disk for NTFS partitions that
// its partition table no longer lists.
//
// A partition gives itself away by one of three signs, each found by reading
// single sectors: its boot sector (first sector) or the copy of it in its last
// sector; its MFT's record 0 with the root directory's record 5 ten sectors
// behind; or the MFT mirror (a record 0 whose record 1 lies two sectors
// behind it). The MFT signs assume 4 KiB clusters (8 sectors per cluster).
//
// A BitLocker volume ("-FVE-FS-", or To Go's FAT32-shaped first sector) is
// found by its first sector where the search reads boot sectors going
// forward (the free-space pass, the 1 MiB boundaries); its size is the one
// its FVE metadata gives, cut to the drive's end. Its contents are
// ciphertext, so nothing is read in it here: it is only located.
//
// First the free space between the listed partitions is searched, then the
// whole disk. Every partition found gets its MFT map decoded (one VolumeMap
// each); the rows of the finds are made above (scan/lost_partitions.h).
//
// Every candidate is checked before its numbers are used: a boot-sector copy
// whose length reaches below sector 0 or past the end of the disk is skipped,
// no position is computed with wrapping arithmetic, a sector that cannot be
// read holds no sign, and every walk has a bound on its reads.

#include "core/task_context.h"
#include "disk/disk_row.h"
#include "disk/partition_entry.h"
#include "disk/sector_reader.h"
#include "ntfs/data_run.h"

#include <QList>
#include <QString>
#include <QVector>
#include <cstdint>

// What the search itself reads and changes: the drive, the task, the disk
// list (the partitions its table lists), and the partitions it lists as
// already there and finds. It makes no row: the trees of its finds are
// built afterwards.
struct PartitionSearch {
    SectorReader& reader;
    TaskContext& task;
    const QList<DiskRow>& diskRows;
    QList<PartitionEntry>& listedPartitions;
    QVector<VolumeMap>& foundPartitions;
    // BitLocker volumes found by their first sector, sized by their metadata.
    QList<PartitionEntry>& foundEncrypted;

    UserSeam& ui() const { return task.ui; }
    bool stopRequested() const { return task.stopRequested(); }
};

// The two passes, in this order.
void searchFreeSpace(PartitionSearch& s, int diskNumber);
void searchWholeDisk(PartitionSearch& s, int diskNumber);

// Looks for neighbours below and above the partition at `startSector`
// (`lengthSectors` long) that the whole-disk pass found.
void searchAroundVolume(PartitionSearch& s, int diskNumber, std::int64_t startSector,
                        std::int64_t lengthSectors);

// True when no listed partition and no VolumeMap starts at `startSector` and
// `mftSector` holds a sound record 0.
bool isNewVolume(PartitionSearch& s, std::int64_t startSector, std::int64_t mftSector);

// Volume length in sectors from the size of $Bitmap (record 6, twelve sectors
// after the MFT's start): one bit per cluster of 8 sectors. 0 when record 6
// or its $DATA cannot be read.
std::int64_t bitmapVolumeSectors(PartitionSearch& s, std::int64_t mftSector);

// A stretch of free space searched by the free-space pass: sectors start … end.
struct FreeGap {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const FreeGap& o) const { return start == o.start && end == o.end; }
};

// The gaps of more than 5 GiB (10485760 sectors) around and between the
// listed partitions (sorted by start) of a disk of `diskSectors` sectors.
QVector<FreeGap> freeSpaceGaps(const QList<PartitionEntry>& listedSorted, std::int64_t diskSectors);

// Status texts of the search.
extern const QString kFreeSpaceSearchDone;    // "从硬盘空闲空间寻找丢失分区完毕"
extern const QString kWholeDiskQuickSearch;   // "急速查找数据中。。"
extern const QString kWholeDiskSampling;      // "全盘查找数据中"
// "已找到的分区数:N,正在寻找下个分区请稍等..."
QString lostPartitionsFoundText(int count);
