#include "scan/session.h"

#include "bitlocker/decrypted_source.h"

RecoverySession::RecoverySession(UserSeam& seam) : ui(seam), task(seam), model(new TreeModel(tree, &seam)) {}

RecoverySession::~RecoverySession() = default;

void RecoverySession::resetTree() {
    tree.clear();
    scan.clear();
    ui.treeReset();
}

Volume RecoverySession::openVolume(const VolumeDescription& volume) {
    // Drive: the open drive. BitLocker: the scan of the row made the
    // decrypted volume the session's drive (scan/bitlocker_row.h), so the
    // same reader serves it; a volume of that kind over a drive that is not
    // decrypted reads nothing, rather than ciphertext as NTFS.
    if (volume.source == VolumeSourceKind::BitLocker && !readsDecryptedVolume()) return Volume(closedReader_, volume.layout());
    return Volume(reader, volume.layout());
}

bool RecoverySession::readsDecryptedVolume() const { return bitlocker::isDecryptedSource(reader.driveHandle().get()); }
