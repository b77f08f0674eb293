#include "scan/scan_driver.h"

#include "disk/platform.h"
#include "ntfs/boot_sector.h"
#include "ntfs/record_check.h"
#include "scan/bitlocker_row.h"
#include "scan/deleted_files.h"
#include "scan/fat_scan.h"
#include "volume/disk_volume.h"
#include "volume/volume_kind.h"
#include "volume/volume_label.h"
#include "scan/formatted_root.h"
#include "scan/lost_partitions.h"
#include "volume/mft_search.h"
#include "scan/path_repair.h"
#include "scan/rebuilt_volume.h"
#include "scan/shadow_branch.h"
#include "scan/record_pass.h"
#include "scan/tree_rows.h"
#include "volume/mft_rebuild.h"
#include "tree/columns.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <array>
#include <limits>

namespace {

// Where the MFT usually starts when the boot sector cannot tell: cluster
// 786432 with 8 sectors per cluster, 3 GiB into the volume.
constexpr std::int64_t kUsualMftSector = 6291456;
constexpr int kUsualSectorsPerCluster = 8;

QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

NodeId appendVolumeRow(RecoverySession& s, const QString& name, std::int64_t partitionStart) {
    VolumeDescription volume;
    volume.partitionStart = partitionStart;
    return s.tree.appendTopLevel(topLevelRow(name, NodeKind::Volume), std::move(volume));
}

// The volume row's description, changed where the scan learns something.
VolumeDescription& describe(RecoverySession& s, NodeId volume) { return s.tree.editVolume(volume); }

// The volume of row `volume` laid out as `layout` says: what the scan tries
// before the row's description takes it.
Volume volumeLaidOut(RecoverySession& s, NodeId volume, const VolumeLayout& layout) {
    VolumeDescription d = s.tree.volumeOf(volume);
    d.partitionStart = layout.partitionStart;
    d.sectorsPerCluster = layout.sectorsPerCluster;
    d.mftMap = layout.mftMap;
    d.recordSize = layout.recordSize;
    return s.openVolume(d);
}

bool sectorOffset(std::int64_t sector, std::uint64_t& offset) {
    if (sector < 0 || sector > std::numeric_limits<std::int64_t>::max() / 512) return false;
    offset = static_cast<std::uint64_t>(sector) * 512;
    return true;
}

// Why a volume shows nothing, in the window's words.
const QString kNoBootSectorNoMft = QStringLiteral("扫描结束：找不到NTFS引导扇区（备份引导扇区也无法使用），也没有找到MFT");
const QString kNoMftFound = QStringLiteral("扫描结束：MFT的第0号记录和它的镜像都已损坏，也没有找到MFT");
const QString kNothingReadable = QStringLiteral("扫描结束：找到了MFT，但没有读出任何文件或文件夹（记录都无法读取或已损坏）");
const QString kNoFormerFiles = QStringLiteral("扫描结束：这个卷的MFT是新建的（卷被重新格式化过或几乎是空的），没有找到以前的文件");
const QString kEmptyFatVolume = QStringLiteral("扫描结束：这个卷中没有文件，也没有找到删除过的文件");
const QString kNoPartitionFound = QStringLiteral("搜索结束：没有找到分区表之外的NTFS分区");
const QString kEncryptedListedNote = QStringLiteral("；分区表中的BitLocker加密卷请选中它扫描，输入密码或恢复密钥后读取");

// A search that found nothing says what the drive holds that it does not
// read: the volume the whole drive is, or the kinds its table lists.
QString noPartitionFoundText(RecoverySession& s, int disk) {
    QStringList kinds;
    bool encrypted = false;
    for (const DiskRow& row : s.diskRows) {
        if (!row.isVolume() || row.diskNumber != disk) continue;
        const VolumeKind kind = readVolumeKind(s.reader, row.startSector);
        // A BitLocker partition is read from its own row, with its secret.
        if (kind == VolumeKind::BitLocker && row.kind != DiskRowKind::DiskVolume) {
            encrypted = true;
            continue;
        }
        const QString why = unreadableVolumeText(kind);
        if (why.isEmpty()) continue;
        if (row.kind == DiskRowKind::DiskVolume) return kNoPartitionFound + QStringLiteral("；") + why;
        if (!kinds.contains(volumeKindNoun(kind))) kinds << volumeKindNoun(kind);
    }
    QString text = kNoPartitionFound;
    if (!kinds.isEmpty())
        text += QStringLiteral("；分区表中的") + kinds.join(QStringLiteral("、")) + QStringLiteral("暂不能读取其中的文件");
    if (encrypted) text += kEncryptedListedNote;
    return text;
}

bool fatKind(VolumeKind kind) {
    return kind == VolumeKind::Fat12 || kind == VolumeKind::Fat16 || kind == VolumeKind::Fat32 || kind == VolumeKind::ExFat;
}

// True when the top-level rows from `first` on hold no row below them.
bool nothingBelow(const RecoverySession& s, int first) {
    for (int r = first; r < s.tree.childCount(kTreeRoot); ++r)
        if (s.tree.childCount(s.tree.child(kTreeRoot, r)) > 0) return false;
    return true;
}

// Whether anything of the volume's present file system got a row: a file
// or folder of its own under the volume row, or a deleted file in the
// branches from `firstBranch` on.
bool filesWrittenSince(const RecoverySession& s, NodeId volumeRow, int firstBranch) {
    const NodeStore& tree = s.tree;
    for (int r = 0; r < tree.childCount(volumeRow); ++r)
        if (tree.node(tree.child(volumeRow, r)).record() > kLastSystemRecord) return true;
    return !nothingBelow(s, firstBranch);
}

// The former root's branch, reading the former MFT's area.
NodeId appendFormerBranch(RecoverySession& s, NodeId volumeRow, const Volume& former) {
    VolumeDescription d = s.tree.volumeOf(volumeRow);
    d.mftMap = former.mftMap();
    d.recordSize = former.recordSize();
    d.scanKind = ScanKind::Formatted;
    return s.tree.appendTopLevel(branchRow(Branch::FormerFiles), std::move(d));
}

// True when a map found by the MFT search leads to the volume: its record 0
// or its root reads. The quick probe takes any run of FILE records from the
// MFT's place for the whole MFT; when the MFT's start was overwritten, those
// are records of a later piece, and the map names none of them rightly.
bool mapReachesVolume(const Volume& volume) {
    MftRecord record;
    return volume.readRecord(0, record) || volume.readRecord(kRootDirectory, record);
}

QString rebuiltText(std::int64_t records, std::int64_t damaged) {
    return QStringLiteral("数据重建完毕：MFT的位置信息已丢失，目录树由分散找到的%1个MFT记录重建（其中%2个已损坏），请勾选要恢复的数据")
        .arg(records)
        .arg(damaged);
}

// Neither record 0, its mirror nor the MFT search gave a map: the records
// are looked for wherever they lie in the volume's sectors [start, end),
// and the tree is made from their own numbers and parent references. The
// geometry is the boot sector's when one was read, otherwise the one the
// INDX blocks found agree on.
QString scanRebuiltVolume(RecoverySession& s, NodeId volume, std::int64_t start, std::int64_t end,
                          std::optional<VolumeGeometry> geometry) {
    s.ui.setStatus(QStringLiteral("MFT的位置信息已丢失，正在查找分散在卷中的MFT记录"));
    const ScatteredMft mft = rebuildMftFromScatteredRecords(s.reader, s.task, start, end);
    if (mft.end == SweepEnd::Stopped) return QString();
    if (mft.records == 0) return geometry ? kNoMftFound : kNoBootSectorNoMft;
    if (!geometry) geometry = inferGeometry(s.reader, mft, start);
    if (!geometry) geometry = inferClusterSize(s.reader, s.task, mft, start, end);

    const Volume rebuilt = listRebuiltVolume(s, volume, *geometry, mft);
    if (!s.stopRequested()) detectDeletedFiles(s, rebuilt);
    s.ui.setStatus(rebuiltText(mft.records, mft.damaged));
    return QString();
}

// A drive the search found no partition on, and whose table lists none
// either (a stick or an image formatted without a table, whose boot sector
// and its copy are both gone): the volume it held started at its first
// sector, and its records are looked for over the whole drive, its geometry
// inferred from what they say lies where. A drive with a table is left
// alone: the records of several volumes would claim the same numbers.
void rebuildUnpartitionedDrive(RecoverySession& s, int disk) {
    for (const DiskRow& row : s.diskRows)
        if (row.isVolume() && row.diskNumber == disk) return;
    const auto& drive = s.reader.driveHandle();
    const std::int64_t sectors = drive ? static_cast<std::int64_t>(drive->sizeBytes() / 512) : 0;
    if (sectors <= 0) return;
    const NodeId volume = appendVolumeRow(s, recoveredPartitionName(1), 0);
    scanRebuiltVolume(s, volume, 0, sectors, std::nullopt);
    if (s.tree.childCount(volume) == 0 && s.tree.childCount(kTreeRoot) == 1) s.tree.removeLastTopLevel();
}

// No usable boot sector: the MFT is searched for from its usual place, and
// when that finds none, rebuilt from the records found where they lie.
QString scanWithoutBootSector(RecoverySession& s, NodeId volume, std::int64_t start, std::int64_t sectorCount) {
    RunList map;
    int recordSize = MftRecord::kSize;
    const std::int64_t partitionStart =
        recoverMftMap(s.reader, s.ui, start, start + kUsualMftSector, map, recordSize);
    if (s.stopRequested()) return QString();
    const Volume found = volumeLaidOut(s, volume, {partitionStart, kUsualSectorsPerCluster, map, recordSize});
    if (map.isEmpty() || !mapReachesVolume(found))
        return scanRebuiltVolume(s, volume, start, start + sectorCount, std::nullopt);
    VolumeDescription& d = describe(s, volume);
    d.scanKind = ScanKind::Repaired;
    d.mftOffset = kUsualMftSector;
    d.partitionStart = partitionStart;
    d.sectorsPerCluster = kUsualSectorsPerCluster;
    d.mftMap = map;
    d.recordSize = recordSize;
    listRecord(s, found, volume, kRootDirectory, TreeRows());
    describe(s, volume).fileSystem = FileSystem::Ntfs;
    s.tree.notifyChanged(volume);
    s.ui.setStatus(scanFinishedText());
    return QString();
}

bool readBootSector(RecoverySession& s, std::int64_t sector, BootSectorBytes& out) {
    return readNtfsBootSector(s.reader, sector, out);
}

bool readBackupBootSector(RecoverySession& s, std::int64_t start, std::int64_t sectorCount, BootSectorBytes& out) {
    return readBackupNtfsBootSector(s.reader, start, sectorCount, out) >= 0;
}

// Record 0 read at a sector passes the record test with number 0.
bool readRecordZero(RecoverySession& s, std::int64_t sector) {
    std::array<std::uint8_t, 512> bytes{};
    std::uint64_t offset = 0;
    if (!sectorOffset(sector, offset) || !s.reader.read512(offset, bytes.data())) return false;
    return ntfs::passesFullRecordCheck(ByteView(bytes.data(), bytes.size()), 0);
}

// Scans one volume into a row of its own; returns why nothing could be
// read from it, or nothing.
QString scanVolume(RecoverySession& s, const QString& name, std::int64_t start, std::int64_t sectorCount) {
    const NodeId volume = appendVolumeRow(s, name, start);

    std::array<std::uint8_t, 512> sector{};
    std::uint64_t offset = 0;
    const ByteView boot(sector.data(), sector.size());
    bool fromBackup = false;
    if (!readBootSector(s, start, sector)) {
        // NTFS keeps a copy of its boot sector in the volume's last sector,
        // which is the partition's last one: a volume whose first sector was
        // overwritten is still fully described by it, and guessing where its
        // MFT lies would only do worse.
        fromBackup = readBackupBootSector(s, start, sectorCount, sector);
        if (!fromBackup) return scanWithoutBootSector(s, volume, start, sectorCount);
    }

    s.ui.setStatus(fromBackup ? QStringLiteral("引导扇区已损坏，已使用备份引导扇区") : tr("是NTFS分区,执行快速扫描"));
    const int clusterSectors = static_cast<int>(ntfs::sectorsPerCluster(boot));
    int recordSize = ntfs::recordSize(boot);
    // The MFT's first cluster, counted in sectors from the volume's start; a
    // value that leaves 64 bits names no sector, and the record test below
    // then fails on the boot sector itself.
    std::int64_t mftOffset = 0;
    if (!ntfs::mftOffsetSectors(boot, mftOffset)) mftOffset = 0;
    // The record read below reuses the boot sector's buffer.
    std::int64_t mirrorOffset = 0;
    const bool mirrorNamed = ntfs::mftMirrorOffsetSectors(boot, mirrorOffset);
    describe(s, volume).mftOffset = mftOffset;
    describe(s, volume).sectorsPerCluster = clusterSectors;

    std::int64_t mftSector = 0;
    const bool mftRead = !__builtin_add_overflow(start, mftOffset, &mftSector) && sectorOffset(mftSector, offset) &&
                         s.reader.read512(offset, sector.data());
    describe(s, volume).fileSystem = FileSystem::Ntfs;
    s.tree.notifyChanged(volume);
    const ByteView first(sector.data(), sector.size());
    const bool recordZeroSound = mftRead && ntfs::passesFullRecordCheck(first, 0);

    // $MFTMirr holds copies of the first MFT records: when record 0 itself
    // is damaged, the mirror's copy still carries the MFT's run list.
    std::int64_t mapSector = mftSector;
    if (!recordZeroSound) {
        std::int64_t mirrorSector = 0;
        if (mirrorNamed && !__builtin_add_overflow(start, mirrorOffset, &mirrorSector) && readRecordZero(s, mirrorSector))
            mapSector = mirrorSector;
    }

    if (mapSector == mftSector && !recordZeroSound) {
        RunList map;
        recoverMftMap(s.reader, s.ui, start, mftSector, map, recordSize);
        if (s.stopRequested()) return QString();
        const Volume found = volumeLaidOut(s, volume, {start, clusterSectors, map, recordSize});
        if (map.isEmpty() || !mapReachesVolume(found))
            return scanRebuiltVolume(s, volume, start, start + sectorCount, VolumeGeometry{start, clusterSectors, 0});
        describe(s, volume).scanKind = ScanKind::Repaired;
        describe(s, volume).mftMap = map;
        describe(s, volume).recordSize = recordSize;
        listRecord(s, found, volume, kRootDirectory, TreeRows());
        s.ui.setStatus(scanFinishedText());
        return QString();
    }

    s.ui.setStatus(tr("MFT正常"));
    RunList map;
    decodeMftMap(s.reader, start, mapSector, clusterSectors, map, recordSize);
    const std::int64_t records = totalCount(map);
    s.ui.setScanRange(0, static_cast<int>(std::clamp<std::int64_t>(records, 0, std::numeric_limits<int>::max())));

    describe(s, volume).mftMap = map;
    describe(s, volume).recordSize = recordSize;
    const Volume live = s.volumeOfRow(volume);
    // Every new volume has a small MFT; only the records of a former one
    // behind it say the volume was formatted again.
    const std::int64_t formerRecords = formerMftRecords(s.reader, s.ui, mftSector, recordSize, map);
    if (formerRecords > 0) {
        describe(s, volume).scanKind = ScanKind::Formatted;
        const Volume former =
            volumeLaidOut(s, volume, {start, clusterSectors, RunList{DataRun{mftSector, formerRecords, false}}, recordSize});
        listReformattedVolume(s, volume, live, former);
        s.ui.setStatus(scanFinishedText());
        return QString();
    }

    describe(s, volume).scanKind = ScanKind::Deleted;
    // A root index that cannot be read whole makes the walk read the MFT:
    // the deleted-file table is filled in the same pass.
    prepareRecordTable(s.scan.recordTable, live);
    listRecord(s, live, volume, kRootDirectory, TreeRows());
    if (!s.stopRequested()) detectDeletedFiles(s, live);
    s.ui.setStatus(scanFinishedText());
    return QString();
}

// The scan of a volume row's volume; why it shows nothing, or nothing.
// `unreadable` names a volume of another kind its boot sector says it is.
QString scanListedVolume(RecoverySession& s, const QString& name, std::int64_t start, std::int64_t sectorCount,
                         const QString& unreadable, const DiskRow* shadowsOf) {
    QString problem = scanVolume(s, name, start, sectorCount);
    // What only the live volume's snapshots still hold; a snapshot's own
    // tree holds no other snapshot.
    if (problem.isEmpty() && !s.stopRequested() && shadowsOf && shadowsOf->kind != DiskRowKind::ShadowCopy)
        addShadowCopyBranch(s, *shadowsOf);
    // A map that leads to no readable record shows nothing either.
    if (problem.isEmpty() && nothingBelow(s, 0)) {
        // A root that reads and lists nothing is an empty volume, not a damaged one.
        const NodeId volume = s.tree.child(kTreeRoot, 0);
        MftRecord root;
        const bool empty = s.tree.volumeOf(volume).scanKind == ScanKind::Formatted ||
                           s.volumeOfRow(volume).readRecord(kRootDirectory, root);
        problem = empty ? kNoFormerFiles : kNothingReadable;
    }
    // A FAT or exFAT volume (formatted over an NTFS one, say) is
    // searched for the NTFS volume it may have replaced;
    // when none is found it is named for what it is, and its row
    // holds nothing to show.
    if (!unreadable.isEmpty() && !s.stopRequested() && nothingBelow(s, 0)) {
        s.resetTree();
        problem = unreadable;
    }
    return problem;
}

// The volume at `start` scanned as what its first sector says it is: a FAT
// or exFAT volume by its own tables, anything else as NTFS.
QString scanReadableVolume(RecoverySession& s, VolumeKind kind, const QString& name, std::int64_t start,
                           std::int64_t sectorCount, const QString& unreadable, const DiskRow* shadowsOf) {
    if (!fatKind(kind)) return scanListedVolume(s, name, start, sectorCount, unreadable, shadowsOf);
    QString problem = scanFatVolume(s, name, start);
    if (problem.isEmpty() && !s.stopRequested()) s.ui.setStatus(scanFinishedText());
    // A FAT volume with nothing in it, live or deleted, may have been
    // formatted over an NTFS one: that one is searched for.
    if (!s.stopRequested() && nothingBelow(s, 0)) {
        const QString fatProblem = problem.isEmpty() ? kEmptyFatVolume : problem;
        s.resetTree();
        scanVolume(s, name, start, sectorCount);
        if (!s.stopRequested() && nothingBelow(s, 0)) {
            s.resetTree();
            problem = fatProblem;
        } else {
            problem.clear();
        }
    }
    return problem;
}

}  // namespace

