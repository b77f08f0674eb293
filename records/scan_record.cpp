#include "records/scan_record.h"

#include "scan/bitlocker_row.h"

#include "core/user_seam.h"
#include "disk/platform.h"
#include "ntfs/record_check.h"
#include "recovery/copy_out.h"
#include "scan/fat_scan.h"
#include "scan/formatted_root.h"
#include "volume/mft_search.h"
#include "scan/scan_driver.h"
#include "scan/tree_rows.h"
#include "tree/columns.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QSet>
#include <QTextStream>

#include <array>
#include <climits>
#include <memory>

namespace {

// A record holds a line per volume and a few dozen bytes per MFT extent;
// anything this large is not one, and is not read into memory.
constexpr qint64 kMaxRecordFileBytes = 64LL << 20;

QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

// The former root's branch of a volume formatted again, or kNoNode.
NodeId formerBranch(const RecoverySession& s) {
    for (int r = 0; r < s.tree.childCount(kTreeRoot); ++r) {
        const NodeId row = s.tree.child(kTreeRoot, r);
        if (s.tree.node(row).branch == Branch::FormerFiles) return row;
    }
    return kNoNode;
}

// A top-level row a deep scan made for its finds alone (a physical drive, a
// volume without its MFT): a record keeps no finds, so there is nothing of
// it to keep.
bool holdsOnlyFinds(const RecoverySession& s, NodeId row) {
    if (!s.tree.volumeOf(row).mftMap.isEmpty()) return false;
    for (int r = 0; r < s.tree.childCount(row); ++r)
        if (s.tree.node(s.tree.child(row, r)).branch != Branch::Carved) return false;
    return s.tree.childCount(row) > 0;
}

// A volume formatted again that has files written since keeps two maps in
// one line: the present MFT's extents, then the former MFT's area. The area
// starts where the present MFT does, so the second time the first extent's
// start comes round marks where it begins; no map of one MFT names a sector
// twice. False when the extents are one map only.
bool splitReformattedExtents(const RunList& extents, RunList& current, RunList& former) {
    for (int i = 1; i < extents.size(); ++i) {
        if (extents.at(i).startSector != extents.first().startSector) continue;
        current = extents.mid(0, i);
        former = extents.mid(i);
        return true;
    }
    return false;
}

// ---- Save -------------------------------------------------------------------

ScanRecordLine lineOfVolumeRow(const RecoverySession& s, NodeId volume) {
    const VolumeDescription& d = s.tree.volumeOf(volume);
    ScanRecordLine line;
    line.diskNumber = s.currentDiskNumber;
    line.name = s.tree.node(volume).name;
    line.fileSystem = d.fileSystem;
    line.partitionStart = d.partitionStart.value_or(0);
    // A decrypted volume is kept as the BitLocker volume it was read from:
    // its secret is asked for again when the record is loaded, never kept.
    if (d.source == VolumeSourceKind::BitLocker) {
        line.fileSystem = FileSystem::BitLocker;
        line.partitionStart = d.encryptedStart.value_or(0);
    }
    line.mftOffset = d.mftOffset.value_or(0);
    line.sectorsPerCluster = static_cast<int>(d.sectorsPerCluster.value_or(0));
    line.scanKind = d.scanKind;
    return line;
}

// ---- Open -------------------------------------------------------------------

// The drive of the record's disk, in place of the one open before (which is
// closed first). False when it cannot be opened.
bool openRecordDrive(RecoverySession& s, int diskNumber, platform::OpenError* error) {
    s.reader.closeDrive();
    s.sourceDrivePath.clear();
    std::shared_ptr<platform::SectorSource> drive(platform::openDrive(diskNumber, error));
    if (!drive) return false;
    s.sourceDrivePath = drive->path();
    s.reader.setDriveHandle(drive);
    // A record keeps no branch of shadow copies.
    s.setShadowVolume({});
    return true;
}

// A volume cannot start past its drive's end, and its MFT cannot hold more
// records than the drive has room for; a line that says so was not written
// by a scan of this drive (and would send the rebuild over the whole drive
// many times).
bool fitsDrive(const RecoverySession& s, const ScanRecordLine& line) {
    const auto& drive = s.reader.driveHandle();
    const std::uint64_t bytes = drive ? drive->sizeBytes() : 0;
    if (bytes == 0) return true;  // size unknown: the reads will tell
    const auto sectors = static_cast<std::int64_t>(bytes / 512);
    if (line.partitionStart >= sectors) return false;
    // Every extent lies on the drive, and together they hold no more records
    // than the drive has room for behind the volume's start.
    std::int64_t records = 0;
    for (const DataRun& extent : line.extents) {
        // A gap of a rebuilt map lies nowhere; its records still count.
        const bool gap = extent.startSector == kUnlocatedSector;
        if (extent.count < 0 || (!gap && (extent.startSector < 0 || extent.startSector >= sectors ||
                                          extent.count > (sectors - extent.startSector) / 2)))
            return false;
        records += extent.count;
        if (records > (sectors - line.partitionStart) / 2) return false;
    }
    return true;
}

NodeId appendVolumeRow(RecoverySession& s, const ScanRecordLine& line) {
    VolumeDescription volume;
    volume.partitionStart = line.partitionStart;
    volume.fileSystem = line.fileSystem;
    volume.mftOffset = line.mftOffset;
    volume.sectorsPerCluster = line.sectorsPerCluster;
    volume.scanKind = line.scanKind;
    return s.tree.appendTopLevel(topLevelRow(line.name, NodeKind::Volume), std::move(volume));
}

// A record file keeps no record size: the MFT it maps says it. Its first
// extent begins with record 0, whose header gives its allocated size (0x1C:
// 4096 bytes on a volume of 4096-byte sectors). When record 0 is damaged,
// record 1 behind it says the same, at whichever of the sizes it lies
// behind. Files written before records of other sizes were known hold
// maps of 1024-byte records, and so does any map no record can be read from.
int recordSizeOfLine(RecoverySession& s, const ScanRecordLine& line) {
    if (line.extents.isEmpty() || line.extents.first().sparse) return MftRecord::kSize;
    const std::int64_t first = line.extents.first().startSector;
    auto sizeOfRecord = [&](std::int64_t sector, std::int64_t number) {
        std::array<std::uint8_t, 512> bytes{};
        if (!readBytesAtSector(s.reader, sector, bytes.data(), bytes.size())) return 0;
        const ByteView record(bytes.data(), bytes.size());
        return ntfs::passesFullRecordCheck(record, number) ? ownRecordSize(record) : 0;
    };
    if (const int size = sizeOfRecord(first, 0)) return size;
    for (const int size : {MftRecord::kSize, 2048, MftRecord::kMaxSize})
        if (first <= INT64_MAX - size / 512 && sizeOfRecord(first + size / 512, 1) == size) return size;
    return MftRecord::kSize;
}

// Rebuilds the volume's tree the way its scan kind says. False when it has
// none or there are no extents: the row stays bare.
bool rebuildVolume(RecoverySession& s, NodeId volume, const ScanRecordLine& line) {
    // A FAT or exFAT volume keeps no map a line could hold: it is read again.
    if (line.fileSystem == FileSystem::Fat || line.fileSystem == FileSystem::ExFat) {
        s.ui.setStatus(QStringLiteral("正在加载数据"));
        const QString problem = listFatVolume(s, volume);
        s.ui.setStatus(problem.isEmpty() ? scanFinishedText() : problem);
        s.ui.closeScanProgress();
        s.ui.showTreeTab();
        s.ui.treeFilled();
        return true;
    }
    if (line.extents.isEmpty() || line.scanKind == ScanKind::None) return false;

    s.ui.setStatus(QStringLiteral("正在加载数据"));
    const int recordSize = recordSizeOfLine(s, line);
    s.tree.editVolume(volume).recordSize = recordSize;
    // The description's map is the volume's current one; the former MFT a
    // line of a re-formatted volume also names is laid out beside it.
    VolumeDescription described = s.tree.volumeOf(volume);
    described.mftMap = line.extents;
    const Volume v = s.openVolume(described);
    const auto withMap = [&](const RunList& map) {
        VolumeDescription d = described;
        d.mftMap = map;
        return s.openVolume(d);
    };
    switch (line.scanKind) {
    case ScanKind::Deleted:
        listRecord(s, v, volume, kRootDirectory, TreeRows());
        detectDeletedFiles(s, v);
        break;
    case ScanKind::Formatted: {
        RunList current, former;
        if (splitReformattedExtents(line.extents, current, former)) {
            s.tree.editVolume(volume).mftMap = current;
            listReformattedVolume(s, volume, withMap(current), withMap(former));
        } else {
            listFormattedRoot(s, v, volume);
        }
        break;
    }
    case ScanKind::Repaired:
        listRecord(s, v, volume, kRootDirectory, TreeRows());
        break;
    case ScanKind::Found:
        listRecord(s, v, volume, kRootDirectory, TreeRows(), false, 1);
        break;
    case ScanKind::None:
        break;
    }
    s.ui.setStatus(scanFinishedText());
    s.ui.closeScanProgress();
    s.ui.showTreeTab();
    s.ui.treeFilled();
    return true;
}

// Work on a row (copy, preview, size) reads the volume its top-level row
// describes. The volume row and the branch rows its rebuild added after it
// all stand for this line's volume; those the rebuild gave a map of their
// own (a volume formatted again maps its former root apart) keep it.
void mapRowsToVolume(RecoverySession& s, int volumeRow, const ScanRecordLine& line) {
    for (int r = volumeRow; r < s.tree.childCount(kTreeRoot); ++r) {
        const NodeId row = s.tree.child(kTreeRoot, r);
        if (s.tree.volumeOf(row).mftMap.isEmpty()) s.tree.editVolume(row).mftMap = line.extents;
    }
}

// A tree of partitions found by the lost-partition search (rather than of
// one scanned volume) is saved with every partition's own extents.
bool holdsFoundPartitions(const RecoverySession& s) {
    for (int r = 0; r < s.tree.childCount(kTreeRoot); ++r)
        if (s.tree.volumeOf(s.tree.child(kTreeRoot, r)).scanKind == ScanKind::Found) return true;
    return false;
}

}  // namespace

