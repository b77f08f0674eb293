#include "scan/lost_partitions.h"

#include "disk/sector_sweep.h"
#include "disk/disk_row.h"
#include "tree/columns.h"
#include "volume/mft_rebuild.h"
#include "scan/deleted_pass.h"
#include "scan/rebuilt_volume.h"
#include "scan/tree_rows.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

const QString kLostSearchStarted = QStringLiteral("正在寻找丢失的分区");
const QString kLostSearchFinished = QStringLiteral("构建目录树完毕，请勾选需要恢复的数据，右击复制出来。");

QString buildingPartitionTreeText(int number) {
    return QStringLiteral("正在构建分区") + QString::number(number) + QStringLiteral("的目录树");
}

QString recoveredPartitionName(int number) { return QStringLiteral("恢复的分区") + QString::number(number); }

QString foundEncryptedText(int count) {
    return QStringLiteral("找到%1个BitLocker加密的分区，已加入磁盘列表：选中它扫描，输入密码或恢复密钥后读取").arg(count);
}

namespace {

// The volume row of a partition found, with the cells that locate it.
NodeId appendVolumeRow(RecoverySession& s, const VolumeMap& map, int number) {
    VolumeDescription volume;
    volume.partitionStart = map.partitionStart;
    volume.mftOffset = map.runs.isEmpty() ? 0 : map.runs.first().startSector - map.partitionStart;
    volume.sectorsPerCluster = map.sectorsPerCluster;
    volume.scanKind = ScanKind::Found;
    volume.fileSystem = FileSystem::Ntfs;
    volume.mftMap = map.runs;
    volume.recordSize = map.recordSize;
    return s.tree.appendTopLevel(topLevelRow(recoveredPartitionName(number), NodeKind::Volume), std::move(volume));
}

// A partition found whose MFT map is lost: its records found where they lie
// in its sectors make the map, and the tree (its deleted files too, since
// lost folders leave files only that pass places) is built from them with
// the boot sector's geometry. The row is marked as rebuilt.
bool rebuildFoundTree(RecoverySession& s, NodeId item, VolumeMap& map) {
    const ScatteredMft mft = rebuildMftFromScatteredRecords(s.reader, s.task, map.partitionStart,
                                                            map.partitionStart + map.sectors);
    if (mft.records == 0 || mft.end == SweepEnd::Stopped) return false;
    map.runs = mft.map;
    map.recordSize = mft.recordSize;
    const Volume volume = listRebuiltVolume(
        s, item, VolumeGeometry{map.partitionStart, static_cast<int>(map.sectorsPerCluster), 0}, mft);
    if (s.tree.childCount(item) > 0 && !s.stopRequested()) detectDeletedFiles(s, volume);
    return true;
}

// Builds the tree of every partition found, in order of their starts; those
// whose root lists nothing are dropped and their number reused.
void buildFoundTrees(RecoverySession& s) {
    std::stable_sort(s.scan.foundPartitions.begin(), s.scan.foundPartitions.end(),
                     [](const VolumeMap& a, const VolumeMap& b) { return a.partitionStart < b.partitionStart; });
    int k = 0;
    while (k < s.scan.foundPartitions.size()) {
        s.ui.processEvents();
        VolumeMap map = s.scan.foundPartitions[k];
        const NodeId item = appendVolumeRow(s, map, k + 1);
        const bool rebuilt = map.runs.isEmpty() && map.sectors > 0;
        if (rebuilt && rebuildFoundTree(s, item, map)) {
            s.scan.foundPartitions[k] = map;
        } else if (!map.runs.isEmpty())
            listRecord(s, s.volumeOfRow(item), item, kRootDirectory, TreeRows());
        if (s.tree.childCount(item) > 0) {
            ++k;
        } else {
            s.tree.removeLastTopLevel();
            s.scan.foundPartitions.remove(k);
        }
        s.ui.setStatus(buildingPartitionTreeText(k));
    }
}

// The BitLocker volumes found become rows of the disk list behind the rows
// there are, as a listed BitLocker partition has one: scanned or imaged
// there, they are opened the same way, with the secret. A volume the list
// already shows is not listed twice.
void listFoundEncrypted(RecoverySession& s) {
    bool added = false;
    for (const PartitionEntry& p : s.scan.foundEncrypted) {
        const bool listed = std::any_of(s.diskRows.begin(), s.diskRows.end(), [&](const DiskRow& r) {
            return r.isVolume() && r.diskNumber == p.diskNumber && r.startSector == p.startSector;
        });
        if (listed) continue;
        DiskRow row;
        row.kind = DiskRowKind::Partition;
        row.diskNumber = p.diskNumber;
        row.startSector = p.startSector;
        row.sectorCount = p.sectorCount;
        row.fileSystem = FileSystem::BitLocker;
        s.diskRows.append(row);
        added = true;
    }
    if (!added) return;
    QStringList texts;
    for (const DiskRow& row : s.diskRows) texts.append(diskRowText(row));
    s.ui.setDiskRows(texts);
}

}  // namespace

PartitionSearch partitionSearchOf(RecoverySession& s) {
    return PartitionSearch{s.reader, s.task, s.diskRows, s.scan.listedPartitions, s.scan.foundPartitions,
                           s.scan.foundEncrypted};
}

void searchLostPartitions(RecoverySession& session, int diskNumber) {
    PartitionSearch s = partitionSearchOf(session);
    QElapsedTimer timer;
    timer.start();
    const std::uint64_t bytesBefore = s.reader.bytesFetched();

    s.listedPartitions.clear();
    s.foundPartitions.clear();
    s.foundEncrypted.clear();
    s.ui().setStatus(kLostSearchStarted);
    searchFreeSpace(s, diskNumber);
    if (!s.stopRequested()) searchWholeDisk(s, diskNumber);

    // For the benchmark: what the search cost, before the trees are built.
    if (!qEnvironmentVariableIsEmpty("QUORVANE_LOST_SEARCH_STATS"))
        std::fprintf(stderr, "lost-partition search: %lld ms, %llu bytes read, %d partitions\n",
                     static_cast<long long>(timer.elapsed()),
                     static_cast<unsigned long long>(s.reader.bytesFetched() - bytesBefore),
                     static_cast<int>(s.foundPartitions.size()));

    // The partitions a stopped search found are listed all the same: their
    // roots take a moment, and without rows they would be lost.
    const bool stopped = s.stopRequested();
    s.task.finishingAfterStop = stopped;
    buildFoundTrees(session);
    listFoundEncrypted(session);
    s.task.finishingAfterStop = false;
    s.ui().setStatus(kLostSearchFinished);
}
