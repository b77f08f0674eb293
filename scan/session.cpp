#include "scan/session.h"

RecoverySession::RecoverySession(UserSeam& seam) : ui(seam), task(seam), model(new TreeModel(tree, &seam)) {}

RecoverySession::~RecoverySession() = default;

void RecoverySession::resetTree() {
    tree.clear();
    scan.clear();
    ui.treeReset();
}

Volume RecoverySession::openVolume(const VolumeDescription& volume) {
    // The open drive is the only source so far (VolumeSourceKind::Drive);
    // a layer over it gets its reader here.
    return Volume(reader, volume.layout());
}
