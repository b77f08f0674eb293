#include "disk/drive_letters.h"

#include "core/byte_view.h"

#include <cstdlib>
#include <cstring>

namespace {

// A table value ties a drive letter to a partition of an MBR disk when its
// data begin with the disk signature (32-bit) and the partition's byte
// offset (64-bit).
bool namesPartition(const platform::MountedDeviceValue& value, std::uint32_t signature,
                    std::uint64_t byteOffset) {
    const ByteView data(value.data.data(), value.data.size());
    if (!data.contains(0, 12)) return false;
    return data.u32(0) == signature && data.u64(4) == byteOffset;
}

// On a GPT disk the data are "DMIO:ID:" followed by the partition's unique
// GUID, 24 bytes in all.
bool namesGptPartition(const platform::MountedDeviceValue& value, const PartitionGuid& guid) {
    static const char kPrefix[] = "DMIO:ID:";
    constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;
    if (guid == PartitionGuid{}) return false;
    if (value.data.size() != kPrefixSize + guid.size()) return false;
    return std::memcmp(value.data.data(), kPrefix, kPrefixSize) == 0 &&
           std::memcmp(value.data.data() + kPrefixSize, guid.data(), guid.size()) == 0;
}

}  // namespace

std::string lookupMountedLetter(platform::MountPoints& mounts, std::string& usedDriveLetters,
                                std::uint32_t signature, std::int64_t startSector, const PartitionGuid& guid) {
    const int count = mounts.mountedDeviceCount();
    if (count <= 0) return std::string();
    if (!mounts.openMountedDevices()) return kMountedDevicesUnreadable;

    const std::uint64_t byteOffset = static_cast<std::uint64_t>(startSector) * 512u;
    std::string letter;
    for (int index = 0; index < count; ++index) {
        platform::MountedDeviceValue value;
        if (!mounts.mountedDeviceValue(index, value)) continue;
        if (value.name.find("DosDevices") == std::string::npos) continue;
        if (!namesPartition(value, signature, byteOffset) && !namesGptPartition(value, guid)) continue;
        // "\DosDevices\C:" names the letter from its thirteenth character on.
        letter = "(" + (value.name.size() > 12 ? value.name.substr(12) : std::string()) + ")";
        usedDriveLetters += letter;
        break;
    }
    mounts.closeMountedDevices();
    return letter;
}

std::string matchLetterBySize(platform::MountPoints& mounts, const std::string& usedDriveLetters,
                              std::int64_t sectorCount) {
    const std::string none = "    ";
    const auto roots = mounts.logicalDriveRoots();
    if (roots.empty() || sectorCount < 0) return none;

    std::int64_t best = 10000000;
    std::string candidate;
    bool tie = false;
    for (const std::string& root : roots) {
        const int type = mounts.driveType(root);
        if (type != platform::DriveRemovable && type != platform::DriveFixed &&
            type != platform::DriveRamDisk)
            continue;
        const std::string letter = root.substr(0, 2);
        if (usedDriveLetters.find(letter) != std::string::npos) continue;
        std::uint64_t bytes = 0;
        if (!mounts.totalBytes(root, bytes)) bytes = 0;
        // Compared at full width: cutting both sizes to 32 bits would make a
        // volume 2 TiB larger than the partition look like a perfect match.
        const std::int64_t volumeSectors = static_cast<std::int64_t>(bytes / 512u);
        const std::int64_t diff = std::llabs(sectorCount - volumeSectors);
        if (diff == best) tie = true;
        if (diff < best) {
            candidate = "(" + letter + ")";
            best = diff;
            tie = false;
        }
    }
    if (!tie && best <= 100000) return candidate;
    return none;
}
