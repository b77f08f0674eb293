#pragma once
// The shadow copies Windows keeps of an NTFS volume: copy-on-write stores of
// the blocks that changed since each snapshot, with a catalog of them behind
// a header at byte 0x1E00 of the volume.
//
// libvshadow reads the catalog and the stores. It is given our own reads of
// the volume (a libbfio handle whose reads go through a SectorReader over
// the drive, at the volume's offset), so the read policy for failing sectors
// and the drive's bad-sector map hold for them as for every other read.
//
// A snapshot is then a sector source of its own: the drive as it is, except
// that the volume's sectors read as they were when the snapshot was taken.
// The volume lies where it lies on the drive, so whatever scans, copies or
// images a volume at its start works on a snapshot without knowing it is one.

#include "disk/platform.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// What the catalog says of one snapshot.
struct ShadowCopyEntry {
    int index = 0;              // the store's place in the catalog, from 0 (oldest first)
    std::uint64_t created = 0;  // NTFS time
    bool storeOnVolume = true;  // false: its store lies on another volume
};

// The shadow copies of one volume. `present`: the volume's header names a
// catalog. `damage` is why it could not be used (empty when it could).
struct ShadowCatalog {
    bool present = false;
    QString damage;
    std::vector<ShadowCopyEntry> copies;
};

// Where the volume lies on its drive, in 512-byte sectors.
struct ShadowVolumePlace {
    std::int64_t start = 0;
    std::int64_t sectors = 0;
};

// The catalog of the volume at `place` of `drive`. A volume without the
// header gives an empty catalog without reading more than that one sector.
ShadowCatalog readShadowCatalog(const std::shared_ptr<platform::SectorSource>& drive, ShadowVolumePlace place);

// The drive as snapshot `index` of the volume at `place` keeps it; null with
// the reason in `problem` when the catalog or the store cannot be used.
std::shared_ptr<platform::SectorSource> openShadowCopy(const std::shared_ptr<platform::SectorSource>& drive,
                                                       ShadowVolumePlace place, int index, QString* problem);

// The blocks each store keeps or points at (byte offsets in the volume
// divided by kShadowBlockBytes, sorted, each once), by store index. Snapshot
// i reads otherwise than the volume as it is now only in the blocks of
// stores i and later, and in blocks its volume did not use then (which read
// as zeros); elsewhere it reads the live volume's own bytes. False when the
// stores cannot be read.
constexpr std::uint64_t kShadowBlockBytes = 0x4000;
bool shadowStoreBlocks(const std::shared_ptr<platform::SectorSource>& drive, ShadowVolumePlace place,
                       std::vector<std::vector<std::uint64_t>>& stores);

// Why a snapshot shows nothing: its store is on a volume or disk that is
// not open, or the catalog or store does not hold together (followed by a
// short reason).
extern const QString kShadowStoreElsewhere;
QString shadowDamageText(const QString& reason);
