#include "disk/drive_letters.h"

#include "core/byte_view.h"

#include <cstdlib>

namespace {

// A table value ties a drive letter to a partition when its data begin with
// the disk signature (32-bit) and the partition's byte offset (64-bit).
bool namesPartition(const platform::MountedDeviceValue& value, std::uint32_t signature,
                    std::uint64_t byteOffset) {
    const ByteView data(value.data.data(), value.data.size());
    if (!data.contains(0, 12)) return false;
    return data.u32(0) == signature && data.u64(4) == byteOffset;
}

}  // namespace

QString lookupMountedLetter(platform::MountPoints& mounts, QString& usedDriveLetters,
                            std::uint32_t signature, std::int64_t startSector) {
    const int count = mounts.mountedDeviceCount();
    if (count <= 0) return QString();
    if (!mounts.openMountedDevices()) return QStringLiteral("Cannot open regedit!");

    const std::uint64_t byteOffset = static_cast<std::uint64_t>(startSector) * 512u;
    QString letter;
    for (int index = 0; index < count; ++index) {
        platform::MountedDeviceValue value;
        if (!mounts.mountedDeviceValue(index, value)) continue;
        const QString name = QString::fromLatin1(value.name.data(), static_cast<int>(value.name.size()));
        if (!name.contains(QLatin1String("DosDevices"))) continue;
        if (!namesPartition(value, signature, byteOffset)) continue;
        // "\DosDevices\C:" names the letter from its thirteenth character on.
        letter = QLatin1Char('(') + name.mid(12) + QLatin1Char(')');
        usedDriveLetters += letter;
        break;
    }
    mounts.closeMountedDevices();
    return letter;
}

QString matchLetterBySize(platform::MountPoints& mounts, const QString& usedDriveLetters,
                          std::int64_t sectorCount) {
    const QString none = QStringLiteral("    ");
    const auto roots = mounts.logicalDriveRoots();
    if (roots.empty() || sectorCount < 0) return none;

    std::int64_t best = 10000000;
    QString candidate;
    bool tie = false;
    for (const std::string& root : roots) {
        const int type = mounts.driveType(root);
        if (type != platform::DriveRemovable && type != platform::DriveFixed &&
            type != platform::DriveRamDisk)
            continue;
        const QString letter = QString::fromLatin1(root.data(), static_cast<int>(root.size())).left(2);
        if (usedDriveLetters.contains(letter)) continue;
        std::uint64_t bytes = 0;
        if (!mounts.totalBytes(root, bytes)) bytes = 0;
        // Compared at full width: cutting both sizes to 32 bits would make a
        // volume 2 TiB larger than the partition look like a perfect match.
        const std::int64_t volumeSectors = static_cast<std::int64_t>(bytes / 512u);
        const std::int64_t diff = std::llabs(sectorCount - volumeSectors);
        if (diff == best) tie = true;
        if (diff < best) {
            candidate = QLatin1Char('(') + letter + QLatin1Char(')');
            best = diff;
            tie = false;
        }
    }
    if (!tie && best <= 100000) return candidate;
    return none;
}
