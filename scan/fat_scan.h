#pragma once
// The scan of a FAT12/16/32 or exFAT volume (fat/fat_volume.h): its root
// under the volume row, each folder listed when it is opened (mark "N" until
// then), and every directory of the volume gone through once for what was
// deleted: deleted files and folders under "删除过的文件" at their former
// paths, a deleted folder with the entries its clusters still hold.
// Rows stand for their directory entry (ContentKind::FatEntry), so that a
// folder lists, and a file reads, from the volume itself.

#include "fat/fat_volume.h"
#include "scan/session.h"

#include <QString>
#include <cstdint>
#include <memory>

// Scans the FAT or exFAT volume at `start` into a new volume row named
// `name`; returns why nothing could be listed, or nothing (also for a
// volume that holds nothing: the row then has no rows below it).
QString scanFatVolume(RecoverySession& s, const QString& name, std::int64_t start);

// The same into the volume row `volumeRow`, whose description says where
// the volume starts (a line of a scan record, which is scanned again).
// `bootSector` as FatVolume::open takes it; `kind` the row's mark.
QString listFatVolume(RecoverySession& s, NodeId volumeRow, std::int64_t bootSector = -1,
                      ScanKind kind = ScanKind::Deleted);

// FAT and exFAT volumes the partition table does not list: their boot
// sectors at the usual partition starts (every 1 MiB, and every 63 sectors
// in the first 64 MiB) of the space outside the listed partitions and the
// NTFS partitions found, or where the first sector is gone, the copy of it
// (FAT32 keeps one 6 sectors in, exFAT its boot region 12 sectors in). Each
// gets a row "恢复的分区N" marked "寻" after the rows already there, with
// its tree; one that lists nothing is dropped. Returns how many were added.
int searchLostFatVolumes(RecoverySession& s, int diskNumber);

// The volume the rows below top-level row of `row` stand on; null when it is
// no FAT or exFAT volume, or its boot sector cannot be read.
std::shared_ptr<fat::FatVolume> fatVolumeOfRow(RecoverySession& s, NodeId row);

// Lists the entries of the FAT folder row `row` under it when they are not
// listed yet (ticked when `ticked`); false when it is no such row.
bool listFatFolder(RecoverySession& s, NodeId row, bool ticked);

// The modification and access times the directory entry of FAT row `row`
// keeps (NTFS times, 0: none); false when the row stands for no entry that
// reads.
bool fatEntryTimes(RecoverySession& s, NodeId row, std::uint64_t& modified, std::uint64_t& accessed);

// The state a deleted file's row shows, from where its bytes were found.
FileState fatFileState(const fat::FilePlace& place);
