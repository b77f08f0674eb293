#include "scan/deep_scan_driver.h"

#include "fat/fat_volume.h"
#include "scan/bitlocker_row.h"

#include "ntfs/boot_sector.h"
#include "scan/carved_rows.h"
#include "carve/deep_scan.h"
#include "volume/disk_volume.h"
#include "volume/mft_search.h"
#include "volume/volume_kind.h"
#include "scan/scan_driver.h"
#include "volume/cluster_bitmap.h"

#include <algorithm>
#include <memory>

namespace {

constexpr std::uint64_t kSector = SectorReader::kSectorBytes;

const QString kNothingFound = QStringLiteral("深度扫描结束：没有按文件内容找到文件");

// The volume's clusters in use, from its $Bitmap, reached through record 0
// of the MFT or of $MFTMirr; nullptr when neither leads to a bitmap that reads.
// `volume` says where the volume lies; its map is the one decoded here.
std::shared_ptr<ClusterBitmap> bitmapOf(RecoverySession& s, VolumeDescription volume, const ByteView& boot) {
    SectorReader& reader = s.reader;
    const std::int64_t start = volume.partitionStart.value_or(0);
    const std::int64_t clusterSectors = ntfs::sectorsPerCluster(boot);
    const int recordSize = ntfs::recordSize(boot);
    for (const std::int64_t cluster : {ntfs::mftCluster(boot), ntfs::mftMirrorCluster(boot)}) {
        std::int64_t offset = 0, sector = 0;
        if (cluster <= 0 || __builtin_mul_overflow(clusterSectors, cluster, &offset) ||
            __builtin_add_overflow(start, offset, &sector))
            continue;
        RunList map;
        if (!decodeMftMap(reader, start, sector, static_cast<int>(clusterSectors), map, recordSize) || map.isEmpty())
            continue;
        volume.sectorsPerCluster = clusterSectors;
        volume.mftMap = map;
        volume.recordSize = recordSize;
        auto bitmap = std::make_shared<ClusterBitmap>(s.openVolume(volume));
        if (bitmap->usable()) return bitmap;
    }
    return nullptr;
}

// A FAT or exFAT volume is swept cluster by cluster over its data area;
// unless every cluster is asked for, only the clusters its table (exFAT:
// its bitmap) calls free. A row whose boot sector is neither NTFS's nor
// FAT's keeps the sweep of every sector `area` holds.
DeepScanArea fatAreaOf(RecoverySession& s, const DiskRow& row, bool allClusters, DeepScanRowOutcome& outcome,
                       VolumeDescription& description, DeepScanArea area) {
    // BitLocker To Go keeps a FAT32-shaped boot sector over ciphertext.
    const VolumeKind kind = readVolumeKind(s.reader, row.startSector);
    if (kind != VolumeKind::Fat12 && kind != VolumeKind::Fat16 && kind != VolumeKind::Fat32 && kind != VolumeKind::ExFat)
        return area;
    std::shared_ptr<fat::FatVolume> volume = fat::FatVolume::open(s.reader, row.startSector);
    if (!volume) return area;
    const fat::FatLayout& layout = volume->layout();
    const std::int64_t clusterSectors = static_cast<std::int64_t>(layout.clusterBytes / kSector);
    const std::int64_t heap = row.startSector + static_cast<std::int64_t>(layout.heapOffset / kSector);
    if (clusterSectors <= 0 || layout.heapOffset % kSector != 0) return area;
    description.fileSystem = layout.exfat() ? FileSystem::ExFat : FileSystem::Fat;
    description.sectorsPerCluster = clusterSectors;
    area.firstSector = heap;
    area.endSector = std::min<std::int64_t>(area.endSector, heap + std::int64_t(layout.clusterCount) * clusterSectors);
    outcome.volumeClusters = true;
    outcome.stepSectors = area.stepSectors = clusterSectors;
    if (allClusters) return area;
    outcome.onlyFreeClusters = true;
    area.claimed = [volume, heap, clusterSectors](std::int64_t sector) {
        if (sector < heap) return true;
        return volume->table().inUse(static_cast<std::uint32_t>((sector - heap) / clusterSectors + 2));
    };
    return area;
}

// Where a row is swept, and which of its sectors are left out.
// `shown`: the tree's row of this volume, or kNoNode.
DeepScanArea areaOfRow(RecoverySession& s, const DiskRow& row, bool allClusters, DeepScanRowOutcome& outcome,
                       VolumeDescription& description, NodeId shown) {
    DeepScanArea area;
    const std::uint64_t driveSectors = s.reader.driveHandle() ? s.reader.driveHandle()->sizeBytes() / kSector : 0;
    area.firstSector = row.isVolume() ? row.startSector : 0;
    area.endSector = static_cast<std::int64_t>(driveSectors);
    if (row.isVolume() && row.sectorCount > 0)
        area.endSector = std::min<std::int64_t>(area.endSector, row.startSector + row.sectorCount);
    area.stepSectors = 1;
    description.partitionStart = area.firstSector;
    if (!row.isVolume()) return area;

    BootSectorBytes bytes{};
    if (!readNtfsBootSector(s.reader, row.startSector, bytes) &&
        readBackupNtfsBootSector(s.reader, row.startSector, row.sectorCount, bytes) < 0)
        return fatAreaOf(s, row, allClusters, outcome, description, area);
    const ByteView boot(bytes.data(), bytes.size());
    const std::int64_t clusterSectors = ntfs::sectorsPerCluster(boot);
    if (clusterSectors <= 0) return area;
    description.fileSystem = FileSystem::Ntfs;
    description.sectorsPerCluster = clusterSectors;
    outcome.volumeClusters = true;
    outcome.stepSectors = area.stepSectors = clusterSectors;
    if (allClusters) return area;
    // The tree's own map of the volume (one rebuilt from the records found
    // where they lie, when record 0 and its mirror are gone) may still reach
    // the bitmap that neither of them names any more.
    std::shared_ptr<ClusterBitmap> bitmap;
    if (shown != kNoNode && !s.tree.volumeOf(shown).mftMap.isEmpty()) {
        auto known = std::make_shared<ClusterBitmap>(s.volumeOfRow(shown));
        if (known->usable()) bitmap = known;
    }
    if (!bitmap) bitmap = bitmapOf(s, description, boot);
    if (!bitmap) return area;
    outcome.onlyFreeClusters = true;
    const std::int64_t start = row.startSector;
    // A piece of the bitmap that cannot be read claims nothing: its clusters
    // are searched rather than lost.
    area.claimed = [bitmap, start, clusterSectors](std::int64_t sector) {
        if (sector < start) return false;
        const auto used = bitmap->inUse(static_cast<std::uint64_t>((sector - start) / clusterSectors), 1);
        return used && *used > 0;
    };
    return area;
}

// The top-level row the tree shows for `row` (a volume the tree lists, or
// the row of an earlier deep scan of a drive), or kNoNode.
NodeId shownRowOf(const RecoverySession& s, const DiskRow& row) {
    const NodeStore& tree = s.tree;
    for (int r = 0; r < tree.childCount(kTreeRoot); ++r) {
        const NodeId top = tree.child(kTreeRoot, r);
        const TreeNode& node = tree.node(top);
        if (node.kind != NodeKind::Volume) continue;
        const VolumeDescription& d = tree.volumeOf(top);
        if (row.isVolume() ? d.partitionStart == row.startSector && d.scanKind != ScanKind::Found
                           : node.name == physicalDriveRowName(row.diskNumber))
            return top;
    }
    return kNoNode;
}

bool holdsCarvedBranch(const NodeStore& tree, NodeId row) {
    for (int r = 0; r < tree.childCount(row); ++r)
        if (tree.node(tree.child(row, r)).branch == Branch::Carved) return true;
    return false;
}

// Opens the row's drive in place of the one open before. False when it
// does not open (the outcome says why).
bool openRowDrive(RecoverySession& s, const DiskRow& row, DeepScanRowOutcome& outcome) {
    platform::OpenError error = platform::OpenError::None;
    std::shared_ptr<platform::SectorSource> drive(platform::openDrive(row.diskNumber, &error));
    outcome.openError = error;
    s.sourceDrivePath = drive ? drive->path() : std::string();
    s.sourceDriveLetter = row.driveLetter();
    s.currentDiskNumber = row.diskNumber;
    s.currentShadowCopy = row.kind == DiskRowKind::ShadowCopy ? row.shadowIndex : -1;
    QString shadowProblem;
    std::shared_ptr<platform::SectorSource> source = drive ? rowSource(row, drive, &shadowProblem) : nullptr;
    s.reader.setDriveHandle(source);
    // The finds of a deep scan are read from the row's own source alone.
    s.setShadowVolume({});
    if (!drive) outcome.problem = QStringLiteral("无法打开磁盘%1（%2）").arg(row.diskNumber).arg(driveOpenErrorChinese(row.diskNumber, error));
    else if (!source) outcome.problem = shadowProblem;
    return static_cast<bool>(source);
}

QString finishedText(const DeepScanRowOutcome& outcome) {
    QString text = QStringLiteral("深度扫描结束：按文件内容找到%1个文件").arg(outcome.found);
    if (outcome.fragmented > 0) text += QStringLiteral("（其中%1个由几段拼成）").arg(outcome.fragmented);
    if (outcome.unfinished > 0)
        text += QStringLiteral("；另有%1个文件的碎片在限定的工作量内未能拼全，%2")
                    .arg(outcome.unfinished)
                    .arg(outcome.partialKept ? QStringLiteral("已作为不完整的文件列出") : QStringLiteral("没有列出"));
    if (outcome.onlyFreeClusters) text += QStringLiteral("，只搜索了未使用的簇");
    return text + QStringLiteral("，请勾选要恢复的文件");
}

}  // namespace

