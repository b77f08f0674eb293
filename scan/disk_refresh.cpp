#include "scan/disk_refresh.h"

#include "scan/scan_driver.h"

#include "core/size_text.h"
#include "disk/drive_letters.h"
#include "disk/partition_table.h"
#include "disk/sector_size.h"
#include "disk/platform.h"
#include "scan/volume_label.h"

#include <QStringList>
#include <memory>

const QString kRefreshSucceeded = QStringLiteral("   刷新磁盘成功~!");
const QString kRefreshPermissionDenied = QStringLiteral("无法读取磁盘：权限不足，请以管理员（root）身份运行");

namespace {

constexpr int kDriveCount = 20;
const QString kPhysicalPrefix = QStringLiteral("物理盘");

// Partitions of 8 MiB or less are left out of the list.
constexpr std::int64_t kSmallestListed = 16384;

// Partition entries of one drive, label and registry letter filled in while
// the drive is at hand.
void addPartitionsOf(int diskNumber, SectorReader& reader, std::uint32_t blockBytes, platform::MountPoints& mounts,
                     RecoverySession& s) {
    const PartitionTable table = readPartitionTable(reader, blockBytes);
    for (const TablePartition& p : table.partitions) {
        PartitionEntry e;
        e.diskNumber = diskNumber;
        e.startSector = p.startSector;
        e.sectorCount = p.sectorCount;
        e.volumeLabel = readVolumeLabel(reader, p.startSector);
        e.driveLetter = lookupMountedLetter(mounts, s.usedDriveLetters, table.signature, p.startSector);
        s.partitions.append(e);
    }
}

QString labelText(const PartitionEntry& e) {
    if (e.volumeLabel.isEmpty() || e.volumeLabel.at(0) == QChar(0)) return QStringLiteral("本地磁盘");
    return e.volumeLabel;
}

}  // namespace

QString partitionRowText(int diskNumber, const QString& letterText, const QString& labelText,
                         std::int64_t sectorCount) {
    // Built piece by piece: a label read from the disk may itself contain
    // "%4", which a chain of placeholder substitutions would fill again.
    return QStringLiteral("disk") + QString::number(diskNumber) + QLatin1Char(':') + letterText +
           labelText + QLatin1Char(' ') + formatSectorSize(static_cast<std::uint64_t>(sectorCount)) +
           QString(151, QLatin1Char(' ')) + QLatin1Char('-') + QString::number(sectorCount);
}

QString physicalDiskRowText(int diskNumber, std::uint64_t bytes) {
    return kPhysicalPrefix + QString::number(diskNumber) + QLatin1Char(' ') + formatByteSize(bytes);
}

int diskNumberOfPhysicalRow(const QString& rowText) {
    if (!rowText.startsWith(kPhysicalPrefix)) return -1;
    bool ok = false;
    const int n = rowText.mid(kPhysicalPrefix.size(), 2).trimmed().toInt(&ok);
    return ok && n >= 0 ? n : -1;
}

RefreshOutcome refreshDiskList(RecoverySession& s) { return refreshDiskList(s, platform::systemMountPoints()); }

RefreshOutcome refreshDiskList(RecoverySession& s, platform::MountPoints& mounts) {
    s.usedDriveLetters.clear();
    s.partitions.clear();
    s.physicalDisks.clear();
    QStringList physicalRows;
    int opened = 0;
    int refused = 0;
    QList<int> badMaps;
    QList<QPair<int, platform::OpenError>> unopened;
    std::uint64_t unreadable = 0;
    QStringList sizeNotes;

    // Each drive is read through a reader of its own: the drive a scan has
    // open in s.reader, and its cache, stay untouched.
    for (int n = 0; n < kDriveCount; ++n) {
        platform::OpenError error = platform::OpenError::None;
        std::shared_ptr<platform::SectorSource> source = platform::openDrive(n, &error);
        if (!source) {
            if (error == platform::OpenError::PermissionDenied) ++refused;
            if (error == platform::OpenError::BadMap) badMaps.append(n);
            if (!platform::drivePath(n).empty()) unopened.append({n, error});
            continue;
        }
        ++opened;
        SectorReader reader;
        reader.setDriveHandle(source);
        const DriveSectorSize blocks = driveSectorSize(reader);
        addPartitionsOf(n, reader, blocks.bytes, mounts, s);
        // A table read in blocks other than the usual 512 bytes, or other
        // than the drive reports, is named in the status text.
        if (blocks.bytes != 512 && blocks.source != DriveSectorSize::Source::Reported)
            sizeNotes << QStringLiteral("磁盘%1的分区表按%2字节扇区读取（%3）")
                             .arg(n)
                             .arg(blocks.bytes)
                             .arg(blocks.source == DriveSectorSize::Source::Chosen ? QStringLiteral("按设定")
                                                                                   : QStringLiteral("由分区表推断"));
        unreadable += reader.unreadableTally();

        const platform::DriveGeometry g = platform::geometryOf(*source);
        const std::int64_t sectors = g.cylinders * static_cast<std::int64_t>(g.tracksPerCylinder) * g.sectorsPerTrack;
        s.physicalDisks.append({n, sectors});
        physicalRows.append(physicalDiskRowText(n, static_cast<std::uint64_t>(sectors) * 512u));
    }

    QStringList rows;
    for (int i = 0; i < s.partitions.size();) {
        const PartitionEntry& e = s.partitions.at(i);
        if (e.startSector == 0 || e.sectorCount <= kSmallestListed) {
            s.partitions.removeAt(i);
            continue;
        }
        const QString letter =
            e.driveLetter.isEmpty() ? matchLetterBySize(mounts, s.usedDriveLetters, e.sectorCount) : e.driveLetter;
        rows.append(partitionRowText(e.diskNumber, letter, labelText(e), e.sectorCount));
        ++i;
    }
    RefreshOutcome outcome;
    outcome.rows = rows.size() + physicalRows.size();
    outcome.drivesOpened = opened;
    outcome.drivesRefused = refused;
    outcome.badMapDrives = badMaps;
    outcome.unopenedDrives = unopened;
    outcome.unreadableSectors = unreadable;
    outcome.status = outcome.permissionDenied() ? kRefreshPermissionDenied : kRefreshSucceeded;
    // A partition table or boot sector that cannot be read hides rows.
    if (unreadable > 0) outcome.status += unreadableSectorsNote(unreadable);
    if (!sizeNotes.isEmpty()) outcome.status += QStringLiteral("（%1）").arg(sizeNotes.join(QStringLiteral("；")));
    s.ui.setDiskRows(rows + physicalRows);
    s.ui.setStatus(outcome.status);
    return outcome;
}
