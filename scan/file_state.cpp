#include "scan/file_state.h"

#include "ntfs/walk_bounds.h"
#include "volume/listed_attributes.h"

FileState stateOfRuns(ClusterBitmap& bitmap, std::int64_t partitionStart, int sectorsPerCluster,
                      const RunList& runs) {
    // The cluster number below is divided by this, so zero must not get through.
    if (sectorsPerCluster <= 0) return FileState::Unknown;
    std::uint64_t clusters = 0;
    std::uint64_t used = 0;
    bool unknown = false;
    for (const DataRun& run : runs) {
        if (run.sparse || run.count <= 0) continue;
        const auto count = static_cast<std::uint64_t>(run.count);
        clusters += count;
        // Its clusters are already in the total, so one unlocated run keeps the file from counting
        // as wholly overwritten. The partitionStart test must come later, or it would take this
        // marker for a position.
        if (run.startSector == kUnlocatedSector) {
            unknown = true;
            continue;
        }
        // A run before the volume's start names no cluster of this volume:
        // whatever lies there is not the file's.
        if (run.startSector < partitionStart) {
            used += count;
            continue;
        }
        // Runs hold absolute sectors, the bitmap counts clusters from the volume's start: with the
        // partition at 2048 and 8 sectors per cluster, sector 10240 is cluster 1024.
        const auto lcn = static_cast<std::uint64_t>((run.startSector - partitionStart) / sectorsPerCluster);
        const std::optional<std::uint64_t> taken = bitmap.inUse(lcn, count);
        if (!taken) {
            unknown = true;
            continue;
        }
        used += *taken;
    }
    // Runs of 10 and 6 clusters with all 16 taken give Overwritten; with 10 taken and 6 unlocated,
    // PartlyOverwritten; with none taken and 6 unlocated, Unknown.
    if (used == 0) return unknown ? FileState::Unknown : FileState::Intact;
    if (used >= clusters && !unknown) return FileState::Overwritten;
    return FileState::PartlyOverwritten;
}

namespace {

// The runs of a file whose attributes an attribute list spreads: every
// piece of a split $DATA, or the one $DATA of the record holding it.
FileState listedFileState(ClusterBitmap& bitmap, const Volume& volume, const ListedFile& file) {
    RunList runs;
    if (file.pieces && file.pieces->size() > 1) {
        volume.dataPieceRuns(file.baseRecord, *file.pieces, runs);
    } else {
        MftRecord holder;
        if (file.dataRecord < 0) return FileState::Intact;  // no $DATA: nothing to lose
        if (!volume.readRecord(file.dataRecord, holder)) return FileState::Unknown;
        runs = volume.fileRuns(FixedUpView::record(holder.view()));
    }
    return stateOfRuns(bitmap, volume.partitionStart(), volume.sectorsPerCluster(), runs);
}

}  // namespace

FileState deletedFileState(ClusterBitmap& bitmap, const Volume& volume, std::int64_t recordNumber,
                           const MftRecord& record) {
    const FixedUpView view = FixedUpView::record(record.view());
    if (hasAttributeList(view, ntfs::kAnySteps)) {
        ListedRecord listed;
        if (!readListedRecord(volume, recordNumber, record, nullptr, listed)) return FileState::Unknown;
        return listedFileState(bitmap, volume, listed.file(recordNumber, QString()));
    }
    // A resident $DATA (or none) has no clusters: the record holds it all.
    return stateOfRuns(bitmap, volume.partitionStart(), volume.sectorsPerCluster(),
                       volume.fileRuns(view));
}

FileState deletedFileState(ClusterBitmap& bitmap, const Volume& volume, std::int64_t recordNumber) {
    MftRecord record;
    if (!volume.readRecord(recordNumber, record)) return FileState::Unknown;
    return deletedFileState(bitmap, volume, recordNumber, record);
}

QString fileStateCopyNote(FileState state) {
    switch (state) {
    case FileState::PartlyOverwritten:
        return QStringLiteral("文件已删除，它的一部分簇已被其他文件占用（部分覆盖），复制出的内容可能含有其他文件的数据");
    case FileState::Overwritten:
        return QStringLiteral("文件已删除，它的簇已全部被其他文件占用（已覆盖），复制出的内容是其他文件的数据");
    case FileState::Unknown:
        return QStringLiteral("文件已删除，无法判断它的簇是否已被其他文件占用，复制出的内容可能含有其他文件的数据");
    // Links, content kept elsewhere and encrypted files are never written:
    // the copy names them on its own.
    case FileState::Intact:
    case FileState::Link:
    case FileState::Elsewhere:
    case FileState::Encrypted:
    case FileState::None: break;
    }
    return QString();
}
