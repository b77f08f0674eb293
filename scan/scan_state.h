#pragma once
// What a scan learns about the volumes it reads, beside the rows it makes:
// the deleted-file table, the parent maps and damaged index blocks of
// directories whose index could not be read whole, the volumes' cluster
// bitmaps, and what the lost-partition search found. Emptied with the tree:
// a new scan, a record load or a drive opened anew never sees the last one's.

#include "disk/partition_entry.h"
#include "ntfs/data_run.h"
#include "carve/carved_file.h"
#include "fat/fat_volume.h"
#include "scan/record_table.h"
#include "volume/cluster_bitmap.h"
#include "volume/parent_map.h"
#include "volume/volume.h"

#include <QList>
#include <QVector>
#include <cstdint>
#include <map>
#include <memory>

class ScanState {
public:
    // Forgets everything learnt.
    void clear();

    // The cluster bitmap of `volume`, read on first use and kept (one per
    // volume start: the deleted files' states and the copy's notes ask it
    // again and again).
    ClusterBitmap& clusterBitmap(const Volume& volume);

    // Directories whose index could not be read whole: the parent maps built
    // to list them from the MFT (see volume/parent_map.h), and how many INDX
    // blocks the walks found unreadable or damaged, each directory's counted
    // once.
    ParentMaps parentMaps;
    int damagedIndexBlocks = 0;

    // Deleted-file detection: the table of every record, and the recycle
    // bin's data files ($R…) and companions ($I…) among them.
    RecordTable recordTable;
    QVector<int> recycleDataRecords;
    QVector<int> recycleInfoRecords;

    // Records the walks listed so far (the scan's progress).
    int recordsListed = 0;

    // The lost-partition search: partitions of the disk being searched that
    // the disk list already shows (not offered again), and the partitions
    // found, each with the map of its MFT; and the BitLocker volumes found,
    // which become rows of the disk list (their files need the secret).
    QList<PartitionEntry> listedPartitions;
    QVector<VolumeMap> foundPartitions;
    QList<PartitionEntry> foundEncrypted;

    // The files the deep scans found by their content; their rows hold
    // their index here.
    QVector<CarvedFile> carvedFiles;

    // The FAT and exFAT volumes read, by their first sector: their tables
    // are read once a scan.
    std::map<std::int64_t, std::shared_ptr<fat::FatVolume>> fatVolumes;

private:
    std::map<std::int64_t, std::unique_ptr<ClusterBitmap>> bitmaps_;
};