void listReformattedVolume(RecoverySession& s, NodeId volumeRow, const Volume& current, const Volume& former) {
    const int firstBranch = s.tree.childCount(kTreeRoot);
    prepareRecordTable(s.scan.recordTable, current);
    listRecord(s, current, volumeRow, kRootDirectory, TreeRows());
    if (!s.stopRequested()) detectDeletedFiles(s, current);
    if (s.stopRequested()) return;
    if (!filesWrittenSince(s, volumeRow, firstBranch)) {
        // Nothing was written since the format: the volume row shows the
        // former root, as it always has.
        while (s.tree.childCount(kTreeRoot) > firstBranch) s.tree.removeLastTopLevel();
        s.tree.editVolume(volumeRow).mftMap = former.mftMap();
        s.tree.editVolume(volumeRow).recordSize = former.recordSize();
        listFormattedRoot(s, former, volumeRow);
        return;
    }
    listFormattedRoot(s, former, appendFormerBranch(s, volumeRow, former), &current.mftMap());
}

QString scanStoppedText(bool search, int partitionsFound) {
    if (!search) return QStringLiteral("扫描已取消，已列出的文件仍可勾选复制");
    if (partitionsFound == 0) return QStringLiteral("搜索已取消，还没有找到分区");
    return QStringLiteral("搜索已取消，已找到的%1个分区仍可勾选复制").arg(partitionsFound);
}

