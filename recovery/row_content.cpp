#include "recovery/row_content.h"

#include "ntfs/named_streams.h"
#include "scan/carved_rows.h"
#include "scan/fat_scan.h"
#include "scan/file_state.h"

namespace {

// A file or folder: its MFT record, walked.
class RecordContent : public RowContent {
public:
    RecordContent(RecoverySession& s, const Volume& volume, std::int64_t record)
        : s_(s), volume_(volume), record_(record) {}
    void extract(ExtractionTarget&, WalkSink& walkSink, const QString& place) const override { walk(walkSink, place); }
    void measure(WalkSink& walkSink, ContentTally&) const override { walk(walkSink, QString()); }

private:
    void walk(WalkSink& walkSink, const QString& place) const {
        DirectoryWalk walk(s_.walkContext(volume_), walkSink);
        walk.walk(WalkPlace{kNoNode, place}, record_);
    }

    RecoverySession& s_;
    const Volume& volume_;
    std::int64_t record_;
};

// A named stream: the $DATA attribute of the file's record that the row
// names by its id, written under the row's name ("FILE:STREAM").
class StreamContent : public RowContent {
public:
    StreamContent(RecoverySession& s, const Volume& volume, const TreeNode& row)
        : s_(s), volume_(volume), name_(row.name), ref_(row.content()), size_(row.size) {}
    void extract(ExtractionTarget& to, WalkSink&, const QString& place) const override {
        MftRecord file;
        if (!volume_.readRecord(ref_.id, file)) return;
        const std::int64_t offset = ntfs::findNamedDataById(FixedUpView::record(file.view()), ref_.attribute);
        extractNamedStream(extractionContextOf(s_.walkContext(volume_)), volume_, to, file, ref_.id, name_, offset, place);
    }
    // The stream alone, as its copy writes it: the size its row shows.
    void measure(WalkSink&, ContentTally& tally) const override { tally.countFile(size_); }

private:
    RecoverySession& s_;
    const Volume& volume_;
    QString name_;
    ContentRef ref_;
    std::uint64_t size_;
};

// A find of the deep scan: read from where its bytes lie, whatever the volume.
class CarvedContent : public RowContent {
public:
    CarvedContent(SectorReader& reader, const CarvedFile& file) : reader_(reader), file_(file) {}
    void extract(ExtractionTarget& to, WalkSink&, const QString& place) const override {
        extractCarvedFile(reader_, to, file_, place);
    }
    void measure(WalkSink&, ContentTally& tally) const override { tally.countFile(file_.size); }
    const CarvedFile* carvedFile() const override { return &file_; }

private:
    SectorReader& reader_;
    const CarvedFile& file_;
};

// A file of a FAT or exFAT volume: its directory entry read again, its
// bytes where the volume says they are (fat/fat_volume.h).
class FatEntryContent : public RowContent {
public:
    FatEntryContent(SectorReader& reader, std::shared_ptr<fat::FatVolume> volume, const TreeNode& row)
        : reader_(reader), volume_(std::move(volume)), name_(row.name), offset_(row.content().id),
          size_(row.size) {}
    void extract(ExtractionTarget& to, WalkSink&, const QString& place) const override {
        fat::DirEntry entry;
        PiecesFile file;
        file.name = name_;
        file.shortText = QStringLiteral("簇链短于文件大小，不足部分写入零");
        if (!volume_->entryAt(static_cast<std::uint64_t>(offset_), entry) || entry.directory) {
            // The entry is gone: what the row showed cannot be read again.
            file.size = 0;
            file.notes << QStringLiteral("目录项已无法读取，文件未能复制");
            Target(to, place, name_, file.notes);
            return;
        }
        // An entry left live in a deleted folder has lost its chain too.
        if (!entry.deleted && entry.size > 0 && !volume_->table().inUse(entry.firstCluster)) entry.deleted = true;
        const fat::FilePlace where = volume_->place(entry, static_cast<std::uint64_t>(offset_));
        file.size = entry.size;
        file.writtenSize = entry.validSize;
        const fat::FatLayout& layout = volume_->layout();
        std::uint64_t left = entry.validSize;
        for (const fat::ClusterRun& run : where.runs) {
            if (left == 0) break;
            const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t(run.count) * layout.clusterBytes, left);
            file.pieces.append({volume_->startByte() + layout.clusterOffset(run.first), bytes});
            left -= bytes;
        }
        if (entry.modified != 0 || entry.accessed != 0) file.times = RecoveredTimes{entry.modified, entry.accessed};
        if (entry.deleted) {
            const QString note = fileStateCopyNote(fatFileState(where));
            if (!note.isEmpty()) file.notes << note;
        }
        extractPieces(reader_, to, file, place);
    }
    void measure(WalkSink&, ContentTally& tally) const override { tally.countFile(size_); }

private:
    // Counts a file that could not be written.
    struct Target {
        Target(ExtractionTarget& to, const QString& place, const QString& name, const QStringList& notes) {
            const QString path = to.pathFor(place, name);
            if (!path.isEmpty()) to.account(path, false, 0, notes);
        }
    };

    SectorReader& reader_;
    std::shared_ptr<fat::FatVolume> volume_;
    QString name_;
    std::int64_t offset_;
    std::uint64_t size_;
};

}  // namespace

std::unique_ptr<RowContent> rowContent(RecoverySession& s, NodeId row, const Volume& volume) {
    if (!s.tree.valid(row)) return nullptr;
    const TreeNode& node = s.tree.node(row);
    const ContentRef ref = node.content();
    const bool ntfs = s.tree.volumeOf(s.tree.volumeRowOf(row)).fileSystem == FileSystem::Ntfs;
    switch (ref.kind) {
    case ContentKind::None: return nullptr;
    case ContentKind::Record:
        return ntfs && ref.id >= 0 ? std::make_unique<RecordContent>(s, volume, ref.id) : nullptr;
    case ContentKind::Stream: return ntfs && ref.id >= 0 ? std::make_unique<StreamContent>(s, volume, node) : nullptr;
    case ContentKind::FatEntry:
        if (node.kind == NodeKind::File)
            if (std::shared_ptr<fat::FatVolume> fat = fatVolumeOfRow(s, row))
                return std::make_unique<FatEntryContent>(s.reader, std::move(fat), node);
        return nullptr;
    case ContentKind::Carved:
        if (const CarvedFile* file = carvedFileOfRow(s.tree, s.scan, row))
            return std::make_unique<CarvedContent>(s.reader, *file);
        return nullptr;
    }
    return nullptr;
}