// ---- Save -------------------------------------------------------------------

bool recordFileOnRecoveredDrive(const RecoverySession& s, const QString& fileName) {
    if (fileName.isEmpty()) return false;
    // Where there are drive letters, the file's drive is its first letter.
    // Only a real letter counts: a row without one leaves sourceDriveLetter
    // empty, and the mounted-devices table may name other things.
    const QString& letter = s.sourceDriveLetter;
    if (letter.size() == 2 && letter.at(0).isLetter() && letter.at(1) == QLatin1Char(':') &&
        fileName.at(0).toUpper() == letter.at(0).toUpper())
        return true;
    return destinationOnRecoveredDrive(s, fileName);
}

QString withRecordExtension(const QString& fileName) {
    if (fileName.isEmpty() || !QFileInfo(fileName).suffix().isEmpty()) return fileName;
    // "rec1." has no extension either: the dot is not doubled.
    return fileName + (fileName.endsWith(QLatin1Char('.')) ? QStringLiteral("dscn") : QStringLiteral(".dscn"));
}

namespace {

// A record names its volume by its drive and start, which a snapshot shares
// with the live volume: loaded again it would read the live one. True (and
// the person told) for the tree of a snapshot.
bool refusedAsSnapshot(RecoverySession& s, RecordSaveResult& result) {
    if (s.currentShadowCopy < 0) return false;
    result.outcome = RecordSaveOutcome::Refused;
    result.message = QStringLiteral("卷影副本的扫描不能保存为扫描记录，需要时请重新扫描该卷影副本");
    s.ui.information(QStringLiteral("温馨提示"), result.message);
    return true;
}

}  // namespace

