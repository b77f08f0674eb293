#include "recovery/disk_image.h"

#include "disk/platform.h"
#include "scan/bitlocker_row.h"
#include "scan/scan_driver.h"
#include "volume/volume_kind.h"

DiskImageOutcome createDiskImage(RecoverySession& s, int row, QString imagePath, const QString& mapPath,
                                 const std::string& commandLine) {
    DiskImageOutcome outcome;
    if (row < 0 || row >= s.diskRows.size()) {
        s.ui.information(QStringLiteral("温馨提示"), QStringLiteral("请先选择要创建镜像的磁盘或分区"));
        outcome.noRow = true;
        return outcome;
    }
    const DiskRow& listed = s.diskRows.at(row);
    const int disk = listed.diskNumber;
    const bool wholeDrive = !listed.isVolume();
    std::uint64_t offset = 0, bytes = 0;
    if (!wholeDrive && listed.startSector >= 0 && listed.sectorCount > 0) {
        offset = static_cast<std::uint64_t>(listed.startSector) * SectorReader::kSectorBytes;
        bytes = static_cast<std::uint64_t>(listed.sectorCount) * SectorReader::kSectorBytes;
    }

    platform::OpenError error = platform::OpenError::None;
    std::shared_ptr<platform::SectorSource> opened(platform::openDrive(disk, &error));
    if (!opened) {
        outcome.openProblem = QStringLiteral("无法打开磁盘%1（%2）").arg(disk).arg(driveOpenErrorChinese(disk, error));
        s.ui.setStatus(outcome.openProblem);
        return outcome;
    }
    // A shadow-copy row is imaged as its snapshot kept the volume.
    QString shadowProblem;
    std::shared_ptr<platform::SectorSource> drive = rowSource(listed, opened, &shadowProblem);
    if (!drive) {
        outcome.openProblem = shadowProblem;
        s.ui.setStatus(outcome.openProblem);
        return outcome;
    }
    // A BitLocker partition is imaged as the volume it holds, decrypted with
    // the secret the person gives: the image is the plain volume.
    QString decryptedNote;
    if (!wholeDrive) {
        SectorReader probe;
        probe.setDriveHandle(drive);
        if (readVolumeKind(probe, listed.startSector) == VolumeKind::BitLocker) {
            const BitLockerOpening opening = openBitLockerVolume(s, drive, listed.startSector, listed.sectorCount);
            if (!opening.source) {
                outcome.openProblem = opening.problem;
                s.ui.setStatus(outcome.openProblem);
                return outcome;
            }
            drive = opening.source;
            offset = 0;
            bytes = drive->sizeBytes();
            decryptedNote = QStringLiteral("（镜像是解密后的BitLocker卷）");
        }
    }

    // The whole drive as the system reports it, not the cylinders of the
    // disk list; a partition no further than the drive's end.
    const std::uint64_t size = drive->sizeBytes();
    if (wholeDrive) bytes = size;
    else if (offset >= size) bytes = 0;
    else bytes = std::min(bytes, size - offset);
    if (bytes == 0) {
        outcome.openProblem = QStringLiteral("这个分区不在磁盘%1的范围内，无法创建镜像").arg(disk);
        s.ui.setStatus(outcome.openProblem);
        return outcome;
    }

    if (imagePath.isEmpty())
        imagePath = s.ui.chooseSaveFile(QStringLiteral("创建磁盘镜像（请保存到其它盘）"),
                                        QStringLiteral("磁盘镜像 (*.img);;所有文件 (*)"));
    if (imagePath.isEmpty()) {
        outcome.noFileChosen = true;
        return outcome;
    }

    // A reader of its own: the tree of the last scan keeps its drive. The
    // drive's bad-sector map is shared all the same.
    SectorReader reader;
    reader.setDriveHandle(drive);
    ImagingJob job;
    job.driveOffset = offset;
    job.bytes = bytes;
    job.imagePath = imagePath;
    job.mapPath = mapPath;
    job.commandLine = commandLine.empty() ? std::string("quorvane image ") + drive->path() : commandLine;

    s.ui.showScanProgress();
    s.ui.setScanRange(0, 1000);
    s.ui.allowCancel(true);
    s.ui.setStatus(QStringLiteral("正在创建磁盘镜像：%1").arg(imagePath));
    const auto progress = [&](const ImagingProgress& p) {
        s.ui.setScanValue(p.total > 0 ? static_cast<int>(p.position * 1000 / p.total) : 0);
        s.ui.setProgressDetail(imagingProgressText(p));
        s.ui.processEvents();
        return !s.ui.cancelRequested();
    };
    // A stale map set aside is told at once, and stays in the status text
    // at the end: the image was made afresh, not gone on with.
    const auto notice = [&](const QString& text) { s.ui.setStatus(text); };
    outcome.imaging = imageDrive(reader, job, progress, notice);
    if (!decryptedNote.isEmpty() && outcome.imaging.result != ImagingOutcome::Result::Refused)
        outcome.imaging.message += decryptedNote;
    outcome.ran = true;
    s.ui.setProgressDetail(QString());
    s.ui.allowCancel(false);
    s.ui.closeScanProgress();
    s.ui.setStatus(outcome.imaging.notice.isEmpty()
                       ? outcome.imaging.message
                       : outcome.imaging.notice + QStringLiteral("；") + outcome.imaging.message);
    if (outcome.imaging.result == ImagingOutcome::Result::Refused)
        s.ui.information(QStringLiteral("请换个盘保存镜像"), outcome.imaging.message);
    return outcome;
}
