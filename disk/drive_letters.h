#pragma once
// Drive letters for partition rows: first from the mounted-devices table
// (exact disk signature and partition offset), then by matching the
// partition's size against the mounted volumes.

#include "disk/mount_points.h"

#include <QString>
#include <cstdint>

// "(C:)" for the table value whose data name this disk signature and
// partition offset, appended to `usedDriveLetters` as well; the empty text
// when no value matches or the table is empty; "Cannot open regedit!" when
// the table exists but cannot be opened.
QString lookupMountedLetter(platform::MountPoints& mounts, QString& usedDriveLetters,
                            std::uint32_t signature, std::int64_t startSector);

// "(X:)" of the one removable, fixed or RAM-disk volume not in
// `usedDriveLetters` whose size is nearest to `sectorCount`, when it is
// within 100000 sectors and no other volume is as near; otherwise four spaces.
QString matchLetterBySize(platform::MountPoints& mounts, const QString& usedDriveLetters,
                          std::int64_t sectorCount);
