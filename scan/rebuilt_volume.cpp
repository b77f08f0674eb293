/*
 * Fills the row's description first, then opens the volume from that row and lists its root.
 */
#include "scan/rebuilt_volume.h"

#include "scan/record_pass.h"
#include "scan/tree_rows.h"

Volume listRebuiltVolume(RecoverySession& s, NodeId row, const VolumeGeometry& geometry, const ScatteredMft& mft) {
    VolumeDescription& d = s.tree.editVolume(row);
    d.scanKind = ScanKind::Repaired;
    d.fileSystem = FileSystem::Ntfs;
    d.partitionStart = geometry.partitionStart;
    d.sectorsPerCluster = geometry.sectorsPerCluster;
    d.mftMap = mft.map;
    d.recordSize = mft.recordSize;
    // Runs with a negative start are passed over; a partition at 2048 with its first placed run at
    // 10240 gives 8192.
    for (const DataRun& run : mft.map)
        if (run.startSector >= 0) {
            d.mftOffset = run.startSector - geometry.partitionStart;
            break;
        }
    s.tree.notifyChanged(row);
    const Volume volume = s.volumeOfRow(row);
    // Must precede the listing: a walk that has to read the whole MFT then fills this table too.
    prepareRecordTable(s.scan.recordTable, volume);
    listRecord(s, volume, row, kRootDirectory, TreeRows());
    return volume;
}