RecordSaveResult saveScanRecord(RecoverySession& s) {
    RecordSaveResult refused;
    if (refusedAsSnapshot(s, refused)) return refused;
    const QString fileName = s.ui.chooseSaveFile(tr("Open Config"), tr("Config Files (*.dscn)"));
    if (fileName.isEmpty()) return RecordSaveResult();
    return saveScanRecordTo(s, withRecordExtension(fileName));
}

QString recordSavedText(const QString& fileName) {
    return QStringLiteral("扫描记录已保存到：") + QDir::toNativeSeparators(fileName);
}

RecordSaveResult saveScanRecordTo(RecoverySession& s, const QString& fileName) {
    RecordSaveResult result;
    result.fileName = fileName;
    if (recordFileOnRecoveredDrive(s, fileName)) {
        result.outcome = RecordSaveOutcome::Refused;
        result.message = QStringLiteral("扫描记录文件不能直接保存到要恢复的盘,请将数据保存到其它盘");
        s.ui.information(QStringLiteral("请换个盘保存文件"), result.message);
        return result;
    }
    if (refusedAsSnapshot(s, result)) return result;
    RecordSaveOutcome outcome = RecordSaveOutcome::NothingToSave;
    const bool search = holdsFoundPartitions(s);
    QString text;
    for (int r = 0; r < s.tree.childCount(kTreeRoot); ++r) {
        const NodeId volume = s.tree.child(kTreeRoot, r);
        if (s.tree.node(volume).kind == NodeKind::Branch) break;
        if (holdsOnlyFinds(s, volume)) continue;
        const ScanRecordLine line = lineOfVolumeRow(s, volume);
        if (!search) {
            // One volume was scanned: the map of its row, and the former
            // MFT's area behind it when the former root has a branch.
            text = formatScanRecordHead(line) + formatScanRecordExtents(s.tree.volumeOf(volume).mftMap);
            if (const NodeId former = formerBranch(s); former != kNoNode)
                text += formatScanRecordExtents(s.tree.volumeOf(former).mftMap);
        } else {
            // A search found several, each with the map of its own start.
            text += formatScanRecordHead(line);
            for (int other = 0; other < s.tree.childCount(kTreeRoot); ++other) {
                const VolumeDescription& d = s.tree.volumeOf(s.tree.child(kTreeRoot, other));
                if (d.partitionStart.value_or(0) == line.partitionStart) text += formatScanRecordExtents(d.mftMap);
            }
            text += QLatin1Char('\n');
        }
        const bool written = writeTextFile(s.ui, fileName, text, &result.message);
        if (!written)
            outcome = RecordSaveOutcome::WriteFailed;
        else if (outcome != RecordSaveOutcome::WriteFailed)
            outcome = RecordSaveOutcome::Saved;
    }
    result.outcome = outcome;
    if (outcome == RecordSaveOutcome::Saved) s.ui.setStatus(recordSavedText(fileName));
    return result;
}