QString scanFinishedText() { return QStringLiteral("数据重建完毕，请勾选要恢复的数据"); }

QString openErrorChinese(platform::OpenError error, platform::ContainerFormat container, const std::string& problem) {
    const QString format = QString::fromLatin1(platform::containerFormatName(container));
    switch (error) {
    case platform::OpenError::MissingPart:
        return QString::fromStdString(platform::missingPartText(problem));
    case platform::OpenError::DamagedContainer:
        return QStringLiteral("这个%1镜像文件已损坏，无法读取：%2")
            .arg(format.isEmpty() ? QStringLiteral("容器格式的") : format, QString::fromStdString(problem));
    case platform::OpenError::Container:
        if (container != platform::ContainerFormat::None)
            return QStringLiteral("这是一个%1磁盘镜像文件，暂不能直接读取")
                .arg(QString::fromLatin1(platform::containerFormatName(container)));
        return QStringLiteral("这是一个容器格式的磁盘镜像文件，暂不能直接读取");
    case platform::OpenError::NotFound: return QStringLiteral("找不到该磁盘或镜像文件");
    case platform::OpenError::PermissionDenied: return QStringLiteral("权限不足，请以管理员（root）身份运行");
    case platform::OpenError::BadMap: return QStringLiteral("镜像的恢复映射文件（.map）无法读取");
    case platform::OpenError::None:
    case platform::OpenError::Other: break;
    }
    return QStringLiteral("不是可以读取的磁盘或镜像文件");
}

