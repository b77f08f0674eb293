#include "scan/session.h"

RecoverySession::RecoverySession(UserSeam& seam) : ui(seam), task(seam), model(new TreeModel(tree, &seam)) {}

RecoverySession::~RecoverySession() = default;

void RecoverySession::resetTree() {
    tree.clear();
    scan.clear();
    ui.treeReset();
}

Volume RecoverySession::volumeOfRow(NodeId row) {
    const VolumeDescription& d = tree.volumeOf(tree.topLevel(row));
    return Volume(reader, d.partitionStart.value_or(0), static_cast<int>(d.sectorsPerCluster.value_or(0)), d.mftMap,
                  d.recordSize);
}