// ---- Open -------------------------------------------------------------------

QString diskNotListedText(int disk) {
    return QStringLiteral("记录文件中的磁盘%1不在磁盘列表中，请先打开该磁盘或其镜像").arg(disk);
}

RecordLoadOutcome openScanRecord(RecoverySession& s) {
    RecordLoadOutcome outcome;
    outcome.cancelled = true;
    const QString fileName = s.ui.chooseOpenFile(tr("Open Config"), tr("Config Files (*.dscn)"));
    if (fileName.isEmpty()) return outcome;
    return loadScanRecordFrom(s, fileName);
}

RecordLoadOutcome loadScanRecordFrom(RecoverySession& s, const QString& fileName) {
    RecordLoadOutcome outcome;
    s.resetTree();
    s.selectedBytes = 0;
    s.scan.recordsListed = 0;
    s.ui.allowCancel(true);

    bool readable = false;
    const QString text = readTextFile(fileName, &readable, &outcome.unreadableReason);
    outcome.unreadable = !readable;
    bool progressShown = false;
    const QStringList lines = readable ? text.split(QLatin1Char('\n')) : QStringList();
    // One volume is rebuilt once: a later line for the same start on the
    // same disk repeats it (an edited or hostile file) and is merged into it.
    QSet<QPair<int, std::int64_t>> volumesSeen;
    for (const QString& lineText : lines) {
        if (s.stopRequested()) break;
        const std::optional<ScanRecordLine> line = parseScanRecordLine(lineText);
        if (!line) {
            if (!lineText.trimmed().isEmpty()) ++outcome.skippedLines;
            continue;
        }
        if (volumesSeen.contains({line->diskNumber, line->partitionStart})) {
            ++outcome.mergedLines;
            continue;
        }
        s.currentDiskNumber = line->diskNumber;
        s.currentShadowCopy = -1;
        if (!openRecordDrive(s, line->diskNumber, &outcome.openError)) {
            outcome.unopenableDisk = line->diskNumber;
            // No drive has that number: the disk list has no such disk.
            outcome.diskNotListed = platform::drivePath(line->diskNumber).empty();
            if (outcome.diskNotListed) s.ui.setStatus(diskNotListedText(line->diskNumber));
            break;
        }
        if (!fitsDrive(s, *line)) {
            ++outcome.skippedLines;
            continue;
        }
        volumesSeen.insert({line->diskNumber, line->partitionStart});
        s.ui.showScanProgress();
        s.ui.setScanValue(0);
        progressShown = true;

        ScanRecordLine opened = *line;
        const bool encrypted = line->fileSystem == FileSystem::BitLocker;
        if (encrypted) {
            // The secret again, and the volume read decrypted, at its start.
            std::int64_t sectors = static_cast<std::int64_t>(s.reader.driveHandle()->sizeBytes() / 512) - line->partitionStart;
            for (const DiskRow& row : s.diskRows)
                if (row.isVolume() && row.diskNumber == line->diskNumber && row.startSector == line->partitionStart)
                    sectors = row.sectorCount;
            const BitLockerOpening opening = openBitLockerVolume(s, s.reader.driveHandle(), line->partitionStart, sectors);
            if (!opening.source) {
                s.ui.setStatus(opening.problem);
                ++outcome.skippedLines;
                continue;
            }
            s.reader.setDriveHandle(opening.source);
            opened.partitionStart = 0;
            opened.fileSystem = FileSystem::Ntfs;
        }
        const NodeId volume = appendVolumeRow(s, opened);
        if (encrypted) {
            s.tree.editVolume(volume).source = VolumeSourceKind::BitLocker;
            s.tree.editVolume(volume).encryptedStart = line->partitionStart;
        }
        const int volumeRow = s.tree.row(volume);
        ++outcome.volumeRows;
        if (rebuildVolume(s, volume, opened)) ++outcome.rebuilt;
        mapRowsToVolume(s, volumeRow, opened);
    }
    // The progress dialog is modal and has no close button: a line that
    // rebuilt nothing must not leave it up.
    if (progressShown) s.ui.closeScanProgress();
    outcome.stopped = s.stopRequested();
    if (outcome.stopped) s.ui.setStatus(QStringLiteral("加载已取消，已加载的文件仍可勾选复制"));
    s.ui.allowCancel(false);
    return outcome;
}

