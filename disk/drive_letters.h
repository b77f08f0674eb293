#pragma once
// Drive letters for partition rows: first from the mounted-devices table
// (exact disk signature and partition offset, or a GPT partition's unique
// GUID), then by matching the partition's size against the mounted volumes.
//
// Free of Qt like the interface it works over: it is part of the platform
// target that the Windows check cross-compiles. Texts are one byte per
// character, as the table's value names are.

#include "disk/mount_points.h"

#include <array>
#include <cstdint>
#include <string>

// A GPT partition's unique GUID in its on-disk byte order; all zero for a
// partition of an MBR disk.
using PartitionGuid = std::array<std::uint8_t, 16>;

// What lookupMountedLetter gives when the mounted-devices table exists but
// cannot be opened; a disk-list row shows it in the letter's place.
constexpr char kMountedDevicesUnreadable[] = "Cannot open regedit!";

// "(C:)" for the table value whose data name this partition, appended to
// `usedDriveLetters` as well; the empty text when no value matches or the
// table is empty; kMountedDevicesUnreadable when the table exists but cannot
// be opened. A value names the partition by the disk signature and the
// partition's byte offset (an MBR disk), or by "DMIO:ID:" and `guid` (a GPT
// disk; an all-zero guid matches no value).
std::string lookupMountedLetter(platform::MountPoints& mounts, std::string& usedDriveLetters,
                                std::uint32_t signature, std::int64_t startSector,
                                const PartitionGuid& guid = PartitionGuid{});

// "(X:)" of the one removable, fixed or RAM-disk volume not in
// `usedDriveLetters` whose size is nearest to `sectorCount`, when it is
// within 100000 sectors and no other volume is as near; otherwise four spaces.
std::string matchLetterBySize(platform::MountPoints& mounts, const std::string& usedDriveLetters,
                              std::int64_t sectorCount);
