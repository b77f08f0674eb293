#include "recovery/row_content.h"

#include "ntfs/named_streams.h"
#include "scan/carved_rows.h"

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
    case ContentKind::Carved:
        if (const CarvedFile* file = carvedFileOfRow(s.tree, s.scan, row))
            return std::make_unique<CarvedContent>(s.reader, *file);
        return nullptr;
    }
    return nullptr;
}