QString physicalDriveRowName(int diskNumber) { return QStringLiteral("物理盘%1").arg(diskNumber); }

DeepScanRowOutcome deepScanDiskRow(RecoverySession& s, int rowNumber, const DeepScanRowOptions& options) {
    DeepScanRowOutcome outcome;
    if (rowNumber < 0 || rowNumber >= s.diskRows.size()) {
        s.ui.information(QStringLiteral("温馨提示"), QStringLiteral("请先选择需要深度扫描的盘"));
        outcome.noRowChosen = true;
        return outcome;
    }
    const DiskRow listed = s.diskRows.at(rowNumber);
    DiskRow row = listed;
    outcome.diskNumber = row.diskNumber;
    s.selectedBytes = 0;

    // A BitLocker volume is swept decrypted: the decrypted volume its scan
    // opened, or one opened now with its secret; it lies at sector 0 of
    // that source. Any other row is swept on the drive itself.
    const bool encrypted = listed.isVolume() && listed.fileSystem == FileSystem::BitLocker;
    bool decryptedOpen = false;
    if (s.readsDecryptedVolume())
        for (int r = 0; r < s.tree.childCount(kTreeRoot); ++r)
            decryptedOpen |= s.tree.volumeOf(s.tree.child(kTreeRoot, r)).encryptedStart == listed.startSector;
    if (encrypted) row.startSector = 0;

    // The tree of this drive stays, and the finds join it; any other is replaced.
    const bool sameDrive = s.currentDiskNumber == row.diskNumber && s.reader.driveHandle() != nullptr &&
                           (encrypted ? decryptedOpen : !s.readsDecryptedVolume()) &&
                           s.currentShadowCopy == (row.kind == DiskRowKind::ShadowCopy ? row.shadowIndex : -1);
    NodeId holder = sameDrive ? shownRowOf(s, row) : kNoNode;
    if (!sameDrive || (holder != kNoNode && holdsCarvedBranch(s.tree, holder))) {
        s.resetTree();
        holder = kNoNode;
        if (!openRowDrive(s, listed, outcome)) {
            s.ui.setStatus(outcome.problem);
            outcome.status = outcome.problem;
            return outcome;
        }
        if (encrypted) {
            const BitLockerOpening opening =
                openBitLockerVolume(s, s.reader.driveHandle(), listed.startSector, listed.sectorCount);
            if (!opening.source) {
                outcome.problem = opening.problem;
                s.ui.setStatus(outcome.problem);
                outcome.status = outcome.problem;
                return outcome;
            }
            s.reader.setDriveHandle(opening.source);
        }
    }
    if (encrypted) row.sectorCount = static_cast<std::int64_t>(s.reader.driveHandle()->sizeBytes() / kSector);
    outcome.driveOpened = true;

    s.ui.showScanProgress();
    s.ui.allowCancel(true);
    s.ui.setStatus(QStringLiteral("正在按文件内容深度扫描，请稍等..."));
    VolumeDescription description;
    const DeepScanArea area = areaOfRow(s, row, options.allClusters, outcome, description, holder);
    DeepScanOptions scanOptions;
    scanOptions.types = options.types;
    scanOptions.keepPartial = options.keepPartial;
    const int first = s.scan.carvedFiles.size();
    const DeepScanOutcome swept = deepScan(s.reader, s.task, area, scanOptions, s.scan.carvedFiles);
    outcome.found = s.scan.carvedFiles.size() - first;
    outcome.fragmented = swept.fragmented;
    outcome.unfinished = swept.unfinished;
    outcome.partialKept = options.keepPartial;
    outcome.stopped = swept.stopped || s.stopRequested();
    outcome.unreadableSectors = swept.unreadableSectors;

    if (outcome.found > 0) {
        if (holder == kNoNode) {
            const QString name = row.isVolume() ? volumeRowName(row) : physicalDriveRowName(row.diskNumber);
            if (encrypted) {
                description.source = VolumeSourceKind::BitLocker;
                description.encryptedStart = listed.startSector;
            }
            holder = s.tree.appendTopLevel(topLevelRow(name, NodeKind::Volume), description);
        }
        outcome.holder = holder;
        outcome.branch = appendCarvedBranch(s.tree, holder, s.scan.carvedFiles, first);
    }

    if (outcome.stopped)
        s.ui.setStatus(outcome.found > 0
                           ? QStringLiteral("深度扫描已取消，已找到的%1个文件仍可勾选复制").arg(outcome.found)
                           : QStringLiteral("深度扫描已取消，还没有找到文件"));
    else if (outcome.found == 0)
        outcome.problem = kNothingFound;
    else
        s.ui.setStatus(finishedText(outcome));
    if (!outcome.problem.isEmpty()) s.ui.setStatus(outcome.problem);
    if (outcome.unreadableSectors > 0) s.ui.setStatus(s.ui.status() + unreadableSectorsNote(outcome.unreadableSectors));
    s.ui.allowCancel(false);
    s.ui.showTreeTab();
    s.ui.treeFilled();
    s.ui.closeScanProgress();
    outcome.status = s.ui.status();
    return outcome;
}