QString driveOpenErrorChinese(int driveNumber, platform::OpenError error) {
    const bool container = error == platform::OpenError::Container || error == platform::OpenError::DamagedContainer;
    return openErrorChinese(error, container ? platform::driveContainerFormat(driveNumber) : platform::ContainerFormat::None,
                            platform::driveContainerProblem(driveNumber));
}

QString volumeRowName(const DiskRow& row) {
    if (row.kind == DiskRowKind::ShadowCopy) {
        DiskRow volume = row;
        volume.kind = DiskRowKind::Partition;
        return volumeRowName(volume) + QLatin1Char(' ') + shadowCopyName(row.shadowIndex, row.shadowCreated);
    }
    const QString letter = row.driveLetter();
    if (!letter.isEmpty()) return letter;
    if (row.label.isEmpty() || row.label.at(0) == QChar(0)) return QStringLiteral("本地磁盘");
    return row.label.trimmed();
}

std::shared_ptr<platform::SectorSource> rowSource(const DiskRow& row, const std::shared_ptr<platform::SectorSource>& drive,
                                                  QString* problem) {
    if (row.kind != DiskRowKind::ShadowCopy || !drive) return drive;
    if (!row.shadowProblem.isEmpty()) {
        if (problem) *problem = row.shadowProblem;
        return nullptr;
    }
    return openShadowCopy(drive, {row.startSector, row.sectorCount}, row.shadowIndex, problem);
}

