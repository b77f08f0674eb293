#include "scan/disk_refresh.h"

#include "scan/scan_driver.h"

#include "disk/drive_letters.h"
#include "disk/partition_table.h"
#include "disk/sector_size.h"
#include "disk/platform.h"
#include "volume/disk_volume.h"
#include "volume/shadow_copy.h"
#include "volume/volume_label.h"

#include <QStringList>
#include <algorithm>
#include <map>
#include <memory>

const QString kRefreshSucceeded = QStringLiteral("   刷新磁盘成功~!");
const QString kRefreshPermissionDenied = QStringLiteral("无法读取磁盘：权限不足，请以管理员（root）身份运行");

namespace {

constexpr int kDriveCount = 20;

// Partitions of 8 MiB or less are left out of the list.
constexpr std::int64_t kSmallestListed = 16384;

// The drive-letter texts are one byte per character.
QString latin1(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<int>(text.size())); }
std::string latin1(const QString& text) { return text.toLatin1().toStdString(); }

// The drive-letter lookups answer "(C:)" for a letter, kMountedDevicesUnreadable
// when the table could not be opened, and "" or four spaces for none.
void takeLetter(DiskRow& row, const std::string& text) {
    if (text == kMountedDevicesUnreadable) {
        row.letterTableUnreadable = true;
    } else if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
        row.letter = latin1(text.substr(1, text.size() - 2));
    }
}

// Partition rows of one drive, label, file system and registry letter filled
// in while the drive is at hand.
void addPartitionsOf(int diskNumber, SectorReader& reader, std::uint32_t blockBytes, platform::MountPoints& mounts,
                     RecoverySession& s, QList<DiskRow>& volumes) {
    const PartitionTable table = readPartitionTable(reader, blockBytes);
    for (const TablePartition& p : table.partitions) {
        DiskRow row;
        row.kind = DiskRowKind::Partition;
        row.diskNumber = diskNumber;
        row.startSector = p.startSector;
        row.sectorCount = p.sectorCount;
        row.label = readVolumeLabel(reader, p.startSector, &row.fileSystem);
        std::string used = latin1(s.usedDriveLetters);
        takeLetter(row, lookupMountedLetter(mounts, used, table.signature, p.startSector, p.guid));
        s.usedDriveLetters = latin1(used);
        volumes.append(row);
    }
}

// A disk that is one volume: that volume is its one volume row.
DiskRow diskVolumeRow(int diskNumber, SectorReader& reader, const DiskVolume& volume) {
    DiskRow row;
    row.kind = DiskRowKind::DiskVolume;
    row.diskNumber = diskNumber;
    row.startSector = 0;
    row.sectorCount = volume.sectorCount;
    if (volume.kind == VolumeKind::Ntfs) {
        row.fileSystem = FileSystem::Ntfs;
        row.label = readNtfsVolumeLabel(reader, 0, volume.bootSector.data());
    } else {
        // FAT and exFAT with their labels; the others have none we read.
        row.label = readVolumeLabel(reader, 0, &row.fileSystem);
    }
    // The mounted-devices table names partitions by the signature of their
    // disk's MBR, which this disk has none of: its letter, if any, comes
    // from matching sizes like any other row without one.
    return row;
}

// The drives a refresh looks at: numbers 0 to 19, and every image added
// this run whatever its number.
QList<int> drivesToList() {
    QList<int> numbers;
    for (int n = 0; n < kDriveCount; ++n) numbers.append(n);
    for (const int n : platform::addedDriveNumbers())
        if (!numbers.contains(n)) numbers.append(n);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// The rows of the shadow copies an NTFS volume's catalog names, each a copy
// of the volume's row but for what makes it a snapshot; one row saying the
// catalog is damaged when it cannot be read. A volume without shadow
// copies has none.
QList<DiskRow> shadowCopyRows(const DiskRow& volume, const std::shared_ptr<platform::SectorSource>& drive) {
    QList<DiskRow> rows;
    if (volume.fileSystem != FileSystem::Ntfs || !drive) return rows;
    const ShadowCatalog catalog = readShadowCatalog(drive, {volume.startSector, volume.sectorCount});
    DiskRow row = volume;
    row.kind = DiskRowKind::ShadowCopy;
    if (!catalog.damage.isEmpty()) {
        row.shadowProblem = catalog.damage;
        rows.append(row);
        return rows;
    }
    for (const ShadowCopyEntry& copy : catalog.copies) {
        row.shadowIndex = copy.index;
        row.shadowCreated = copy.created;
        row.shadowProblem = copy.storeOnVolume ? QString() : kShadowStoreElsewhere;
        rows.append(row);
    }
    return rows;
}

}  // namespace

