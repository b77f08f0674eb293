#include "scan/session.h"

RecoverySession::RecoverySession(UserSeam& seam) : ui(seam), task(seam), model(new TreeModel(tree, &seam)) {}

RecoverySession::~RecoverySession() = default;

void RecoverySession::resetTree() {
    tree.clear();
    parentMaps.clear();
    recordTable.clear();
    damagedIndexBlocks = 0;
    bitmaps_.clear();
    ui.treeReset();
}

Volume RecoverySession::volumeOfRow(NodeId row) {
    const VolumeDescription& d = tree.volumeOf(tree.topLevel(row));
    return Volume(reader, d.partitionStart.value_or(0), static_cast<int>(d.sectorsPerCluster.value_or(0)), d.mftMap,
                  d.recordSize);
}

ClusterBitmap& RecoverySession::clusterBitmap(const Volume& volume) {
    std::unique_ptr<ClusterBitmap>& kept = bitmaps_[volume.partitionStart()];
    if (!kept) kept.reset(new ClusterBitmap(volume));
    return *kept;
}
