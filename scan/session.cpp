#include "scan/session.h"

#include "container/container_sources.h"

RecoverySession::RecoverySession(UserSeam& seam) : ui(seam), task(seam), model(new TreeModel(tree, &seam)) {
    // Drives are opened below the session; the disks inside containers are
    // among them from the first session of a run on.
    container::useContainerSources();
}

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
