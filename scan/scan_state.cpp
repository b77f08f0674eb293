#include "scan/scan_state.h"

void ScanState::clear() {
    parentMaps.clear();
    damagedIndexBlocks = 0;
    recordTable.clear();
    recycleDataRecords.clear();
    recycleInfoRecords.clear();
    recordsListed = 0;
    listedPartitions.clear();
    foundPartitions.clear();
    foundEncrypted.clear();
    carvedFiles.clear();
    bitmaps_.clear();
}

ClusterBitmap& ScanState::clusterBitmap(const Volume& volume) {
    std::unique_ptr<ClusterBitmap>& kept = bitmaps_[volume.partitionStart()];
    if (!kept) kept.reset(new ClusterBitmap(volume));
    return *kept;
}