RefreshOutcome refreshDiskList(RecoverySession& s) { return refreshDiskList(s, platform::systemMountPoints()); }

RefreshOutcome refreshDiskList(RecoverySession& s, platform::MountPoints& mounts) {
    s.usedDriveLetters.clear();
    s.diskRows.clear();
    QList<DiskRow> volumes;
    QList<DiskRow> drives;
    int opened = 0;
    int refused = 0;
    QList<int> badMaps;
    QList<QPair<int, platform::OpenError>> unopened;
    std::uint64_t unreadable = 0;
    QStringList sizeNotes;
    std::map<int, std::shared_ptr<platform::SectorSource>> sources;

    // Each drive is read through a reader of its own: the drive a scan has
    // open in s.reader, and its cache, stay untouched.
    for (const int n : drivesToList()) {
        platform::OpenError error = platform::OpenError::None;
        std::shared_ptr<platform::SectorSource> source = platform::openDrive(n, &error);
        if (!source) {
            if (error == platform::OpenError::PermissionDenied) ++refused;
            if (error == platform::OpenError::BadMap) badMaps.append(n);
            if (!platform::drivePath(n).empty()) unopened.append({n, error});
            continue;
        }
        ++opened;
        sources[n] = source;
        SectorReader reader;
        reader.setDriveHandle(source);
        const DiskVolume volume = findDiskVolume(reader);
        const DriveSectorSize blocks = volume.found ? DriveSectorSize() : driveSectorSize(reader);
        if (volume.found)
            volumes.append(diskVolumeRow(n, reader, volume));
        else
            addPartitionsOf(n, reader, blocks.bytes, mounts, s, volumes);
        // A table read in blocks other than the usual 512 bytes, or other
        // than the drive reports, is named in the status text.
        if (!volume.found && blocks.bytes != 512 && blocks.source != DriveSectorSize::Source::Reported)
            sizeNotes << QStringLiteral("磁盘%1的分区表按%2字节扇区读取（%3）")
                             .arg(n)
                             .arg(blocks.bytes)
                             .arg(blocks.source == DriveSectorSize::Source::Chosen ? QStringLiteral("按设定")
                                                                                   : QStringLiteral("由分区表推断"));
        unreadable += reader.unreadableTally();

        // The geometry counts in the drive's own sectors (4096 bytes on some
        // drives under Windows); the rows count in 512-byte sectors.
        const platform::DriveGeometry g = platform::geometryOf(*source);
        const std::int64_t per512 = g.bytesPerSector > 512 ? g.bytesPerSector / 512 : 1;
        const std::int64_t sectors =
            g.cylinders * static_cast<std::int64_t>(g.tracksPerCylinder) * g.sectorsPerTrack * per512;
        DiskRow drive;
        drive.kind = DiskRowKind::PhysicalDrive;
        drive.diskNumber = n;
        drive.sectorCount = sectors;
        drive.driveBytes = source->sizeBytes();
        drives.append(drive);
    }

    for (DiskRow& row : volumes) {
        // A disk that is one volume is listed whatever its size: it is no
        // small system partition beside others.
        if (row.kind == DiskRowKind::Partition && (row.startSector == 0 || row.sectorCount <= kSmallestListed))
            continue;
        if (row.letter.isEmpty() && !row.letterTableUnreadable)
            takeLetter(row, matchLetterBySize(mounts, latin1(s.usedDriveLetters), row.sectorCount));
        s.diskRows.append(row);
        s.diskRows.append(shadowCopyRows(row, sources[row.diskNumber]));
    }
    s.diskRows.append(drives);
    QStringList texts;
    for (const DiskRow& row : s.diskRows) texts.append(diskRowText(row));

    RefreshOutcome outcome;
    outcome.rows = s.diskRows.size();
    outcome.drivesOpened = opened;
    outcome.drivesRefused = refused;
    outcome.badMapDrives = badMaps;
    outcome.unopenedDrives = unopened;
    outcome.unreadableSectors = unreadable;
    outcome.status = outcome.permissionDenied() ? kRefreshPermissionDenied : kRefreshSucceeded;
    // A partition table or boot sector that cannot be read hides rows.
    if (unreadable > 0) outcome.status += unreadableSectorsNote(unreadable);
    if (!sizeNotes.isEmpty()) outcome.status += QStringLiteral("（%1）").arg(sizeNotes.join(QStringLiteral("；")));
    s.ui.setDiskRows(texts);
    s.ui.setStatus(outcome.status);
    return outcome;
}
