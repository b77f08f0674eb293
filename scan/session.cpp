#include "scan/session.h"

#include "bitlocker/decrypted_source.h"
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
    switch (volume.source) {
    case VolumeSourceKind::BitLocker:
        // The scan of the row made the decrypted volume the session's drive
        // (scan/bitlocker_row.h), so the same reader serves it; over a drive
        // that is not decrypted it reads nothing, rather than ciphertext as NTFS.
        if (!readsDecryptedVolume()) return Volume(noSource_, volume.layout());
        break;
    case VolumeSourceKind::ShadowCopy: {
        SectorReader* snapshot = shadowReader(volume.shadowCopy);
        return Volume(snapshot ? *snapshot : noSource_, volume.layout());
    }
    case VolumeSourceKind::Drive: break;
    }
    return Volume(reader, volume.layout());
}

void RecoverySession::setShadowVolume(ShadowVolumePlace place) {
    shadows_ = ShadowCopies();
    shadows_.drive = reader.driveHandle();
    shadows_.place = place;
}

SectorReader* RecoverySession::shadowReader(int index, QString* problem) {
    // The readers belong to the drive they were made over.
    if (shadows_.drive != reader.driveHandle()) setShadowVolume(shadows_.place);
    const auto made = shadows_.readers.find(index);
    if (made != shadows_.readers.end()) return made->second.get();
    const auto refused = shadows_.problems.find(index);
    if (refused != shadows_.problems.end()) {
        if (problem) *problem = refused->second;
        return nullptr;
    }
    QString why;
    auto source = shadows_.drive ? openShadowCopy(shadows_.drive, shadows_.place, index, &why) : nullptr;
    if (!source) {
        shadows_.problems[index] = why;
        if (problem) *problem = why;
        return nullptr;
    }
    auto snapshot = std::make_unique<SectorReader>();
    snapshot->setDriveHandle(std::move(source));
    return shadows_.readers.emplace(index, std::move(snapshot)).first->second.get();
}

bool RecoverySession::readsDecryptedVolume() const { return bitlocker::isDecryptedSource(reader.driveHandle().get()); }