// ---- Text files -------------------------------------------------------------

bool writeTextFile(UserSeam& ui, const QString& fileName, const QString& text, QString* error) {
    QFile file(fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        QTextStream out(&file);
        out.setCodec("UTF-8");
        out << text << QLatin1Char('\n');
        out.flush();
        if (out.status() == QTextStream::Ok && file.flush() && file.error() == QFileDevice::NoError) {
            file.close();
            if (file.error() == QFileDevice::NoError) return true;
        }
    }
    if (error) *error = file.errorString();
    ui.information(QStringLiteral("打开文件失败！"), file.errorString());
    return false;
}

QString readTextFile(const QString& fileName, bool* ok, QString* reason) {
    if (ok) *ok = false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (reason) *reason = file.errorString();
        return QStringLiteral("-1");
    }
    // Read by count, not to the end: a device chosen by mistake may never end.
    const QByteArray bytes = file.read(kMaxRecordFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        if (reason) *reason = file.errorString();
        return QStringLiteral("-1");
    }
    if (bytes.size() > kMaxRecordFileBytes) {
        if (reason) *reason = QStringLiteral("larger than %1 MiB: not a scan record").arg(kMaxRecordFileBytes >> 20);
        return QStringLiteral("-1");
    }
    QString text = QString::fromUtf8(bytes);
    // An editor may have put a byte-order mark in front.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    if (ok) *ok = true;
    return text;
}