ScanOutcome scanDiskRow(RecoverySession& s, int row) {
    ScanOutcome outcome;
    s.currentDiskNumber = -1;
    s.selectedBytes = 0;
    s.resetTree();
    s.scan.recordsListed = 0;

    if (row < 0) {
        s.ui.information(QStringLiteral("温馨提示"), QStringLiteral("请先选择需要恢复的盘"));
        outcome.noRowChosen = true;
        return outcome;
    }

    // A row that is not in the list opens nothing.
    const DiskRow* listed = row < s.diskRows.size() ? &s.diskRows.at(row) : nullptr;
    const bool volumeRow = listed && listed->isVolume();
    const int disk = listed ? listed->diskNumber : -1;
    s.sourceDriveLetter = listed ? listed->driveLetter() : QString();
    s.currentDiskNumber = disk;
    s.currentShadowCopy = listed && listed->kind == DiskRowKind::ShadowCopy ? listed->shadowIndex : -1;
    outcome.diskNumber = disk;

    if (listed) {
        platform::OpenError error = platform::OpenError::None;
        std::shared_ptr<platform::SectorSource> drive(platform::openDrive(disk, &error));
        outcome.openError = error;
        if (!drive)
            outcome.problem = QStringLiteral("无法打开磁盘%1（%2）")
                                  .arg(disk)
                                  .arg(driveOpenErrorChinese(disk, error));
        // The guards keep copies off the drive itself, whichever snapshot of
        // it is read.
        s.sourceDrivePath = drive ? drive->path() : std::string();
        outcome.driveOpened = static_cast<bool>(drive);
        QString shadowProblem;
        std::shared_ptr<platform::SectorSource> source = drive ? rowSource(*listed, drive, &shadowProblem) : nullptr;
        if (drive && !source) outcome.problem = shadowProblem;
        // The drive open before is closed once nothing reads it any more.
        s.reader.setDriveHandle(source);
        s.reader.resetTally();
        // A snapshot's tree holds no other snapshot; a drive that did not
        // open has none.
        const bool live = source && listed->kind != DiskRowKind::ShadowCopy;
        s.setShadowVolume(live ? ShadowVolumePlace{listed->startSector, listed->sectorCount} : ShadowVolumePlace{});
        if (source) {
            const VolumeKind kind = volumeRow ? readVolumeKind(s.reader, listed->startSector) : VolumeKind::Unknown;
            const QString unreadable = unreadableVolumeText(kind);
            // The secret is asked for before the scan's progress shows: the
            // dialog stands alone while the key is made.
            const BitLockerOpening opening = kind == VolumeKind::BitLocker
                                                 ? openBitLockerVolume(s, drive, listed->startSector, listed->sectorCount)
                                                 : BitLockerOpening();
            s.ui.showScanProgress();
            s.ui.allowCancel(true);
            if (kind == VolumeKind::BitLocker) {
                // A BitLocker volume's sectors are ciphertext: whatever reads
                // as NTFS in them is not this volume's (another partition's
                // MFT, met by the search for one), and its files would be
                // wrong bytes. Opened with its secret, the decrypted volume
                // is the drive the scan and all work after it reads.
                outcome.wrongSecret = opening.wrongSecret;
                if (!opening.source) {
                    outcome.problem = opening.problem;
                } else {
                    s.reader.setDriveHandle(opening.source);
                    s.reader.resetTally();
                    // The label the disk list could not read lies inside.
                    DiskRow inside = *listed;
                    inside.label = readVolumeLabel(s.reader, 0);
                    // BitLocker To Go keeps a FAT or exFAT volume inside.
                    const VolumeKind inner = readVolumeKind(s.reader, 0);
                    outcome.problem = scanReadableVolume(s, inner, volumeRowName(inside), 0,
                                                         static_cast<std::int64_t>(opening.source->sizeBytes() / 512),
                                                         QString(), nullptr);
                    for (int r = 0; r < s.tree.childCount(kTreeRoot); ++r) {
                        VolumeDescription& d = s.tree.editVolume(s.tree.child(kTreeRoot, r));
                        d.source = VolumeSourceKind::BitLocker;
                        d.encryptedStart = listed->startSector;
                    }
                    outcome.note = opening.note;
                }
            } else if (kind == VolumeKind::ReFS || kind == VolumeKind::Ext) {
                // ReFS and ext volumes are named, not read as NTFS.
                outcome.problem = unreadable;
            } else if (volumeRow) {
                outcome.problem = scanReadableVolume(s, kind, volumeRowName(*listed), listed->startSector,
                                                     listed->sectorCount, unreadable, listed);
            } else {
                searchLostPartitions(s, disk);
                if (!s.stopRequested()) searchLostFatVolumes(s, disk);
                const int encrypted = s.scan.foundEncrypted.size();
                if (s.tree.childCount(kTreeRoot) == 0 && !s.stopRequested() && encrypted == 0)
                    rebuildUnpartitionedDrive(s, disk);
                if (s.tree.childCount(kTreeRoot) == 0)
                    outcome.problem = encrypted > 0 ? foundEncryptedText(encrypted) : noPartitionFoundText(s, disk);
                else if (encrypted > 0)
                    outcome.note = QStringLiteral("（") + foundEncryptedText(encrypted) + QStringLiteral("）");
            }
        }
    }

    // What a stopped scan shows is all it found so far, not what the volume holds.
    outcome.stopped = outcome.driveOpened && s.stopRequested();
    if (outcome.stopped) outcome.problem.clear();
    if (outcome.stopped) s.ui.setStatus(scanStoppedText(!volumeRow, s.tree.childCount(kTreeRoot)));
    if (!outcome.problem.isEmpty()) s.ui.setStatus(outcome.problem);
    if (!outcome.note.isEmpty() && !outcome.stopped) {
        s.ui.setStatus(s.ui.status() + outcome.note);
        if (!outcome.problem.isEmpty()) outcome.problem += outcome.note;
    }
    outcome.unreadableSectors = s.reader.unreadableTally();
    if (outcome.unreadableSectors > 0) s.ui.setStatus(s.ui.status() + unreadableSectorsNote(outcome.unreadableSectors));
    s.ui.allowCancel(false);
    s.ui.showTreeTab();
    s.ui.treeFilled();
    s.ui.closeScanProgress();
    outcome.volumeRows = s.tree.childCount(kTreeRoot);
    outcome.status = s.ui.status();
    return outcome;
}
